/*
 * Runs a message loop without a display: windows are records in a list, and one queue holds the
 * messages for all of them. Posting calls append under stateMutex and then write to an eventfd.
 * qopGetMessage takes from the queue first; only when nothing waits does it poll the eventfd, the
 * close signals and the mount-table watch, and it turns what they report into further queued
 * messages. qopDispatchMessage finds the window's procedure under the lock but calls it after
 * release, so a procedure may call back into this API. A class must exist before its windows, and
 * a window before its device registration.
 */
#include "libs/platform/qop_window.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_mount_watch.h"
#include "libs/platform/qop_volume.h"

struct QopDeviceNotification {
  QopWindow* mWindow;
};

struct QopWindow {
  QopWindowProc mProcedure;
  bool mLive = true;
  // Set before WM_DESTROY is sent and never cleared, so a second qopDestroyWindow from inside the
  // handler fails with EBADF instead of sending it again.
  bool mDestroying = false;
  bool mNotified = false;  // registered for device notifications
  // Part of the record itself, so the pointer handed out by qopRegisterDeviceNotification stays
  // valid as long as the record and is never freed separately.
  QopDeviceNotification mNotification{this};
};

namespace {

struct WindowClass {
  std::string mName;
  QopWindowProc mProcedure;
};

struct Posted {
  QopMessage mMessage;
  bool mCarriesVolume = false;  // lParam is to point at mMessage.mVolume once retrieved
};

// Everything below is shared with posting threads and guarded by stateMutex, except the
// mount-table watch, which only the loop's own thread touches.
std::mutex stateMutex;
std::vector<WindowClass> classes;
std::vector<std::string> registeredMessages;
// Window records stay until a reset, so that a handle kept past its window's end is
// recognised as dead instead of being read after release.
std::vector<std::unique_ptr<QopWindow>> windows;
std::deque<Posted> queue;
bool quitPosted = false;
i32 quitCode = 0;
QopMountWatch mountWatch;

// Lets a caller set errno and return in one statement; in a function returning u32 the false
// becomes 0.
bool failWith(int error) {
  errno = error;
  return false;
}

// The eventfd that wakes the loop when another thread posts; -1 (with its error) when
// none could be made.
struct WakeDescriptor {
  int mDescriptor;
  int mError;
};
const WakeDescriptor& wakeDescriptor() {
  // Made once, by whichever thread comes first; the language guards a static's initialisation
  // against races. The error is stored because qopGetMessage reports it later, when errno may have
  // changed.
  static const WakeDescriptor wake = [] {
    int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return WakeDescriptor{descriptor, descriptor < 0 ? errno : 0};
  }();
  return wake;
}

void wakeLoop() {
  // An eventfd takes eight bytes per write and adds them to its counter, so several posts before
  // the loop wakes merge into one wake-up.
  u64 one = 1;
  // A counter at its limit already wakes the loop.
  [[maybe_unused]] ssize_t written = write(wakeDescriptor().mDescriptor, &one, sizeof one);
}

void clearWake() {
  u64 count;
  [[maybe_unused]] ssize_t got = read(wakeDescriptor().mDescriptor, &count, sizeof count);
}

// Under stateMutex.
bool liveLocked(const QopWindow* window) {
  if (window == nullptr) {
    return false;
  }
  // The pointer is only compared, not followed, until a record with that address is found, so a
  // stale handle is never read.
  auto found = std::find_if(windows.begin(), windows.end(),
                            [window](const std::unique_ptr<QopWindow>& record) { return record.get() == window; });
  return found != windows.end() && (*found)->mLive;
}

// Under stateMutex.
void enqueueLocked(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  Posted posted;
  posted.mMessage.mWindow = window;
  posted.mMessage.mMessage = message;
  posted.mMessage.mWParam = wParam;
  posted.mMessage.mLParam = lParam;
  queue.push_back(posted);
}

// Under stateMutex.
void enqueueVolumeLocked(QopWindow* window, u32 event, u32 unitMask) {
  Posted posted;
  posted.mMessage.mWindow = window;
  posted.mMessage.mMessage = QOP_WM_DEVICECHANGE;
  posted.mMessage.mWParam = event;
  posted.mMessage.mVolume = {{sizeof(QopDeviceBroadcastVolume), QOP_DBT_DEVTYP_VOLUME, 0}, unitMask, 0};
  posted.mCarriesVolume = true;
  queue.push_back(posted);
}

// One message per letter, removals first, to every live window that listens.
void postVolumeChanges(const QopVolumeChanges& changes) {
  // No wakeLoop is needed after queueing here: the loop's own thread runs this and looks at the
  // queue again before it polls.
  std::lock_guard<std::mutex> guard(stateMutex);
  for (u32 event : {QOP_DBT_DEVICEREMOVECOMPLETE, QOP_DBT_DEVICEARRIVAL}) {
    u32 letters = event == QOP_DBT_DEVICEARRIVAL ? changes.mArrived : changes.mRemoved;
    for (u32 letter = 0; letter < QOP_DRIVE_LETTERS; ++letter) {
      // With mRemoved 0x8 and mArrived 0x14, each listening window gets three messages: a removal
      // of 0x8, an arrival of 0x4 and an arrival of 0x10.
      if ((letters & (1u << letter)) == 0) {
        continue;
      }
      for (const std::unique_ptr<QopWindow>& window : windows) {
        if (window->mLive && window->mNotified) {
          enqueueVolumeLocked(window.get(), event, 1u << letter);
        }
      }
    }
  }
}

// A failed scan (the mount table is gone for a moment) changes nothing and posts nothing.
void rescanVolumes() {
  QopVolumeChanges changes;
  if (qopRescanVolumes(&changes)) {
    postVolumeChanges(changes);
  }
}

void postCloseRequests(u32 requests) {
  std::lock_guard<std::mutex> guard(stateMutex);
  // Two requests with three live windows queue six messages; with no live window the requests are
  // simply used up.
  for (; requests > 0; --requests) {
    for (const std::unique_ptr<QopWindow>& window : windows) {
      if (window->mLive) {
        enqueueLocked(window.get(), QOP_WM_CLOSE, 0, 0);
      }
    }
  }
}

bool anyWindowNotified() {
  std::lock_guard<std::mutex> guard(stateMutex);
  return std::any_of(windows.begin(), windows.end(), [](const std::unique_ptr<QopWindow>& window) {
    return window->mLive && window->mNotified;
  });
}

// Blocks until a source is ready and turns what it finds into queued messages. False
// when poll fails for another reason than a signal.
bool waitForSources() {
  // poll ignores an entry whose descriptor is negative and leaves its revents at 0, so a source
  // without a descriptor stays silent.
  pollfd sources[3] = {{wakeDescriptor().mDescriptor, POLLIN, 0},
                       {qopCloseSignalDescriptor(), POLLIN, 0},
                       {mountWatch.descriptor(), mountWatch.pollEvents(), 0}};
  if (poll(sources, 3, -1) < 0) {
    // A signal that interrupts poll is no failure: true sends qopGetMessage round its loop to
    // check the queue and poll afresh. The revents fields are not looked at in this case.
    return errno == EINTR;
  }
  if (sources[0].revents != 0) {
    // Without this read poll would report the eventfd ready forever. No post is lost by it,
    // because posters queue before they wake and the queue is checked again after this function
    // returns.
    clearWake();
  }
  if (sources[1].revents != 0) {
    postCloseRequests(qopTakeCloseSignals());
  }
  if (sources[2].revents != 0 && mountWatch.takeChange()) {
    rescanVolumes();
  }
  return true;
}

QopWindowProc procedureOfClass(const char* name) {
  std::lock_guard<std::mutex> guard(stateMutex);
  for (const WindowClass& known : classes) {
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined.
    if (name != nullptr && known.mName == name) {
      return known.mProcedure;
    }
  }
  return nullptr;
}

// Takes the first waiting message, or the quit request once none waits. -1 when neither.
i32 takeMessage(QopMessage* message) {
  std::lock_guard<std::mutex> guard(stateMutex);
  if (!queue.empty()) {
    *message = queue.front().mMessage;
    if (queue.front().mCarriesVolume) {
      // Aimed at the caller's copy, because pop_front destroys the queued one; an address taken
      // when the message was queued would dangle.
      message->mLParam = reinterpret_cast<QopLParam>(&message->mVolume);
    }
    queue.pop_front();
    return 1;
  }
  // Quitting is a flag rather than a queue entry, so messages posted after the request are still
  // delivered before it. Clearing the flag lets a later loop run normally.
  if (quitPosted) {
    quitPosted = false;
    *message = QopMessage{};
    message->mMessage = QOP_WM_QUIT;
    // A negative code is sign-extended into the unsigned wParam, and narrowing it to int gives the
    // same code back.
    message->mWParam = static_cast<QopWParam>(quitCode);
    return 0;
  }
  return -1;
}

}  // namespace

