#include "libs/platform/qop_tray.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "libs/platform/qop_clock.h"
#include "libs/platform/qop_descriptor.h"

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// RequestName's flag that refuses to wait in line for a name somebody else owns, and its
// answers that make us the owner.
constexpr u32 kDoNotQueue = 4;
constexpr u32 kPrimaryOwner = 1;
constexpr u32 kAlreadyOwner = 4;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusOwner = std::unique_ptr<sd_bus, BusCloser>;

struct MessageReleaser {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessageOwner = std::unique_ptr<sd_bus_message, MessageReleaser>;

class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&mError); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &mError; }

 private:
  sd_bus_error mError = SD_BUS_ERROR_NULL;
};

// The one time limit of an add, shared by its exchanges.
class Deadline {
 public:
  explicit Deadline(u32 milliseconds) : mEnd(qopMonotonicMicroseconds() + u64{milliseconds} * 1000u) {}
  // Microseconds left; 0 once past. Never 0 while time is left, since sd-bus reads a
  // time limit of 0 as its own default of 25 seconds.
  u64 remaining() const {
    u64 now = qopMonotonicMicroseconds();
    return now >= mEnd ? 0 : mEnd - now;
  }

 private:
  u64 mEnd;
};

bool failWith(int error) {
  errno = error;
  return false;
}

void* serve(void* shownIcon);

// A shown icon: a copy of its data, the connection and the thread that serves it. The
// thread is stopped and joined before the connection closes, also when the program ends
// with the icon still shown.
struct ShownIcon {
  ShownIcon() = default;
  ~ShownIcon() {
    if (mServing) {
      u64 one = 1;
      [[maybe_unused]] ssize_t written = write(mStop.fd(), &one, sizeof one);
      pthread_join(mServer, nullptr);
    }
  }
  ShownIcon(const ShownIcon&) = delete;
  ShownIcon& operator=(const ShownIcon&) = delete;

  bool startServing() {
    int error = pthread_create(&mServer, nullptr, serve, this);
    mServing = error == 0;
    return mServing || failWith(error);
  }

  QopNotifyIconData mData;
  std::string mProgramName;
  BusOwner mBus;
  QopDescriptor mStop{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  pthread_t mServer{};
  bool mServing = false;
};

std::mutex shownMutex;
std::unique_ptr<ShownIcon> shown;

const ShownIcon& iconOf(void* userdata) { return *static_cast<const ShownIcon*>(userdata); }

int appendText(sd_bus_message* reply, const char* text) { return sd_bus_message_append(reply, "s", text); }

const char* tipOf(const QopNotifyIconData& data) { return (data.mFlags & QOP_NIF_TIP) != 0 ? data.mTip : ""; }

// The icon as the protocol's a(iiay): one pixmap, or none without QOP_NIF_ICON.
int appendPixmaps(sd_bus_message* reply, const QopNotifyIconData& data) {
  int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
  const QopIcon& icon = data.mIcon;
  if (result >= 0 && (data.mFlags & QOP_NIF_ICON) != 0 && !icon.mArgb.empty()) {
    result = sd_bus_message_open_container(reply, 'r', "iiay");
    if (result >= 0) {
      result = sd_bus_message_append(reply, "ii", icon.mWidth, icon.mHeight);
    }
    if (result >= 0) {
      result = sd_bus_message_append_array(reply, 'y', icon.mArgb.data(), icon.mArgb.size());
    }
    if (result >= 0) {
      result = sd_bus_message_close_container(reply);
    }
  }
  return result < 0 ? result : sd_bus_message_close_container(reply);
}

// The item's texts: who it is, its title (the tip), what kind of item and its state;
// the names of icons the tray would look up in its theme stay empty, as the picture
// itself comes with the item.
int getText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
            sd_bus_error*) {
  const ShownIcon& icon = iconOf(userdata);
  if (std::strcmp(property, "Id") == 0) {
    return appendText(reply, icon.mProgramName.c_str());
  }
  if (std::strcmp(property, "Title") == 0) {
    return appendText(reply, tipOf(icon.mData));
  }
  if (std::strcmp(property, "Category") == 0) {
    return appendText(reply, "ApplicationStatus");
  }
  if (std::strcmp(property, "Status") == 0) {
    return appendText(reply, "Active");
  }
  return appendText(reply, "");
}

// The icon itself; the overlay and attention pictures are none.
int getPixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
  QopNotifyIconData none;
  return appendPixmaps(reply, std::strcmp(property, "IconPixmap") == 0 ? iconOf(userdata).mData : none);
}

