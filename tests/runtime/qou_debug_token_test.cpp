#include "libs/runtime/qou_debug_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "runtime/qou_debug_token_names.h"

// Two tables of this program's own, defined in the opposite order of their ranks: the
// registry interleaves their tokens by rank.
#define LATE_TEST_TOKENS(X)                                              \
  X(lateFirstToken, 20, "late_first", 2, "first of the late table")     \
  X(lateSecondToken, 40, "late_second", -1, "second of the late table\n")
#define EARLY_TEST_TOKENS(X)                                             \
  X(earlyFirstToken, 10, "early_first", 1, "first of the early table")  \
  X(earlySecondToken, 30, "early_second", 6, "second of the early table")
QOU_DECLARE_DEBUG_TOKENS(lateTestTokens, LATE_TEST_TOKENS)
QOU_DECLARE_DEBUG_TOKENS(earlyTestTokens, EARLY_TEST_TOKENS)
QOU_DEFINE_DEBUG_TOKENS(lateTestTokens, LATE_TEST_TOKENS)
QOU_DEFINE_DEBUG_TOKENS(earlyTestTokens, EARLY_TEST_TOKENS)

namespace {

// Runs during this file's static initialisation, whatever the link order puts before it.
struct StaticUser {
  StaticUser() : enabledEarlySecond(qouDebugTokenEnable(QoSymbol("early_second"))) {
    qouDebugTokenDisable(QoSymbol("early_second"));
  }
  bool enabledEarlySecond;
};
StaticUser staticUser;
// Statics of one file are initialised in the order of declaration, so staticUser has done its
// lookup before this token registers.
QouDebugToken staticToken("static_test_token", 1, "registered by a static initialiser");

// The tail of the registry behind the tokens registered before the test.
std::vector<std::string> namesFrom(size_t first) {
  std::vector<std::string> names = registeredDebugTokenNames();
  return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
}

TEST(QouDebugToken, TablesComeFirstByRankAndServeStaticInitialisers) {
  const std::vector<std::string> tables = {"early_first", "late_first", "early_second", "late_second"};
  std::vector<std::string> names = registeredDebugTokenNames();
  ASSERT_GE(names.size(), tables.size() + 1);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), tables);
  EXPECT_NE(std::find(names.begin() + 4, names.end(), "static_test_token"), names.end());
  EXPECT_TRUE(staticUser.enabledEarlySecond);
  EXPECT_FALSE(earlySecondToken.isEnabled());
  EXPECT_EQ(lateSecondToken.level(), -1);
  EXPECT_EQ(earlySecondToken.level(), 6);
  EXPECT_TRUE(qouDebugTokenLevelsInUse);
}

TEST(QouDebugToken, HelpLineLayouts) {
  struct Case {
    bool levelsInUse;
    const char* name;
    i32 level;
    const char* help;
    const char* expected;
  };
  // With levels in use, a token without one gets blanks where "or 3:" would stand, so the help
  // texts line up; a name too long for its column still keeps one space. A line feed is added only
  // if the help lacks it, and null help prints nothing at all.
  const Case cases[] = {
      {false, "ab", 1, "help", "ab:       help\n"},
      {false, "a_long_name", 1, "help", "a_long_name: help\n"},
      {true, "ab", 3, "help", "ab         or 3:    help\n"},
      {true, "ab", -1, "help", "ab                  help\n"},
      {true, "ab", -1, "ends in a line feed\n", "ab                  ends in a line feed\n"},
      {true, "a_very_long_name", 2, "help", "a_very_long_name or 2: help\n"},
      {true, "ab", 3, nullptr, ""},
      {false, "ab", -1, nullptr, ""},
  };
  // The flag outlives this test, and the test that prints the whole registry expects the layout
  // with levels, so the old value is put back at the end.
  bool saved = qouDebugTokenLevelsInUse;
  for (const Case& c : cases) {
    QouDebugToken token(c.name, c.level, c.help);
    // Set after the token is built, so that the case's value holds while printing, whatever the
    // construction did to the flag.
    qouDebugTokenLevelsInUse = c.levelsInUse;
    QoCbuf text;
    token.printHelp(text);
    EXPECT_STREQ(text.data(), c.expected) << c.name << " level " << c.level;
  }
  qouDebugTokenLevelsInUse = false;
  qouDebugTokenShowLevels();
  EXPECT_TRUE(qouDebugTokenLevelsInUse);
  qouDebugTokenLevelsInUse = saved;
}

TEST(QouDebugToken, HelpLinesAreIndentedWithTheStream) {
  QouDebugToken token("ab", 3, "first\n");
  QoCbuf text;
  // The indent stays in force on the stream after this statement, so the help line printed next
  // also starts with three blanks.
  text << qoIndent() << "x\n";
  token.printHelp(text);
  EXPECT_STREQ(text.data(), "   x\n   ab         or 3:    first\n");
}

TEST(QouDebugToken, StateLines) {
  QouDebugToken token("ab", 1, "help");
  size_t first = registeredDebugTokenNames().size() - 1;
  QoCbuf text;
  token.printState(text);
  token.enableIfNamed(QoSymbol("ab"));
  token.printState(text);
  EXPECT_STREQ(text.data(), "ab:            false\nab:            true\n");
  EXPECT_EQ(namesFrom(first), std::vector<std::string>{"ab"});
}

