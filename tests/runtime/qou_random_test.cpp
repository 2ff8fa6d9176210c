#include "libs/runtime/qou_random.h"

#include <gtest/gtest.h>

#include "tests/runtime/qou_scripted_random.h"

namespace {

TEST(QouRandom, Next64IsHighWordThenLowWord) {
  QouScriptedRandom source{0x01234567u, 0x89ABCDEFu};
  EXPECT_EQ(source.next64(), 0x0123456789ABCDEFull);
  EXPECT_EQ(source.draws(), 2u);
}

struct BelowCase {
  u64 n;
  u32 r1;
  u32 r2;
  u64 expected;
  u32 draws;
};

TEST(QouRandom, BelowScalesOneOrTwoDraws) {
  const BelowCase cases[] = {
      {0, 0xFFFFFFFFu, 0, 0, 1},
      {10, 0, 0, 0, 1},
      {10, 0x80000000u, 0, 5, 1},
      {10, 0xFFFFFFFFu, 0, 9, 1},
      {0xFFFFFFFEull, 0xFFFFFFFFu, 0, 0xFFFFFFFDull, 1},
      // From 0xFFFFFFFF on, r2 is the high draw and r1 the low one.
      {0xFFFFFFFFull, 0x12345678u, 0xFFFFFFFFu, 0xFFFFFFFEull, 2},
      {0x100000000ull, 5, 7, 7, 2},
      {0x100000000ull, 0xFFFFFFFFu, 0, 0, 2},
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFDull, 2},
  };
  for (const BelowCase& c : cases) {
    QouScriptedRandom source{c.r1, c.r2};
    EXPECT_EQ(source.below(c.n), c.expected) << "n=" << c.n << " r1=" << c.r1 << " r2=" << c.r2;
    EXPECT_EQ(source.draws(), c.draws) << "n=" << c.n;
  }
}

// The two-draw form drops only the carries of the low partial products: it stays
// below n and within 2 of the exact high half of n * (r2 * 2^32 + r1).
TEST(QouRandom, WideBelowTracksTheExactProduct) {
  const u64 ns[] = {0xFFFFFFFFull, 0x100000001ull, 0x123456789ABCDEFull, 0x8000000000000000ull,
                    0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull};
  const u32 draws[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu};
  for (u64 n : ns) {
    for (u32 r1 : draws) {
      for (u32 r2 : draws) {
        QouScriptedRandom source{r1, r2};
        u64 result = source.below(n);
        unsigned __int128 scaled = (static_cast<unsigned __int128>(r2) << 32) | r1;
        u64 exact = static_cast<u64>((scaled * n) >> 64);
        EXPECT_LT(result, n);
        EXPECT_LE(result, exact);
        EXPECT_LE(exact - result, 2u) << "n=" << n << " r1=" << r1 << " r2=" << r2;
      }
    }
  }
}

}  // namespace
