#include "server/wbs_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WbsString, CapacityDoublesFromOne) {
  struct Case {
    const char* text;
    u32 capacity;
  };
  const Case cases[] = {{"", 1}, {"a", 2}, {"abc", 4}, {"hello", 8}, {"1234567", 8}, {"12345678", 16}};
  for (const Case& c : cases) {
    WbsString text;
    ASSERT_TRUE(text.assign(c.text));
    EXPECT_EQ(text.capacity, c.capacity) << c.text;
    EXPECT_EQ(text.length, static_cast<i32>(std::string(c.text).size()));
    EXPECT_STREQ(text.text(), c.text);
  }
}

TEST(WbsString, UnsetKeepsTheStorage) {
  WbsString text;
  EXPECT_FALSE(text.isSet());
  EXPECT_EQ(text.text(), nullptr);
  text.assign("hello");
  char* storage = text.data;
  text.assign(nullptr);
  EXPECT_EQ(text.length, -1);
  EXPECT_EQ(text.capacity, 8u);
  EXPECT_EQ(text.data, storage);
  EXPECT_EQ(text.text(), nullptr);
  text.assign("bye");
  EXPECT_EQ(text.data, storage) << "a shorter text reuses the storage";
}

TEST(WbsString, LengthsAndZeroBytes) {
  WbsString text;
  ASSERT_TRUE(text.assign("a\0b", 3));
  EXPECT_EQ(text.length, 3);
  EXPECT_EQ(std::string(text.data, 4), std::string("a\0b\0", 4));
  EXPECT_FALSE(text.assign("x", -2));
  EXPECT_EQ(text.length, 3) << "a refused assignment changes nothing";
}

TEST(WbsString, AppendGrowsAndMayReadItsOwnText) {
  WbsString text;
  ASSERT_TRUE(text.append("ab"));
  ASSERT_TRUE(text.append(text.data, text.length));
  ASSERT_TRUE(text.append(text.data + 1));
  EXPECT_STREQ(text.data, "ababbab");
  ASSERT_TRUE(text.assign(text.data + 2, 3));
  EXPECT_STREQ(text.data, "abb");
  EXPECT_FALSE(text.append(nullptr));
}

// A text of 2^31 bytes or more is refused, not carried into a wrapping capacity: the
// string is made to claim a length just below the limit (its real text is short) and a
// few bytes more are appended.
TEST(WbsString, TextsOfTwoGigabytesAreRefused) {
  WbsString text;
  text.assign("abc");
  text.length = 0x7FFFFFF0;
  EXPECT_FALSE(text.append("0123456789abcdef"));
  EXPECT_EQ(text.length, 0x7FFFFFF0) << "unchanged";
  text.length = 3;
  EXPECT_STREQ(text.data, "abc");
}

}  // namespace
