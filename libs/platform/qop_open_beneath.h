// Opening a file below a directory with no symbolic link on the way, in one system call
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS). A caller that has checked a
// resolved path (realpath) confirms with it that nothing was swapped for a link between
// the check and the open:
//
//   int fd = qopOpenBeneath(rootFd, "sub/page.html", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
//   if (fd < 0 && errno == ENOSYS) ...   // a kernel before 5.6: open by the checked path
//
// Safe on any thread.
#pragma once

// A descriptor of relative opened below dirFd with flags, or -1 with errno: ELOOP when a
// link is on the way, EXDEV when the name leaves the directory, ENOSYS when the kernel
// (or a filter of system calls, which answers EPERM, reported as ENOSYS too) offers no
// openat2.
int qopOpenBeneath(int dirFd, const char* relative, int flags);
