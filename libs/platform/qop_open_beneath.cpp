#include "libs/platform/qop_open_beneath.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

int qopOpenBeneath(int dirFd, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, dirFd, relative, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) {
    errno = ENOSYS;
  }
  return static_cast<int>(fd);
}
