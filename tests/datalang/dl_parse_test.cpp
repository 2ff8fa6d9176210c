// The entry points: where a parse goes and where it ends, buffers, the report form, and
// includes with their limits.
#include "libs/datalang/dl_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/qof/src/qof_path.h"
#include "tests/datalang/dl_parse_fixture.h"

namespace {

// A parse stores into the root pushed last. While inner is on top b and c go there, and after the
// pop d lands in outer again, beside a.
TEST_F(DlParseTest, ParsesIntoTheCurrentRoot) {
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom outer(DL_AGGREGATE);
  DlAtom inner(DL_AGGREGATE);
  dlPushRoot(&outer);
  EXPECT_EQ(dlParse("a = 1;", QoSymbol("t.dl")), 0u);
  dlPushRoot(&inner);
  // The leading dot of ".c" means the current root, so c is stored in inner and neither in outer
  // nor in dlGlobalRoot.
  EXPECT_EQ(dlParse("b = 2; .c = 3;", QoSymbol("t.dl")), 0u);
  dlPopRoot();
  EXPECT_EQ(dlParse("d = 4;", QoSymbol("t.dl")), 0u);
  dlPopRoot();
  EXPECT_EQ(dlWrittenTree(outer), "a = 1; d = 4;");
  EXPECT_EQ(dlWrittenTree(inner), "b = 2; c = 3;");
  EXPECT_TRUE(dlGlobalRoot.aggregate()->find(QoSymbol("a"), true, false).isNull());
  // The test owns both roots, and popping them does not release them. The leak check of the
  // fixture would count what is left here.
  outer.release();
  inner.release();
  EXPECT_EQ(reports.text(), "");
}

TEST_F(DlParseTest, EmptyAndUnfinishedTexts) {
  EXPECT_EQ(parse("").mErrors, 0u);
  EXPECT_EQ(parse("").mTree, "");
  EXPECT_EQ(parse("  // nothing\n/* at all */\n").mErrors, 0u);

  DlParsed parsed = parse("a = 1;\nb = 2");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mReports, "t.dl(2) : DL Parser Error: syntax error: \"\"\n");
  EXPECT_EQ(parsed.mTree, "a = 1;");

  // An empty text leaves what the root holds as it was.
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  EXPECT_EQ(dlParse("a = 1;", QoSymbol("t.dl")), 0u);
  // Both pointers may be null: no text is an empty text, and without a position nothing is handed
  // back.
  EXPECT_EQ(dlParseText(nullptr, nullptr), 0u);
  dlPopRoot();
  EXPECT_EQ(dlWrittenTree(root), "a = 1;");
  root.release();
}

TEST_F(DlParseTest, ReportsNameTheFileAndLine) {
  EXPECT_EQ(parse("a = {};\n\nb = {\n   mimic .base;\n};", "a.dl").mReports,
            "a.dl(4) : DL Parser Error: mimic identifier not found: \".base\"\n");
  // An empty file name leaves just the line in front of the report.
  EXPECT_EQ(parse("x = 1 / 0;", "").mReports, "(1) : DL Parser Error: divide by zero\n");
  // The scanner's reports count too.
  DlParsed parsed = parse("x = 1 # ;");
  // The scanner drops "#" and the parser never sees it, so the statement is stored whole although
  // the parse counts an error.
  EXPECT_EQ(parsed.mTree, "x = 1;");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mReports, "t.dl(1) : DL Parser Error: found unexpected character: : \"#\"\n");
}

TEST_F(DlParseTest, ThePositionComesBackWhereTheTextEnded) {
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  struct Case {
    const char* mText;
    u32 mStart;
    u32 mEnd;
  };
  const Case cases[] = {
      {"a = 1;\nb = 2;\nc = 3;\n", 1, 4},
      {"a = 1;\nb = 2;\nc = 3;", 1, 3},
      {"a = 1;\nb = 2;\nc = 3;\n", 10, 13},
      {"a = \"x\ny\";\n/*\n*/", 0, 3},
      {"", 5, 5},
  };
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  for (const Case& c : cases) {
    QoSourcePos position{QoSymbol("p.dl"), c.mStart};
    dlParseText(c.mText, &position);
    EXPECT_EQ(position.mLine, c.mEnd) << c.mText;
    EXPECT_EQ(position.mFile, QoSymbol("p.dl"));
  }
  dlPopRoot();
  root.release();
}

