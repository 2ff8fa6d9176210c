// QofError: the record of the last error of an operation made through a path, and the
// table of error codes with their texts. A path operation that returns false leaves
// its reason here; the caller asks the path for errorCode, errorText and errorSubject.
//
//   if (!dataDir.createDirectory() && dataDir.errorCode() != QOF_ERROR_EXISTS) {
//     qoErr << dataDir.errorText() << ": " << dataDir.errorSubject() << "\n";
//   }
//
// Codes 16 and 17 carry no text of their own: recording them takes the runtime's
// message for errno (16) or the system's message for its last error (17) at that
// moment, and errorText gives that message. Recording never changes errno, so a caller
// can still look at it after a failed operation.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

// Error codes in code order, with their texts. Callers rely on the numbers (3 after
// createDirectory means the directory is there; 16 after readFile with errno ENOENT
// means no such file), so the order is fixed.
#define QOF_ERRORS(X)                                                         \
  X(NONE, "No Error")                                                         \
  X(BAD_PATH, "Bad path")                                                     \
  X(NOT_FOUND, "Path not found")                                              \
  X(EXISTS, "Cannot create a directory which already exists")                 \
  X(REMOVE_MISSING, "Cannot remove a file or directory which does not exist") \
  X(NOT_EMPTY, "Cannot remove non-empty directory")                           \
  X(BUSY, "Cannot remove a file or directory which is locked or busy")        \
  X(ACCESS_DENIED, "Access denied")                                           \
  X(NOT_A_FILE, "Not a file")                                                 \
  X(SOURCE_MISSING, "Source file or directory not found")                     \
  X(SOURCE_IS_PARENT, "Source directory is a parent of the destination")      \
  X(FILE_BY_DIRECTORY, "Cannot replace an existing file with a directory")    \
  X(DIRECTORY_BY_FILE, "Cannot replace an existing directory with a file")    \
  X(MOVE_ONTO_FILE, "Cannot move source onto existing destination file")      \
  X(WILDCARD, "Wildcards not supported for this operation")                   \
  X(READ_DIRECTORY, "Cannot read a directory like a file")                    \
  X(RUNTIME, "")                                                              \
  X(SYSTEM, "")                                                               \
  X(UNKNOWN, "Operation failed for unknown reason")

enum QofErrorCode : i32 {
#define QOF_ERROR_ENUM(name, text) QOF_ERROR_##name,
  QOF_ERRORS(QOF_ERROR_ENUM)
#undef QOF_ERROR_ENUM
};

// The source position of the statement that records an error: setError(QOF_HERE, ...).
#define QOF_HERE __FILE__, __LINE__

// The table's text of code: codes 0 to 17 their own row (16 and 17 are empty), every
// other code (18 and up, and negative ones) the text of UNKNOWN.
const char* qofErrorCodeText(i32 code);

class QofError {
 public:
  // Stores code, subject and source position. Code 16 also takes the runtime's message
  // for the current errno ("unknown posix OS error" when there is none), code 17 the
  // system's message for the layer's last error with CR and LF removed, at most 1000
  // characters ("" when there is none); other codes keep the OS text as it was.
  // True exactly when code is 0.
  bool record(const char* sourceFile, u32 sourceLine, i32 code, QoSymbol subject);
  // Code 0, no subject, no OS text, no source position.
  void clear();

  i32 code() const { return mCode; }
  QoSymbol subject() const { return mSubject; }
  QoSymbol osText() const { return mOsText; }
  const char* sourceFile() const { return mSourceFile; }
  u32 sourceLine() const { return mSourceLine; }
  // The OS text for codes 16 and 17, else the table's text.
  const char* text() const;

 private:
  i32 mCode = 0;
  QoSymbol mSubject;
  QoSymbol mOsText;
  const char* mSourceFile = nullptr;
  u32 mSourceLine = 0;
};
