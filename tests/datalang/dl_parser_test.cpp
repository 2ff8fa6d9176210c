// The grammar and its evaluation: texts in, the tree they leave (through the writer) or
// the reports they cost out.
#include <gtest/gtest.h>

#include <string>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_identifier.h"
#include "tests/datalang/dl_parse_fixture.h"

namespace {

// A text that must parse without an error, and the exact squeezed tree that it leaves.
struct TreeCase {
  const char* mText;
  const char* mTree;
};

class DlParserTest : public DlParseTest {
 protected:
  // Taking the table by reference lets the compiler deduce its length. Each row is parsed into a
  // root of its own, so names used in one row do not show in the next.
  template <size_t N>
  void expectTrees(const TreeCase (&cases)[N]) {
    for (const TreeCase& c : cases) {
      DlParsed parsed = parse(c.mText);
      EXPECT_EQ(parsed.mErrors, 0u) << c.mText << "\n" << parsed.mReports;
      EXPECT_EQ(parsed.mTree, c.mTree) << c.mText;
    }
  }
};

TEST_F(DlParserTest, ArithmeticBindsStarLoosestAndBarTightest) {
  // From loosest to tightest the order is *, +, <<, &, ^, |. So 1 + 2 * 3 + 4 is (1 + 2) * (3 +
  // 4), or 21, and 2 * 3 + 4 * 5 is 2 * 7 * 5, or 70. 6 & 3 << 1 is (6 & 3) << 1, or 4, and 1 | 2
  // ^ 3 is (1 | 2) ^ 3, or 0. -1 >> 1 is -(1 >> 1), or 0, and ~1 + 2 is ~3, or -4.
  const TreeCase cases[] = {
      {"x = 1 + 2 * 3 + 4;", "x = 21;"},
      {"x = 2 * 3 + 4;", "x = 14;"},
      {"x = 2 * 3 + 4 * 5;", "x = 70;"},
      {"x = 1 - 2 - 3;", "x = -4;"},
      {"x = 6 & 3 << 1;", "x = 4;"},
      {"x = 1 | 2 ^ 3;", "x = 0;"},
      {"x = 12 ^ 5 & 3;", "x = 1;"},
      {"x = 1 + 2 << 3;", "x = 17;"},
      // Unary minus and plus bind as "+" and "-" do; "~" takes everything after it.
      {"x = -1 >> 1;", "x = 0;"},
      {"x = -2 * 3;", "x = -6;"},
      {"x = ~1 + 2;", "x = -4;"},
      {"x = +3 - 1;", "x = 2;"},
      {"x = (1 + 2) * (3 + 4) - 1;", "x = 18;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, IntegersWrapAndShiftByTheLowFiveBits) {
  // A shift count of 33 acts as 1 and one of 32 as 0. A negative count shifts the other way: 1 <<
  // -1 is 1 >> 1, or 0, and -8 >> -1 is -(8 << 1), or -16. The smallest integer is written as
  // (-2147483647 - 1), because the scanner cuts the literal 2147483648 to 2147483647 and a plain
  // negative number would not read back as the same value.
  const TreeCase cases[] = {
      {"x = 7 / 2;", "x = 3;"},
      {"x = -7 / 2;", "x = -3;"},
      {"x = -7 % 3;", "x = -1;"},
      {"x = 7 % -3;", "x = 1;"},
      {"x = 1 << 33;", "x = 2;"},
      {"x = 1 << 32;", "x = 1;"},
      {"x = -8 >> 1;", "x = -4;"},
      {"x = 1 << -1;", "x = 0;"},
      {"x = -8 >> -1;", "x = -16;"},
      {"x = 2147483647 + 1;", "x = (-2147483647 - 1);"},
      {"x = 65536 * 65536;", "x = 0;"},
      {"x = 0 - 2147483647 - 2;", "x = 2147483647;"},
      {"x = 1 << 31;", "x = (-2147483647 - 1);"},
      {"x = 0x10 + 'a';", "x = 113;"},
      {"x = 0xff ^ ~0;", "x = -256;"},
      // The one quotient that does not fit wraps, and its remainder is 0.
      {"x = (0 - 2147483647 - 1) / -1;", "x = (-2147483647 - 1);"},
      {"x = (0 - 2147483647 - 1) % -1;", "x = 0;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, AFloatOperandMakesAFloat) {
  // One float operand is enough: 7 / 2.0 is 3.5, where 7 / 2 gives 3. The writer shows two
  // decimals even for a whole value, so 99.00 also proves that the atom is a float and not an
  // integer.
  const TreeCase cases[] = {
      {"x = 7 / 2.0;", "x = 3.50;"},
      {"x = 1.5 * 2;", "x = 3.00;"},
      {"x = 1 + .25;", "x = 1.25;"},
      {"x = -(1.5);", "x = -1.50;"},
      {"x = +2.5;", "x = 2.50;"},
      {"x = 1e2 - 1;", "x = 99.00;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, ComparisonsAndBooleans) {
  // Rows are chosen so that another binding would give another answer: false == false && false is
  // false == (false && false), or true, and !true && false is !(true && false), also true. 1e39
  // overflows to infinity, and infinity times 0 is the NaN. In the last row "+ 0" turns x into a
  // number expression, since a bare identifier cannot stand before "<".
  const TreeCase cases[] = {
      // A comparison binds tighter than any boolean operator, "&&" tighter than "||",
      // and a boolean "==" loosest of all; "!" takes everything after it.
      {"b = 1 < 2 && false;", "b = false;"},
      {"b = false == false && false;", "b = true;"},
      {"b = true || false && false;", "b = true;"},
      {"b = !true && false;", "b = true;"},
      {"b = !false || true;", "b = false;"},
      {"b = 2 != 2.0;", "b = false;"},
      {"b = 1 < 1.5;", "b = true;"},
      {"b = 3 >= 3; c = 3 <= 2; d = 3 > -3;", "b = true; c = false; d = true;"},
      {"b = 1 + 2 < 4 - 0;", "b = true;"},
      {"b = \"a\" \"b\" == \"ab\"; c = \"A\" != \"a\";", "b = true; c = true;"},
      // A comparison with a NaN is false except "!=".
      {"b = 1e39 * 0 != 1e39 * 0; c = 1e39 * 0 == 1e39 * 0; d = 1e39 * 0 < 1;",
       "b = true; c = false; d = false;"},
      // Identifiers: in null tests, as operands of "&&", "||" and "!", and on the right
      // of a boolean "==".
      {"b = q == null; c = null != q; d = null == q;", "b = true; c = false; d = true;"},
      {"x = 1; b = x != null;", "x = 1; b = true;"},
      {"x = true; y = false; b = x && !y; c = y || y; d = true == x;",
       "x = true; y = false; b = true; c = false; d = true;"},
      {"x = 3; b = x + 0 < 3;", "x = 3; b = false;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, StringsConcatenateAndCompareByInterningOrder) {
  // In the last two rows order is age and not spelling: zz is read before aa and is the lesser
  // one. The prefix keeps the texts distinct from ordinary names, for a text interned earlier
  // would keep its old place. The second of these rows meets the same two texts again and must
  // find the same order.
  const TreeCase cases[] = {
      {"x = \"a\" \"b\"; y = x \"c\";", "x = \"ab\"; y = \"abc\";"},
      {"x = \"q\"; y = x \"-\" \"y\";", "x = \"q\"; y = \"q-y\";"},
      {"x = (\"a\") \"b\"; y = (x) \"c\";", "x = \"ab\"; y = \"abc\";"},
      // The texts are interned as they are read: the later one has the greater id.
      {"b = \"parser-test-zz\" < \"parser-test-aa\";", "b = true;"},
      {"b = \"parser-test-zz\" > \"parser-test-aa\";", "b = false;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, AssignmentsArraysAndAggregates) {
  // A null element leaves a hole, so the array is written as single assignments, x[0] and x[2]. An
  // atom held under two names is written the second time as the first name; adding 0 makes a new
  // value instead, as in y = x[+i] + 0. The plus before i is needed because a bare identifier is
  // no index. h is written before a because the braces are evaluated before their result is
  // assigned to a.
  const TreeCase cases[] = {
      {"x = 1; s = \"t\"; b = true; n = null;", "x = 1; s = \"t\"; b = true; n = null;"},
      {"x = 1; x = 2;", "x = 2;"},
      {"a = { v = 1; w = { z = \"deep\"; }; };", "a = { v = 1; w = { z = \"deep\"; }; };"},
      {"a = {};", "a = { };"},
      {"a.b.c = 1;", "a = { b = { c = 1; }; };"},
      {"(x) = 3; ((y)) = x + 1;", "x = 3; y = 4;"},
      {"x = []; y = [1]; z = [1, 2,]; w = [[1], 2,];", "x = [ ]; y = [ 1 ]; z = [ 1, 2 ]; w = [ [ 1 ], 2 ];"},
      {"x = [{ a = 1; }, \"s\", 1.5, true];", "x = [ { a = 1; }, \"s\", 1.50, true ];"},
      {"x = [1, null, 3];", "x[0] = 1; x[2] = 3;"},
      {"x[] = 1; x[] = 2; x[0] = 5;", "x = [ 5, 2 ];"},
      {"a.b[2].c = 1;", "a = { b[2] = { c = 1; }; };"},
      // Sharing: after b = a both names hold one atom.
      {"a = { v = 1; }; b = a; b.v = 2;", "a = { v = 2; }; b = a;"},
      {"x = 3; y = x;", "x = 3; y = x;"},
      // A global identifier reaches the root from inside braces; the enclosing scopes
      // are not searched otherwise.
      {"g = 1; a = { x = .g + 1; .h = 2; };", "g = 1; h = 2; a = { x = 2; };"},
      {"a = { x = 2; }; b = { y = .a.x * 3; };", "a = { x = 2; }; b = { y = 6; };"},
      {"i = 1; x = [10, 20]; y = x[+i] + 0; z = x[i - 1] + x[1];", "i = 1; x = [ 10, 20 ]; y = 20; z = 30;"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, LocalsAreSeenButNotStored) {
  // "local" has to be repeated to extend a local, as in local t.w = 5. Without it t.w = 5 makes a
  // new t in the root, even though a local t exists. Where both exist the scope wins, so x = t + 0
  // gives 1 and not 2.
  const TreeCase cases[] = {
      {"local t = 3; x = t + 1;", "x = 4;"},
      {"local t = { v = [1, 2]; }; x = t.v[1]; local t.w = 5; y = t.w;", "x = 2; y = 5;"},
      {"local t = 1; t.w = 5;", "t = { w = 5; };"},
      // The scope is looked at before the locals.
      {"t = 1; local t = 2; x = t + 0;", "t = 1; x = 1;"},
      {"local t = 7; a = { x = t; };", "a = { x = 7; };"},
  };
  expectTrees(cases);
}

TEST_F(DlParserTest, MimicsLendTheirMembers) {
  // d.k is base's own atom, so x is written as base.k and not as a copy. The first mimic that has
  // a name wins: k comes from b1 as 1, while j, which b1 lacks, comes from b2 as 3. Lent members
  // are already visible while the braces are open, so k2 is 2, and the writer puts the mimic after
  // the members.
  const TreeCase cases[] = {
      {"base = { k = 1; }; d = { mimic .base; }; x = d.k;", "base = { k = 1; }; d = { mimic .base; }; x = base.k;"},
      {"b1 = { k = 1; }; b2 = { k = 2; j = 3; }; d = { mimic .b1; mimic .b2; }; x = d.k + 0; y = d.j + 0;",
       "b1 = { k = 1; }; b2 = { k = 2; j = 3; }; d = { mimic .b1; mimic .b2; }; x = 1; y = 3;"},
      {"base = { k = 1; }; d = { mimic .base; k2 = k + 1; };", "base = { k = 1; }; d = { k2 = 2; mimic .base; };"},
  };
  expectTrees(cases);
}

// The exact reports a text must cost, and the tree that has to be left in spite of them.
struct ErrorCase {
  const char* mText;
  const char* mReports;
  const char* mTree;
};

class DlParserErrorTest : public DlParseTest {
 protected:
  // Each report is one line, and each is counted.
  template <size_t N>
  void expectErrors(const ErrorCase (&cases)[N]) {
    for (const ErrorCase& c : cases) {
      DlParsed parsed = parse(c.mText);
      EXPECT_EQ(parsed.mReports, c.mReports) << c.mText;
      EXPECT_EQ(parsed.mTree, c.mTree) << c.mText;
      // Holds the returned count against the newlines in the reports, so a report that is written
      // without being counted fails even when its wording is right.
      u32 lines = 0;
      for (char ch : parsed.mReports) {
        lines += ch == '\n' ? 1 : 0;
      }
      EXPECT_EQ(parsed.mErrors, lines) << c.mText;
    }
  }
};

TEST_F(DlParserErrorTest, EvaluationErrorsAreReportedAndPassedOver) {
  // A failed evaluation still gives a value and the statement is carried out. A division by zero
  // keeps its left operand, so 5 / 0 is 5. An identifier of the wrong type counts as 0, as the
  // empty string or as false, so s + 1 is 1 and n "a" is "a". A bad index is dropped, and x[1.5] =
  // 1 sets x itself. A type conflict in the target changes nothing: x stays 1 when x.y is
  // assigned.
  const ErrorCase cases[] = {
      {"x = 5 / 0; y = 1;", "t.dl(1) : DL Parser Error: divide by zero\n", "x = 5; y = 1;"},
      {"x = 5.5 / 0.0;", "t.dl(1) : DL Parser Error: divide by zero\n", "x = 5.50;"},
      {"x = 5 / -0.0;", "t.dl(1) : DL Parser Error: divide by zero\n", "x = 5;"},
      {"x = 5 % 0;", "t.dl(1) : DL Parser Error: divide by zero\n", "x = 5;"},
      {"x = y;", "t.dl(1) : DL Parser Error: cannot evaluate undefined atom. Setting to NULL.: \"y\"\n",
       "x = null;"},
      {"a = { x = 1; b = { y = x; }; };",
       "t.dl(1) : DL Parser Error: cannot evaluate undefined atom. Setting to NULL.: \"x\"\n",
       "a = { x = 1; b = { y = null; }; };"},
      {"x = 1; x.y = 2;", "t.dl(1) : DL Parser Error: cannot assign to atom of wrong type: \"x.y\"\n", "x = 1;"},
      {"x = {}; x[0] = 2;", "t.dl(1) : DL Parser Error: cannot assign to atom of wrong type: \"x[0]\"\n",
       "x = { };"},
      {"s = \"a\"; x = s + 1;", "t.dl(1) : DL Parser Error: identifier is not a float or integer type: \"s\"\n",
       "s = \"a\"; x = 1;"},
      {"x = q * 2;", "t.dl(1) : DL Parser Error: identifier is not a float or integer type: \"q\"\n", "x = 0;"},
      {"n = 1; x = n \"a\";", "t.dl(1) : DL Parser Error: identifier is not a string type: \"n\"\n",
       "n = 1; x = \"a\";"},
      {"n = 1; b = n && true;", "t.dl(1) : DL Parser Error: identifier is not a boolean type: \"n\"\n",
       "n = 1; b = false;"},
      {"x[1.5] = 1;", "t.dl(1) : DL Parser Error: array index must be of type integer\n", "x = 1;"},
      {"x[-1] = 1;", "t.dl(1) : DL Parser Error: array index must be greater than zero. Got value: : \"-1\"\n",
       "x = 1;"},
      {"local .g = 1;",
       "t.dl(1) : DL Parser Error: local variables cannot be defined using global identifiers, ignoring local "
       "directive.: \".g\"\n",
       "g = 1;"},
  };
  expectErrors(cases);
}

TEST_F(DlParserErrorTest, IndicesStayWithinTheArrayLimit) {
  // One statement must not make an array of gigabytes: the index is refused, and the
  // report says so.
  DlParsed parsed = parse("x[16777216] = 1; y = x[16777216 + 1];");
  EXPECT_EQ(parsed.mErrors, 2u);
  EXPECT_EQ(parsed.mReports,
            "t.dl(1) : DL Parser Error: array index at or beyond the limit of 16777216 elements: \"16777216\"\n"
            "t.dl(1) : DL Parser Error: cannot evaluate undefined atom. Setting to NULL.: \"x[16777217]\"\n");
}

// A few bytes of text from outside may not make gigabytes: each parse may make array
// slots and concatenated text in proportion to its input, and a statement beyond that
// is an error of its own while the rest of the text takes effect.
TEST_F(DlParserErrorTest, AParseMakesNoMoreThanItsBudget) {
  DlParsed slots = parse("a1[16777215] = 1; a2[1000] = 2; ok = a2[1000];");
  EXPECT_EQ(slots.mErrors, 2u);
  EXPECT_EQ(slots.mReports,
            "t.dl(1) : DL Parser Error: assignment makes more array slots than this DL text may make, statement "
            "ignored: \"a1[16777215]\"\n"
            "t.dl(1) : DL Parser Error: invalid statement: \"\"\n");
  EXPECT_EQ(slots.mTree, "a2[1000] = 2; ok = a2[1000];");

  std::string growing = "s = \"\";";
  for (int i = 0; i < 2000; ++i) {
    growing += "\ns = s \"0123456789\";";
  }
  growing += "\nlast = 1;";
  DlParsed quadratic = parse(growing.c_str());
  EXPECT_GT(quadratic.mErrors, 0u);
  EXPECT_NE(quadratic.mReports.find("DL Parser Error: string concatenation makes more text than this DL text may "
                                    "make, statement ignored: \""),
            std::string::npos);
  EXPECT_NE(quadratic.mTree.find("last = 1;"), std::string::npos);
}

TEST_F(DlParseTest, ALongConcatenationIsInternedOnce) {
  std::string text = "x =";
  for (int i = 0; i < 40000; ++i) {
    text += " \"aaaaaaaaaa\"";
  }
  text += "; y = (x \"b\") \"c\"; z = \"p\" \"q\" == \"pq\" && x \"\" != \"a\" \"a\";";
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  EXPECT_EQ(dlParse(text.c_str(), QoSymbol("t.dl")), 0u) << reports.text();
  dlPopRoot();
  QoCbuf x;
  QoCbuf y;
  EXPECT_TRUE(dlGetString(root, "x", x));
  EXPECT_EQ(std::string(x.data()), std::string(400000, 'a'));
  EXPECT_TRUE(dlGetString(root, "y", y));
  EXPECT_EQ(y.cursor(), 400002u);
  bool z = false;
  EXPECT_TRUE(dlGetBool(root, "z", z));
  EXPECT_TRUE(z);
  root.release();
}

TEST_F(DlParserErrorTest, IntegerOperatorsRefuseFloats) {
  // With either operand a float the result is the left operand unchanged: 1.5 % 2 stays 1.5, and 2
  // % 1.5 stays 2. "~" has no left operand to fall back on and gives 0.
  const ErrorCase cases[] = {
      {"x = 1.5 % 2;", "t.dl(1) : DL Parser Error: left operand of '%' is type float\n", "x = 1.50;"},
      {"x = 2 % 1.5;", "t.dl(1) : DL Parser Error: right operand of '%' is type float\n", "x = 2;"},
      {"x = 1.5 << 2;", "t.dl(1) : DL Parser Error: left operand of '<<' is type float\n", "x = 1.50;"},
      {"x = 2 << 1.5;", "t.dl(1) : DL Parser Error: right operand of '<<' is type float\n", "x = 2;"},
      {"x = 1.5 >> 2;", "t.dl(1) : DL Parser Error: left operand of '>>' is type float\n", "x = 1.50;"},
      {"x = 2 >> 1.5;", "t.dl(1) : DL Parser Error: right operand of '>>' is type float\n", "x = 2;"},
      {"x = 1.5 & 2;", "t.dl(1) : DL Parser Error: left operand of '&' is type float\n", "x = 1.50;"},
      {"x = 2 & 1.5;", "t.dl(1) : DL Parser Error: right operand of '&' is type float\n", "x = 2;"},
      {"x = 1.5 | 2;", "t.dl(1) : DL Parser Error: left operand of '|' is type float\n", "x = 1.50;"},
      {"x = 2 | 1.5;", "t.dl(1) : DL Parser Error: right operand of '|' is type float\n", "x = 2;"},
      {"x = 1.5 ^ 2;", "t.dl(1) : DL Parser Error: left operand of '^' is type float\n", "x = 1.50;"},
      {"x = 2 ^ 1.5;", "t.dl(1) : DL Parser Error: right operand of '^' is type float\n", "x = 2;"},
      {"x = ~1.5;", "t.dl(1) : DL Parser Error: right operand of '~' is type float\n", "x = 0;"},
      // The left operand is reported first, and once.
      {"x = 1.5 % 2.5;", "t.dl(1) : DL Parser Error: left operand of '%' is type float\n", "x = 1.50;"},
  };
  expectErrors(cases);
}

TEST_F(DlParserErrorTest, ReportsCarryTheLineOfWhatTheyName) {
  const ErrorCase cases[] = {
      {"x = 1\n+\n2 / 0;", "t.dl(3) : DL Parser Error: divide by zero\n", "x = 3;"},
      {"x = 1.5\n%\n2;", "t.dl(1) : DL Parser Error: left operand of '%' is type float\n", "x = 1.50;"},
      {"x = 2\n%\n1.5;", "t.dl(3) : DL Parser Error: right operand of '%' is type float\n", "x = 2;"},
      {"a = 1;\nlocal\n.b = 2;",
       "t.dl(2) : DL Parser Error: local variables cannot be defined using global identifiers, ignoring local "
       "directive.: \".b\"\n",
       "a = 1; b = 2;"},
      {"a = 1;\nb = (\n(\n q\n)\n);",
       "t.dl(4) : DL Parser Error: cannot evaluate undefined atom. Setting to NULL.: \"q\"\n", "a = 1; b = null;"},
      {"x\n[\n-1\n] = 1;",
       "t.dl(1) : DL Parser Error: array index must be greater than zero. Got value: : \"-1\"\n", "x = 1;"},
  };
  expectErrors(cases);
}

TEST_F(DlParserErrorTest, MimicStatementsAreChecked) {
  // A missing dot is reported but mended: base is taken as .base, and d.k is then found through
  // it. The other rows lose the mimic and keep the aggregate. Four mimics are the most an
  // aggregate takes, so the fifth, .f, is refused with the same report as a duplicate.
  const ErrorCase cases[] = {
      {"base = { k = 1; };\nd = { mimic base; }; x = d.k + 0;",
       "t.dl(2) : DL Parser Error: mimics must be defined using global identifiers, treating identifier as global.: "
       "\"base\"\n",
       "base = { k = 1; }; d = { mimic .base; }; x = 1;"},
      {"mimic .x;", "t.dl(1) : DL Parser Error: cannot declare a mimic in global scope.: \".x\"\n", ""},
      {"d = { mimic .nope; };", "t.dl(1) : DL Parser Error: mimic identifier not found: \".nope\"\n", "d = { };"},
      {"n = 1; d = { mimic .n; };", "t.dl(1) : DL Parser Error: mimic identifier must be of aggregate type: \".n\"\n",
       "n = 1; d = { };"},
      {"b = {}; d = { mimic .b; mimic .b; };",
       "t.dl(1) : DL Parser Error: attempt to add duplicate or too many mimics: \".b\"\n",
       "b = { }; d = { mimic .b; };"},
      {"a = {}; b = {}; c = {}; e = {}; f = {}; d = { mimic .a; mimic .b; mimic .c; mimic .e; mimic .f; };",
       "t.dl(1) : DL Parser Error: attempt to add duplicate or too many mimics: \".f\"\n",
       "a = { }; b = { }; c = { }; e = { }; f = { }; d = { mimic .a; mimic .b; mimic .c; mimic .e; };"},
  };
  expectErrors(cases);
}

TEST_F(DlParserErrorTest, ASyntaxErrorCostsItsStatementOnly) {
  // An error inside a statement costs two reports: one naming the token that did not fit, and one
  // when the skipping has reached the ";". A forgotten ";" therefore takes the next statement
  // along: with x = 1 and y = 2 run together both are lost, and z is the first one stored. Inside
  // braces the skipping ends at the inner ";", so a keeps its y. When the text ends first, the
  // second report never comes.
  const ErrorCase cases[] = {
      // Identifiers cannot be compared, tested against true or used alone as an index;
      // a concatenation ends with a literal; an array literal stands only after "=" or
      // in another one.
      {"x = 3; b = x < 3; c = 1;",
       "t.dl(1) : DL Parser Error: syntax error: \"<\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "x = 3; c = 1;"},
      {"x = true; b = x == true;",
       "t.dl(1) : DL Parser Error: syntax error: \"true\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "x = true;"},
      {"i = 0; x = [1]; y = x[i];",
       "t.dl(1) : DL Parser Error: syntax error: \"]\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "i = 0; x = [ 1 ];"},
      {"y = 1 + [2];",
       "t.dl(1) : DL Parser Error: syntax error: \"[\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n", ""},
      {"x = 1\ny = 2;\nz = 3;",
       "t.dl(2) : DL Parser Error: syntax error: \"y\"\nt.dl(2) : DL Parser Error: invalid statement: \"\"\n",
       "z = 3;"},
      {"x = ;\n\ny = 1;",
       "t.dl(1) : DL Parser Error: syntax error: \";\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "y = 1;"},
      // Recovery reports nothing more until the statement ends.
      {"x = = 1 = ( ;\ny = 2;",
       "t.dl(1) : DL Parser Error: syntax error: \"=\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "y = 2;"},
      {"a = { x = ; y = 1; }; z = 2;",
       "t.dl(1) : DL Parser Error: syntax error: \";\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n",
       "a = { y = 1; }; z = 2;"},
      // The end of the text before a ";" ends the parse; what was done stays done.
      {"y = 1; z = (",
       "t.dl(1) : DL Parser Error: syntax error: \"\"\n", "y = 1;"},
      {"x = ; y = 1; z = {",
       "t.dl(1) : DL Parser Error: syntax error: \";\"\nt.dl(1) : DL Parser Error: invalid statement: \"\"\n"
       "t.dl(1) : DL Parser Error: syntax error: \"\"\n",
       "y = 1;"},
  };
  expectErrors(cases);
}

TEST_F(DlParserErrorTest, SomeAssignmentsTakeEffectBeforeTheErrorBehindThem) {
  // The parser reduces what it can before it looks at the next token, so a statement
  // that is complete up to a bad token may already be done when the error is seen.
  DlParsed parsed = parse("x = \"q\"; a = \"a\" x;");
  EXPECT_EQ(parsed.mErrors, 2u);
  // a already holds "a" when x turns out not to fit, and the assignment is not undone. The two
  // errors are the syntax error and the invalid statement.
  EXPECT_EQ(parsed.mTree, "x = \"q\"; a = \"a\";");
}

TEST_F(DlParserErrorTest, AFullStackEndsTheParse) {
  // 3000 open parentheses must still fit, so a smaller limit on nesting fails here before it
  // reaches anyone's texts.
  std::string fits = "x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + ";";
  EXPECT_EQ(parse(fits.c_str()).mTree, "x = 1;");

  std::string deep = "y = 2; x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + "; z = 3;";
  DlParsed parsed = parse(deep.c_str());
  // Unlike a syntax error this one is not recovered from: there is a single report, z is never
  // read although it follows a ";", and y stays because it was finished before.
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mReports, "t.dl(1) : DL Parser Error: memory exhausted: \"(\"\n");
  EXPECT_EQ(parsed.mTree, "y = 2;");

  // Open braces hold the aggregates being defined: they are released with the stack.
  std::string braces;
  // None of the 4000 braces is closed, so no aggregate is ever assigned and the tree must be
  // empty. The leak check then shows whether those still waiting on the parser's stack were
  // released.
  for (int i = 0; i < 4000; ++i) {
    braces += "a = { ";
  }
  parsed = parse(braces.c_str());
  EXPECT_EQ(parsed.mErrors, 1u);
  EXPECT_EQ(parsed.mTree, "");
}

TEST_F(DlParserErrorTest, LongIdentifiersAreCut) {
  // 300 components, 44 more than are kept. The chain is used once as a target and once as a value,
  // and each use is reported, which gives the two errors.
  std::string chain = "a";
  for (int i = 1; i < 300; ++i) {
    chain += ".a";
  }
  std::string text = chain + " = 1; x = " + chain + ";";
  DlParsed parsed = parse(text.c_str());
  EXPECT_EQ(parsed.mErrors, 2u);
  EXPECT_EQ(parsed.mReports,
            "t.dl(1) : DL Parser Error: identifier has more than 256 components, ignoring the rest\n"
            "t.dl(1) : DL Parser Error: identifier has more than 256 components, ignoring the rest\n");
}

class DlParserTraceTest : public DlParseTest {
 protected:
  // What qoErr receives while the token is on.
  std::string traced(QouDebugToken& token, const char* name, const char* text) {
    // The switch is on for this one parse and off again before the text is compared, so a trace
    // cannot leak into another test. parse() captures qoErr, so trace lines and reports come back
    // in the order in which they were written.
    token.enableIfNamed(QoSymbol(name));
    DlParsed parsed = parse(text);
    token.disableIfNamed(QoSymbol(name));
    return parsed.mReports;
  }
};

TEST_F(DlParserTraceTest, EveryReductionIsTraced) {
  // Reductions run from the inside out: the value is complete before the assignment, and the
  // assignment before the statement. The list of statements starts as an empty wholeDl and takes
  // in one statement at a time.
  EXPECT_EQ(traced(DL_YACC, "DL_YACC", "x = 1;"),
            "*empty* --> wholeDl\n"
            "IDENTIFIER --> identifier\n"
            "identifier --> lvalue\n"
            "NUMBER --> integerNumber\n"
            "integerNumber --> mathExpr\n"
            "mathExpr --> rvalue\n"
            "lvalue ASSIGN rvalue --> statementInnards\n"
            "statementInnards ENDLINE --> statement\n"
            "wholeDl statement --> wholeDl\n");
  // The scope that "{" opens and the error statement trace nothing.
  EXPECT_EQ(traced(DL_YACC, "DL_YACC", "a = {}; ;"),
            "*empty* --> wholeDl\n"
            "IDENTIFIER --> identifier\n"
            "identifier --> lvalue\n"
            "*empty* --> wholeDl\n"
            "OP_SUBOBJ wholeDl CL_SUBOBJ --> aggregateDef\n"
            "aggregateDef --> rvalue\n"
            "lvalue ASSIGN rvalue --> statementInnards\n"
            "statementInnards ENDLINE --> statement\n"
            "wholeDl statement --> wholeDl\n"
            "t.dl(1) : DL Parser Error: syntax error: \";\"\n"
            "t.dl(1) : DL Parser Error: invalid statement: \"\"\n"
            "wholeDl statement --> wholeDl\n");
  // Just the one reduction matters here, so the trace is searched and not compared whole.
  EXPECT_NE(traced(DL_YACC, "DL_YACC", "x[2] = 1;").find("identifier OP_ARRAY mathExpr CL_ARRAY --> identifier\n"),
            std::string::npos);
}

TEST_F(DlParserTraceTest, TheLexerTraceSpacesTheReductions) {
  // Each reduction writes an empty line; the identifier becomes an lvalue before the
  // parser finds that no "=" follows.
  std::string trace = traced(DL_LEX, "DL_LEX", "x;");
  // Of the four empty lines the first comes before any token, since the empty wholeDl needs no
  // look at the text. The second is IDENTIFIER becoming identifier, the third is the lvalue, made
  // once ";" has been read, and the last is the failed statement joining wholeDl.
  EXPECT_EQ(trace,
            "\n"
            "Lex IDENTIFIER_TOKEN\t\"x\"\n"
            "\n"
            "Lex ENDLINE_TOKEN\t\";\"\n"
            "\n"
            "t.dl(1) : DL Parser Error: syntax error: \";\"\n"
            "t.dl(1) : DL Parser Error: invalid statement: \"\"\n"
            "\n");
}

// The text of the tree that text builds, written by the writer; errors gets the count.
std::string writtenFrom(const char* text, u32& errors) {
  // Builds and writes the tree as parse() does but does not squeeze the blanks, because the round
  // trip has to hold for the writer's exact text.
  QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  errors = dlParse(text, QoSymbol("round.dl"));
  dlPopRoot();
  QoCbuf written;
  EXPECT_TRUE(root.write(written));
  // Released after the writing and before the return, so that the two trees of a round trip never
  // exist at the same time.
  root.release();
  return written.data();
}

TEST_F(DlParseTest, AWrittenTreeParsesBackToTheSameTree) {
  // The texts cover what the writer has to express in a special way: null holes in nested arrays,
  // atoms shared under several names, mimics within mimics, escapes, a byte above 127, and the
  // smallest integer.
  const char* const texts[] = {
      "sound_delay = 500;\n"
      "mybot = { loadSound = [ { file = \"voices/hello.wav\"; weight = 3; }, \"voices/hi.mp3\" ];\n"
      "          unloadSound = { file = \"voices/bye.wav\"; }; };",
      "bots = { mybot = [ \"voices.frk\" ]; };\n"
      "files = [ { file = \"voices.frk\"; type = \"soundpack\"; contentVersion = 4; } ];\n"
      "server = [ { data_url = \"http://x.invalid/\"; manifest_file = \"m.txt\"; update_frequency = 30; } ];",
      "zindles = [ { name = \"mybot\"; sn = \"X1\"; flags = 0x3; } ];\n"
      "syncInfo = { lastSyncTime = \"Tue, 04 Sep 2012 10:00:00 GMT\"; bots = [ \"mybot\" ]; };",
      "holes = [ 1, null, [ 2, null, 3 ], 4 ]; empty = []; nested = [ [ [ 1 ], [] ], { a = [ 1, 2 ]; } ];",
      "a = { v = 1; w = [ 1, 2 ]; }; b = a; c = { d = .a.w; e = { f = .a; }; }; g = [ a, a.w ];",
      "base = { k = 1; more = { m = 2; }; }; d = { mimic .base; own = 3; inner = { mimic .base.more; }; };",
      "s = \"quote \\\" backslash \\\\ tab \\t newline \\n \\xE9\" \"2\";",
      "n = -5; min = 0 - 2147483647 - 1; max = 2147483647; f = 1.5; g = -0.25; t = true; u = false; z = null;",
  };
  for (const char* text : texts) {
    u32 errors = 0;
    std::string first = writtenFrom(text, errors);
    EXPECT_EQ(errors, 0u) << text;
    std::string second = writtenFrom(first.c_str(), errors);
    EXPECT_EQ(errors, 0u) << first;
    // The second text is compared with the first and not with the source, because the writer has
    // its own form: 0x3 or an unusual layout need not come back as it was typed. What must hold is
    // that reading and writing again changes nothing more.
    EXPECT_EQ(second, first) << text;
  }
}

TEST_F(DlParseTest, ACaptureTargetTakesTheIdentifierAtTheStart) {
  struct Case {
    const char* mText;
    const char* mIdentifier;
    u32 mErrors;
  };
  // The captured identifier is the evaluated one: x[1 + 2][] becomes x[3][], and the parentheses
  // of (a).b are gone. Capturing stops where the identifier does, so the "xyz" behind a.b[3] is no
  // error. When the text breaks off after "a[" the part read so far is kept, with one error.
  const Case cases[] = {
      {"mimic a.b[3]xyz", "a.b[3]", 0},
      {"mimic .server[0].data_url", ".server[0].data_url", 0},
      {"mimic x[1 + 2][]", "x[3][]", 0},
      {"mimic (a).b", "a.b", 0},
      {"mimic 3", "", 1},
      {"mimic a[", "a", 1},
  };
  for (const Case& c : cases) {
    QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
    DlIdentifier identifier;
    QoSourcePos position{QoSymbol(), 0};
    // No root is pushed by this test: the identifier is the result asked for, and no tree is
    // looked at.
    EXPECT_EQ(dlParseText(c.mText, &position, &identifier), c.mErrors) << c.mText << "\n" << reports.text();
    QoCbuf text;
    text << identifier;
    EXPECT_STREQ(text.data(), c.mIdentifier) << c.mText;
  }
}

}  // namespace
