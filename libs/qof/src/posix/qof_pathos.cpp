#include "libs/qof/src/posix/qof_pathos.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "libs/platform/qop_descriptor.h"
#include "libs/platform/qop_error.h"
#include "libs/platform/qop_full_io.h"
#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/qof_attributes.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

// An account record, with the storage its texts live in: the effective user's, or
// the one of a given name.
class Account {
 public:
  Account() {
    look([](passwd* record, char* storage, size_t size, passwd** found) {
      return getpwuid_r(geteuid(), record, storage, size, found);
    });
  }
  explicit Account(const char* name) {
    look([name](passwd* record, char* storage, size_t size, passwd** found) {
      return getpwnam_r(name, record, storage, size, found);
    });
  }

  const char* home() const { return mFound ? mRecord.pw_dir : nullptr; }
  const char* name() const { return mFound ? mRecord.pw_name : nullptr; }
  bool found() const { return mFound; }
  uid_t uid() const { return mRecord.pw_uid; }

 private:
  template <typename Lookup>
  void look(Lookup lookup) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    u32 size = hint > 0 ? static_cast<u32>(hint) : 1024;
    // Each try doubles the storage while the record does not fit; 1 MB is far beyond
    // any real account.
    while (size <= (1u << 20)) {
      mStorage.reserve(size);
      passwd* found = nullptr;
      int error = lookup(&mRecord, mStorage.buffer(), size, &found);
      if (error == 0) {
        mFound = found != nullptr;
        return;
      }
      if (error != ERANGE) {
        return;
      }
      size *= 2;
    }
  }

  passwd mRecord{};
  QoCbuf mStorage;
  bool mFound = false;
};

// Copies a text that is set and not empty into out; false for any other.
bool copyGiven(QoCbuf& out, const char* text) {
  if (text == nullptr || text[0] == 0) {
    return false;
  }
  out.clear();
  out.write(text, static_cast<u32>(std::strlen(text)));
  return true;
}

// The attribute word of a stat.
u32 wordOf(mode_t mode, const char* path) {
  bool hidden = qofOsFaultsActive() && qofHiddenForTest(path);
  return (qofFileAttributes(mode, hidden) << 16) | (static_cast<u32>(mode) & 0xFFFF);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the entry a text names lies: its directory with links resolved, "/" and its last
// name (a final link is not followed: the link itself is the entry).
bool entryPlace(const char* text, QoCbuf& place) {
  const char* slash = std::strrchr(text, '/');
  QoCbuf directory;
  if (slash == nullptr) {
    directory.write(".", 1);
  } else if (slash == text) {
    directory.write("/", 1);
  } else {
    directory.write(text, static_cast<u32>(slash - text));
  }
  char* resolved = realpath(directory.buffer(), nullptr);
  if (resolved == nullptr) {
    return false;
  }
  place.write(resolved, static_cast<u32>(std::strlen(resolved)));
  std::free(resolved);
  const char* name = slash == nullptr ? text : slash + 1;
  place.write("/", 1);
  place.write(name, static_cast<u32>(std::strlen(name)));
  return true;
}

bool copyByReadWrite(int in, int out) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = qopReadSome(in, chunk, sizeof chunk);
    if (got <= 0) {
      return got == 0;
    }
    if (!qofWriteAll(out, chunk, static_cast<u32>(got))) {
      return false;
    }
  }
}

