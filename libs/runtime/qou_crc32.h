// CRC-32 of a byte block: the checksum of IEEE 802.3 and zlib (reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final complement). The ".frk" archives carry it,
// the network sync checks every downloaded pack with it and the web server derives its
// ETags from it, so it runs over whole files: qouCrc32 folds 64 bytes per step with the
// carry-less multiply instruction where the processor has one and slices 16 bytes per
// step through tables otherwise. qouCrc32Nibble gives the same value from a 16-entry
// table, for a reference that is small enough to check by eye.
//
//   u32 check = qouCrc32(reinterpret_cast<const u8*>("123456789"), 9);  // 0xCBF43926
#pragma once

#include "libs/runtime/qo_types.h"

// The CRC-32 of length bytes at data; 0 for a length of 0 (data may then be null).
u32 qouCrc32(const u8* data, u32 length);
// The same value, four bits per table step.
u32 qouCrc32Nibble(const u8* data, u32 length);

// The two engines behind qouCrc32, open to the tests and benchmarks so that both are
// checked on a machine that would only ever run one of them.
namespace qou_crc32_detail {
u32 sliced(const u8* data, u32 length);
// Only callable where carryLessAvailable() is true.
u32 carryLess(const u8* data, u32 length);
bool carryLessAvailable();
}  // namespace qou_crc32_detail
