// Test support for the tray icon: a private session bus, a small watcher on it, and a
// client that reads an item's properties and clicks it.
//
//   PrivateTray tray;  // a bus (DBUS_SESSION_BUS_ADDRESS for the scope) and its watcher
//   ASSERT_TRUE(tray.ready());
//   ... show the icon ...
//   ASSERT_TRUE(tray.watcher.waitForRegistration());
//   BusClient client(tray.bus.address());
//   EXPECT_EQ(client.text(tray.watcher.registered()[0].service, "Title"), "Manage your Zindles");
//
// Every wait has a generous time limit (seconds), so a loaded machine or a sanitizer
// build slows the tests down but never fails them by timing.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

inline constexpr std::chrono::seconds kBusPatience{20};
inline constexpr uint64_t kBusCallMicroseconds = 20'000'000;

// Sets DBUS_SESSION_BUS_ADDRESS for the scope; its old value (or its absence) comes back
// after.
class SessionBusAddress {
 public:
  explicit SessionBusAddress(const std::string& address) {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    mHadOld = old != nullptr;
    mOld = mHadOld ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusAddress() {
    if (mHadOld) {
      setenv("DBUS_SESSION_BUS_ADDRESS", mOld.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  SessionBusAddress(const SessionBusAddress&) = delete;
  SessionBusAddress& operator=(const SessionBusAddress&) = delete;

 private:
  bool mHadOld = false;
  std::string mOld;
};

// A dbus-daemon of the test's own, its address in DBUS_SESSION_BUS_ADDRESS while it
// lives.
class PrivateSessionBus {
 public:
  PrivateSessionBus() : mDaemon(daemonWords(), ChildOptions{{}, mDir.file("address"), "", true, ""}) {
    if (waitForFileText(mDir.file("address"), "\n", kBusPatience)) {
      std::string text = readWholeFile(mDir.file("address"));
      mAddress = text.substr(0, text.find('\n'));
    }
    mVariable = std::make_unique<SessionBusAddress>(mAddress);
  }

  // Empty when the daemon did not start.
  const std::string& address() const { return mAddress; }
  // Ends the daemon: every connection to it breaks.
  void stop() {
    mDaemon.kill();
    mDaemon.wait();
  }

 private:
  static std::vector<std::string> daemonWords() {
    return {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
  }

  TempDir mDir;
  ChildProcess mDaemon;
  std::string mAddress;
  std::unique_ptr<SessionBusAddress> mVariable;
};

// A connection of the test's own to the bus at address; null when it cannot be made.
inline sd_bus* connectTestBus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) {
    return nullptr;
  }
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kBusCallMicroseconds);
  return bus;
}

// The watcher half of the tray protocol, as a tray's host runs it: owns the watcher's
// name and records every RegisterStatusNotifierItem, and every bus name that loses its
// owner. kAnswer accepts registrations, kRefuse answers them with an error, kSilent
// owns the name and never reads a message (a hung tray).
class TrayWatcher {
 public:
  enum Mode { kAnswer, kRefuse, kSilent };

  struct Registration {
    std::string service;  // the argument
    std::string sender;   // the caller's unique name
  };

  explicit TrayWatcher(const std::string& address, Mode mode = kAnswer) : mMode(mode) {
    mBus = connectTestBus(address);
    if (mBus == nullptr || mStop < 0) {
      return;
    }
    if (mode != kSilent) {
      sd_bus_add_object_vtable(mBus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               vtable(), this);
      sd_bus_match_signal(mBus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", onNameOwnerChanged, this);
    }
    mReady = sd_bus_request_name(mBus, "org.kde.StatusNotifierWatcher", 0) >= 0;
    if (mode != kSilent) {
      mServer = std::thread([this] { serve(); });
    }
  }
  ~TrayWatcher() {
    if (mServer.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(mStop, &one, sizeof one);
      mServer.join();
    }
    if (mBus != nullptr) {
      sd_bus_flush_close_unref(mBus);
    }
    close(mStop);
  }
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // True once the watcher owns its name.
  bool ready() const { return mReady; }

  std::vector<Registration> registered() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mRegistered;
  }
  bool waitForRegistration() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kBusPatience, [this] { return !mRegistered.empty(); });
  }
  // True once name has lost its owner (the item is gone).
  bool waitForNameGone(const std::string& name) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kBusPatience, [&] { return goneLocked(name); });
  }
  bool nameGone(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    return goneLocked(name);
  }

 private:
  static int onRegister(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    TrayWatcher* watcher = static_cast<TrayWatcher*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(call, "s", &service) < 0) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no service");
    }
    {
      std::lock_guard<std::mutex> guard(watcher->mMutex);
      watcher->mRegistered.push_back({service, sd_bus_message_get_sender(call)});
    }
    watcher->mChanged.notify_all();
    if (watcher->mMode == kRefuse) {
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not here");
    }
    return sd_bus_reply_method_return(call, "");
  }

  static int onNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    TrayWatcher* watcher = static_cast<TrayWatcher*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) >= 0 && *newOwner == '\0') {
      {
        std::lock_guard<std::mutex> guard(watcher->mMutex);
        watcher->mGone.push_back(name);
      }
      watcher->mChanged.notify_all();
    }
    return 0;
  }

  bool goneLocked(const std::string& name) const {
    for (const std::string& gone : mGone) {
      if (gone == name) {
        return true;
      }
    }
    return false;
  }

  void serve() {
    for (;;) {
      while (sd_bus_process(mBus, nullptr) > 0) {
      }
      pollfd sources[2] = {{sd_bus_get_fd(mBus), static_cast<short>(sd_bus_get_events(mBus)), 0},
                           {mStop, POLLIN, 0}};
      if (poll(sources, 2, 100) < 0 && errno != EINTR) {
        return;
      }
      if (sources[1].revents != 0) {
        return;
      }
    }
  }

  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }

  Mode mMode;
  sd_bus* mBus = nullptr;
  int mStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool mReady = false;
  std::thread mServer;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Registration> mRegistered;
  std::vector<std::string> mGone;
};

