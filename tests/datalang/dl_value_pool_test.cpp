// The grammar's value pool: slots that stay put while the pool grows, and a parse that
// gives back every slot it took, whichever way its statements end.
#include "libs/datalang/dl_value_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_parse_state.h"
#include "tests/datalang/dl_parse_fixture.h"

namespace {

TEST(DlValuePool, SlotsStayPutAsThePoolGrowsAndComeBackForReuse) {
  DlValuePool pool;
  std::vector<DlSemanticValue*> taken;
  for (u32 i = 0; i < 1000; ++i) {
    taken.push_back(pool.take());
    taken.back()->integer = static_cast<i32>(i);
  }
  EXPECT_EQ(pool.inUse(), 1000u);
  EXPECT_EQ(std::set<DlSemanticValue*>(taken.begin(), taken.end()).size(), taken.size());
  for (u32 i = 0; i < 1000; ++i) {
    ASSERT_EQ(taken[i]->integer, static_cast<i32>(i));
  }
  pool.give(taken[500]);
  pool.give(nullptr);
  EXPECT_EQ(pool.inUse(), 999u);
  EXPECT_EQ(pool.take(), taken[500]);
  for (DlSemanticValue* value : taken) {
    pool.give(value);
  }
  EXPECT_EQ(pool.inUse(), 0u);
}

class DlParseValuesTest : public DlParseTest {
 protected:
  void expectNoneHeld(const char* text) {
    DlParsed parsed = parse(text);
    EXPECT_EQ(dlParseValuesInUse(), 0u) << text << "\n" << parsed.mReports;
  }
};

TEST_F(DlParseValuesTest, EveryStatementGivesItsValuesBack) {
  const char* const texts[] = {
      "a = 1; b = -2.5; c = +a; d = ~3; e = (1 + 2) * 3 << 1 % 5 / 1 & 7 | 8 ^ 9 >> 1 - a;",
      "s = \"x\"; t = s \"y\" \"z\"; u = (t) \"w\"; v = \"q\\n\";",
      "b = true && !false || (true == false) != (1 < 2); c = s == \"\"; d = \"a\" < \"b\";",
      "a = 1; n = a == null; m = null != a; o = (a) != null; p = null == (a);",
      "x = [ ]; y = [ 1 ]; z = [ 1, ]; w = [ 1, [ 2, 3 ], { q = 1; }, ]; v = [ \"a\", 2, 3 ];",
      "a = { b = { c = .a; local l = 1; d = l; }; }; a.b.c = 2; a[3] = 1; a.e[] = 4; a.e[0] = a.e[0];",
      "t = { }; u = { mimic .t; };",
      // Reports that the statement survives, and statements that end as errors.
      "a = q; b = 1 / 0; c = 1.5 % 2; d = b[-1]; e = \"s\" + 1; .f = 1; mimic .a; local .g = 1;",
      "a = ; b = 1 +; = = =; c = { d = ; e = 1; }; } f = 2;",
      "a = [ 1, 2; b = ( 3 ; c = \"s\" \"t\" 4; d = { e = [ { f = 1; } ] ",
      "a[2000000] = 1; b = 2;",
      "a = 1",
      "@ # $ a = 1; \"open",
  };
  for (const char* text : texts) {
    expectNoneHeld(text);
  }
}

TEST_F(DlParseValuesTest, AConcatenationOverTheTextAllowanceGivesItsValuesBack) {
  std::string text = "s = \"" + std::string(4096, 'x') + "\";";
  for (int i = 0; i < 1200; ++i) {
    text += "t = s \"\";";
  }
  DlParsed parsed = parse(text.c_str());
  EXPECT_NE(parsed.mReports.find("string concatenation makes more text"), std::string::npos);
  EXPECT_EQ(dlParseValuesInUse(), 0u);
}

TEST_F(DlParseValuesTest, AFullStackGivesItsValuesBack) {
  std::string text = "a = " + std::string(20000, '(') + "1" + std::string(20000, ')') + ";";
  expectNoneHeld(text.c_str());
}

TEST_F(DlParseValuesTest, AParseStoppedAtACapturedIdentifierGivesItsValuesBack) {
  for (const char* text : {"a.b[2]", "mimic .a.b", "a b", "a = 1;"}) {
    DlIdentifier captured;
    QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
    DlAtom root(DL_AGGREGATE);
    dlPushRoot(&root);
    dlParseText(text, nullptr, &captured);
    dlPopRoot();
    root.release();
    EXPECT_EQ(dlParseValuesInUse(), 0u) << text;
  }
}

TEST_F(DlParseValuesTest, AnIncludeGivesItsValuesBack) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "dl_value_pool_include";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "inner.dl") << "i = [ 1, 2 ]; j = ; k = { l = i[1] + 1; };";
  std::string file = (dir / "outer.dl").string();
  DlParsed parsed =
      parse("a = { include \"inner.dl\"; b = 2; }; include \"missing.dl\"; c = 3;", file.c_str());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(parsed.mTree, "a = { i = [ 1, 2 ]; k = { l = 1; }; b = 2; }; c = 3;") << parsed.mReports;
  EXPECT_EQ(dlParseValuesInUse(), 0u);
}

}  // namespace
