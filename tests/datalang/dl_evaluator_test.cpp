// The evaluator on its own: the values the grammar's actions hand it in, the values and
// reports out, on the state of a parse set up by hand (a root, the locals, the budget).
#include "libs/datalang/dl_evaluator.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_parse_budget.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

// The state a top-level parse sets up before its first statement, into a root of the
// test's own, and the reports the test makes.
class DlEvaluatorTest : public DlLeakCheck {
 protected:
  void SetUp() override {
    DlLeakCheck::SetUp();
    mRoot = DlAtom(DL_AGGREGATE);
    dlPushRoot(&mRoot);
    dlScopeStack.clear();
    dlScopeStack.push_back(mRoot.id());
    dlLocals = DlAtom(DL_AGGREGATE);
    dlParseBudget.reset(0);
    dlSetErrorCount(0);
  }

  void TearDown() override {
    dlLocals.release();
    dlLocals = DlAtom();
    dlScopeStack.clear();
    dlPopRoot();
    mRoot.release();
    DlLeakCheck::TearDown();
  }

  static DlSemanticValue at(u32 line) {
    DlSemanticValue value{};
    value.pos = {QoSymbol("t.dl"), line};
    return value;
  }
  static DlSemanticValue integer(i32 number, u32 line = 1) {
    DlSemanticValue value = at(line);
    dlSetInteger(value, number);
    return value;
  }
  static DlSemanticValue floating(float number, u32 line = 1) {
    DlSemanticValue value = at(line);
    dlSetFloat(value, number);
    return value;
  }
  static DlSemanticValue literal(const char* text, u32 line = 1) {
    DlSemanticValue value = at(line);
    value.symbol = QoSymbol(text);
    dlPlainString(value);
    return value;
  }
  static DlSemanticValue boolean(bool truth) {
    DlSemanticValue value = at(1);
    value.boolean = truth;
    return value;
  }
  // The identifier of the dotted members in path ("a.b"), built as the grammar builds it.
  static DlSemanticValue identifier(const char* path, bool global = false) {
    std::string text(path);
    size_t dot = text.find('.');
    DlSemanticValue value = at(1);
    dlStartIdentifier(value, global, QoSymbol(text.substr(0, dot).c_str()));
    while (dot != std::string::npos) {
      size_t next = text.find('.', dot + 1);
      DlSemanticValue longer = at(1);
      dlAppendMember(longer, value, QoSymbol(text.substr(dot + 1, next - dot - 1).c_str()));
      value = longer;
      dot = next;
    }
    return value;
  }
  static std::string textOf(const DlIdentifier& identifier) {
    QoCbuf text;
    text << identifier;
    return text.data() != nullptr ? text.data() : "";
  }
  // "name = value" as the grammar's assignment runs it; its result.
  static bool assign(const char* name, DlSemanticValue value) {
    DlSemanticValue target = at(1);
    dlPlainLvalue(target, identifier(name));
    return store(target, value);
  }
  // The assignment of value (its reference passes on) to target, an lvalue.
  static bool store(DlSemanticValue& target, DlSemanticValue value) { return dlAssign(target, value); }
  static DlSemanticValue numberAtom(i32 number) {
    DlSemanticValue value = integer(number);
    dlNumberAtom(value);
    return value;
  }

  DlAtom mRoot;
  QoCaptureSink mReports{qoErr, QoCaptureSink::kSilence};
};

// The integer result that wrapping arithmetic modulo 2^32 gives, worked out in 64 bits.
i32 wrapped(i64 exact) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(exact))); }

i32 expectedInteger(DlMathOp op, i32 a, i32 b) {
  i64 wideA = a;
  i64 wideB = b;
  // A negative count shifts the other way; only the low five bits count.
  DlMathOp shift = op;
  i64 count = b;
  if ((op == DL_SHIFT_LEFT || op == DL_SHIFT_RIGHT) && b < 0) {
    shift = op == DL_SHIFT_LEFT ? DL_SHIFT_RIGHT : DL_SHIFT_LEFT;
    count = -wideB;
  }
  count &= 31;
  switch (shift) {
    case DL_ADD: return wrapped(wideA + wideB);
    case DL_SUBTRACT: return wrapped(wideA - wideB);
    case DL_MULTIPLY: return wrapped(wideA * wideB);
    case DL_DIVIDE: return wrapped(wideA / wideB);
    case DL_REMAINDER: return wrapped(wideA % wideB);
    case DL_SHIFT_LEFT: return wrapped(wideA * (i64{1} << count));
    // Arithmetic shift: the quotient rounded towards minus infinity.
    case DL_SHIFT_RIGHT: return wrapped((wideA - (wideA < 0 ? (i64{1} << count) - 1 : 0)) / (i64{1} << count));
    case DL_BIT_AND: return a & b;
    case DL_BIT_OR: return a | b;
    case DL_BIT_XOR: return a ^ b;
  }
  return 0;
}