// The kernel copies between two files itself where it can (on one file system
// without reading the bytes into the process); elsewhere the bytes go through a buffer.
bool copyBytes(int in, int out) {
  bool copiedAny = false;
  for (;;) {
    ssize_t copied = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
    if (copied > 0) {
      copiedAny = true;
      continue;
    }
    if (copied == 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF;
    if (copiedAny || !unsupported) {
      return false;
    }
    return copyByReadWrite(in, out);
  }
}

// For file systems that cannot refuse to replace by themselves. Only this process
// could create the destination between the test and the rename.
bool renameWithoutNoReplace(const char* source, const char* destination) {
  struct stat info;
  if (lstat(destination, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(source, destination) == 0;
}

// A file moves to another file system as a copy and a removal; a directory does not.
bool moveAcrossFileSystems(const char* source, const char* destination) {
  struct stat info;
  if (lstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EXDEV;
    return false;
  }
  if (lstat(destination, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  if (!qofCopyFile(source, destination)) {
    int saved = errno;
    unlink(destination);
    errno = saved;
    return false;
  }
  return unlink(source) == 0;
}

// The size of an open file: from its stat for a regular file, else from a seek to its
// end (which fails for a pipe). A directory has none (EISDIR).
bool sizeOf(int fd, u64& size) {
  struct stat info;
  bool known = fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (known && S_ISREG(info.st_mode)) {
    size = static_cast<u64>(info.st_size);
    return true;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) < 0) {
    return false;
  }
  size = static_cast<u64>(end);
  return true;
}

constexpr u64 kLargestRead = (1ull << 31) - 2;

// Reads up to count bytes at offset; the number read.
u32 readAt(int fd, char* into, u32 count, u64 offset) {
  size_t got = 0;
  qopPreadAll(fd, into, count, offset, got);
  return static_cast<u32>(got);
}

}  // namespace

bool qofProfileFolder(QoCbuf& out) {
  if (!copyGiven(out, std::getenv("HOME")) && !copyGiven(out, Account().home())) {
    return false;
  }
  struct stat info;
  if (stat(out.buffer(), &info) != 0) {
    // Like the profile folder of a new account, it is made on first use; when that
    // fails the text still names the user's folder.
    mkdir(out.buffer(), 0700);
  }
  return true;
}

bool qofUserName(QoCbuf& out) {
  return copyGiven(out, Account().name());
}

const char* qofRuntimeErrorText(int error) {
  return strerrordesc_np(error);
}

const char* qofSystemErrorText() {
  return strerrordesc_np(qopLastError());
}

u32 qofFileAttributes(mode_t mode, bool hidden) {
  u32 attributes = 0;
  if (S_ISDIR(mode)) {
    attributes |= QOF_ATTRIBUTE_DIRECTORY;
  } else if ((mode & S_IWUSR) == 0) {
    attributes |= QOF_ATTRIBUTE_READONLY;
  }
  if (hidden) {
    attributes |= QOF_ATTRIBUTE_HIDDEN;
  }
  return attributes != 0 ? attributes : QOF_ATTRIBUTE_NORMAL;
}

bool qofStat(QoSymbol path, u64& time, u32& attributes) {
  const char* text = path.text();
  struct stat info;
  if (qofOsFaultFires(QOF_OS_STAT, text) || stat(text, &info) != 0) {
    return false;
  }
  time = static_cast<u64>(info.st_mtim.tv_sec);
  attributes = wordOf(info.st_mode, text);
  return true;
}

bool qofStatEntry(const char* path, u32& attributes, bool& isLink) {
  struct stat info;
  if (qofOsFaultFires(QOF_OS_STAT, path) || lstat(path, &info) != 0) {
    return false;
  }
  isLink = S_ISLNK(info.st_mode);
  attributes = wordOf(info.st_mode, path);
  return true;
}

bool qofExistsOnDisk(QoSymbol path) {
  u64 time = 0;
  u32 attributes = 0;
  return qofStat(path, time, attributes);
}

bool qofMakeDirectory(const char* path) {
  return !qofOsFaultFires(QOF_OS_MAKE_DIRECTORY, path) && mkdir(path, 0777) == 0;
}

bool qofRemoveDirectory(const char* path) {
  if (qofOsFaultFires(QOF_OS_REMOVE_DIRECTORY, path)) {
    return false;
  }
  if (rmdir(path) == 0) {
    return true;
  }
  // POSIX lets rmdir of a full directory say EEXIST as well.
  if (errno == EEXIST) {
    errno = ENOTEMPTY;
  }
  return false;
}

bool qofRemoveFile(const char* path) {
  return !qofOsFaultFires(QOF_OS_REMOVE_FILE, path) && unlink(path) == 0;
}

bool qofChangeMode(const char* path, u32 mode) {
  return !qofOsFaultFires(QOF_OS_CHANGE_MODE, path) && chmod(path, mode & 07777) == 0;
}

bool qofSetFileAttributes(const char* path, u32 fileAttributes) {
  struct stat info;
  if (qofOsFaultFires(QOF_OS_SET_ATTRIBUTES, path) || stat(path, &info) != 0) {
    return false;
  }
  mode_t mode = info.st_mode & 07777;
  if ((fileAttributes & QOF_ATTRIBUTE_READONLY) != 0) {
    mode &= ~static_cast<mode_t>(QOF_MODE_WRITE_BITS);
  } else if ((fileAttributes & QOF_ATTRIBUTE_NORMAL) != 0) {
    mode |= S_ISDIR(info.st_mode) ? S_IRWXU : S_IWUSR;
  } else {
    return true;
  }
  return chmod(path, mode) == 0;
}

bool qofSetOwnerOf(const char* account, const char* file) {
  if (qofOsFaultFires(QOF_OS_SET_OWNER, file)) {
    return false;
  }
  if (account == nullptr) {
    errno = EINVAL;
    return false;
  }
  Account owner(account);
  if (!owner.found()) {
    errno = EINVAL;
    return false;
  }
  return chown(file, owner.uid(), static_cast<gid_t>(-1)) == 0;
}

bool qofChangeDirectory(const char* path) {
  return !qofOsFaultFires(QOF_OS_CHANGE_DIRECTORY, path) && chdir(path) == 0;
}

bool qofRealDirectory(const char* path, QoCbuf& out) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    return false;
  }
  struct stat info;
  if (stat(resolved, &info) != 0) {
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (access(resolved, X_OK) != 0) {
    return false;
  }
  out.clear();
  out.write(resolved, static_cast<u32>(std::strlen(resolved)));
  return true;
}

bool qofCopyFile(const char* source, const char* destination) {
  if (qofOsFaultFires(QOF_OS_COPY, destination)) {
    return false;
  }
  QopDescriptor in(open(source, O_RDONLY | O_CLOEXEC));
  struct stat from;
  if (!in.isOpen() || fstat(in.fd(), &from) != 0) {
    return false;
  }
  if (S_ISDIR(from.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Not truncated at the open: the destination may be the source itself.
  QopDescriptor out(open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, from.st_mode & 07777));
  struct stat to;
  if (!out.isOpen() || fstat(out.fd(), &to) != 0) {
    return false;
  }
  if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
    errno = EINVAL;
    return false;
  }
  // The copy keeps the source's permissions and last-write time, as a whole-file copy
  // of the system the program was made for does.
  timespec times[2] = {from.st_atim, from.st_mtim};
  if (ftruncate(out.fd(), 0) != 0 || !copyBytes(in.fd(), out.fd()) ||
      fchmod(out.fd(), from.st_mode & 07777) != 0 || futimens(out.fd(), times) != 0 ||
      !out.close()) {
    return false;
  }
  return true;
}

bool qofMoveFile(const char* source, const char* destination) {
  if (qofOsFaultFires(QOF_OS_MOVE, destination)) {
    return false;
  }
  if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL) {
    return renameWithoutNoReplace(source, destination);
  }
  if (errno == EXDEV) {
    return moveAcrossFileSystems(source, destination);
  }
  return false;
}

QofSameness qofCompareEntries(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  if (stat(a, &first) != 0 || stat(b, &second) != 0 || !sameFile(first, second)) {
    return QOF_DIFFERENT_FILES;
  }
  if (lstat(a, &first) != 0 || lstat(b, &second) != 0 || !sameFile(first, second)) {
    return QOF_SAME_FILE;
  }
  // Hard links share the file but not the entry: their places differ.
  QoCbuf placeA;
  QoCbuf placeB;
  bool same = entryPlace(a, placeA) && entryPlace(b, placeB) && placeA.equals(placeB);
  return same ? QOF_SAME_ENTRY : QOF_SAME_FILE;
}

bool qofLiesWithin(const char* path, const char* directory) {
  struct stat wanted;
  if (stat(directory, &wanted) != 0) {
    return false;
  }
  QopDescriptor at(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Each step climbs one level; no real tree is deeper than this.
  for (u32 depth = 0; at.isOpen() && depth < 4096; ++depth) {
    struct stat here;
    if (fstat(at.fd(), &here) != 0) {
      return false;
    }
    if (sameFile(here, wanted)) {
      return true;
    }
    QopDescriptor parent(openat(at.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!parent.isOpen() || fstat(parent.fd(), &above) != 0 || sameFile(above, here)) {
      return false;
    }
    at.swap(parent);
  }
  return false;
}

// O_NONBLOCK: a FIFO opens at once instead of waiting for its other end (a read open),
// or fails with ENXIO (a write open without a reader). A regular file ignores it.
int qofOpenRead(const char* path) {
  if (qofOsFaultFires(QOF_OS_OPEN_READ, path)) {
    return -1;
  }
  return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int qofOpenWrite(const char* path, bool append) {
  if (qofOsFaultFires(QOF_OS_OPEN_WRITE, path)) {
    return -1;
  }
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return open(path, flags, 0666);
}

int qofOpenRegular(const char* path, bool writable) {
  int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    qofClose(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    qofClose(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool qofReadStream(QoCbuf& buffer, int fd, i32 limit) {
  u64 size = 0;
  if (!sizeOf(fd, size)) {
    return false;
  }
  u32 magnitude = limit < 0 ? 0u - static_cast<u32>(limit) : static_cast<u32>(limit);
  u64 n = magnitude != 0 && magnitude < size ? magnitude : size;
  // A text buffer holds at most 2 GiB, two NULs after the bytes included; a larger
  // request would end the program where it can only fail the read.
  if (n > kLargestRead) {
    errno = EFBIG;
    return false;
  }
  u64 offset = limit < 0 ? size - n : 0;
  u32 count = static_cast<u32>(n);
  u32 oldLength = buffer.cursor();
  buffer.reserve(count);
  u32 got = readAt(fd, buffer.buffer(), count, offset);
  // Two NULs after the bytes, and none of an earlier, longer text left behind them.
  u32 clearEnd = std::min(std::max(oldLength, count) + 2, buffer.size());
  std::memset(buffer.buffer() + count, 0, clearEnd - count);
  if (got < count) {
    return false;
  }
  buffer.setLength(count);
  return true;
}

bool qofWriteAll(int fd, const void* data, u32 length) {
  if (qofOsFaultFires(QOF_OS_WRITE, nullptr)) {
    return false;
  }
  return qopWriteAll(fd, data, length);
}

bool qofClose(int fd) {
  return close(fd) == 0;
}
