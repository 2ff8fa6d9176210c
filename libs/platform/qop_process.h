// Process services in the shape the duplicate-instance check asks for: a snapshot of
// the running processes walked entry by entry, opening a process with a given access,
// its priority query, ending it, and the program's own id and executable path.
//
//   QopProcessSnapshot* snapshot = qopCreateProcessSnapshot();
//   QopProcessEntry entry;
//   for (bool more = qopProcessFirst(snapshot, entry); more; more = qopProcessNext(snapshot, entry)) {
//     QopProcess process;
//     if (qopOpenProcess(entry.mId, QOP_PROCESS_TERMINATE, process)) { ... qopCloseProcess(process); }
//   }
//   qopCloseProcessSnapshot(snapshot);
//
// On Linux the snapshot is the list of process directories of /proc (in ascending id
// order), and an entry's image name is the base name of the process's executable link,
// so a process cannot pass for another by changing its command name. Every failing call
// sets the layer's last error (qopLastError). Fault switches (qop_fault.h) are named in
// the contracts.
#pragma once

#include "libs/platform/qop_types.h"

// Longest image name kept, terminator included (a file name is at most 255 bytes).
inline constexpr u32 QOP_IMAGE_NAME_MAX = 260;

struct QopProcessEntry {
  u32 mId;
  // Empty when the executable link cannot be read (another user's process, a kernel thread).
  char mImageName[QOP_IMAGE_NAME_MAX];
};

struct QopProcessSnapshot;

// A snapshot of the running processes; null on failure. Fault "process-snapshot".
QopProcessSnapshot* qopCreateProcessSnapshot();
// The first entry of the snapshot; false when it has none. Fault "process-first".
bool qopProcessFirst(QopProcessSnapshot* snapshot, QopProcessEntry& entry);
// The next entry; false after the last.
bool qopProcessNext(QopProcessSnapshot* snapshot, QopProcessEntry& entry);
void qopCloseProcessSnapshot(QopProcessSnapshot* snapshot);

enum QopProcessAccess : u32 {
  // Inspection: granted when the process's executable link and its priority can be read
  // (as root: every live process). Fault "process-open".
  QOP_PROCESS_ALL_ACCESS,
  // Ending it: granted only for a live process of our own real user, whoever we are.
  // Fault "process-open-terminate".
  QOP_PROCESS_TERMINATE
};

struct QopProcess {
  u32 mId = 0;
  int mPidFd = -1;  // pins the process against id reuse while it is open (terminate access)
  bool mHasPriority = false;  // read when opened for inspection
  int mPriority = 0;          // the nice value
};

// Opens the process with the given access; false when it is refused or gone.
bool qopOpenProcess(u32 id, QopProcessAccess access, QopProcess& process);
// The priority query of a process opened for inspection; false when it fails (or the
// process was opened for termination only). Fault "process-priority".
bool qopGetPriorityClass(const QopProcess& process);
// Ends a process opened for termination at once with SIGKILL: it does no clean-up of
// its own and its parent sees it end by signal 9. Fault "process-terminate".
bool qopTerminateProcess(const QopProcess& process);
void qopCloseProcess(QopProcess& process);

u32 qopCurrentProcessId();

// Copies the full path of the running executable into buffer (NUL-terminated) and returns
// its length; 0 when it is unknown or does not fit.
u32 qopModuleFileName(char* buffer, u32 size);
