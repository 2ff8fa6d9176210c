#include "app/sound_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// True when every ".." of path stays inside the directory it is relative to.
bool staysInside(const char* path) {
  if (isSeparator(path[0])) {
    return false;
  }
  i32 depth = 0;
  const char* at = path;
  while (*at != '\0') {
    const char* end = at;
    while (*end != '\0' && !isSeparator(*end)) {
      ++end;
    }
    size_t length = static_cast<size_t>(end - at);
    if (length == 2 && at[0] == '.' && at[1] == '.') {
      if (--depth < 0) {
        return false;
      }
    } else if (length != 0 && !(length == 1 && at[0] == '.')) {
      ++depth;
    }
    at = *end == '\0' ? end : end + 1;
  }
  return true;
}

// Reads up to length bytes; false with errno set on a read error.
bool readAll(int fd, char* into, u32 length) {
  u32 done = 0;
  while (done < length) {
    ssize_t got = read(fd, into + done, length - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      errno = got == 0 ? EIO : errno;
      return false;
    }
    done += static_cast<u32>(got);
  }
  return true;
}

}  // namespace

SoundDirectory::SoundDirectory(QoSymbol directory) : mDirectory(directory) {}

bool SoundDirectory::fail(const char* text) {
  mErrorText = text;
  return false;
}

bool SoundDirectory::failWithErrno(int error) {
  return fail(std::strerror(error));
}

bool SoundDirectory::readFile(QoCbuf& buffer, QoSymbol rel) {
  buffer.clear();
  if (rel.isEmpty() || !staysInside(rel.text())) {
    return fail("Bad path");
  }
  QoSymbol full = mDirectory.isEmpty() ? rel : mDirectory + "/" + rel;
  int fd = open(full.text(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return failWithErrno(errno);
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int error = errno;
    close(fd);
    return failWithErrno(error);
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return fail("Cannot read a directory like a file");
  }
  // Sizes are 32-bit throughout, and the buffer keeps two NULs after the bytes.
  if (static_cast<u64>(info.st_size) > QO_NONE - 2) {
    close(fd);
    return failWithErrno(EFBIG);
  }
  u32 length = static_cast<u32>(info.st_size);
  buffer.reserve(length);
  bool read = readAll(fd, buffer.buffer(), length);
  int error = errno;
  close(fd);
  if (!read) {
    buffer.clear();
    return failWithErrno(error);
  }
  buffer.setLength(length);
  return true;
}
