#include "libs/runtime/qo_vector.h"

#include <gtest/gtest.h>

TEST(QoVector, GrowsByDoublingFromSixteen) {
  QoVector<u32> vector;
  EXPECT_EQ(vector.capacity(), 16u);
  for (u32 i = 0; i < 33; ++i) {
    EXPECT_EQ(vector.push_back(i), i);
    if (i == 16) {
      EXPECT_EQ(vector.capacity(), 32u);
    }
  }
  EXPECT_EQ(vector.capacity(), 64u);
}