TEST_F(DlParseTest, ABufferNeedsTwoNulsAtItsEnd) {
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  const char good[] = "a = 1;\0";  // and the literal's own NUL
  QoSourcePos position{QoSymbol("b.dl"), 1};
  // sizeof good is 8: six characters, the written NUL and the literal's own.
  EXPECT_EQ(dlParseBuffer(good, sizeof good, &position), 0u);
  const char bad[] = "b = 2;";
  // Set again because the parse before has written its end position into it.
  position = {QoSymbol("b.dl"), 1};
  // sizeof bad is 7 with a single NUL at the end. The refusal counts as one error, and b never
  // reaches the root.
  EXPECT_EQ(dlParseBuffer(bad, sizeof bad, &position), 1u);
  dlPopRoot();
  EXPECT_EQ(dlWrittenTree(root), "a = 1;");
  EXPECT_EQ(reports.text(),
            "b.dl(1) : DL Parser Error: DL input buffer is not properly set up. Perhaps it does not have 2 nulls at "
            "the end?: \"\"\n");
  root.release();
}

// Tests of includes run in a scratch directory of their own, which they enter.
class DlIncludeTest : public DlParseTest {
 protected:
  // Include paths in these tests are relative, so the process itself moves into the scratch
  // directory. mkdtemp writes the final name into pattern, which therefore has to be an array of
  // its own and not a literal.
  DlIncludeTest() {
    char pattern[] = "/tmp/dl_include_XXXXXX";
    mDir = std::filesystem::canonical(mkdtemp(pattern)).string();
    char start[PATH_MAX];
    mStart = getcwd(start, sizeof start) != nullptr ? start : "/";
    EXPECT_EQ(chdir(mDir.c_str()), 0);
  }

  ~DlIncludeTest() override {
    // Leaves the directory before it is removed, so that the process is never left in one that no
    // longer exists.
    EXPECT_EQ(chdir(mStart.c_str()), 0);
    std::filesystem::remove_all(mDir);
  }

  // Creates the directories on the way to path; a bare name such as "b.dl" has none and skips that
  // step. The temporary stream closes at the end of its statement, so the file is complete when a
  // parse reads it.
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::path file(path);
    if (file.has_parent_path()) {
      std::filesystem::create_directories(file.parent_path());
    }
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string mDir;
  std::string mStart;
};

TEST_F(DlIncludeTest, AnIncludeIsReadBesideTheIncludingFile) {
  write("cfg/b.dl", "b = 2;\nbad = 1 / 0;\n");
  DlParsed parsed = parse("a = 1;\ninclude \"b.dl\";\nc = 3;\n", "cfg/a.dl");
  // b.dl is found as cfg/b.dl, and its members land between a and c, where the include stands. The
  // division by zero keeps its left operand, so bad is 1.
  EXPECT_EQ(parsed.mTree, "a = 1; b = 2; bad = 1; c = 3;");
  // Its errors are reported under the name as written, and the including text's
  // lines go on where they were.
  EXPECT_EQ(parsed.mReports, "b.dl(2) : DL Parser Error: divide by zero\n");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parse("include \"b.dl\";x = 1 / 0;", "cfg/a.dl").mReports,
            "b.dl(2) : DL Parser Error: divide by zero\ncfg/a.dl(1) : DL Parser Error: divide by zero\n");
}

