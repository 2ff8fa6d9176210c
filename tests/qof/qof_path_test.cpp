/*
 * Splits path texts into symbol components, joins them back, and checks adding, combining,
 * inverting, copying, streaming and serialising on top of that. Table results often go through
 * listed(), so a wrong component shows even where the joined text would look right. A refused
 * append leaves a code and a subject in the path, and later checks follow which calls clear or
 * carry that record. The serial tests switch a symbol mode that outlives the paths, so their
 * fixture resets it.
 */
#include "libs/qof/src/qof_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_forms.h"
#include "libs/runtime/qo_serial_obj.h"

namespace {

// Built by this file's static initialiser, which the link order runs before the path
// module's own: the parse must intern the path symbols itself.
const QofPath kBuiltAtStart("/early/..\\start");

// The components as "a,b": the root marker as <root>, the empty component as nothing.
std::string listed(const QoVector<QoSymbol>& components) {
  std::string out;
  for (u32 i = 0; i < components.count(); ++i) {
    if (i > 0) {
      out += ",";
    }
    // The root is matched as a symbol because its own text is "/^root^/". An empty component adds
    // only its comma, so "//srv" lists as "<root>,,srv".
    out += components[i] == qofRootSymbol ? "<root>" : components[i].text();
  }
  return out;
}

std::string listed(const QofPath& path) {
  return listed(path.components());
}

TEST(QofPath, ParsesTextsIntoComponentsAndBack) {
  struct Case {
    const char* text;
    const char* components;
    const char* fullText;
    // Counts the components other than the drive and the root marker. Empty ones and dots count
    // too: "//srv/share/f" has 4, the empty one and three names.
    u32 names;
    bool unc;
  };
  // A ".." takes off the component before it, even the root marker, but not a drive or another
  // "..". In "a/../../b" the first takes "a", the second finds nothing and stays, giving "..,b". A
  // "." survives only as the last piece with no separator after it: "./a/./b/." keeps one, "./"
  // none.
  const Case cases[] = {
      {"a\\b//c/", "a,b,c", "a/b/c", 3, false},
      {"C:\\x\\..\\y", "C:,<root>,y", "C:/y", 1, false},
      {"./a/./b/.", "a,b,.", "a/b/.", 3, false},
      {"/..", "", "", 0, false},
      {"C:/..", "C:", "C:", 0, false},
      {"C:..", "C:,..", "C:..", 1, false},
      {"..\\..\\x", "..,..,x", "../../x", 3, false},
      {"a/../../b", "..,b", "../b", 2, false},
      {"a/b/..", "a", "a", 1, false},
      {"//srv/share/f", "<root>,,srv,share,f", "//srv/share/f", 4, true},
      {"\\\\srv\\share", "<root>,,srv,share", "//srv/share", 3, true},
      // Four slashes keep three: root marker, two empty components.
      {"////x", "<root>,,,x", "///x", 3, true},
      {"C:a", "C:,a", "C:a", 1, false},
      {"C:\\", "C:,<root>", "C:/", 0, false},
      {"C:./a", "C:,a", "C:a", 1, false},
      {"/", "<root>", "/", 0, false},
      {"//", "<root>", "/", 0, false},
      {"././a", "a", "a", 1, false},
      {"./", "", "", 0, false},
      {".", ".", ".", 1, false},
      {"../", "..", "..", 1, false},
      {".../x", "...,x", ".../x", 2, false},
      {"a/.hidden/", "a,.hidden", "a/.hidden", 2, false},
      {"sounds/*.wav", "sounds,*.wav", "sounds/*.wav", 2, false},
      {"", "", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QofPath path(c.text);
    EXPECT_EQ(listed(path), c.components);
    EXPECT_STREQ(path.text(), c.fullText);
    EXPECT_EQ(path.nameCount(), c.names);
    EXPECT_EQ(path.isUnc(), c.unc);
    // The text form parses back to the same components.
    EXPECT_EQ(listed(QofPath(path.text())), listed(path)) << path.text();
  }
  EXPECT_TRUE(QofPath(static_cast<const char*>(nullptr)).isEmpty());
  EXPECT_TRUE(QofPath(QoSymbol()).isEmpty());
  EXPECT_STREQ(QofPath(QoSymbol("a\\b")).text(), "a/b");
}

TEST(QofPath, SpecialComponentsAreTheGlobalSymbols) {
  QofPath path("//x/*/.");
  ASSERT_EQ(path.count(), 5u);
  EXPECT_EQ(path.components()[0], qofRootSymbol);
  EXPECT_EQ(path.components()[1], qofEmptySymbol);
  EXPECT_EQ(path.components()[3], qofWildcardSymbol);
  EXPECT_EQ(path.components()[4], qofDotSymbol);
  EXPECT_EQ(QofPath("../a").components()[0], qofParentSymbol);
  EXPECT_STREQ(qofRootSymbol.text(), "/^root^/");
  EXPECT_STREQ(qofEmptySymbol.text(), "");

  // Parsed before main(): ".." took "early" off, and the root it holds must equal the global
  // symbol now that the initialisers have run.
  EXPECT_EQ(listed(kBuiltAtStart), "<root>,start");
  EXPECT_TRUE(qofEmptyPath.isEmpty());
  EXPECT_STREQ(qofEmptyPath.text(), "");
}

// The texts join without the parse: what a component holds is written as it stands.
TEST(QofPath, JoinsTheFirstComponents) {
  QofPath path("C:/a/b/c");
  QoSymbol text;
  // The path has five components: C:, the root marker, a, b, c. The root marker writes the slash,
  // so two give "C:/". Zero means all of them, and 9 is cut to five.
  const std::pair<u32, const char*> cases[] = {
      {0, "C:/a/b/c"}, {1, "C:"}, {2, "C:/"}, {3, "C:/a"}, {4, "C:/a/b"}, {9, "C:/a/b/c"}};
  for (auto [n, expected] : cases) {
    qofJoinComponents(text, path.components(), n);
    EXPECT_STREQ(text.text(), expected) << n;
  }
  QoVector<QoSymbol> none;
  qofJoinComponents(text, none);
  EXPECT_EQ(text, QoSymbol(""));
}

TEST(QofPath, AddComponentFollowsTheParseRules) {
  QofPath path("C:");
  path.addComponent("..");
  EXPECT_EQ(listed(path), "C:,..");
  path.set("/a");
  path.addComponent("..");
  EXPECT_EQ(listed(path), "<root>");
  path.addComponent("..");
  EXPECT_EQ(listed(path), "") << "the root marker goes like a name";
  path.addComponent("..");
  EXPECT_EQ(listed(path), "..");
  path.set("a");
  // Reading the text here makes the path build it before the change, so a stale text would show in
  // the next check.
  EXPECT_STREQ(path.text(), "a");
  path.addComponent("b");
  EXPECT_STREQ(path.text(), "a/b") << "a changed path rebuilds its text";
}

TEST(QofPath, CombinesWithRelativeParts) {
  struct Case {
    const char* base;
    const char* relative;
    bool ok;
    const char* components;
  };
  // Combining is stricter than parsing: a relative part may not climb above a root marker, so "/a"
  // with "../.." fails although "/.." parses to nothing. From "//srv/share" three ".." take share,
  // srv and the empty component; a fourth would take the root. A relative part with its own root
  // or drive replaces the base. A final "." in the base goes only when something follows it.
  const Case cases[] = {
      {"/a", "../..", false, ""},
      {"C:/", "..", false, ""},
      {"a", "../../b", true, "..,b"},
      {"a/.", "b", true, "a,b"},
      {"x", "/y", true, "<root>,y"},
      {"x", "D:y", true, "D:,y"},
      {"x", "D:/y", true, "D:,<root>,y"},
      {"x", "", true, "x"},
      {"x/.", "", true, "x,."},
      {"a", ".", true, "a,."},
      {"a", "*", true, "a,*"},
      {"", "../a", true, "..,a"},
      {"../x", "../../y", true, "..,..,y"},
      {"C:/a", "..", true, "C:,<root>"},
      {"C:", "..", true, ""},
      {"//srv/share", "../../../x", true, "<root>,x"},
      {"//srv/share", "../../../../x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    QofPath base(c.base);
    QoVector<QoSymbol> out;
    ASSERT_EQ(base.combine(QofPath(c.relative), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(listed(out), c.components);
      QoSymbol joined;
      qofJoinComponents(joined, out);
      EXPECT_EQ(base.symbol(QofPath(c.relative)), joined);
    } else {
      EXPECT_EQ(base.symbol(QofPath(c.relative)).id(), 0u) << "the invalid symbol";
    }
  }
}

TEST(QofPath, AppendReplacesOrRecordsBadPath) {
  QofPath path("/a/b");
  EXPECT_STREQ(path.text(), "/a/b");
  // The three ".." would take b, a and then the root marker, so the whole append is refused and
  // none of it is kept.
  EXPECT_FALSE(path.append("../../.."));
  EXPECT_EQ(path.errorCode(), QOF_ERROR_BAD_PATH);
  EXPECT_STREQ(path.errorText(), "Bad path");
  EXPECT_STREQ(path.errorSubject(), "../../..");
  EXPECT_STREQ(path.text(), "/a/b") << "unchanged";

  EXPECT_TRUE(path.append("../c\\d"));
  EXPECT_EQ(path.errorCode(), 0);
  EXPECT_STREQ(path.errorSubject(), "");
  EXPECT_STREQ(path.text(), "/a/c/d");
  EXPECT_TRUE(path.append("/x"));
  EXPECT_STREQ(path.text(), "/x");
}

TEST(QofPath, InvertsRelativePaths) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  };
  // Each name turns into one "..", and dots add none: "x/./y/z" has three names and gives
  // "../../..". Paths that start with "..", a root or a drive are refused and keep their text.
  const Case cases[] = {
      {"a/b", true, "../.."},   {"x/./y/z", true, "../../.."}, {"a/.", true, ".."},
      {"", true, ""},           {"../a", false, "../a"},       {"/a", false, "/a"},
      {"C:a", false, "C:a"},    {"//srv/x", false, "//srv/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QofPath path(c.text);
    EXPECT_EQ(path.invertRelative(), c.ok);
    EXPECT_STREQ(path.text(), c.result);
  }
}

TEST(QofPath, CopiesStartClearAndAssignmentsCarryTheError) {
  QofPath original("/a", QOF_ARCHIVE_AWARE);
  original.append("../..");
  ASSERT_EQ(original.errorCode(), QOF_ERROR_BAD_PATH);
  QoSymbol text = original.symbol();

  QofPath copied(original);
  EXPECT_EQ(copied.errorCode(), 0);
  EXPECT_STREQ(copied.errorSubject(), "");
  EXPECT_EQ(copied.symbol(), text);
  EXPECT_TRUE(copied.archiveAware());
  EXPECT_TRUE(copied.skipHidden());

  QofPath assigned("elsewhere");
  assigned = original;
  EXPECT_EQ(assigned.errorCode(), QOF_ERROR_BAD_PATH);
  EXPECT_STREQ(assigned.errorSubject(), "../..");
  EXPECT_EQ(assigned.symbol(), text);
  EXPECT_TRUE(assigned.archiveAware());

  assigned.clear();
  EXPECT_TRUE(assigned.isEmpty());
  EXPECT_STREQ(assigned.text(), "");
  EXPECT_EQ(assigned.errorCode(), 0);
  EXPECT_TRUE(assigned.archiveAware()) << "clear keeps the flags";
}

TEST(QofPath, FlagsAndTheRecordAfterAParse) {
  QofPath path("/a", QOF_ARCHIVE_AWARE | 4 | 8);
  EXPECT_TRUE(path.archiveAware());
  EXPECT_TRUE(path.skipHidden());
  path.append("../..");
  ASSERT_NE(path.errorCode(), 0);
  // Flags given to set() replace the old ones, so 0 turns archiveAware() off, unlike clear(),
  // which keeps them.
  EXPECT_TRUE(path.set("b", 0));
  EXPECT_FALSE(path.archiveAware());
  EXPECT_EQ(path.errorCode(), 0) << "every parse ends with a clear record";
  EXPECT_STREQ(path.text(), "b");
}

TEST(QofPath, StreamsTheFullText) {
  QoCbuf out;
  out << QofPath("C:\\a\\b") << "|" << QofPath("") << "|";
  EXPECT_STREQ(out.buffer(), "C:/a/b||");
}

class QofPathSerial : public testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so text mode does not leak into later tests.
  ~QofPathSerial() override { qoSymbolSetSerialText(false); }
};

TEST_F(QofPathSerial, WritesCountCapacityComponentsAndSkipFlag) {
  QofPath path("/a");
  qoSymbolSetSerialText(true);
  QoSerialObj s(32);
  s << path;
  // Little-endian count 2 and capacity 16, then each component's text with its zero end, then one
  // byte for the skip flag. The root is written as its own text.
  const std::vector<u8> expected = {2,   0, 0, 0, 16, 0, 0, 0, '/', '^', 'r', 'o', 'o',
                                    't', '^', '/', 0, 'a', 0, 1};
  EXPECT_EQ(std::vector<u8>(s.bytes(), s.bytes() + s.writeSize()), expected);

  qoSymbolSetSerialText(false);
  QoSerialObj ids(32);
  ids << path;
  EXPECT_EQ(ids.writeSize(), 4u + 4u + 2 * 4u + 1u);
}

TEST_F(QofPathSerial, RoundTripsInBothSymbolModes) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text mode" : "id mode");
    qoSymbolSetSerialText(text);
    QofPath path("C:/x/../packs/*.frk");
    QoSerialObj s(64);
    // Two records in one stream: if the first read took too few or too many bytes, the second
    // would start in the wrong place.
    s << path << QofPath("");
    QofPath back("old", QOF_ARCHIVE_AWARE);
    QofPath empty("not/empty");
    s >> back >> empty;
    ASSERT_FALSE(s.failed());
    EXPECT_EQ(s.remaining(), 0u);
    EXPECT_EQ(listed(back), "C:,<root>,packs,*.frk");
    EXPECT_STREQ(back.text(), "C:/packs/*.frk");
    EXPECT_TRUE(back.archiveAware()) << "the flag is not stored; the reader keeps its own";
    EXPECT_TRUE(empty.isEmpty());
  }
}

