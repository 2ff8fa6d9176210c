// Test seam of the file layer: makes chosen system calls fail with a chosen errno, and
// gives chosen entries the hidden attribute, so that tests reach the failure branches
// of the path operations. The tests run as root, where permissions refuse nothing, and
// no Linux file system of a test machine carries a hidden attribute.
//
//   qofSetOsFault(QOF_OS_COPY, EBUSY, 101);          // the next 101 copies are "busy"
//   qofSetOsFault(QOF_OS_REMOVE_FILE, EACCES, QO_NONE, "/locked.txt");
//   ...
//   qofClearOsFaults();
//
// Test-only: nothing in the program sets a fault. Faults are set and cleared while no
// other thread uses the file layer; checking them costs one relaxed load while none is set.
#pragma once

#include "libs/runtime/qo_types.h"

// The calls of the layer that a fault can fail, one per system service.
enum QofOsCall : u32 {
  QOF_OS_STAT,              // stat and lstat of a path
  QOF_OS_MAKE_DIRECTORY,    // mkdir
  QOF_OS_REMOVE_DIRECTORY,  // rmdir
  QOF_OS_REMOVE_FILE,       // unlink
  QOF_OS_CHANGE_MODE,       // chmod of the permission bits
  QOF_OS_SET_ATTRIBUTES,    // the read-only and normal attributes
  QOF_OS_SET_OWNER,         // the owner change
  QOF_OS_COPY,              // a whole file copy
  QOF_OS_MOVE,              // a rename
  QOF_OS_CHANGE_DIRECTORY,  // chdir
  QOF_OS_OPEN_READ,         // opening a file for reading
  QOF_OS_OPEN_WRITE,        // opening a file for writing
  QOF_OS_WRITE,             // writing to an open file (faults for every path only)
  QOF_OS_LIST,              // starting a directory listing (the directory's text)
  QOF_OS_CALL_COUNT
};

// The next `times` calls of call on a path whose text ends with pathEnd (null: every
// path; for a copy or a move, the destination's text) fail with errno error; QO_NONE:
// every call until cleared. A fault set again for the same call and pathEnd replaces
// the earlier one. At most 16 faults are held.
void qofSetOsFault(QofOsCall call, int error, u32 times = QO_NONE, const char* pathEnd = nullptr);
// How many more calls the fault set for call and pathEnd would fail (QO_NONE: without
// end); 0 once it is used up or when none is set.
u32 qofOsFaultRemaining(QofOsCall call, const char* pathEnd = nullptr);
// Entries whose path text ends with pathEnd carry the hidden attribute, in listings
// and in the attribute word.
void qofSetHiddenForTest(const char* pathEnd);
// Forgets every fault and every hidden entry.
void qofClearOsFaults();

// For the layer: true, with errno set, when a fault makes this call on path fail now.
bool qofOsFaultFires(QofOsCall call, const char* path);
// For the layer: true when any fault or hidden entry is set, so that a caller builds
// the texts to test only then.
bool qofOsFaultsActive();
// For the layer: true when a test gave path the hidden attribute.
bool qofHiddenForTest(const char* path);
