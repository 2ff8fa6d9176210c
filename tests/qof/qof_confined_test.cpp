/*
 * Pins down which relative paths may be joined to a base directory without leaving it. Tables pair
 * texts with the verdict expected of the two predicates; the last test then runs the join itself
 * and checks both the base's text and its error record.
 */
#include "libs/qof/src/qof_confined.h"

#include <gtest/gtest.h>

#include "libs/qof/src/qof_path.h"

namespace {

TEST(QofConfined, RelativePathsMustStayBelowTheirStart) {
  struct Case {
    const char* text;
    bool confined;
  };
  // A ".." is accepted while it cancels an earlier name: x/../y comes back to the start, but
  // a/../../x goes one level above it. Backslashes count as separators, and '~' matters in the
  // first place only.
  const Case cases[] = {
      {"a/./b", true},     {"a/b", true},        {"x/../y", true},   {"a/..", true},
      {"", true},          {".", true},          {"a/~", true},      {".hidden/x", true},
      {"../x", false},     {"./../x", false},    {"a/../../x", false}, {"..", false},
      {"/x", false},       {"\\x", false},       {"//srv/x", false}, {"C:x", false},
      {"C:/x", false},     {"C:", false},        {"~/x", false},     {"~", false},
      {"~bob/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qofIsConfinedRelative(QofPath(c.text)), c.confined);
  }
}

// Components that no parse makes, appended by hand, are refused all the same.
TEST(QofConfined, ComponentsWithSeparatorsOrEmptyAreRefused) {
  for (const char* component : {"../x", "a\\..\\..\\x", "", "/^root^/"}) {
    SCOPED_TRACE(component);
    QofPath path("a");
    path.addComponent(component);
    EXPECT_FALSE(qofIsConfinedRelative(path));
  }
}

TEST(QofConfined, PlainNamesAreOneOrdinaryComponent) {
  struct Case {
    const char* text;
    bool plain;
  };
  // Just the exact names "." and ".." are refused for their dots, so "..." passes. Bytes above
  // 0x7F pass, control bytes do not, and null gives false.
  const Case cases[] = {
      {"a.wav", true},  {"...", true},      {".hidden", true}, {"caf\xc3\xa9", true},
      {"a b", true},    {"", false},        {".", false},      {"..", false},
      {"a/b", false},   {"a\\b", false},    {"C:", false},     {"a:b", false},
      {"a\tb", false},  {"\x1f", false},    {"~x", false},     {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(qofIsPlainName(c.text), c.plain);
  }
}

TEST(QofConfined, AppendConfinedJoinsOnlyConfinedParts) {
  QofPath dir("/data/packs");
  EXPECT_TRUE(qofAppendConfined(dir, "base\\sounds/./a.wav"));
  EXPECT_STREQ(dir.text(), "/data/packs/base/sounds/a.wav");
  EXPECT_EQ(dir.errorCode(), 0);

  for (const char* outside : {"../../../etc/passwd", "/etc/passwd", "~/.ssh", "C:/x"}) {
    SCOPED_TRACE(outside);
    // A fresh base for each text, since a refusal must leave the text as it was while the record
    // names the refused part.
    QofPath base("/data/packs");
    EXPECT_FALSE(qofAppendConfined(base, outside));
    EXPECT_STREQ(base.text(), "/data/packs");
    EXPECT_EQ(base.errorCode(), QOF_ERROR_BAD_PATH);
    EXPECT_STREQ(base.errorSubject(), outside);
  }

  // An empty base: a first '~' would otherwise stand for a home folder.
  QofPath empty;
  EXPECT_FALSE(qofAppendConfined(empty, "~x/y"));
  EXPECT_TRUE(qofAppendConfined(empty, "a/~x"));
  EXPECT_STREQ(empty.text(), "a/~x");
}

}  // namespace
