// Where the platform layer reads the system's own files (the mount table, sysfs, the
// udev records): below the directory that QUILLET_TEST_ROOT names when it is set, below
// "/" otherwise. Tests build a fake tree there (a USB stick, a floppy, an internal disk)
// and the layer answers from it as from the real system.
//
//   std::string mountTable = qopSystemPath("/proc/self/mountinfo");
//
// Paths that the system files themselves name (the mount directories in the mount
// table) are used as written; only the layer's own system files are prefixed.
#pragma once

#include <string>

// QUILLET_TEST_ROOT without trailing "/", or "" when it is unset or empty. Read at every
// call, so that a test may point the layer at another tree between cases.
std::string qopTestRoot();
// The absolute system path below the root prefix ("/sys/class/block" -> "<root>/sys/class/block").
std::string qopSystemPath(const std::string& path);