// Every integer operator over a grid of edge values, against the same arithmetic done
// exactly in 64 bits and wrapped: no operand pair may trap, and only a zero divisor is
// reported, leaving the left operand.
TEST_F(DlEvaluatorTest, IntegerArithmeticWrapsAsExact64BitArithmeticDoes) {
  const i32 values[] = {0, 1, -1, 2, -2, 3, -7, 31, 32, 33, -31, -32, -33, 65536, 0x7FFF, INT_MAX, INT_MIN, INT_MIN + 1};
  const DlMathOp ops[] = {DL_ADD,        DL_SUBTRACT,    DL_MULTIPLY, DL_DIVIDE, DL_REMAINDER,
                          DL_SHIFT_LEFT, DL_SHIFT_RIGHT, DL_BIT_AND,  DL_BIT_OR, DL_BIT_XOR};
  u32 zeroDivisions = 0;
  for (DlMathOp op : ops) {
    for (i32 a : values) {
      for (i32 b : values) {
        DlSemanticValue result = at(9);
        dlCalculate(result, integer(a), op, integer(b, 2));
        ASSERT_EQ(result.isFloat, 0u);
        bool byZero = (op == DL_DIVIDE || op == DL_REMAINDER) && b == 0;
        zeroDivisions += byZero ? 1 : 0;
        EXPECT_EQ(result.integer, byZero ? a : expectedInteger(op, a, b)) << "op " << op << ": " << a << ", " << b;
        EXPECT_EQ(result.pos.mLine, 1u);
      }
    }
  }
  EXPECT_EQ(dlErrorCount(), zeroDivisions);
  std::string expected;
  for (u32 i = 0; i < zeroDivisions; ++i) {
    expected += "t.dl(2) : DL Parser Error: divide by zero\n";
  }
  EXPECT_EQ(mReports.text(), expected);
}

// A float on either side makes a float; the operators from "%" on refuse one, at the
// side that has it, and keep the left operand.
TEST_F(DlEvaluatorTest, FloatOperandsMakeFloatsOrAreReported) {
  struct Case {
    DlMathOp mOp;
    bool mLeftFloat;
    bool mRightFloat;
    float mResult;
    const char* mReport;
  };
  const Case cases[] = {
      {DL_ADD, true, false, 7.5f, ""},
      {DL_SUBTRACT, false, true, 2.75f, ""},
      {DL_MULTIPLY, true, true, 12.375f, ""},
      {DL_DIVIDE, false, true, 5.0f / 2.25f, ""},
      {DL_REMAINDER, true, false, 5.5f, "t.dl(1) : DL Parser Error: left operand of '%' is type float\n"},
      {DL_SHIFT_LEFT, false, true, 5.0f, "t.dl(2) : DL Parser Error: right operand of '<<' is type float\n"},
      {DL_SHIFT_RIGHT, true, true, 5.5f, "t.dl(1) : DL Parser Error: left operand of '>>' is type float\n"},
      {DL_BIT_AND, false, true, 5.0f, "t.dl(2) : DL Parser Error: right operand of '&' is type float\n"},
      {DL_BIT_OR, true, false, 5.5f, "t.dl(1) : DL Parser Error: left operand of '|' is type float\n"},
      {DL_BIT_XOR, false, true, 5.0f, "t.dl(2) : DL Parser Error: right operand of '^' is type float\n"},
  };
  for (const Case& c : cases) {
    QoCaptureSink reports(qoErr);
    DlSemanticValue left = c.mLeftFloat ? floating(5.5f) : integer(5);
    DlSemanticValue right = c.mRightFloat ? floating(2.25f, 2) : integer(2, 2);
    DlSemanticValue result = at(9);
    dlCalculate(result, left, c.mOp, right);
    bool reported = c.mReport[0] != 0;
    EXPECT_EQ(result.isFloat != 0, reported ? c.mLeftFloat : true) << c.mOp;
    float value = result.isFloat != 0 ? result.floatValue : static_cast<float>(result.integer);
    EXPECT_FLOAT_EQ(value, c.mResult) << c.mOp;
    EXPECT_EQ(reports.text(), c.mReport);
  }
  DlSemanticValue result = at(9);
  dlCalculate(result, integer(1), DL_DIVIDE, floating(0.0f, 3));
  EXPECT_EQ(result.integer, 1);
  EXPECT_EQ(dlErrorCount(), 7u);
}

