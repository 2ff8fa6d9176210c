#include "libs/qof/src/qof_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libs/platform/qop_full_io.h"
#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/qof/src/qof_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

bool recordErrno(QofPath& report, const char* text) {
  return report.setError(QOF_HERE, QOF_ERROR_RUNTIME, QoSymbol(text));
}

bool recordNotAFile(QofPath& report, const char* text) {
  return report.setError(QOF_HERE, QOF_ERROR_NOT_A_FILE, QoSymbol(text));
}

bool recordTooLarge(QofPath& report, const char* text) {
  errno = EFBIG;
  return recordErrno(report, text);
}

// With O_NOFOLLOW a link in the last component fails with ELOOP, and with O_NONBLOCK a
// FIFO without a reader fails a write open with ENXIO: both name no regular file.
bool recordOpenFailure(QofPath& report, const char* text) {
  if (errno == ELOOP || errno == ENXIO) {
    return recordNotAFile(report, text);
  }
  return recordErrno(report, text);
}

}  // namespace

QofRegularFile::~QofRegularFile() { close(); }

bool QofRegularFile::close() {
  if (mFd < 0) {
    return true;
  }
  int fd = mFd;
  mFd = -1;
  return ::close(fd) == 0;
}

bool QofRegularFile::openForReading(const char* text, u64 bound, QofPath& report) {
  close();
  if (qofOsFaultFires(QOF_OS_OPEN_READ, text)) {
    return recordErrno(report, text);
  }
  mFd = open(text, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (mFd < 0) {
    return recordOpenFailure(report, text);
  }
  struct stat info;
  if (fstat(mFd, &info) != 0) {
    recordErrno(report, text);
    close();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    close();
    return S_ISDIR(info.st_mode) ? report.setError(QOF_HERE, QOF_ERROR_READ_DIRECTORY, QoSymbol(text))
                                 : recordNotAFile(report, text);
  }
  mSize = static_cast<u64>(info.st_size);
  if (mSize > bound) {
    close();
    return recordTooLarge(report, text);
  }
  return true;
}

bool QofRegularFile::createForWriting(const char* text, QofPath& report) {
  close();
  mSize = 0;
  if (qofOsFaultFires(QOF_OS_OPEN_WRITE, text)) {
    return recordErrno(report, text);
  }
  // unlink never removes a directory; O_EXCL then fails on it with EEXIST.
  if (unlink(text) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    return recordErrno(report, text);
  }
  mFd = open(text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (mFd < 0) {
    return recordOpenFailure(report, text);
  }
  return true;
}

bool qofReadRegularFile(QofPath& path, QoCbuf& buffer, u64 bound) {
  const char* text = path.text();
  QofRegularFile file;
  if (!file.openForReading(text, bound, path)) {
    return false;
  }
  // The buffer's sizes are 32-bit and hold two NULs after the bytes.
  if (file.size() > QO_NONE - 2) {
    return recordTooLarge(path, text);
  }
  errno = 0;
  if (!qofReadStream(buffer, file.descriptor(), 0)) {
    // A file that shrank since the open gives a short read without an errno.
    if (errno == 0) {
      errno = EIO;
    }
    return recordErrno(path, text);
  }
  return true;
}

bool qofWriteRegularFile(QofPath& path, const QoCbuf& text) {
  const char* name = path.text();
  QofRegularFile file;
  if (!file.createForWriting(name, path)) {
    return false;
  }
  if (!qofWriteAll(file.descriptor(), text.buffer(), text.cursor()) || !file.close()) {
    return recordErrno(path, name);
  }
  return true;
}

bool qofCopyRegularFile(const QofPath& source, QofPath& destination, u64 bound) {
  const char* from = source.text();
  const char* to = destination.text();
  if (qofOsFaultFires(QOF_OS_COPY, to)) {
    return recordErrno(destination, to);
  }
  QofRegularFile in;
  QofRegularFile out;
  if (!in.openForReading(from, bound, destination) || !out.createForWriting(to, destination)) {
    return false;
  }
  char chunk[64 * 1024];
  u64 copied = 0;
  for (;;) {
    ssize_t got = qopReadSome(in.descriptor(), chunk, sizeof chunk);
    if (got < 0) {
      return recordErrno(destination, from);
    }
    if (got == 0) {
      break;
    }
    // The size at the open was inside the bound; a file that grows since is cut off here.
    copied += static_cast<u64>(got);
    if (copied > bound) {
      return recordTooLarge(destination, from);
    }
    if (!qofWriteAll(out.descriptor(), chunk, static_cast<u32>(got))) {
      return recordErrno(destination, to);
    }
  }
  if (!out.close()) {
    return recordErrno(destination, to);
  }
  return true;
}

bool qofIsSpecialEntry(QofPath& path) {
  const char* text = path.text();
  struct stat info;
  if (lstat(text, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return false;
  }
  recordNotAFile(path, text);
  return true;
}
