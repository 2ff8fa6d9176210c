// Block devices as sysfs shows them, read below the root prefix (qop_test_root.h).
//
// A node is the real path of a block device's sysfs directory. A partition's node lies
// inside its disk's and has a "partition" attribute; a disk's node has "removable" and,
// for a real (not virtual) disk, a "device" link to the hardware it sits on.
//
//   std::string node, value;
//   if (qopBlockNode(8, 17, node) && qopReadAttribute(qopWholeDisk(node), "removable", value)) ...
#pragma once

#include <string>

#include "libs/platform/qop_types.h"

// The text of a small attribute file of directory, with trailing blanks, line ends and
// other control bytes cut; false (errno set) when it cannot be read.
bool qopReadAttribute(const std::string& directory, const char* name, std::string& value);
bool qopHasAttribute(const std::string& directory, const char* name);

// The real path of path (links resolved); false (errno set) when it does not resolve.
bool qopRealPath(const std::string& path, std::string& real);
// The last component of path ("/a/b" -> "b").
std::string qopBaseName(const std::string& path);
// path without its last component ("/a/b" -> "/a", "/a" -> "/").
std::string qopParentDirectory(const std::string& path);

// A decimal number of at most 32 bits; false for anything else.
bool qopParseDecimal(const std::string& text, u32& number);
// "8:17" -> 8 and 17; false for anything else.
bool qopParseDeviceNumbers(const std::string& text, u32& major, u32& minor);
// The node of block device major:minor; false (errno set) when sysfs does not know it.
bool qopBlockNode(u32 major, u32 minor, std::string& node);
// The node of the whole disk: a partition's parent, or the node itself for a disk (a
// disk may hold a file system without a partition table).
std::string qopWholeDisk(const std::string& node);