TEST_F(DlEvaluatorTest, UnaryOperators) {
  DlSemanticValue result = at(1);
  dlNegate(result, integer(INT_MIN));
  EXPECT_EQ(result.integer, INT_MIN);
  dlNegate(result, floating(1.5f));
  EXPECT_EQ(result.isFloat, 1u);
  EXPECT_EQ(result.floatValue, -1.5f);
  dlComplement(result, integer(0x0F));
  EXPECT_EQ(result.integer, ~0x0F);
  EXPECT_EQ(result.isFloat, 0u);
  dlUnaryPlus(result, at(4), floating(2.0f, 7));
  EXPECT_EQ(result.floatValue, 2.0f);
  EXPECT_EQ(result.pos.mLine, 4u);
  EXPECT_EQ(dlErrorCount(), 0u);

  dlComplement(result, floating(2.0f, 5));
  EXPECT_EQ(result.isFloat, 0u);
  EXPECT_EQ(result.integer, 0);
  EXPECT_EQ(mReports.text(), "t.dl(5) : DL Parser Error: right operand of '~' is type float\n");
}

// Numbers compare as floats when either one is one, so an integer beyond float
// precision equals its rounded float; strings order by when their texts were interned.
TEST_F(DlEvaluatorTest, ComparisonsOfNumbersBooleansAndStrings) {
  EXPECT_TRUE(dlCompareNumbers(integer(1), DL_EQUAL, floating(1.0f)));
  EXPECT_TRUE(dlCompareNumbers(integer(16777217), DL_EQUAL, floating(16777216.0f)));
  EXPECT_FALSE(dlCompareNumbers(integer(16777217), DL_EQUAL, integer(16777216)));
  EXPECT_TRUE(dlCompareNumbers(integer(-1), DL_LESS, integer(0)));
  EXPECT_TRUE(dlCompareNumbers(floating(2.5f), DL_GREATER_EQUAL, integer(2)));
  EXPECT_FALSE(dlCompareNumbers(integer(3), DL_LESS_EQUAL, integer(2)));
  EXPECT_TRUE(dlCompareNumbers(integer(3), DL_NOT_EQUAL, integer(2)));

  EXPECT_TRUE(dlCompareBooleans(boolean(true), DL_EQUAL, boolean(true)));
  EXPECT_TRUE(dlCompareBooleans(boolean(true), DL_NOT_EQUAL, boolean(false)));

  DlSemanticValue first = literal("zz interned before");
  DlSemanticValue second = literal("aa interned after");
  DlSemanticValue again = literal("zz interned before");
  EXPECT_TRUE(dlCompareStrings(first, DL_EQUAL, again));
  EXPECT_TRUE(dlCompareStrings(first, DL_LESS, second));
  EXPECT_TRUE(dlCompareStrings(second, DL_GREATER, first));
  EXPECT_EQ(dlErrorCount(), 0u);
}

