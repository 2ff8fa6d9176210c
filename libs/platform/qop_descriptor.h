// QopDescriptor: one file descriptor, owned: closed once, when it goes or when told,
// and never closed behind the back of an errno the caller is about to read.
//
//   QopDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
//   if (!file.isOpen() || fstat(file.fd(), &status) != 0) { ... }
//   if (!file.close()) { ... }   // a close that reports a failed write
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

class QopDescriptor {
 public:
  QopDescriptor() = default;
  explicit QopDescriptor(int fd) : mFd(fd) {}
  ~QopDescriptor() { reset(); }
  QopDescriptor(const QopDescriptor&) = delete;
  QopDescriptor& operator=(const QopDescriptor&) = delete;

  int fd() const { return mFd; }
  bool isOpen() const { return mFd >= 0; }
  // Where a call that hands back a descriptor through a pointer writes it.
  int* out() { return &mFd; }
  void swap(QopDescriptor& other) { std::swap(mFd, other.mFd); }

  // Closes now, keeping errno of an earlier failure; nothing when not open.
  void reset() {
    if (mFd >= 0) {
      int saved = errno;
      ::close(mFd);
      errno = saved;
      mFd = -1;
    }
  }
  // Closes now; false when the close reports a failure (a write that did not land).
  bool close() {
    int fd = mFd;
    mFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int mFd = -1;
};