// A private bus with a watcher that answers: a working tray for one test.
struct PrivateTray {
  bool ready() const { return !bus.address().empty() && watcher.ready(); }

  PrivateSessionBus bus;
  TrayWatcher watcher{bus.address()};
};

// The tray host's reads of an item, and the user's clicks, from a connection of the
// test's own. Every call waits at most kBusCallMicroseconds.
class BusClient {
 public:
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
  };
  struct ToolTip {
    std::string iconName;
    std::vector<Pixmap> pixmaps;
    std::string title;
    std::string description;
  };

  explicit BusClient(const std::string& address) : mBus(connectTestBus(address)) {}
  ~BusClient() {
    if (mBus != nullptr) {
      sd_bus_flush_close_unref(mBus);
    }
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool connected() const { return mBus != nullptr; }

  // The owner's unique name of a bus name; empty when it has none.
  std::string ownerOf(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    const char* text = nullptr;
    if (sd_bus_call_method(mBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error, &reply, "s", name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0) {
      owner = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
  }

  // A text property of the item that service names; "<error>" when it cannot be read.
  std::string text(const std::string& service, const char* property) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_get_property_string(mBus, service.c_str(), "/StatusNotifierItem",
                                            "org.kde.StatusNotifierItem", property, &error, &value);
    sd_bus_error_free(&error);
    std::string text = result < 0 ? "<error>" : value;
    free(value);
    return text;
  }

  // A property of signature a(iiay); false when it cannot be read.
  bool pixmaps(const std::string& service, const char* property, std::vector<Pixmap>* out) {
    sd_bus_message* reply = nullptr;
    bool read = getProperty(service, property, "a(iiay)", &reply) && readPixmaps(reply, out);
    sd_bus_message_unref(reply);
    return read;
  }

  bool toolTip(const std::string& service, ToolTip* out) {
    sd_bus_message* reply = nullptr;
    const char* iconName = nullptr;
    const char* title = nullptr;
    const char* description = nullptr;
    bool read = getProperty(service, "ToolTip", "(sa(iiay)ss)", &reply) &&
                sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
                sd_bus_message_read(reply, "s", &iconName) >= 0 && readPixmaps(reply, &out->pixmaps) &&
                sd_bus_message_read(reply, "ss", &title, &description) >= 0;
    if (read) {
      out->iconName = iconName;
      out->title = title;
      out->description = description;
    }
    sd_bus_message_unref(reply);
    return read;
  }

  // Calls a click method (Activate, SecondaryActivate, ContextMenu) at x, y; true when
  // the item answered it.
  bool click(const std::string& service, const char* method) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_call_method(mBus, service.c_str(), "/StatusNotifierItem",
                                    "org.kde.StatusNotifierItem", method, &error, nullptr, "ii", 10, 20);
    sd_bus_error_free(&error);
    return result >= 0;
  }

 private:
  bool getProperty(const std::string& service, const char* property, const char* type,
                   sd_bus_message** reply) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_get_property(mBus, service.c_str(), "/StatusNotifierItem",
                                     "org.kde.StatusNotifierItem", property, &error, reply, type);
    sd_bus_error_free(&error);
    return result >= 0;
  }

  static bool readPixmaps(sd_bus_message* reply, std::vector<Pixmap>* out) {
    if (sd_bus_message_enter_container(reply, 'a', "(iiay)") < 0) {
      return false;
    }
    for (;;) {
      int entered = sd_bus_message_enter_container(reply, 'r', "iiay");
      if (entered < 0) {
        return false;
      }
      if (entered == 0) {
        break;
      }
      Pixmap pixmap;
      const void* bytes = nullptr;
      size_t size = 0;
      if (sd_bus_message_read(reply, "ii", &pixmap.width, &pixmap.height) < 0 ||
          sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0 ||
          sd_bus_message_exit_container(reply) < 0) {
        return false;
      }
      const uint8_t* first = static_cast<const uint8_t*>(bytes);
      pixmap.argb.assign(first, first + size);
      out->push_back(pixmap);
    }
    return sd_bus_message_exit_container(reply) >= 0;
  }

  sd_bus* mBus;
};