// A chain is built in one buffer and interned when used; one that the budget cannot
// take is reported, dropped, and ends its statement.
TEST_F(DlEvaluatorTest, ConcatenationsAndTheirBudget) {
  DlSemanticValue chain = literal("ab");
  for (const char* piece : {"cd", "", "ef"}) {
    DlSemanticValue longer = at(1);
    ASSERT_TRUE(dlConcatenate(longer, chain, literal(piece)));
    chain = longer;
  }
  EXPECT_NE(chain.concatenation, 0u);
  EXPECT_STREQ(dlStringText(chain).text(), "abcdef");
  EXPECT_EQ(chain.concatenation, 0u);
  EXPECT_STREQ(dlStringText(chain).text(), "abcdef");

  DlSemanticValue atom = at(1);
  DlSemanticValue pair = at(1);
  DlSemanticValue left = literal("x");
  ASSERT_TRUE(dlConcatenate(pair, left, literal("y")));
  dlStringAtom(atom, pair);
  EXPECT_STREQ(DlAtom::fromId(atom.atom).symbolValue().text(), "xy");
  DlAtom::fromId(atom.atom).release();

  dlParseBudget.reset(0);
  ASSERT_TRUE(dlParseBudget.takeText(kDlParseTextFloor - 3));
  DlSemanticValue refused = at(1);
  DlSemanticValue start = literal("ab");
  EXPECT_FALSE(dlConcatenate(refused, start, literal("cd", 6)));
  EXPECT_EQ(refused.concatenation, 0u);
  EXPECT_EQ(mReports.text(),
            "t.dl(6) : DL Parser Error: string concatenation makes more text than this DL text may make, "
            "statement ignored: \"4194304\"\n");
}

// Bad indices and a 257th component are reported (the latter once) and leave the
// identifier as it was; every step is copied into the capture.
TEST_F(DlEvaluatorTest, IdentifiersAreBuiltCutAndCaptured) {
  DlIdentifier captured;
  dlParseCapture = &captured;
  DlSemanticValue name = identifier("a.b", true);
  EXPECT_EQ(textOf(captured), ".a.b");
  DlSemanticValue step = at(1);
  dlAppendIndex(step, name, integer(3));
  name = step;
  dlAppendIndex(step, name, integer(-1));
  name = step;
  dlAppendIndex(step, name, floating(1.0f));
  name = step;
  dlAppendMark(step, name);
  name = step;
  dlParenthesized(step, name);
  EXPECT_EQ(textOf(*step.identifier), ".a.b[3][]");
  EXPECT_EQ(textOf(captured), ".a.b[3][]");
  dlFreeIdentifier(step);
  EXPECT_EQ(step.identifier, nullptr);
  dlParseCapture = nullptr;
  EXPECT_EQ(mReports.text(),
            "t.dl(1) : DL Parser Error: array index must be greater than zero. Got value: : \"-1\"\n"
            "t.dl(1) : DL Parser Error: array index must be of type integer\n");

  QoCaptureSink cut(qoErr);
  DlSemanticValue deep = identifier("x");
  for (u32 i = 1; i < kDlMaxIdentifierComponents + 5; ++i) {
    DlSemanticValue longer = at(1);
    dlAppendMember(longer, deep, QoSymbol("y"));
    deep = longer;
  }
  EXPECT_EQ(deep.identifier->count(), kDlMaxIdentifierComponents);
  dlFreeIdentifier(deep);
  EXPECT_EQ(cut.text(), "t.dl(1) : DL Parser Error: identifier has more than 256 components, ignoring the rest\n");
}

// Assignments go into the current scope, "local" ones into the locals; a name that is
// not global is found there when the scope has none (an inner scope does not see the
// names of the scope around it), and the reference of each stored value passes to its
// container.
TEST_F(DlEvaluatorTest, AssignmentsAndLookUpsThroughScopesAndLocals) {
  ASSERT_TRUE(assign("a", numberAtom(1)));
  DlSemanticValue target = at(1);
  dlLocalLvalue(target, at(1), identifier("hidden"));
  ASSERT_TRUE(store(target, numberAtom(2)));

  DlSemanticValue scope = at(1);
  dlOpenScope(scope);
  ASSERT_TRUE(assign("b", numberAtom(3)));
  DlSemanticValue number = at(1);
  dlNumberOf(number, identifier("hidden"));
  EXPECT_EQ(number.integer, 2);
  dlNumberOf(number, identifier("a", true));
  EXPECT_EQ(number.integer, 1);
  DlSemanticValue inner = identifier("b");
  EXPECT_FALSE(dlNamesNull(inner));
  DlSemanticValue outer = identifier("a");
  EXPECT_TRUE(dlNamesNull(outer));
  dlCloseScope(mRoot.id());
  EXPECT_EQ(dlScopeStack.count(), 2u);
  DlSemanticValue aggregate = at(1);
  dlFinishAggregate(aggregate, scope);
  EXPECT_EQ(dlScopeStack.count(), 1u);
  dlCloseScope(mRoot.id());
  EXPECT_EQ(dlScopeStack.count(), 1u);
  ASSERT_TRUE(assign("c", aggregate));

  DlSemanticValue global = at(1);
  dlLocalLvalue(global, at(4), identifier("g", true));
  ASSERT_TRUE(store(global, numberAtom(5)));
  EXPECT_EQ(dlErrorCount(), 1u);

  i32 value = 0;
  EXPECT_TRUE(dlGetInt(mRoot, "c.b", value) && value == 3);
  EXPECT_TRUE(dlGetInt(mRoot, "g", value) && value == 5);
  EXPECT_TRUE(dlGetInt(dlLocals, "hidden", value) && value == 2);
  EXPECT_TRUE(dlFind(mRoot, "hidden").isNull());
  EXPECT_EQ(mReports.text(),
            "t.dl(4) : DL Parser Error: local variables cannot be defined using global identifiers, ignoring "
            "local directive.: \".g\"\n");
}