TEST_F(DlIncludeTest, AnIncludeSharesTheScopeAndTheLocals) {
  write("inner.dl", "local u = t * 2; v = t + u;\n");
  // t is 5, so inside the include u is 10 and v is 15. u is still known after the include ends,
  // which makes w 11, and neither local is written.
  EXPECT_EQ(parse("local t = 5; a = { include \"inner.dl\"; w = u + 1; };").mTree,
            "a = { v = 15; w = 11; };");
  // Nested includes are joined to the directory of the file that includes them.
  write("x/first.dl", "first = 1; include \"y/second.dl\";");
  write("x/y/second.dl", "second = 2; include \"../third.dl\";");
  write("x/third.dl", "third = 3;");
  // From x/top.dl the path leads to x/first.dl, then to x/y/second.dl, whose "../third.dl" means
  // x/third.dl.
  EXPECT_EQ(parse("include \"first.dl\";", "x/top.dl").mTree, "first = 1; second = 2; third = 3;");
}

TEST_F(DlIncludeTest, AFailedIncludeIsOneReportAndTheParseGoesOn) {
  DlParsed parsed = parse("a = 1;\ninclude \"missing.dl\";\nb = 2;", "cfg/a.dl");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mTree, "a = 1; b = 2;");
  // The include's message brings its own newline, so this one report spans two lines. Its number
  // of lines is therefore not its number of errors.
  EXPECT_EQ(parsed.mReports,
            "cfg/a.dl(2) : DL Parser Error: Error reading include file \"cfg/missing.dl\": No such file or "
            "directory\n: \";\"\n");
}

TEST_F(DlIncludeTest, RecursionIsCaughtByName) {
  // The top-level text is not an including text until it includes: under another name
  // it is read once more before its own name comes round again.
  write("d/self.dl", "n[] = 1; include \"self.dl\";");
  DlParsed parsed = parse("n[] = 0; include \"self.dl\";", "d/top.dl");
  // 0 comes from the top text and a 1 from each of the two times self.dl is read; the third
  // attempt is the one refused.
  EXPECT_EQ(parsed.mTree, "n = [ 0, 1, 1 ];");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mReports,
            "self.dl(1) : DL Parser Error: Warning: recursively including \"self.dl\", ignored.\n: \";\"\n");

  write("d/a.dl", "n[] = 1; include \"b.dl\";");
  write("d/b.dl", "n[] = 2; include \"a.dl\";");
  parsed = parse("include \"a.dl\";", "d/a.dl");
  // The text named d/a.dl may read a.dl once. That reads b.dl, whose include of a.dl closes the
  // circle and is refused, leaving 1 and 2.
  EXPECT_EQ(parsed.mTree, "n = [ 1, 2 ];");
  EXPECT_EQ(parsed.mErrors, 1u);
}

TEST_F(DlIncludeTest, IncludesNestSixteenDeep) {
  // Writes more files than the limit allows, so that the chain stops because of its depth and not
  // because a file is missing: f16.dl exists when it is refused.
  for (int i = 0; i < 20; ++i) {
    write("f" + std::to_string(i) + ".dl", "n[] = " + std::to_string(i) + "; include \"f" +
                                               std::to_string(i + 1) + ".dl\";");
  }
  DlParsed parsed = parse("include \"f0.dl\";", "top.dl");
  EXPECT_EQ(parsed.mTree, "n = [ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 ];");
  EXPECT_EQ(parsed.mReports,
            "f15.dl(1) : DL Parser Error: Warning: too deeply nested to include \"f16.dl\", ignored.\n: \";\"\n");
}