TEST_F(QofPathSerial, RefusesCountsItCannotHoldAndLeavesThePath) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  };
  // Each record breaks a rule, and the path must keep "keep/me" each time, so a reader may change
  // it only once the skip flag, the last byte, has been read. The second record claims 0x7FFFFFFF
  // components with two bytes left.
  const Case cases[] = {
      {"capacity below count", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 'b', 0, 1}},
      {"count beyond the bytes", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}},
      {"no skip flag", {1, 0, 0, 0, 16, 0, 0, 0, 'a', 0}},
      {"text without its end", {1, 0, 0, 0, 16, 0, 0, 0, 'a'}},
      {"short header", {1, 0, 0}},
  };
  // The records spell their components as text; in id mode the reader would take four bytes for
  // each instead.
  qoSymbolSetSerialText(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoSerialObj s(32);
    s.writeBytes(c.bytes.data(), static_cast<u32>(c.bytes.size()));
    QofPath path("keep/me");
    s >> path;
    EXPECT_TRUE(s.failed());
    EXPECT_STREQ(path.text(), "keep/me");
  }

  // A well-formed record whose skip flag is off is taken as it is.
  const std::vector<u8> plain = {1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0};
  QoSerialObj s(32);
  s.writeBytes(plain.data(), static_cast<u32>(plain.size()));
  QofPath path("x");
  s >> path;
  ASSERT_FALSE(s.failed());
  EXPECT_STREQ(path.text(), "a");
  EXPECT_FALSE(path.skipHidden());
}

}  // namespace
