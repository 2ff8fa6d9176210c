// std::regex, the oracle below, trips a false maybe-uninitialized warning of g++ 12 in
// <functional> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "libs/runtime/qo_regex.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"

namespace {

// What start() gives for a group without a capture. A group that matched only empty text counts as
// one: "()" matches on "b", yet its group 1 reads -1.
constexpr i32 kUnset = -1;

// Compiled by a static initialiser, as the drive recognition compiles its patterns.
const QoRegex staticSerial("&[^#]*#([^&#]+)");

// One expected capture: group number and its bytes, or kUnset for a group left unset.
struct Group {
  u32 number;
  const char* text;  // nullptr: unset
};

// kSearch accepts a match at any position, kMatch only one that covers the whole subject: "(abc)"
// on "abcd" fails with kMatch.
enum class Call { kSearch, kMatch };

struct Case {
  const char* pattern;
  std::string subject;
  Call call;
  // An empty string is not the same as nullptr: it expects a match of no characters, as "x*" has
  // at the start of "yx".
  const char* whole;  // capture 0, nullptr when nothing matches
  // Only the groups listed here are checked after a match; a row that cares about a group has to
  // name it.
  std::vector<Group> groups;
};

// Swaps a null capture pointer for "" before building the string, so an unset group and an empty
// one look alike here. Callers that need the difference ask start() as well.
std::string captureText(const QoRegexMatch& match, u32 n) {
  QoStrRef ref = match.capture(n);
  return std::string(ref.data() == nullptr ? "" : ref.data(), ref.length());
}

// Runs every case with the direct evaluator and again with the memoised one: both must
// give the same answers and captures.
class QoRegexBothEvaluators : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { qoRegexForceMemoForTesting(GetParam()); }
  // The switch outlives the test that sets it, so without this line later tests would go on with
  // the memoised evaluator.
  void TearDown() override { qoRegexForceMemoForTesting(false); }

  // Compiles the row's pattern, runs the requested call and compares the captures. A failed ASSERT
  // leaves only this function, so the remaining rows of the table still run, and the trace names
  // the row at fault.
  static void check(const Case& c) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' on '" + c.subject + "'");
    QoRegex regex;
    ASSERT_TRUE(regex.compile(c.pattern)) << regex.errorText();
    QoRegexMatch match;
    u32 length = static_cast<u32>(c.subject.size());
    bool found = c.call == Call::kSearch ? regex.search(c.subject.data(), match, 0, length)
                                         : regex.match(c.subject.data(), match, length);
    ASSERT_EQ(found, c.whole != nullptr);
    if (!found) {
      // A failed call must clear the entire record, not just capture 0, or groups filled during an
      // abandoned attempt would pass for results.
      for (u32 n = 0; n < QoRegexMatch::kCaptures; ++n) {
        EXPECT_EQ(match.start(n), kUnset) << "capture " << n;
      }
      return;
    }
    EXPECT_EQ(captureText(match, 0), c.whole);
    for (const Group& group : c.groups) {
      if (group.text == nullptr) {
        EXPECT_EQ(match.start(group.number), kUnset) << "group " << group.number;
      } else {
        EXPECT_EQ(captureText(match, group.number), group.text) << "group " << group.number;
      }
    }
  }
};

