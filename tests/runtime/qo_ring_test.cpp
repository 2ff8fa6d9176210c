/*
 * Drives QoRing, a growable ring queue, through pushes, pops, searches and reserves, and compares
 * contents, capacity and raw slot positions with worked values. Head and tail are checked as
 * storage positions, so those numbers depend on every earlier push and pop in the same test.
 */
#include "libs/runtime/qo_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<u32> itemsOf(const QoRing<u32>& ring) {
  std::vector<u32> items;
  for (u32 i = 0; i < ring.count(); ++i) {
    items.push_back(ring[i]);
  }
  return items;
}

}  // namespace

// The items start part-way into the storage and wrap around its end before the ring
// fills, so the growth has to unroll them to keep their order.
TEST(QoRing, GrowsOnlyWhenFullAndKeepsTheOrder) {
  QoRing<u32> ring;
  ASSERT_EQ(ring.capacity(), 32u);
  // Ten pushes and ten pops leave the ring empty with head at 10, so the next 32 items fill slots
  // 10 to 31 and then 0 to 9.
  for (u32 i = 0; i < 10; ++i) {
    ring.push(1000 + i);
  }
  u32 out = 0;
  for (u32 i = 0; i < 10; ++i) {
    ASSERT_TRUE(ring.pop(out));
  }
  std::vector<u32> expected;
  for (u32 i = 0; i < 32; ++i) {
    ring.push(i);
    expected.push_back(i);
  }
  EXPECT_TRUE(ring.isFull());
  EXPECT_EQ(ring.capacity(), 32u);
  EXPECT_EQ(ring.head(), 10u);
  EXPECT_EQ(itemsOf(ring), expected);

  ring.push(32);
  expected.push_back(32);
  EXPECT_EQ(ring.capacity(), 64u);
  EXPECT_EQ(ring.head(), 0u);
  EXPECT_EQ(ring.tail(), 33u);
  EXPECT_EQ(itemsOf(ring), expected);

  for (u32 want : expected) {
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out, want);
  }
  EXPECT_TRUE(ring.isEmpty());
}

TEST(QoRing, PushingItsOwnItemWhileGrowingIsSafe) {
  QoRing<u32> ring;
  for (u32 i = 0; i < 32; ++i) {
    ring.push(i + 100);
  }
  // The ring is full, so this push grows it while its argument names an item in the old storage; 7
  // + 100 = 107 must still arrive.
  ring.push(ring[7]);
  EXPECT_EQ(ring.count(), 33u);
  EXPECT_EQ(ring[32], 107u);
}

TEST(QoRing, PopOnEmptyGivesSlotZeroAndChangesNothing) {
  QoRing<u32> ring;
  u32 out = 5;
  EXPECT_FALSE(ring.pop(out));
  EXPECT_EQ(out, 0u) << "fresh storage is zero-filled";

  ring.push(41);
  ring.push(42);
  ASSERT_TRUE(ring.pop(out));
  ASSERT_TRUE(ring.pop(out));
  // Head is at 2, yet the failed pop hands out slot 0, which still holds 41.
  EXPECT_FALSE(ring.pop(out));
  EXPECT_EQ(out, 41u);
  EXPECT_EQ(ring.head(), 2u);
  EXPECT_EQ(ring.tail(), 2u);
}

TEST(QoRing, FindLooksOnlyAtLiveItems) {
  QoRing<float> ring;
  ring.push(1.5f);
  ring.push(2.5f);
  ring.push(3.5f);
  float out;
  ring.pop(out);
  EXPECT_FALSE(ring.find(1.5f)) << "popped items are gone";
  EXPECT_TRUE(ring.find(2.5f));
  EXPECT_TRUE(ring.find(3.5f));
  // Unused slots hold zero, so a search over the whole storage would wrongly find 0.0f.
  EXPECT_FALSE(ring.find(0.0f));
}

TEST(QoRing, ReserveRoundsUpToAPowerOfTwoAndNeverBelowTheCount) {
  struct Case {
    u32 items;
    u32 n;
    u32 capacity;
  };
  // Five items with reserve 0 need 8 slots, the next power of two; three items with reserve 4
  // shrink the initial 32 to 4.
  for (Case c : {Case{0, 0, 2}, Case{0, 1, 1}, Case{0, 3, 4}, Case{0, 32, 32}, Case{0, 33, 64},
                 Case{3, 4, 4}, Case{5, 0, 8}, Case{20, 2, 32}}) {
    QoRing<u32> ring;
    for (u32 i = 0; i < c.items; ++i) {
      ring.push(i);
    }
    ring.reserve(c.n);
    EXPECT_EQ(ring.capacity(), c.capacity) << c.items << " items, reserve " << c.n;
    ASSERT_EQ(ring.count(), c.items);
    for (u32 i = 0; i < c.items; ++i) {
      EXPECT_EQ(ring[i], i);
    }
  }
}
