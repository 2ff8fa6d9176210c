#include "libs/platform/qop_process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libs/platform/qop_fault.h"

// ids is filled once, in ascending order; next is the index of the entry to hand out and equals
// ids.size() when the walk is over.
struct QopProcessSnapshot {
  std::vector<u32> ids;
  size_t next = 0;
};

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

bool failWith(int error) {
  errno = error;
  return false;
}

// The decimal process id that a /proc entry name is, or 0 when it is none.
u32 processIdOf(const char* name) {
  u64 id = 0;
  for (const char* at = name; *at != '\0'; ++at) {
    // The bound is tested before the multiplication: 429496729 may still take a digit, so
    // 4294967296 passes the loop and is refused by the final range test.
    if (*at < '0' || *at > '9' || id > 0xFFFFFFFFull / 10) {
      return 0;
    }
    id = id * 10 + static_cast<u32>(*at - '0');
  }
  return id <= 0xFFFFFFFFull ? static_cast<u32>(id) : 0;
}

// Reads /proc/<id>/exe into target; false when the link cannot be read.
bool readExecutableLink(u32 id, char* target, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u/exe", id);
  ssize_t length = readlink(link, target, size - 1);
  if (length < 0) {
    return false;
  }
  // readlink cuts a long target without an error, so a filled buffer counts as too long. The spare
  // byte is for the terminator, which readlink does not write.
  if (static_cast<size_t>(length) == size - 1) {
    return failWith(ENAMETOOLONG);
  }
  target[length] = '\0';
  return true;
}

// The base name of the executable link, without the suffix that marks a replaced binary.
void readImageName(u32 id, char* name) {
  char target[4096];
  name[0] = '\0';
  if (!readExecutableLink(id, target, sizeof target)) {
    return;
  }
  size_t length = std::strlen(target);
  size_t suffixLength = sizeof kDeletedSuffix - 1;
  if (length > suffixLength && std::strcmp(target + length - suffixLength, kDeletedSuffix) == 0) {
    target[length - suffixLength] = '\0';
  }
  const char* slash = std::strrchr(target, '/');
  const char* base = slash != nullptr ? slash + 1 : target;
  // A base name is at most 255 bytes, so the cut never happens on a real link.
  size_t kept = std::min<size_t>(std::strlen(base), QOP_IMAGE_NAME_MAX - 1);
  std::memcpy(name, base, kept);
  name[kept] = '\0';
}

// The real user id of a process from its status file; false when it cannot be read.
bool readRealUserId(u32 id, uid_t& user) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/status", id);
  FILE* status = std::fopen(path, "re");
  if (status == nullptr) {
    return false;
  }
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long real = 0;
    if (std::sscanf(line, "Uid: %lu", &real) == 1) {
      user = static_cast<uid_t>(real);
      found = true;
    }
  }
  std::fclose(status);
  return found || failWith(ESRCH);
}

bool fillEntry(QopProcessSnapshot* snapshot, QopProcessEntry& entry) {
  if (snapshot->next >= snapshot->ids.size()) {
    return failWith(ENOENT);
  }
  entry.mId = snapshot->ids[snapshot->next++];
  readImageName(entry.mId, entry.mImageName);
  return true;
}

bool openForInspection(u32 id, QopProcess& process) {
  if (qopFault("process-open")) {
    return failWith(EACCES);
  }
  char target[4096];
  if (!readExecutableLink(id, target, sizeof target)) {
    return false;
  }
  // The priority is read now: a process that ends between the two steps was not opened,
  // as with a handle that would have kept its record.
  errno = 0;
  // -1 is also a valid nice value, so only the errno cleared above tells it from a failure.
  int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  if (priority == -1 && errno != 0) {
    return false;
  }
  process.mId = id;
  process.mPriority = priority;
  process.mHasPriority = true;
  return true;
}

bool openForTermination(u32 id, QopProcess& process) {
  if (qopFault("process-open-terminate")) {
    return failWith(EPERM);
  }
  // A pidfd pins the process, so that a reused id cannot redirect the signal; kernels
  // without pidfds fall back to the bare id.
  long pidFd = syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0);
  if (pidFd < 0 && errno != ENOSYS) {
    return false;
  }
  uid_t user = 0;
  bool known = readRealUserId(id, user);
  if (!known || user != getuid()) {
    // Saved first, because close may overwrite errno.
    int error = known ? EPERM : errno;
    if (pidFd >= 0) {
      close(static_cast<int>(pidFd));
    }
    return failWith(error);
  }
  process.mId = id;
  // Stays -1 after ENOSYS, which sends qopTerminateProcess to plain kill.
  process.mPidFd = static_cast<int>(pidFd);
  return true;
}

}  // namespace

QopProcessSnapshot* qopCreateProcessSnapshot() {
  if (qopFault("process-snapshot")) {
    errno = EACCES;
    return nullptr;
  }
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return nullptr;
  }
  auto* snapshot = new QopProcessSnapshot;
  while (dirent* item = readdir(proc)) {
    // Names that are not numbers, such as "self", give 0 and are skipped.
    if (u32 id = processIdOf(item->d_name); id != 0) {
      snapshot->ids.push_back(id);
    }
  }
  closedir(proc);
  std::sort(snapshot->ids.begin(), snapshot->ids.end());
  return snapshot;
}

bool qopProcessFirst(QopProcessSnapshot* snapshot, QopProcessEntry& entry) {
  if (qopFault("process-first")) {
    return failWith(ENOENT);
  }
  snapshot->next = 0;
  return fillEntry(snapshot, entry);
}

bool qopProcessNext(QopProcessSnapshot* snapshot, QopProcessEntry& entry) {
  return fillEntry(snapshot, entry);
}

void qopCloseProcessSnapshot(QopProcessSnapshot* snapshot) {
  delete snapshot;
}

// The record is cleared without closing anything, so one that is still open must go through
// qopCloseProcess first. A refused open leaves the default fields.
bool qopOpenProcess(u32 id, QopProcessAccess access, QopProcess& process) {
  process = QopProcess{};
  return access == QOP_PROCESS_TERMINATE ? openForTermination(id, process) : openForInspection(id, process);
}

bool qopGetPriorityClass(const QopProcess& process) {
  if (qopFault("process-priority")) {
    return failWith(ESRCH);
  }
  return process.mHasPriority || failWith(EBADF);
}

bool qopTerminateProcess(const QopProcess& process) {
  if (qopFault("process-terminate")) {
    return failWith(EPERM);
  }
  if (process.mPidFd >= 0) {
    return syscall(SYS_pidfd_send_signal, process.mPidFd, SIGKILL, nullptr, 0) == 0;
  }
  return kill(static_cast<pid_t>(process.mId), SIGKILL) == 0;
}

void qopCloseProcess(QopProcess& process) {
  if (process.mPidFd >= 0) {
    close(process.mPidFd);
  }
  // Puts mPidFd back to -1, so closing the same record twice does nothing more.
  process = QopProcess{};
}

u32 qopCurrentProcessId() {
  return static_cast<u32>(getpid());
}

u32 qopModuleFileName(char* buffer, u32 size) {
  if (size == 0) {
    return 0;
  }
  ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
  // A path of size - 1 bytes may have been cut and is refused too: with size 16 the longest
  // accepted path has 14 bytes.
  if (length <= 0 || static_cast<u32>(length) >= size - 1) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[length] = '\0';
  return static_cast<u32>(length);
}