u32 qopRegisterWindowMessage(const char* name) {
  if (name == nullptr || *name == '\0') {
    return failWith(EINVAL);
  }
  std::lock_guard<std::mutex> guard(stateMutex);
  auto found = std::find(registeredMessages.begin(), registeredMessages.end(), name);
  u32 index = static_cast<u32>(found - registeredMessages.begin());
  if (found == registeredMessages.end()) {
    // index is the position of a known name, or the number of names so far for a new one: the
    // third name gets 0xC002. The range holds 16384 names, so index 0x3FFF is the last accepted
    // and 0x4000 is refused.
    if (index > QOP_LAST_REGISTERED_MESSAGE - QOP_FIRST_REGISTERED_MESSAGE) {
      return failWith(ENOSPC);
    }
    registeredMessages.push_back(name);
  }
  return QOP_FIRST_REGISTERED_MESSAGE + index;
}

bool qopRegisterClass(const char* name, QopWindowProc procedure) {
  if (name == nullptr || *name == '\0' || procedure == nullptr) {
    return failWith(EINVAL);
  }
  if (qopFault("window-class")) {
    return failWith(ENOMEM);
  }
  std::lock_guard<std::mutex> guard(stateMutex);
  // The search and the insertion share one lock, so two threads cannot both register the same
  // name.
  if (std::any_of(classes.begin(), classes.end(), [name](const WindowClass& known) { return known.mName == name; })) {
    return failWith(EEXIST);
  }
  classes.push_back({name, procedure});
  return true;
}