TEST(QouDebugToken, SetLevelSwitchesLevelledTokensOnly) {
  std::vector<std::unique_ptr<QouDebugToken>> levelled;
  for (i32 level = 1; level <= 6; ++level) {
    levelled.push_back(std::make_unique<QouDebugToken>("levelled", level, "help"));
  }
  QouDebugToken plain("plain_test_token", "help");
  plain.enableIfNamed(QoSymbol("plain_test_token"));

  auto states = [&] {
    std::string on;
    for (auto& token : levelled) {
      on += token->isEnabled() ? '1' : '0';
    }
    return on + (plain.isEnabled() ? "+" : "-");
  };
  qouDebugTokenSetLevel(2);
  EXPECT_EQ(states(), "110000+");
  EXPECT_TRUE(lateFirstToken.isEnabled());
  EXPECT_FALSE(earlySecondToken.isEnabled());
  qouDebugTokenSetLevel(6);
  EXPECT_EQ(states(), "111111+");
  qouDebugTokenSetLevel(0);
  EXPECT_EQ(states(), "000000+");
  EXPECT_FALSE(lateFirstToken.isEnabled());
  plain.disableIfNamed(QoSymbol("plain_test_token"));
  qouDebugTokenSetLevel(-5);
  EXPECT_EQ(states(), "000000-");
}

TEST(QouDebugToken, NamesSwitchEveryTokenOfThatName) {
  QouDebugToken first("twin_test_token", 1, "help");
  QouDebugToken second("twin_test_token", "help");
  QouDebugToken other("other_test_token", 1, "help");

  EXPECT_TRUE(qouDebugTokenEnable(QoSymbol("twin_test_token")));
  EXPECT_TRUE(first.isEnabled());
  EXPECT_TRUE(second.isEnabled());
  EXPECT_FALSE(other.isEnabled());

  EXPECT_TRUE(qouDebugTokenDisable(QoSymbol("twin_test_token")));
  EXPECT_FALSE(first.isEnabled());
  EXPECT_FALSE(second.isEnabled());

  EXPECT_FALSE(qouDebugTokenEnable(QoSymbol("no_such_token")));
  EXPECT_FALSE(qouDebugTokenDisable(QoSymbol("no_such_token")));
  // Names are compared whole and exactly.
  EXPECT_FALSE(qouDebugTokenEnable(QoSymbol("twin_test")));
  EXPECT_FALSE(qouDebugTokenEnable(QoSymbol("TWIN_TEST_TOKEN")));
  EXPECT_FALSE(first.isEnabled());

  EXPECT_TRUE(qouDebugTokenEnable(QoSymbol("late_second")));
  EXPECT_TRUE(lateSecondToken.isEnabled());
  EXPECT_FALSE(lateFirstToken.isEnabled());
  EXPECT_TRUE(qouDebugTokenDisable(QoSymbol("late_second")));
  EXPECT_FALSE(lateSecondToken.isEnabled());
}

TEST(QouDebugToken, DestroyedTokensLeaveTheOthersInOrder) {
  size_t first = registeredDebugTokenNames().size();
  auto a = std::make_unique<QouDebugToken>("a", 1, "help");
  auto b = std::make_unique<QouDebugToken>("b", 1, "help");
  auto c = std::make_unique<QouDebugToken>("c", 1, "help");
  auto d = std::make_unique<QouDebugToken>("d", 1, "help");
  EXPECT_EQ(namesFrom(first), (std::vector<std::string>{"a", "b", "c", "d"}));
  b.reset();
  EXPECT_EQ(namesFrom(first), (std::vector<std::string>{"a", "c", "d"}));
  d.reset();
  a.reset();
  EXPECT_EQ(namesFrom(first), std::vector<std::string>{"c"});
  auto e = std::make_unique<QouDebugToken>("e", 1, "help");
  EXPECT_EQ(namesFrom(first), (std::vector<std::string>{"c", "e"}));
  c.reset();
  e.reset();
  EXPECT_EQ(registeredDebugTokenNames().size(), first);
}

TEST(QouDebugToken, AFullRegistryLeavesFurtherTokensOut) {
  u32 before = qouDebugTokenRegistry()->mCount;
  std::vector<std::unique_ptr<QouDebugToken>> tokens;
  // The number of fillers depends on what is registered already, so the loop asks for the count
  // rather than assuming it.
  while (qouDebugTokenRegistry()->mCount < QOU_DEBUG_TOKEN_MAX) {
    tokens.push_back(std::make_unique<QouDebugToken>("filler", 1, "help"));
  }
  // Placed after the fillers, so the captured text is just the warning from the one token beyond
  // the limit.
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  {
    QouDebugToken extra("extra_test_token", 1, "help");
    EXPECT_EQ(qouDebugTokenRegistry()->mCount, QOU_DEBUG_TOKEN_MAX);
    EXPECT_EQ(err.text(), "Warning: debug token registry is full (200 tokens), a token was not registered\n");
    EXPECT_FALSE(qouDebugTokenEnable(QoSymbol("extra_test_token")));
  }
  // Destroying a token that never got a slot must not take another one out, so the count stays at
  // the maximum.
  EXPECT_EQ(qouDebugTokenRegistry()->mCount, QOU_DEBUG_TOKEN_MAX);
  tokens.clear();
  EXPECT_EQ(qouDebugTokenRegistry()->mCount, before);
}

TEST(QouDebugToken, PrintHelpAndStateWalkTheRegistry) {
  QoCbuf help;
  qouDebugTokenPrintHelp(help);
  std::string text = help.data();
  EXPECT_EQ(text.find("early_first or 1:   first of the early table\n"
                      "late_first or 2:    first of the late table\n"),
            0u);
  EXPECT_LT(text.find("late_second         second of the late table\n"),
            text.find("static_test_token or 1: registered by a static initialiser\n"));

  QoCbuf state;
  qouDebugTokenPrintState(state);
  EXPECT_EQ(std::string(state.data()).find("early_first:   false\nlate_first:    false\n"), 0u);
}

}  // namespace
