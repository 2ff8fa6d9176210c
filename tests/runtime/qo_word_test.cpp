/*
 * Checks that the first word of a record reads back as its leading member, and that zeroing one
 * word leaves the word before it intact.
 */
#include "libs/runtime/qo_word.h"

#include <gtest/gtest.h>

TEST(QoWord, FirstWordAndZeroWord) {
  struct Record {
    u32 serial;
    u32 flags;
    const char* name;
  };
  Record record{0xC0FFEE01u, 7, "drive"};
  EXPECT_EQ(qoFirstWord(record), 0xC0FFEE01u);

  qoZeroWord(&record.flags);
  EXPECT_EQ(record.flags, 0u);
  EXPECT_EQ(record.serial, 0xC0FFEE01u);
}
