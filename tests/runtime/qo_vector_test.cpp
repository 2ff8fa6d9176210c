#include "libs/runtime/qo_vector.h"

#include <gtest/gtest.h>

#include "libs/runtime/qo_word.h"

TEST(QoVector, GrowsByDoublingFromSixteen) {
  QoVector<u32> vector;
  EXPECT_EQ(vector.capacity(), 16u);
  for (u32 i = 0; i < 33; ++i) {
    EXPECT_EQ(vector.push_back(i * 3), i);
    if (i == 15) {
      EXPECT_EQ(vector.capacity(), 16u);
    }
    if (i == 16) {
      EXPECT_EQ(vector.capacity(), 32u);
    }
  }
  EXPECT_EQ(vector.capacity(), 64u);
  EXPECT_EQ(vector.count(), 33u);
  for (u32 i = 0; i < 33; ++i) {
    EXPECT_EQ(vector[i], i * 3) << "item " << i << " kept across growth";
  }
}

// The pushed item lives in the storage that the growth moves; without the copy taken
// aside the sanitizer build reports a use after free and the value is garbage.
TEST(QoVector, PushingItsOwnItemWhileGrowingIsSafe) {
  struct Record {
    u64 key;
    u64 value;
  };
  QoVector<Record> vector;
  for (u64 i = 0; i < 16; ++i) {
    vector.push_back({i, i * 100});
  }
  ASSERT_EQ(vector.count(), vector.capacity());
  EXPECT_EQ(vector.push_back(vector[5]), 16u);
  EXPECT_EQ(vector.capacity(), 32u);
  EXPECT_EQ(vector[16].key, 5u);
  EXPECT_EQ(vector[16].value, 500u);
}

TEST(QoVector, PushUniqueAddsOnlyAbsentItems) {
  QoVector<u32> vector;
  for (u32 item : {4u, 8u, 4u, 15u, 8u, 8u}) {
    vector.pushUnique(item);
  }
  ASSERT_EQ(vector.count(), 3u);
  EXPECT_EQ(vector[0], 4u);
  EXPECT_EQ(vector[1], 8u);
  EXPECT_EQ(vector[2], 15u);

  // A present item leaves a full vector's storage alone.
  QoVector<u32> full;
  for (u32 i = 0; i < 16; ++i) {
    full.push_back(i);
  }
  const u32* storage = full.data();
  full.pushUnique(full[15]);
  EXPECT_EQ(full.count(), 16u);
  EXPECT_EQ(full.capacity(), 16u);
  EXPECT_EQ(full.data(), storage);
}

TEST(QoVector, ResizeGrowsToExactlyTheCountAndNeverShrinks) {
  struct Case {
    u32 n;
    u32 count;
    u32 capacity;
  };
  QoVector<u16> vector;
  // Applied in order to the same vector.
  for (Case step : {Case{0, 0, 16}, Case{10, 10, 16}, Case{100, 100, 100}, Case{3, 3, 100},
                    Case{101, 101, 101}, Case{0, 0, 101}}) {
    vector.resize(step.n);
    EXPECT_EQ(vector.count(), step.count) << "resize to " << step.n;
    EXPECT_EQ(vector.capacity(), step.capacity) << "resize to " << step.n;
  }
}

TEST(QoVector, ElementConstructorInitialisesNewItems) {
  QoVector<u32, qoZeroWord> vector;
  vector.push_back(7);
  vector.push_back(9);
  vector.resize(1);
  vector.resize(40);
  EXPECT_EQ(vector[0], 7u);
  for (u32 i = 1; i < 40; ++i) {
    EXPECT_EQ(vector[i], 0u) << "item " << i;
  }
}

TEST(QoVector, CopiesOwnTheirStorage) {
  QoVector<u32> original;
  for (u32 i = 0; i < 20; ++i) {
    original.push_back(i);
  }
  QoVector<u32> copy(original);
  QoVector<u32> assigned;
  assigned.push_back(99);
  assigned = original;
  original[0] = 1000;
  for (const QoVector<u32>* vector : {&copy, &assigned}) {
    ASSERT_EQ(vector->count(), 20u);
    EXPECT_NE(vector->data(), original.data());
    EXPECT_EQ((*vector)[0], 0u);
    EXPECT_EQ((*vector)[19], 19u);
  }
}

// Storage beyond the 32-bit byte range must fail, never be cut to a small block that
// the items then overrun.
TEST(QoVectorDeathTest, GrowthBeyondTheByteRangeIsFatal) {
  EXPECT_EXIT(
      {
        QoVector<u64> vector;
        vector.resize(0x20000000u);
      },
      testing::ExitedWithCode(255),
      "^Error allocating 4294967296 bytes from os: Cannot allocate memory\n$");
}
