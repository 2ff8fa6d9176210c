// The mount-table watch: a descriptor that becomes ready when the set of mounted file
// systems may have changed, which is how we learn that a drive came or went (a desktop
// automounter mounts a stick when it is plugged in and unmounts it when it goes).
//
//   QopMountWatch watch;
//   if (!watch.open()) ... errno says why (ENOENT: no mount table) ...
//   pollfd entry = {watch.descriptor(), watch.pollEvents(), 0};
//   poll(&entry, 1, -1);
//   if (entry.revents != 0 && watch.takeChange()) ... rescan the volumes ...
//
// On the real system the watch is the mount table /proc/self/mountinfo itself, which the
// kernel marks with POLLPRI after every mount and unmount. Below QUILLET_TEST_ROOT
// (qop_test_root.h) the mount table is an ordinary file that a test rewrites, so the
// watch is an inotify watch on its directory that reports the file being written or
// renamed into place. The watch belongs to the thread that polls it.
#pragma once

class QopMountWatch {
 public:
  QopMountWatch() = default;
  ~QopMountWatch();
  QopMountWatch(const QopMountWatch&) = delete;
  QopMountWatch& operator=(const QopMountWatch&) = delete;

  // Starts watching. False (errno set, ENOENT when the mount table is missing) when the
  // mount table cannot be opened or watched. A watch that is open already stays as it is.
  bool open();
  void close();
  bool isOpen() const { return mDescriptor >= 0; }

  // The descriptor to poll with pollEvents(); -1 when closed.
  int descriptor() const { return mDescriptor; }
  short pollEvents() const;

  // After the descriptor was reported ready: consumes what made it ready, without
  // blocking, and tells whether the mount table may have changed.
  bool takeChange();

 private:
  bool openMountTable(const char* path);
  bool openDirectoryWatch(const char* path);

  int mDescriptor = -1;
  bool mInotify = false;
};
