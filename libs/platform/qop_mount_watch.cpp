#include "libs/platform/qop_mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "libs/platform/qop_full_io.h"
#include "libs/platform/qop_test_root.h"

namespace {

constexpr char kMountTable[] = "/proc/self/mountinfo";
constexpr char kMountTableName[] = "mountinfo";
// Room for a burst of inotify events, each with a short file name.
constexpr size_t kEventBufferSize = 4096;

}  // namespace

QopMountWatch::~QopMountWatch() {
  close();
}

bool QopMountWatch::open() {
  if (isOpen()) {
    return true;
  }
  std::string path = qopSystemPath(kMountTable);
  return qopTestRoot().empty() ? openMountTable(path.c_str()) : openDirectoryWatch(path.c_str());
}

void QopMountWatch::close() {
  if (mDescriptor >= 0) {
    ::close(mDescriptor);
  }
  mDescriptor = -1;
  mInotify = false;
}

short QopMountWatch::pollEvents() const {
  // The kernel always reports the mount table readable; only POLLPRI (with POLLERR, which
  // poll reports unasked) means a change.
  return mInotify ? POLLIN : POLLPRI;
}

bool QopMountWatch::openMountTable(const char* path) {
  mDescriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  return mDescriptor >= 0;
}

bool QopMountWatch::openDirectoryWatch(const char* path) {
  // The file must be there now, as the real mount table always is.
  int table = ::open(path, O_RDONLY | O_CLOEXEC);
  if (table < 0) {
    return false;
  }
  ::close(table);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) {
    return false;
  }
  std::string directory(path, std::strrchr(path, '/') - path);
  if (inotify_add_watch(watch, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    int error = errno;
    ::close(watch);
    errno = error;
    return false;
  }
  mDescriptor = watch;
  mInotify = true;
  return true;
}

bool QopMountWatch::takeChange() {
  if (!isOpen()) {
    return false;
  }
  if (!mInotify) {
    // poll itself moved the kernel's "last seen" mark when it reported the change.
    return true;
  }
  bool changed = false;
  alignas(inotify_event) char events[kEventBufferSize];
  for (;;) {
    // Each read gives whole events, so the buffer is not filled up across reads.
    ssize_t got = qopReadSome(mDescriptor, events, sizeof events);
    if (got <= 0) {
      return changed;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // An overflowed queue may have lost the event that mattered.
      changed = changed || (event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && std::strcmp(event->name, kMountTableName) == 0);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}
