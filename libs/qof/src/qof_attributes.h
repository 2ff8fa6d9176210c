// The attribute word of the path operations: the file attributes of the system the
// program was made for in the high 16 bits, the runtime's st_mode in the low 16 bits.
//
//   u32 word = dir.attributes("pack.frk");
//   if (word != QO_NONE && (word & QOF_MODE_DIRECTORY) != 0) ...
//
// The high half is made up from the mode here: directory for a directory, read-only
// for an entry whose owner may not write it, normal when neither applies; hidden only
// where a test asks for it (posix/qof_os_fault.h). Listings (QofDirEntry, glob) carry
// the high half alone, unshifted, as the "find attribute".
#pragma once

#include "libs/runtime/qo_types.h"

// The file attributes (the high half of the word, or a find attribute).
inline constexpr u32 QOF_ATTRIBUTE_READONLY = 0x01;
inline constexpr u32 QOF_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr u32 QOF_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr u32 QOF_ATTRIBUTE_NORMAL = 0x80;

// The st_mode bits of the low half (the same values on both systems).
inline constexpr u32 QOF_MODE_DIRECTORY = 0x4000;
inline constexpr u32 QOF_MODE_FILE = 0x8000;
inline constexpr u32 QOF_MODE_READ_BITS = 0444;
inline constexpr u32 QOF_MODE_WRITE_BITS = 0222;