// Pins the dialect row by row. An unanchored search does not try the position behind the last
// byte, so "x*" finds nothing in "" and "$" nothing in "ab", while "\\A" still matches "". A
// whole-subject match has no such limit: "x*" matches "" there.
TEST_P(QoRegexBothEvaluators, MatchTable) {
  using namespace std::string_literals;
  const Call S = Call::kSearch;
  const Call M = Call::kMatch;
  // Reading some rows: "a.*b" fails on "axxb" because .* takes "xxb" and gives nothing back, while
  // [^b]* stops in front of the 'b'. "(a?b?)*c" on "abac" runs through "ab", "a" and an empty
  // round, and group 1 keeps the "a". In "((a)|b)+c\\2" the last round takes 'b', but group 2
  // still holds the 'a' of the first, so \2 matches the final 'a'.
  const Case cases[] = {
      // Repetitions keep what they took.
      {"a.*b", "axxb", S, nullptr, {}},
      {"a[^b]*b", "axxb", S, "axxb", {}},
      {"a*a", "aaa", S, nullptr, {}},
      {"abc*", "abccc", S, "abccc", {}},
      {"abc*", "xab", S, "ab", {}},
      {"ab+", "abab", M, nullptr, {}},
      {"(ab)+", "abab", M, "abab", {{1, "ab"}}},
      {"a{2,3}", "aaaa", S, "aaa", {}},
      {"a{2}", "a", S, nullptr, {}},
      {"ab{2}", "abab", M, "abab", {}},  // a '{}' applies to the whole run
      {"x{0,0}y", "y", M, "y", {}},
      {"(a?){3}", "", M, "", {{1, nullptr}}},
      {"(a?b?)*c", "abac", M, "abac", {{1, "a"}}},
      {".+", "a\nb", M, "a\nb", {}},
      {".*", "", M, "", {}},
      {"x*", "", S, nullptr, {}},
      {"x*", "", M, "", {}},
      {"x*", "yx", S, "", {}},
      {"", "abc", S, "", {}},
      // Alternations take the longest; a losing alternative that matched keeps its
      // captures, a failed one leaves none.
      {"(a)|(ab)", "ab", S, "ab", {{1, "a"}, {2, "ab"}}},
      {"(a)x|ab", "ab", S, "ab", {{1, nullptr}}},
      {"cat|category|dog", "category", M, "category", {}},
      {"a|", "b", S, "", {}},
      {"()", "b", S, "", {{1, nullptr}}},
      // Captures of attempts that failed at earlier positions are cleared.
      {"(a)b", "acab", S, "ab", {{1, "a"}}},
      {"(a)?(b)", "xb", S, "b", {{1, nullptr}, {2, "b"}}},
      {"((a)x)?ab", "ab", M, "ab", {{1, nullptr}, {2, nullptr}}},
      {"(a(b))+c", "ababc", S, "ababc", {{1, "ab"}, {2, "b"}}},
      {"(x(y)|x)+z", "xyxz", S, "xyxz", {{1, "x"}, {2, "y"}}},
      // Anchors and word edges.
      {"^b", "a\nb", S, "b", {}},
      {"^b", "ab", S, nullptr, {}},
      {"a$", "xa\r\ny", S, "a", {}},
      {"a$", "xab", S, nullptr, {}},
      {"$", "ab", S, nullptr, {}},
      {"\\Afoo", "foobar", S, "foo", {}},
      {"\\Afoo", "xfoo", S, nullptr, {}},
      {"foo\\Z", "xfoo", S, "foo", {}},
      {"foo\\Z", "foox", S, nullptr, {}},
      {"\\Afoo\\Z", "foo", S, "foo", {}},
      {"\\Afoo\\Z", "foo ", S, nullptr, {}},
      {"\\A(a|b)+", "abc", S, "ab", {{1, "b"}}},
      {"\\A", "", S, "", {}},
      {"<in", "pin in", S, "in", {}},
      {"at>", "atom cat", S, "at", {}},
      {"\\bx", "\bx", S, "\bx", {}},  // \b is a backspace, not a word edge
      // Sets and classes.
      {"[[:digit:]x-z]+", "a5yz9b", S, "5yz9", {}},
      {"[a:]b]+", "x:]ab", S, ":]ab", {}},
      {"[^[:alnum:]]", "ab_c", S, "_", {}},
      {"[\\]]", "a]", S, "]", {}},
      {"[a\\-z]+", "b-y", S, "b", {}},  // an escaped '-' still forms a range
      {"[-a]+", "a-b", S, "a-", {}},
      {"[a-]+", "a-b", S, "a-", {}},
      {"[x]*y", "xxy", M, "xxy", {}},
      {"[\\0]", "a", S, nullptr, {}},
      {"[^\\0]", "a", S, "a", {}},
      {"[\\x80-\\xff]+", "a\xC3\xA9z", S, "\xC3\xA9", {}},
      {"\\d+\\.\\d+", "v1.25x", S, "1.25", {}},
      {"[0-9]+", "v125x", S, "125", {}},
      {"\\s\\S\\w\\W\\D", "a \txy.z", S, "\txy.z", {}},
      // Escapes in runs.
      {"a\\.b", "axb a.b", S, "a.b", {}},
      {"\\x41\\o102\\067", "xABC", S, "ABC", {}},
      {"a\\tb", "a\tb", S, "a\tb", {}},
      {"\\\\a*", "\\aa", M, "\\aa", {}},  // the escaped backslash stays whole
      {"a\\*", "aa*", S, "a*", {}},
      {"#include", "x #include", S, "#include", {}},
      {"#[\\t ]*include[\\t ]*\\<", "#  include\t<a>", S, "#  include\t<", {}},
      {"#[\\t ]*include[\\t ]*<", "#include<a>", S, nullptr, {}},  // '<' is a word start
      {"\\~\xE9", "~\xE9", M, "~\xE9", {}},
      // Back references.
      {"(a+)b\\1", "aabaa", S, "aabaa", {{1, "aa"}}},
      {"(a+)b\\1", "aaba", S, "aba", {{1, "a"}}},
      {"([a-z])\\1", "abccd", S, "cc", {{1, "c"}}},
      {"(x)?y\\1", "y", S, "y", {{1, nullptr}}},
      {"((a)|b)+\\2", "aba", M, nullptr, {}},  // the repetition took the last 'a'
      {"((a)|b)+c\\2", "abca", M, "abca", {{1, "b"}, {2, "a"}}},
      // Whole-subject match.
      {"(abc)", "abcd", M, nullptr, {}},
      {"abc", "abc", M, "abc", {}},
      {"b", "ab", M, nullptr, {}},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The five drive-identity patterns on real-looking device-interface paths.
TEST_P(QoRegexBothEvaluators, DriveIdentityPatterns) {
  // Appended to each path below, and it takes part in the result: on the ide path the serial
  // pattern starts at the first '&', runs to the next '#' and captures what follows, which is this
  // text.
  const char* guid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  struct Drive {
    const char* path;
    bool usb;
    // For this and the next three fields, nullptr means that the pattern must not match at all.
    const char* vendor;
    const char* product;
    const char* revision;
    const char* serial;
  };
  // "ven_&prod" has no vendor, since [^&#]+ needs at least one character. The last row shows that
  // matching is case-sensitive: "USBSTOR", "Ven_", "Prod_" and "Rev_" are all missed, while the
  // serial pattern contains no letters and still finds "AB12".
  const Drive drives[] = {
      {"\\\\?\\usbstor#disk&ven_vexo&prod_stick&rev_1.00#AB12cd&0#", true, "vexo", "stick",
       "1.00", "AB12cd"},
      {"\\\\?\\usbstor#disk&ven_sandisk&prod_cruzer_blade&rev_1.26#4C530001230712115430&0#",
       true, "sandisk", "cruzer_blade", "1.26", "4C530001230712115430"},
      {"\\\\?\\usbstor#disk&ven_&prod_usb_disk_2.0&rev_pmap#07082A6B2C8E3E80&0#", true,
       nullptr, "usb_disk_2.0", "pmap", "07082A6B2C8E3E80"},
      {"\\\\?\\ide#diskst3500418as_____________________cc38____#5&2b5e2e3&0&0.0.0#", false,
       nullptr, nullptr, nullptr, guid},
      {"\\\\?\\USBSTOR#Disk&Ven_VeXo&Prod_Stick&Rev_1.00#AB12&0#", false, nullptr, nullptr,
       nullptr, "AB12"},
  };
  QoRegex usb("usbstor");
  QoRegex vendor("ven_([^&#]+)");
  QoRegex product("prod_([^&#]+)");
  QoRegex revision("rev_([^&#]+)");
  // Uses the expression compiled during static initialisation, which shows that such an early
  // compile gives a working object.
  const QoRegex& serial = staticSerial;
  for (const Drive& drive : drives) {
    std::string path = std::string(drive.path) + guid;
    SCOPED_TRACE(path);
    QoRegexMatch match;
    EXPECT_EQ(usb.search(path.c_str(), match), drive.usb);
    const std::pair<const QoRegex*, const char*> fields[] = {
        {&vendor, drive.vendor}, {&product, drive.product},
        {&revision, drive.revision}, {&serial, drive.serial}};
    for (const auto& [regex, expected] : fields) {
      bool found = regex->search(path.c_str(), match);
      ASSERT_EQ(found, expected != nullptr);
      if (found) {
        // The value is group 1; the whole match would include the prefix, such as "ven_".
        EXPECT_EQ(captureText(match, 1), expected);
      }
    }
  }
}

// Each of these would take quadratic time or worse if positions were asked again
// without memory; at these sizes that would not finish within the test's time limit.
TEST_P(QoRegexBothEvaluators, PathologicalPatternsFinish) {
  const u32 n = 4000;
  std::string optionals;
  for (u32 i = 0; i < n; ++i) {
    optionals += "a?";
  }
  QoRegex pattern((optionals + std::string(n, 'a')).c_str());
  ASSERT_TRUE(pattern.isValid());
  QoRegexMatch match;
  // The optionals keep what they take, so 4000 of them use up all 4000 letters and leave nothing
  // for the literal run. With 8000 letters each half gets its share, which is why only the last of
  // these three calls succeeds.
  EXPECT_FALSE(pattern.search(std::string(n, 'a').c_str(), match));
  EXPECT_FALSE(pattern.match(std::string(n, 'a').c_str(), match));
  EXPECT_TRUE(pattern.match(std::string(2 * n, 'a').c_str(), match));

  const u32 big = 200000;
  std::string run(big, 'x');
  // The first x+ takes the entire run and the second finds nothing, at each start position.
  // Rescanning the run from 200000 starts would cost about 200000 * 200000 / 2 = 20 billion steps.
  QoRegex twoRuns("(x+x+)+y");
  EXPECT_FALSE(twoRuns.search((run + "y").c_str(), match));

  std::string pairs;
  for (u32 i = 0; i < big / 2; ++i) {
    pairs += "ab";
  }
  // From a start inside the pairs, the set runs up to the 'x' and misses the 'c'. The first
  // success is at the 'c' itself, offset 200000 + 1, where the set takes nothing and group 1
  // therefore stays unset.
  QoRegex setThenLiteral("([ab]*)c");
  ASSERT_TRUE(setThenLiteral.search((pairs + "xc").c_str(), match));
  EXPECT_EQ(match.start(0), i32(big + 1));
  EXPECT_EQ(match.start(1), kUnset);

  // In each round the first alternative takes an 'a', lets [^z]* run to the end of the subject and
  // finds no 'q', so the single 'a' wins. Without memory each round would repeat that long scan.
  // Group 1 ends up with the last 'a', from 199999 to 200000.
  QoRegex losingScan("(a[^z]*q|a)*b");
  std::string as(big, 'a');
  ASSERT_TRUE(losingScan.search((as + "b").c_str(), match));
  EXPECT_EQ(match.end(0), i32(big + 1));
  EXPECT_EQ(match.start(1), i32(big - 1));
  EXPECT_EQ(match.end(1), i32(big));
}

// Random patterns over a small alphabet: the memoised evaluator must give exactly the
// answers and captures of the direct one.
std::string randomPattern(std::mt19937& random, int depth) {
  static const char* atoms[] = {"a", "b", "ab", ".", "[ab]", "[^a]", "^", "$", "\\1"};
  static const char* repeats[] = {"*", "+", "?", "{0,2}", "{1,3}"};
  // Depth 0 forces an atom, and the other branches recurse with a smaller depth, so the pattern
  // stays finite. Some results do not compile, such as a \1 before its group or a repeated "^";
  // the caller skips those.
  switch (depth <= 0 ? 0 : random() % 5) {
    case 0:
      return atoms[random() % (sizeof(atoms) / sizeof(atoms[0]))];
    case 1:
      return "(" + randomPattern(random, depth - 1) + ")";
    case 2:
      return randomPattern(random, depth - 1) + "|" + randomPattern(random, depth - 1);
    case 3:
      return randomPattern(random, depth - 1) + randomPattern(random, depth - 1);
    default:
      return "(" + randomPattern(random, depth - 1) + ")" + repeats[random() % 5];
  }
}

TEST(QoRegex, MemoisedEvaluatorAgreesOnRandomPatterns) {
  // The fixed seed gives the same build the same patterns and subjects on each run, so a failure
  // can be repeated.
  std::mt19937 random(3);
  int compared = 0;
  // Only patterns that compile are counted, so 400 comparisons take place however many are
  // rejected.
  while (compared < 400) {
    std::string pattern = randomPattern(random, 4);
    QoRegex regex;
    if (!regex.compile(pattern.c_str())) {
      continue;
    }
    ++compared;
    for (int round = 0; round < 12; ++round) {
      std::string subject;
      // The length, 0 to 9, is drawn once when the loop starts. Newlines are in the alphabet so
      // that ^ and $ also meet line edges inside the subject.
      for (u32 i = random() % 10; i > 0; --i) {
        subject += "ab\n"[random() % 3];
      }
      SCOPED_TRACE(pattern + " on '" + subject + "'");
      for (Call call : {Call::kSearch, Call::kMatch}) {
        // Index 0 is the direct evaluator, index 1 the memoised one; separate records keep the
        // second run from overwriting the first.
        QoRegexMatch results[2];
        bool found[2];
        for (int memoised = 0; memoised < 2; ++memoised) {
          qoRegexForceMemoForTesting(memoised == 1);
          found[memoised] = call == Call::kSearch
                                ? regex.search(subject.c_str(), results[memoised], 0, 0)
                                : regex.match(subject.c_str(), results[memoised], 0);
        }
        // Comes before the assertions on purpose: a failed ASSERT returns from the test and would
        // leave the switch on for later ones.
        qoRegexForceMemoForTesting(false);
        ASSERT_EQ(found[0], found[1]);
        // Also compared when neither evaluator found anything, so both must leave the record of a
        // failed call in the same state.
        for (u32 n = 0; n < QoRegexMatch::kCaptures; ++n) {
          ASSERT_EQ(results[0].start(n), results[1].start(n)) << "capture " << n;
          ASSERT_EQ(results[0].end(n), results[1].end(n)) << "capture " << n;
        }
      }
    }
  }
}

// The parameter is the value SetUp hands to the switch: false runs the tests as "Direct", true as
// "Memoised".
INSTANTIATE_TEST_SUITE_P(Evaluators, QoRegexBothEvaluators, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memoised" : "Direct"; });

// Patterns whose meaning is the same without backtracking (no repetition is followed by
// what it could take itself, alternatives never both match) must agree with
// std::regex on random subjects.
TEST(QoRegex, AgreesWithStdRegex) {
  struct Oracle {
    const char* pattern;
    const char* stdPattern;  // nullptr: the same text
    // Random subjects are drawn from these characters, which are mostly the pattern's own, so that
    // a match has a fair chance.
    const char* alphabet;
  };
  // std::regex has no \A, so the last row gives it ^ instead. The two agree because the alphabet
  // holds no newline, which leaves the subject's start as the only place for ^.
  const Oracle oracles[] = {
      {"ven_([^&#]+)", nullptr, "ven_&#x1"},
      {"&[^#]*#([^&#]+)", nullptr, "&#ab"},
      {"a[^b]*b", nullptr, "abc"},
      {"([0-9]+)-([0-9]+)", nullptr, "12-x"},
      {"(cat|dog)s?", nullptr, "catdogsx"},
      {"x(ab)*y", nullptr, "xaby"},
      {"([a-z]+)=([^;]*);", nullptr, "ab=;1"},
      {"[[:digit:]]+x", "[0-9]+x", "12xa"},
      {"\\d+\\.\\d+", nullptr, "12.a"},
      {"(a|b)c", nullptr, "abcd"},
      {"[A-Za-z_][A-Za-z0-9_]*", nullptr, "a_1-B"},
      {"(\\w+)@(\\w+)\\.com", nullptr, "ab@.com"},
      {"colou?r", nullptr, "colur"},
      {"(x|y)+z", nullptr, "xyzw"},
      {"[^ ]+ [^ ]+", nullptr, "ab "},
      {"(ab|cd){2,3}e", nullptr, "abcde"},
      {"\\Aab|cd", "^ab|cd", "abcd"},
  };
  std::mt19937 random(7);
  for (const Oracle& oracle : oracles) {
    QoRegex ours(oracle.pattern);
    ASSERT_TRUE(ours.isValid()) << oracle.pattern;
    std::regex theirs(oracle.stdPattern != nullptr ? oracle.stdPattern : oracle.pattern);
    std::string alphabet = oracle.alphabet;
    for (int round = 0; round < 300; ++round) {
      std::string subject;
      // 0 to 23 characters, so empty subjects are compared as well.
      u32 size = random() % 24;
      for (u32 i = 0; i < size; ++i) {
        subject += alphabet[random() % alphabet.size()];
      }
      SCOPED_TRACE(std::string(oracle.pattern) + " on '" + subject + "'");
      std::smatch expected;
      QoRegexMatch match;
      bool found = ours.search(subject.c_str(), match, 0, size);
      bool theirFound = std::regex_search(subject, expected, theirs);
      ASSERT_EQ(found, theirFound);
      if (!found) {
        continue;
      }
      for (u32 n = 0; n < expected.size(); ++n) {
        // std::regex tells an empty group from an unmatched one, while QoRegex reports both as
        // unset. For "([a-z]+)=([^;]*);" on "a=;", std::regex places group 2 at offset 2 with
        // length 0, and here it must read kUnset. The comparison with n > 0 demands that for
        // groups, but requires capture 0 to be set even if the whole match is empty.
        if (!expected[n].matched || expected[n].length() == 0) {
          EXPECT_EQ(match.start(n) == kUnset, n > 0) << "capture " << n;
          continue;
        }
        EXPECT_EQ(match.start(n), expected.position(n)) << "capture " << n;
        EXPECT_EQ(captureText(match, n), expected.str(n)) << "capture " << n;
      }
    }
  }
}

TEST(QoRegex, CompileErrors) {
  struct Failure {
    const char* pattern;
    QoRegexError code;
  };
  std::string twentyGroups;
  for (int i = 0; i < 20; ++i) {
    twentyGroups += "(a)";
  }
  // Drops the first "(a)", three characters, which leaves the nineteen groups that must still
  // compile, where twenty are refused.
  std::string nineteenGroups = twentyGroups.substr(3);
  // Similar patterns can give different codes: "a**" is a nested repeat, but ".*+" reports an
  // operand that can be empty, and each repeat operator has its own code for that. "(?:a)" fails
  // because a '?' right after '(' has nothing to repeat.
  const Failure failures[] = {
      {"\\1(a)", QoRegexError::BACKREF_UNDEFINED},
      {"(a\\2)(b)", QoRegexError::BACKREF_UNDEFINED},
      {"a**", QoRegexError::NESTED_REPEAT},
      {"a+?", QoRegexError::NESTED_REPEAT},
      {"a{2}*", QoRegexError::NESTED_REPEAT},
      {"*a", QoRegexError::MISSING_OPERAND},
      {"a|+", QoRegexError::MISSING_OPERAND},
      {"(?:a)", QoRegexError::MISSING_OPERAND},
      {"a{3,2}", QoRegexError::REPEAT_RANGE},
      {"a{256}", QoRegexError::REPEAT_RANGE},
      {"a{,2}", QoRegexError::REPEAT_ILL_FORMED},
      {"a{2,}", QoRegexError::REPEAT_ILL_FORMED},
      {"a{2", QoRegexError::REPEAT_ILL_FORMED},
      {"a}", QoRegexError::REPEAT_ILL_FORMED},
      {"[]", QoRegexError::EMPTY_BRACKET},
      {"[^]", QoRegexError::EMPTY_BRACKET},
      {"[abc", QoRegexError::UNMATCHED_BRACKET},
      {"[a:]", QoRegexError::UNMATCHED_BRACKET},
      {"a\\", QoRegexError::TRAILING_BACKSLASH},
      {"(a", QoRegexError::UNMATCHED_PARENS},
      {"a)", QoRegexError::UNMATCHED_PARENS},
      {"[[:alfa:]]", QoRegexError::UNKNOWN_CLASS},
      {"[z-a]", QoRegexError::INVALID_RANGE},
      {"^*", QoRegexError::STAR_EMPTY},
      {".*+", QoRegexError::PLUS_EMPTY},
      {"(a|)?", QoRegexError::OPT_EMPTY},
      {"\\A{2}", QoRegexError::REPEAT_EMPTY},
      {twentyGroups.c_str(), QoRegexError::TOO_MANY_PARENS},
  };
  for (const Failure& failure : failures) {
    QoRegex regex;
    EXPECT_FALSE(regex.compile(failure.pattern)) << failure.pattern;
    EXPECT_EQ(regex.errorCode(), u32(failure.code)) << failure.pattern;
    QoRegexMatch match;
    // An object whose compile failed must refuse to search, even on text that parts of the pattern
    // would fit.
    EXPECT_FALSE(regex.search("aaa", match)) << failure.pattern;
  }
  // One object goes through all the steps below: never compiled, two failed compiles, then a good
  // one. Each compile has to replace the earlier error text, and a failure must not spoil a later
  // success.
  QoRegex regex;
  EXPECT_STREQ(regex.errorText(), "not initialized");
  EXPECT_FALSE(regex.compile(nullptr));
  EXPECT_STREQ(regex.errorText(), "NULL argument");
  EXPECT_FALSE(regex.compile(twentyGroups.c_str()));
  EXPECT_STREQ(regex.errorText(), "too many parens. Max of 10");
  EXPECT_TRUE(regex.compile(nineteenGroups.c_str()));
  EXPECT_STREQ(regex.errorText(), "No error - the regular expression is well formed");
  QoRegexMatch match;
  // Group n takes the n-th 'a' at offset n - 1, so group 19 starts at 18.
  ASSERT_TRUE(regex.search((std::string(19, 'a') + "b").c_str(), match));
  EXPECT_EQ(match.start(19), 18);
}

TEST(QoRegex, SearchBoundsAndOffsets) {
  QoRegex regex("ab");
  QoRegexMatch match;
  const char* text = "xxabyyab";
  EXPECT_FALSE(regex.search(nullptr, match));
  // The text has 8 characters: a start of 9 lies behind its end, and the start of 8 tried below
  // leaves no character to match.
  EXPECT_FALSE(regex.search(text, match, 9));
  EXPECT_FALSE(regex.search(text, match, 3, 2));
  EXPECT_FALSE(regex.search(text, match, 8));
  // Starting at 3 skips the "ab" at 2 and searches "byyab". The record's subject moves to text + 3
  // with 5 characters left, and the match at text[6] is reported as 6 - 3 = 3.
  ASSERT_TRUE(regex.search(text, match, 3));
  EXPECT_EQ(match.subject(), text + 3);
  EXPECT_EQ(match.length(), 5u);
  EXPECT_EQ(match.start(0), 3);  // counted from the subject
  // Three characters are "xxa", which cuts the first "ab" in half.
  EXPECT_FALSE(regex.search(text, match, 0, 3));

  // Every occurrence, one search after another.
  QoRegex digits("[0-9]+");
  std::vector<std::string> found;
  const char* list = "a1 bb22 ccc333";
  // Offsets count from the start of each search, so end(0) is added and not assigned: at goes 0,
  // 2, 2 + 5 = 7, 7 + 7 = 14, where the search fails and the loop ends. This needs a pattern that
  // cannot match empty text, or at could stand still.
  for (u32 at = 0; digits.search(list, match, at); at += u32(match.end(0))) {
    found.push_back(captureText(match, 0));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));

  // Required literals are looked for within the given length, past an embedded NUL.
  const char withNul[] = "ab\0cd";
  QoRegex afterNul("x?cd");
  // The 'c' is at index 3 and the 'd' at 4, behind the NUL at 2. Length 5 includes both; length 4
  // in the next search cuts off the 'd'.
  ASSERT_TRUE(afterNul.search(withNul, match, 0, 5));
  EXPECT_EQ(match.start(0), 3);
  EXPECT_FALSE(afterNul.search(withNul, match, 0, 4));
  QoRegex anyButX("a[^x]b");
  EXPECT_TRUE(anyButX.match("a\0b", match, 3));
}

TEST(QoRegex, MustTryEveryPosition) {
  // In these rows false goes with matches that begin with one fixed byte or at the subject's
  // start, so a search can skip other positions. "(a|b)c" and "a?b" have two possible first bytes
  // and "x*" can match nothing, so no position may be left out.
  const std::pair<const char*, bool> cases[] = {
      {"foo", false},      {"\\Afoo", false}, {"ven_(x)", false}, {"#include", false},
      {"(a+)b", false},    {"\\A(a|b)", false}, {"(a|b)c", true}, {"[ab]c", true},
      {"a?b", true},       {"x*", true},
  };
  for (const auto& [pattern, every] : cases) {
    QoRegex regex(pattern);
    EXPECT_EQ(regex.mustTryEveryPosition(), every) << pattern;
  }
}

// The text padded with blanks to column.
std::string padded(std::string text, size_t column) {
  // The max keeps a text longer than the column whole, where a plain resize would cut it.
  text.resize(std::max(text.size(), column), ' ');
  return text;
}

TEST(QoRegex, DumpShowsTreeAndHints) {
  // The number after ST is the decimal code of the byte a match begins with: 102 is 'f', 118 is
  // 'v' and 97 is 'a'. Set members are listed in byte order, so [^&#] shows as "#&". In "abc*"
  // only the 'c' belongs to the star, so the run is split into "ab" and "c".
  const std::pair<const char*, std::string> cases[] = {
      // Anchored literals fold into one node.
      {"\\Afoo", padded("BOF_EX: \"foo\"", 70) + " REQ: \"foo\", "},
      {"foo\\Z", padded("EX_EOF: \"foo\"", 60) + " ST: '102' "},
      {"\\Afoo\\Z", padded("BOF_EX_EOF: \"foo\"", 70) + " REQ: \"foo\", "},
      {"ven_([^&#]+)",
       padded("SEQ( EXACTLY: \"ven_\", PAREN: 1 ( ANYBUT_PLUS: \"#&\" ) )", 60) + " ST: '118' "},
      {"abc*", padded("SEQ( EXACTLY: \"ab\", STAR( EXACTLY: \"c\" ) )", 60) + " ST: '97' "},
      {"x?(a|b){2,3}\\1\\n",
       "SEQ( OPT( EXACTLY: \"x\" ), REP: 2,3 ( PAREN: 1 ( ALT( EXACTLY: \"a\", EXACTLY: "
       "\"b\" ) ) ), BACKREF: 1 , EXACTLY: \"\\n\" ) REQ: \"\n\", "},
      {"\\d+", "PLUS( ANYOF: \"0123456789\" )"},
      {"[^a-y]*z", "SEQ( ANYBUT_STAR: \"abcdefghijklmnopqrstuvwxy\", EXACTLY: \"z\" )"},
      {"[\\x01\\x80 ]+", "ANYOF_PLUS: \"\\1 \\128\""},
  };
  for (const auto& [pattern, dump] : cases) {
    QoRegex regex(pattern);
    QoCbuf text;
    text << regex;
    // Only the beginning is compared, so a row may leave out what follows: the "\\d+" row ends
    // with the tree and says nothing about hints.
    EXPECT_EQ(std::string(text.buffer()).substr(0, dump.size()), dump) << pattern;
  }
  QoRegex failed("(");
  QoCbuf text;
  text << failed;
  EXPECT_STREQ(text.buffer(), "*** EMPTY TREE ***");
}

TEST(QoRegexMatch, Substitute) {
  QoRegex regex("(a)(b)(x)?");
  QoRegexMatch match;
  ASSERT_TRUE(regex.search("zab", match));
  // Group 0 is "ab", group 1 "a", group 2 "b", and group 3 is unset, which inserts nothing. Two
  // digits form one number, so "$$12" is the empty group 12 and "$$20" is out of range and stays
  // as written; after a leading 0 the next digit is plain text, so "$$05" gives "ab5". "$$$1" is
  // copied unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"$$1-$$2", "a-b"},        {"$$05", "ab5"},         {"[$$3]", "[]"},
      {"$$20 $$99", "$$20 $$99"}, {"$$x $ $$", "$$x $ $$"}, {"$$$1", "$$$1"},
      {"$$12", ""},              {"", ""},
  };
  for (const auto& [templateText, expected] : cases) {
    // The old content shows that substitute replaces the buffer's text instead of appending, even
    // for an empty template.
    QoCbuf out("left over");
    match.substitute(templateText, out);
    EXPECT_STREQ(out.buffer(), expected) << templateText;
  }
}

TEST(QoRegexMatch, CaptureEdgesAndOrder) {
  QoRegexMatch match;
  EXPECT_EQ(match.capture(0).data(), nullptr);
  // 20 is one past the last capture number and must give an empty reference instead of reading
  // beyond the record.
  EXPECT_EQ(match.capture(20).length(), 0u);
  // The length 0 makes the record measure the text itself, giving 5.
  match.setSubject("hello", 0);
  EXPECT_EQ(match.length(), 5u);

  QoRegex early("(h)e");
  QoRegex late("h(e)");
  QoRegex later("(l+)");
  QoRegexMatch first;
  QoRegexMatch second;
  QoRegexMatch third;
  ASSERT_TRUE(early.search("hello", first));
  ASSERT_TRUE(late.search("hello", second));
  ASSERT_TRUE(later.search("hello", third));
  // first and second both match "he" at 0, so group 1 decides: 'e' at 1 comes after 'h' at 0.
  // third begins at 2 and comes after both. The order is strict, so a record is not greater than
  // itself.
  EXPECT_TRUE(second > first);  // same start, later group
  EXPECT_TRUE(third > second);
  EXPECT_FALSE(first > second);
  EXPECT_FALSE(first > first);
}

// One compiled expression searched from several threads, each with its own record.
TEST(QoRegex, ConcurrentSearches) {
  // Compiled before the threads start and only searched by them, so they share it without a lock.
  QoRegex serial("&[^#]*#([^&#]+)");
  std::vector<std::thread> threads;
  // One slot per thread, so the increments need no lock; the slots are read only after all threads
  // are joined.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&serial, &failures, t] {
      // Each thread has its own serial number, so a capture that leaked from another thread's
      // search would show up as a wrong text.
      std::string path = "\\\\?\\usbstor#disk&ven_v&prod_p&rev_1#SN" + std::to_string(t) + "&0#";
      for (int i = 0; i < 2000; ++i) {
        QoRegexMatch match;
        if (!serial.search(path.c_str(), match) ||
            captureText(match, 1) != "SN" + std::to_string(t)) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