QopWindow* qopCreateWindow(const char* className, const char*, i32, i32) {
  if (qopFault("window-create")) {
    errno = ENOMEM;
    return nullptr;
  }
  QopWindowProc procedure = procedureOfClass(className);
  if (procedure == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  // Done before the record is added, so a failure here leaves no window behind.
  if (!qopInstallCloseSignals()) {
    return nullptr;
  }
  auto record = std::make_unique<QopWindow>();
  record->mProcedure = procedure;
  // Taken before the move empties record. The window is on the heap, so its address holds when the
  // vector reallocates.
  QopWindow* window = record.get();
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    windows.push_back(std::move(record));
  }
  // A failed scan does not fail the creation, so errno is put back afterwards. The new window is
  // not yet registered for notifications and gets nothing from this scan, but windows already
  // registered do.
  int error = errno;
  rescanVolumes();
  errno = error;
  return window;
}

bool qopIsWindow(const QopWindow* window) {
  std::lock_guard<std::mutex> guard(stateMutex);
  return liveLocked(window);
}

void qopShowWindow(QopWindow*, i32) {}

void qopUpdateWindow(QopWindow*) {}

void qopTranslateMessage(const QopMessage*) {}

bool qopDestroyWindow(QopWindow* window) {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    // liveLocked comes first, so mDestroying is read only from a record known to exist.
    if (!liveLocked(window) || window->mDestroying) {
      return failWith(EBADF);
    }
    window->mDestroying = true;
  }
  // Called without the lock: the handler usually calls qopPostQuitMessage, which takes the same
  // non-recursive mutex and would deadlock. mLive is still true here, so the handler can use the
  // window.
  window->mProcedure(window, QOP_WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    window->mLive = false;
    window->mNotified = false;
    // Runs after the handler, so messages it posted to its own window are dropped too. A quit
    // request survives because it is not in the queue.
    std::erase_if(queue, [window](const Posted& posted) { return posted.mMessage.mWindow == window; });
  }
  // Other windows may still depend on the watch, so it closes only when no live registered window
  // remains.
  if (!anyWindowNotified()) {
    mountWatch.close();
  }
  return true;
}

