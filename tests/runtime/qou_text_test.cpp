/*
 * Pins three text helpers at their edges: in-place ASCII lowercasing, case-blind three-way
 * comparison, and exact equality, which unlike the comparison keeps null apart from empty.
 */
#include "libs/runtime/qou_text.h"

#include <gtest/gtest.h>

namespace {

TEST(QouText, ToLowerChangesOnlyAsciiCapitals) {
  // @ and [ sit just outside A to Z, so a range check off by one would alter them.
  char text[] = "AbZ@[`z\xC3\x89\xFF-09";
  qouToLower(text);
  EXPECT_STREQ(text, "abz@[`z\xC3\x89\xFF-09");
  qouToLower(nullptr);
}

TEST(QouText, StrCaseCmpOrdersUnsignedBytesIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    i32 result;
  };
  // Letters compare as lower case: "_" (0x5F) sorts before "A" taken as 0x61, but would sort after
  // 0x41.
  const Case cases[] = {
      {"ABC", "abd", -1}, {"abc", "ab", 1},      {"ab", "abc", -1},
      {"Ab", "aB", 0},    {"", "", 0},           {"\xE9", "z", 1},
      {"a", "\x80", -1},  {"[", "a", -1},        {"_", "A", -1},
      {nullptr, "", 0},   {nullptr, "a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << c.b);
    EXPECT_EQ(qouStrCaseCmp(c.a, c.b), c.result);
    // The swapped call also covers null as the second argument.
    EXPECT_EQ(qouStrCaseCmp(c.b, c.a), -c.result);
  }
}

TEST(QouText, StrEqualTellsNullFromEmpty) {
  EXPECT_TRUE(qouStrEqual(nullptr, nullptr));
  EXPECT_FALSE(qouStrEqual(nullptr, ""));
  EXPECT_FALSE(qouStrEqual("", nullptr));
  EXPECT_TRUE(qouStrEqual("abc", "abc"));
  EXPECT_FALSE(qouStrEqual("abc", "abC"));
  EXPECT_FALSE(qouStrEqual("ab", "abc"));
}

}  // namespace
