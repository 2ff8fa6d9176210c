#include "libs/runtime/qo_static_vector.h"

#include <gtest/gtest.h>

#include "libs/runtime/qo_cbuf.h"

TEST(QoStaticVector, HandsOutFreedIndicesLastInFirstOut) {
  QoStaticVector<u32> table;
  for (u32 i = 0; i < 8; ++i) {
    ASSERT_EQ(table.allocIndex(100 + i), i);
  }
  table.freeIndex(3);
  table.freeIndex(5);
  EXPECT_EQ(table.liveCount(), 6u);
  EXPECT_FALSE(table.isLive(3));
  EXPECT_FALSE(table.isLive(5));
  EXPECT_TRUE(table.isLive(4));

  EXPECT_EQ(table.allocIndex(205), 5u);
  EXPECT_EQ(table.allocIndex(203), 3u);
  EXPECT_EQ(table.allocIndex(208), 8u) << "a new index equals the entries' count";
  EXPECT_EQ(table[5], 205u);
  EXPECT_EQ(table[3], 203u);
  EXPECT_EQ(table[8], 208u);
  EXPECT_EQ(table.count(), 9u);
  EXPECT_EQ(table.freeCount(), 0u);
}

// An index that was never handed out must not reach the free list: it would be handed
// out next and written beyond the table.
TEST(QoStaticVector, IgnoresFreeingAnIndexNeverHandedOut) {
  QoStaticVector<u32> table;
  table.allocIndex(1);
  table.freeIndex(1);
  table.freeIndex(QO_NONE);
  EXPECT_EQ(table.freeCount(), 0u);
  EXPECT_FALSE(table.isLive(1));
  EXPECT_EQ(table.allocIndex(2), 1u);
}

TEST(QoStaticVector, HoldsPointersWhole) {
  static int objects[3];
  QoStaticVector<int*> pool;
  for (int& object : objects) {
    pool.allocIndex(&object);
  }
  pool.freeIndex(0);
  EXPECT_EQ(pool.allocIndex(&objects[2]), 0u);
  EXPECT_EQ(pool[0], &objects[2]);
  EXPECT_EQ(pool[1], &objects[1]);
}

// The counts in base 10 even on a stream left in base 16, which gets its base back.
TEST(QoStaticVector, DumpNamesTheLiveEntriesInIndexOrder) {
  static const char* const kNames[] = {"int", "string", "float"};
  QoStaticVector<u32> types;
  for (u32 code : {0u, 1u, 2u, 1u, 0u, 2u, 2u, 2u, 2u, 2u, 2u, 2u}) {
    types.allocIndex(code);
  }
  for (u32 index : {1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    types.freeIndex(index);
  }
  QoCbuf text;
  text << qoHex();
  types.dump(text, [](u32 code) { return kNames[code]; });
  text << 255u;
  EXPECT_STREQ(text.buffer(), "QoStaticVector( sz: 4 mi: 12 ne: 8): int, float, string, float, \n0xff");
}