bool qopPostMessage(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (!liveLocked(window)) {
      return failWith(EBADF);
    }
    enqueueLocked(window, message, wParam, lParam);
  }
  // The message is already queued when the loop wakes, and the lock is released, so the loop does
  // not wake only to wait for it.
  wakeLoop();
  return true;
}

bool qopPostVolumeBroadcast(QopWindow* window, u32 event, u32 unitMask) {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (!liveLocked(window)) {
      return failWith(EBADF);
    }
    enqueueVolumeLocked(window, event, unitMask);
  }
  wakeLoop();
  return true;
}

void qopPostQuitMessage(i32 exitCode) {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    quitPosted = true;
    quitCode = exitCode;
  }
  wakeLoop();
}

i32 qopGetMessage(QopMessage* message) {
  if (message == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Without the eventfd a post from another thread could not end the poll, so waiting is refused
  // from the start.
  if (wakeDescriptor().mDescriptor < 0) {
    errno = wakeDescriptor().mError;
    return -1;
  }
  // A wait can succeed and still queue nothing, for example after an interrupted poll or a rescan
  // without changes; the loop then waits again.
  for (;;) {
    i32 taken = takeMessage(message);
    if (taken >= 0) {
      return taken;
    }
    if (!waitForSources()) {
      return -1;
    }
  }
}

QopResult qopDispatchMessage(const QopMessage* message) {
  QopWindowProc procedure;
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    // WM_QUIT carries a null window, so dispatching it also ends here with 0.
    if (message == nullptr || !liveLocked(message->mWindow)) {
      return 0;
    }
    procedure = message->mWindow->mProcedure;
  }
  return procedure(message->mWindow, message->mMessage, message->mWParam, message->mLParam);
}

QopResult qopDefWindowProc(QopWindow*, u32, QopWParam, QopLParam) {
  return 0;
}

QopDeviceNotification* qopRegisterDeviceNotification(QopWindow* window, const QopDeviceFilter& filter) {
  if (!qopIsWindow(window)) {
    errno = EBADF;
    return nullptr;
  }
  if (filter.mDeviceType != QOP_DBT_DEVTYP_DEVICEINTERFACE || filter.mClass == nullptr ||
      strcasecmp(filter.mClass, QOP_DISK_INTERFACE_CLASS) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Opened before the window is marked, so a failure leaves the window's registration as it was.
  if (!mountWatch.open()) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    window->mNotified = true;
  }
  // Must follow the marking above, or the changes found by this scan would pass the window by.
  rescanVolumes();
  return &window->mNotification;
}

void qopResetWindowingForTesting() {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    classes.clear();
    registeredMessages.clear();
    // Frees the records, so window and notification pointers from before the reset must not be
    // followed any more. The eventfd stays open, and a wake left in it costs the next loop at most
    // one empty turn.
    windows.clear();
    queue.clear();
    quitPosted = false;
    quitCode = 0;
  }
  mountWatch.close();
}