TEST_F(DlIncludeTest, IncludesStayBelowTheTopLevelDirectory) {
  write("pack/ok.dl", "ok = 1;");
  write("pack/sub/deep.dl", "deep = 1; include \"../ok.dl\";");
  write("pack/sub/up.dl", "include \"../../outside.dl\";");
  // The file exists, so a row that is refused is refused for its path and not because nothing is
  // there.
  write("outside.dl", "outside = 1;");
  struct Case {
    const char* mInclude;
    const char* mTree;
    const char* mShown;  // the path in the report; null when the include is read
  };
  // The bound is the directory of the top-level text, pack, and not that of the file that
  // includes. So sub/deep.dl may climb to ../ok.dl, and sub/up.dl is itself read but may not climb
  // two levels. The doubled backslashes reach the parser as an escaped one, which then separates
  // directories like a slash.
  const Case cases[] = {
      {"ok.dl", "ok = 1;", nullptr},
      {"sub/../ok.dl", "ok = 1;", nullptr},
      {"sub\\\\deep.dl", "deep = 1; ok = 1;", nullptr},
      {"../outside.dl", "", "pack/../outside.dl"},
      {"sub/../../outside.dl", "", "pack/sub/../../outside.dl"},
      {"sub/up.dl", "", "pack/sub/../../outside.dl"},
      {"/etc/passwd", "", "pack//etc/passwd"},
      {"~/outside.dl", "", "pack/~/outside.dl"},
      {"C:/outside.dl", "", "pack/C:/outside.dl"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("include \"") + c.mInclude + "\";";
    DlParsed parsed = parse(text.c_str(), "pack/top.dl");
    EXPECT_EQ(parsed.mTree, c.mTree) << c.mInclude;
    if (c.mShown == nullptr) {
      EXPECT_EQ(parsed.mErrors, 0u) << c.mInclude << "\n" << parsed.mReports;
      continue;
    }
    EXPECT_EQ(parsed.mErrors, 1u) << c.mInclude;
    // Searches for a part of the report because its beginning differs: for sub/up.dl the error is
    // reported from the included file and not from pack/top.dl.
    EXPECT_NE(parsed.mReports.find(std::string("Error reading include file \"") + c.mShown + "\": Bad path\n"),
              std::string::npos)
        << parsed.mReports;
  }
}

TEST_F(DlIncludeTest, IncludesCanBeRefused) {
  write("cfg/b.dl", "b = 2;");
  // cfg/b.dl exists, so the policy alone causes the refusal. It costs one error, and the
  // statements around the include are still stored.
  DlParsed parsed = parse("a = 1; include \"b.dl\"; c = 3;", "cfg/a.dl", DL_INCLUDE_REFUSED);
  EXPECT_EQ(parsed.mTree, "a = 1; c = 3;");
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mReports,
            "cfg/a.dl(1) : DL Parser Error: Error reading include file \"cfg/b.dl\": includes are not allowed in "
            "this text\n: \";\"\n");
}

TEST_F(DlIncludeTest, TheLexerTraceFramesEachInclude) {
  write("b.dl", "b = 1; include \"c.dl\";");
  write("c.dl", "c = 1;");
  // These lines go to qoOut, while parse() captures qoErr, so the frames do not mix with reports
  // or token lines.
  QoCaptureSink out(qoOut, QoCaptureSink::kSilence);
  DL_LEX.enableIfNamed(QoSymbol("DL_LEX"));
  parse("include \"b.dl\"; include \"none.dl\";");
  DL_LEX.disableIfNamed(QoSymbol("DL_LEX"));
  // An include within an include is indented by three blanks. none.dl gets a start line but no end
  // line, because it could not be read.
  EXPECT_EQ(out.text(),
            "Start parsing file b.dl -------------\n"
            "   Start parsing file c.dl -------------\n"
            "   Done parsing file c.dl --------------\n"
            "Done parsing file b.dl --------------\n"
            "Start parsing file none.dl -------------\n");
}

TEST_F(DlIncludeTest, AFileIsReadThroughItsPath) {
  write("cfg/main.dl", "include \"b.dl\"; a = 1 / 0;");
  write("cfg/b.dl", "b = 2;");
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  QofPath main("cfg/main.dl");
  EXPECT_EQ(dlParse(main), 1u);
  QofPath missing("cfg/missing.dl");
  EXPECT_EQ(dlParse(missing), 1u);
  dlPopRoot();
  EXPECT_EQ(dlWrittenTree(root), "b = 2; a = 1;");
  EXPECT_EQ(reports.text(),
            "cfg/main.dl(1) : DL Parser Error: divide by zero\n"
            "cfg/missing.dl(0) : DL Parser Error: cannot read the file: \"No such file or directory\"\n");
  root.release();
}

}  // namespace