// (sa(iiay)ss): an icon name, pixmaps, the title and a description. The tip is the
// title; the tray shows the item's own icon beside it.
int getToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
  int result = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (result >= 0) {
    result = appendText(reply, "");
  }
  if (result >= 0) {
    QopNotifyIconData none;
    result = appendPixmaps(reply, none);
  }
  if (result >= 0) {
    result = sd_bus_message_append(reply, "ss", tipOf(iconOf(userdata).mData), "");
  }
  return result < 0 ? result : sd_bus_message_close_container(reply);
}

// WindowId: no window of the item's own; ItemIsMenu: a click is a click, not a menu.
int getZero(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
            sd_bus_error*) {
  return sd_bus_message_append(reply, std::strcmp(property, "ItemIsMenu") == 0 ? "b" : "i", 0);
}

// A click becomes the callback message on the window's queue, posted before the click is
// answered, so the clicker's answer means the message waits there.
int postClick(sd_bus_message* call, void* userdata, u32 click) {
  const QopNotifyIconData& data = iconOf(userdata).mData;
  if ((data.mFlags & QOP_NIF_MESSAGE) != 0 && data.mWindow != nullptr) {
    // A window that is gone is no error of the clicker's.
    qopPostMessage(data.mWindow, data.mCallbackMessage, data.mId, click);
  }
  return sd_bus_reply_method_return(call, "");
}

int activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
  return postClick(call, userdata, QOP_WM_LBUTTONUP);
}

int secondaryActivate(sd_bus_message* call, void* userdata, sd_bus_error*) {
  return postClick(call, userdata, QOP_WM_MBUTTONUP);
}

int contextMenu(sd_bus_message* call, void* userdata, sd_bus_error*) {
  return postClick(call, userdata, QOP_WM_RBUTTONUP);
}

int scroll(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

#define QOP_CONST_PROPERTY(name, signature, getter) \
  SD_BUS_PROPERTY(name, signature, getter, 0, SD_BUS_VTABLE_PROPERTY_CONST)

const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    QOP_CONST_PROPERTY("Category", "s", getText),
    QOP_CONST_PROPERTY("Id", "s", getText),
    QOP_CONST_PROPERTY("Title", "s", getText),
    QOP_CONST_PROPERTY("Status", "s", getText),
    QOP_CONST_PROPERTY("WindowId", "i", getZero),
    QOP_CONST_PROPERTY("IconName", "s", getText),
    QOP_CONST_PROPERTY("IconPixmap", "a(iiay)", getPixmaps),
    QOP_CONST_PROPERTY("OverlayIconName", "s", getText),
    QOP_CONST_PROPERTY("OverlayIconPixmap", "a(iiay)", getPixmaps),
    QOP_CONST_PROPERTY("AttentionIconName", "s", getText),
    QOP_CONST_PROPERTY("AttentionIconPixmap", "a(iiay)", getPixmaps),
    QOP_CONST_PROPERTY("AttentionMovieName", "s", getText),
    QOP_CONST_PROPERTY("ToolTip", "(sa(iiay)ss)", getToolTip),
    QOP_CONST_PROPERTY("ItemIsMenu", "b", getZero),
    SD_BUS_METHOD("Activate", "ii", "", activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", secondaryActivate, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", contextMenu, 0),
    SD_BUS_METHOD("Scroll", "is", "", scroll, 0),
    SD_BUS_VTABLE_END,
};

#undef QOP_CONST_PROPERTY

bool failWithBus(int result) { return failWith(result < 0 ? -result : EIO); }

// Connecting only starts the greeting with the bus; it is over when the bus is ready.
bool waitUntilReady(sd_bus* bus, const Deadline& deadline) {
  for (;;) {
    int ready = sd_bus_is_ready(bus);
    if (ready != 0) {
      return ready > 0 || failWithBus(ready);
    }
    int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      return failWithBus(processed);
    }
    if (processed > 0) {
      continue;
    }
    u64 left = deadline.remaining();
    if (left == 0) {
      return failWith(ETIMEDOUT);
    }
    int waited = sd_bus_wait(bus, left);
    if (waited < 0 && waited != -EINTR) {
      return failWithBus(waited);
    }
  }
}

// Calls method with the arguments of signature and returns the reply, or null with
// errno set.
template <typename... Arguments>
MessageOwner callWithin(sd_bus* bus, const Deadline& deadline, const char* destination, const char* path,
                        const char* interface, const char* method, const char* signature,
                        Arguments... arguments) {
  sd_bus_message* raw = nullptr;
  int result = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, method);
  MessageOwner call(raw);
  if (result >= 0) {
    result = sd_bus_message_append(call.get(), signature, arguments...);
  }
  u64 left = deadline.remaining();
  if (result >= 0 && left == 0) {
    result = -ETIMEDOUT;
  }
  sd_bus_message* reply = nullptr;
  BusError error;
  if (result >= 0) {
    result = sd_bus_call(bus, call.get(), left, error.get(), &reply);
  }
  if (result < 0) {
    failWithBus(result);
    return nullptr;
  }
  return MessageOwner(reply);
}