// Lookups of the wrong type are reported and give a stand-in; an undefined value is
// NULL, which the null tests see without a report.
TEST_F(DlEvaluatorTest, LookUpsOfTheWrongTypeGiveStandIns) {
  ASSERT_TRUE(assign("n", numberAtom(7)));
  DlSemanticValue text = literal("s");
  DlSemanticValue stringAtom = at(1);
  dlStringAtom(stringAtom, text);
  ASSERT_TRUE(assign("s", stringAtom));

  DlSemanticValue value = at(1);
  dlStringOf(value, identifier("n"));
  EXPECT_STREQ(value.symbol.text(), "");
  dlBooleanOf(value, identifier("s"));
  EXPECT_FALSE(value.boolean);
  dlNumberOf(value, identifier("s"));
  EXPECT_EQ(value.integer, 0);
  dlValueOf(value, identifier("missing"));
  EXPECT_EQ(value.atom, QO_NONE);
  dlValueOf(value, identifier("n"));
  EXPECT_EQ(DlAtom::fromId(value.atom).refCount(), 2u);
  DlAtom::fromId(value.atom).release();
  DlSemanticValue missing = identifier("missing");
  EXPECT_TRUE(dlNamesNull(missing));
  EXPECT_EQ(mReports.text(),
            "t.dl(1) : DL Parser Error: identifier is not a string type: \"n\"\n"
            "t.dl(1) : DL Parser Error: identifier is not a boolean type: \"s\"\n"
            "t.dl(1) : DL Parser Error: identifier is not a float or integer type: \"s\"\n"
            "t.dl(1) : DL Parser Error: cannot evaluate undefined atom. Setting to NULL.: \"missing\"\n");
}

// An index at the array limit is reported and stores nothing, and the statement goes
// on; slots beyond the parse's allowance end the statement.
TEST_F(DlEvaluatorTest, ArrayStoresWithinTheLimitAndTheBudget) {
  DlSemanticValue array = at(1);
  dlStartArray(array);
  DlSemanticValue one = numberAtom(1);
  dlAppendElement(array, one);
  ASSERT_TRUE(assign("a", array));

  DlSemanticValue target = at(1);
  DlSemanticValue name = identifier("a");
  dlAppendIndex(target, name, integer(static_cast<i32>(DlArray::kMaxLength)));
  EXPECT_TRUE(store(target, numberAtom(2)));

  dlAppendIndex(target, identifier("b"), integer(static_cast<i32>(kDlParseSlotFloor)));
  EXPECT_FALSE(store(target, numberAtom(3)));
  EXPECT_TRUE(dlFind(mRoot, "b").isNull());
  EXPECT_EQ(dlFind(mRoot, "a").array()->length(), 1u);
  EXPECT_EQ(mReports.text(),
            "t.dl(1) : DL Parser Error: array index at or beyond the limit of 16777216 elements: \"16777216\"\n"
            "t.dl(1) : DL Parser Error: assignment makes more array slots than this DL text may make, statement "
            "ignored: \"b[1048576]\"\n");
}

}  // namespace
