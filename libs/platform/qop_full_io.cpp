#include "libs/platform/qop_full_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Repeats step, which moves the bytes from done on and gives how many it moved (or -1 with
// errno set), until count bytes have moved, the file ends (a step of 0) or an error stops it.
template <typename Step>
bool moveAll(size_t count, size_t& done, Step step) {
  done = 0;
  while (done < count) {
    ssize_t moved = step(done);
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved < 0) {
      return false;
    }
    if (moved == 0) {
      return true;
    }
    done += static_cast<size_t>(moved);
  }
  return true;
}

bool wroteAll(bool ok, size_t count, size_t done, size_t* written) {
  if (written != nullptr) {
    *written = done;
  }
  if (ok && done < count) {
    errno = EIO;
    return false;
  }
  return ok;
}

}  // namespace

bool qopReadAll(int fd, void* into, size_t count, size_t& got) {
  char* bytes = static_cast<char*>(into);
  return moveAll(count, got, [&](size_t done) { return read(fd, bytes + done, count - done); });
}

bool qopPreadAll(int fd, void* into, size_t count, u64 offset, size_t& got) {
  char* bytes = static_cast<char*>(into);
  return moveAll(count, got, [&](size_t done) {
    return pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
}

bool qopWriteAll(int fd, const void* from, size_t count, size_t* written) {
  const char* bytes = static_cast<const char*>(from);
  size_t done = 0;
  bool ok = moveAll(count, done, [&](size_t at) { return write(fd, bytes + at, count - at); });
  return wroteAll(ok, count, done, written);
}

bool qopPwriteAll(int fd, const void* from, size_t count, u64 offset, size_t* written) {
  const char* bytes = static_cast<const char*>(from);
  size_t done = 0;
  bool ok = moveAll(count, done, [&](size_t at) {
    return pwrite(fd, bytes + at, count - at, static_cast<off_t>(offset + at));
  });
  return wroteAll(ok, count, done, written);
}

ssize_t qopReadSome(int fd, void* into, size_t count) {
  ssize_t got;
  do {
    got = read(fd, into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}