bool takeName(sd_bus* bus, const Deadline& deadline, const std::string& name) {
  MessageOwner reply = callWithin(bus, deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "RequestName", "su", name.c_str(), kDoNotQueue);
  if (reply == nullptr) {
    return false;
  }
  u32 answer = 0;
  int result = sd_bus_message_read(reply.get(), "u", &answer);
  if (result < 0) {
    return failWithBus(result);
  }
  return answer == kPrimaryOwner || answer == kAlreadyOwner || failWith(EEXIST);
}

bool registerWithWatcher(sd_bus* bus, const Deadline& deadline, const std::string& name) {
  return callWithin(bus, deadline, kWatcherName, kWatcherPath, kWatcherInterface,
                    "RegisterStatusNotifierItem", "s", name.c_str()) != nullptr;
}

// Connects and registers the icon; the connection is the icon's once this returns true.
bool showOnBus(ShownIcon& icon) {
  Deadline deadline(kQopTrayTimeLimitMilliseconds);
  sd_bus* raw = nullptr;
  int result = sd_bus_open_user(&raw);
  if (result < 0) {
    return failWithBus(result);
  }
  BusOwner bus(raw);
  if (!waitUntilReady(bus.get(), deadline)) {
    return false;
  }
  result = sd_bus_add_object_vtable(bus.get(), nullptr, kItemPath, kItemInterface, itemVtable, &icon);
  if (result < 0) {
    return failWithBus(result);
  }
  std::string name = qopTrayItemName(icon.mData.mId);
  if (!takeName(bus.get(), deadline, name) || !registerWithWatcher(bus.get(), deadline, name)) {
    return false;
  }
  icon.mBus = std::move(bus);
  return true;
}

// Milliseconds until sd-bus's next own deadline (an absolute monotonic time), -1 for none.
int pollTimeout(sd_bus* bus) {
  u64 until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
    return -1;
  }
  u64 now = qopMonotonicMicroseconds();
  if (until <= now) {
    return 0;
  }
  u64 milliseconds = (until - now + 999) / 1000;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

// The icon's thread: answers the bus until the stop descriptor is written or the
// connection ends (a bus that went away shows nothing any more).
void* serve(void* shownIcon) {
  ShownIcon* icon = static_cast<ShownIcon*>(shownIcon);
  sd_bus* bus = icon->mBus.get();
  for (;;) {
    int processed;
    while ((processed = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (processed < 0) {
      return nullptr;
    }
    pollfd sources[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {icon->mStop.fd(), POLLIN, 0}};
    if (poll(sources, 2, pollTimeout(bus)) < 0 && errno != EINTR) {
      return nullptr;
    }
    if (sources[1].revents != 0) {
      return nullptr;
    }
  }
}

bool addIcon(const QopNotifyIconData& data) {
  std::lock_guard<std::mutex> guard(shownMutex);
  if (shown != nullptr) {
    return failWith(EEXIST);
  }
  auto icon = std::make_unique<ShownIcon>();
  if (icon->mStop.fd() < 0) {
    return false;
  }
  icon->mData = data;
  icon->mData.mTip[sizeof icon->mData.mTip - 1] = '\0';
  icon->mProgramName = program_invocation_short_name;
  if (!showOnBus(*icon) || !icon->startServing()) {
    return false;
  }
  shown = std::move(icon);
  return true;
}

bool deleteIcon(const QopNotifyIconData& data) {
  std::unique_ptr<ShownIcon> icon;
  {
    std::lock_guard<std::mutex> guard(shownMutex);
    if (shown == nullptr || shown->mData.mWindow != data.mWindow || shown->mData.mId != data.mId) {
      return failWith(ENOENT);
    }
    icon = std::move(shown);
  }
  // The thread stops and the connection closes with the record; the bus then drops the
  // item's name.
  return true;
}

}  // namespace

bool qopShellNotifyIcon(u32 action, const QopNotifyIconData* data) {
  if (data == nullptr) {
    return failWith(EINVAL);
  }
  switch (action) {
    case QOP_NIM_ADD:
      return addIcon(*data);
    case QOP_NIM_DELETE:
      return deleteIcon(*data);
    default:
      return failWith(EINVAL);
  }
}

bool qopTrayIconShown() {
  std::lock_guard<std::mutex> guard(shownMutex);
  return shown != nullptr;
}

std::string qopTrayItemName(u32 id) {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(id);
}
