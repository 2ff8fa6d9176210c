/*
 * Runs the CRC-32 engines over the same inputs and compares their results with zlib's crc32 or
 * with a fixed check value. The tests loop over the list from engines(), so a new engine needs
 * only an entry there, and the traced name tells which one failed.
 */
#include "libs/runtime/qou_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

using Engine = u32 (*)(const u8*, u32);

struct NamedEngine {
  const char* name;
  Engine engine;
};

std::vector<NamedEngine> engines() {
  std::vector<NamedEngine> list = {{"qouCrc32", qouCrc32},
                                   {"qouCrc32Nibble", qouCrc32Nibble},
                                   {"sliced", qou_crc32_detail::sliced}};
  // The fourth engine joins only when the availability check passes; elsewhere the tests still
  // cover the other three.
  if (qou_crc32_detail::carryLessAvailable()) {
    list.push_back({"carryLess", qou_crc32_detail::carryLess});
  }
  return list;
}

u32 zlibCrc(const u8* data, u32 length) {
  return static_cast<u32>(crc32(0, data, length));
}

TEST(QouCrc32, CheckValueAndEmptyInput) {
  const u8* digits = reinterpret_cast<const u8*>("123456789");
  for (const NamedEngine& e : engines()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.engine(digits, 9), 0xCBF43926u);
    EXPECT_EQ(e.engine(nullptr, 0), 0u);
    EXPECT_EQ(e.engine(digits, 0), 0u);
  }
}

// Every length up to a few fold widths, each at every alignment of the start, so that the
// 64-byte folds, the 16-byte folds and the byte tail all meet every split.
TEST(QouCrc32, AgreesWithZlibOnRandomBuffers) {
  std::mt19937 random(20240611);
  std::vector<u8> buffer(1 << 20);
  for (u8& b : buffer) {
    b = static_cast<u8>(random());
  }
  std::vector<u32> lengths;
  for (u32 n = 0; n <= 300; ++n) {
    lengths.push_back(n);
  }
  // The largest length leaves 16 bytes of the buffer free, so it still fits at offset 15: 1048560
  // + 15 = 1048575 of 1048576.
  for (u32 n : {1000u, 4095u, 4096u, 65536u + 13, (1u << 20) - 16}) {
    lengths.push_back(n);
  }
  for (const NamedEngine& e : engines()) {
    SCOPED_TRACE(e.name);
    for (u32 n : lengths) {
      for (u32 offset = 0; offset < 16 && offset + n <= buffer.size(); ++offset) {
        const u8* p = buffer.data() + offset;
        ASSERT_EQ(e.engine(p, n), zlibCrc(p, n)) << "length " << n << " offset " << offset;
      }
    }
  }
}

TEST(QouCrc32, AllOnesAndAllZeroBlocks) {
  for (u8 fill : {u8{0x00}, u8{0xFF}}) {
    // 4099 is 64 * 64 + 3, so a tail of three bytes remains behind the whole 64-byte blocks.
    std::vector<u8> block(4099, fill);
    for (const NamedEngine& e : engines()) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.engine(block.data(), 4099), zlibCrc(block.data(), 4099));
    }
  }
}

}  // namespace
