#include "libs/platform/qop_url_open.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

extern char** environ;

namespace {

constexpr const char* kOpener = "xdg-open";

// Trivially destructible, so that a reaper still running while the program's statics
// are destroyed finds it intact.
std::atomic<u32> gRunning{0};

bool takeSlot() {
  u32 running = gRunning.load();
  while (running < kQopUrlOpenersRunning) {
    if (gRunning.compare_exchange_weak(running, running + 1)) {
      return true;
    }
  }
  return false;
}

void* reap(void* argument) {
  pid_t child = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  gRunning.fetch_sub(1);
  return nullptr;
}

// A detached thread per opener: it lives as long as the opener does and holds nothing
// of ours, so the program's end never waits for it.
bool startReaper(pid_t child) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  int error =
      pthread_create(&thread, &attributes, reap, reinterpret_cast<void*>(static_cast<intptr_t>(child)));
  pthread_attr_destroy(&attributes);
  return error == 0;
}

class OpenerAttributes {
 public:
  OpenerAttributes() {
    posix_spawnattr_init(&mAttributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&mAttributes, &all);
    posix_spawnattr_setsigmask(&mAttributes, &none);
    // A session of its own: a browser started by the opener outlives a terminal that
    // ends ours and never reads from it.
    posix_spawnattr_setflags(&mAttributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  ~OpenerAttributes() { posix_spawnattr_destroy(&mAttributes); }
  OpenerAttributes(const OpenerAttributes&) = delete;
  OpenerAttributes& operator=(const OpenerAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &mAttributes; }

 private:
  posix_spawnattr_t mAttributes;
};

// The standard three on /dev/null (a failed start is silent, and the opener's chatter
// must not mix into our diagnostic streams), every other descriptor closed.
class OpenerFileActions {
 public:
  OpenerFileActions() {
    posix_spawn_file_actions_init(&mActions);
    posix_spawn_file_actions_addopen(&mActions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&mActions, 0, 1);
    posix_spawn_file_actions_adddup2(&mActions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&mActions, 3);
  }
  ~OpenerFileActions() { posix_spawn_file_actions_destroy(&mActions); }
  OpenerFileActions(const OpenerFileActions&) = delete;
  OpenerFileActions& operator=(const OpenerFileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
};

bool hasWebScheme(const char* address) {
  return strncasecmp(address, "http://", 7) == 0 || strncasecmp(address, "https://", 8) == 0;
}

bool hasOnlyVisibleBytes(const char* address) {
  for (const char* c = address; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= ' ' || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool qopIsOpenableUrl(const char* address) {
  return address != nullptr && hasWebScheme(address) && hasOnlyVisibleBytes(address);
}

bool qopOpenUrl(const char* address) {
  if (!qopIsOpenableUrl(address)) {
    errno = EINVAL;
    return false;
  }
  if (!takeSlot()) {
    errno = EAGAIN;
    return false;
  }
  OpenerAttributes attributes;
  OpenerFileActions actions;
  char* const argv[] = {const_cast<char*>(kOpener), const_cast<char*>(address), nullptr};
  pid_t child = 0;
  int error = posix_spawnp(&child, kOpener, actions.get(), attributes.get(), argv, environ);
  if (error != 0) {
    gRunning.fetch_sub(1);
    errno = error;
    return false;
  }
  if (!startReaper(child)) {
    // Without a thread to wait, the child is collected now if it has ended already;
    // otherwise it stays a zombie until the program ends, which the slot it keeps bounds.
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      gRunning.fetch_sub(1);
    }
  }
  return true;
}

u32 qopUrlOpenersRunning() { return gRunning.load(); }
