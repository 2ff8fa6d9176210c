/*
 * Keeps the last error of a path operation and turns it into text. Most codes are looked up in a
 * fixed table, while the runtime and system codes have their message fetched when the error is
 * recorded, since a later call could replace it.
 */
#include "libs/qof/src/qof_error.h"

#include <cerrno>

#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

// Built from the same list as the enum, so a code is the index of its own text.
constexpr const char* kCodeTexts[] = {
#define QOF_ERROR_TEXT(name, text) text,
    QOF_ERRORS(QOF_ERROR_TEXT)
#undef QOF_ERROR_TEXT
};
constexpr i32 kCodeCount = sizeof(kCodeTexts) / sizeof(kCodeTexts[0]);
static_assert(kCodeCount == 19 && QOF_ERROR_UNKNOWN == 18, "the table has 19 rows");

// The system's message can be long; keep a line's worth of it.
constexpr u32 kSystemTextLimit = 1000;

QoSymbol runtimeText(int error) {
  const char* text = qofRuntimeErrorText(error);
  return QoSymbol(text != nullptr ? text : "unknown posix OS error");
}

QoSymbol systemText() {
  const char* text = qofSystemErrorText();
  if (text == nullptr) {
    return QoSymbol("");
  }
  QoCbuf kept;
  // The limit counts the characters read, so dropped line ends use it up too.
  for (u32 i = 0; text[i] != 0 && i < kSystemTextLimit; ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      kept.write(&text[i], 1);
    }
  }
  return QoSymbol(kept.buffer(), static_cast<int>(kept.cursor()));
}

}  // namespace

const char* qofErrorCodeText(i32 code) {
  if (code < 0 || code >= kCodeCount) {
    return kCodeTexts[QOF_ERROR_UNKNOWN];
  }
  return kCodeTexts[code];
}

bool QofError::record(const char* sourceFile, u32 sourceLine, i32 code, QoSymbol subject) {
  // Interning may allocate; the caller's errno must survive for its own callers.
  int savedErrno = errno;
  mCode = code;
  mSubject = subject;
  mSourceFile = sourceFile;
  mSourceLine = sourceLine;
  if (code == QOF_ERROR_RUNTIME) {
    mOsText = runtimeText(savedErrno);
  } else if (code == QOF_ERROR_SYSTEM) {
    mOsText = systemText();
  }
  errno = savedErrno;
  return code == QOF_ERROR_NONE;
}

void QofError::clear() {
  *this = QofError();
}

const char* QofError::text() const {
  // mOsText may be left over from an earlier error, so it is used only for the two codes that set
  // it.
  if (mCode == QOF_ERROR_RUNTIME || mCode == QOF_ERROR_SYSTEM) {
    return mOsText.text();
  }
  return qofErrorCodeText(mCode);
}
