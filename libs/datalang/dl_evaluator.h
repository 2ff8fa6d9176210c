// The DL evaluator: what the grammar's actions (dl_parser.y) do with the values of the
// symbols they reduce. DL text has no syntax tree; each rule is evaluated the moment it
// is reduced, through one call here:
//
//   mathValue PLUS_TOKEN mathValue   { dlCalculate($$, $1, DL_ADD, $3); }
//   lvalue ASSIGN_TOKEN rvalue       { if (!dlAssign($1, $3)) YYERROR; }
//
// It builds identifiers (from a pool, since nearly every token makes or extends one),
// computes arithmetic (integers wrap modulo 2^32, floats are single precision),
// comparisons and string concatenations, looks identifiers up and stores values into
// the scope being defined, and opens and closes the scopes of aggregate definitions.
//
// Values are DlSemanticValues (dl_tokens.h). An identifier in a value is owned by the
// value until a call here frees it; an atom id in a value carries one reference, which
// the call that stores or drops it takes over. Every fault in the text is one report
// through dl_error.h, after which the evaluation goes on with a stand-in (the left
// operand, 0, "", false or NULL), as the reports say.
//
// The calls work on the state of the parse that runs (dl_parse_state.h): the scope
// stack, whose bottom entry is the root, the locals, the identifier capture and the
// parse budget. Main thread only, like the parser.
#pragma once

#include "libs/datalang/dl_tokens.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

// An identifier longer than this is cut, with one report: every component may create a
// container on assignment, and a tree that deep is of no use to anyone.
inline constexpr u32 kDlMaxIdentifierComponents = 256;

// The binary arithmetic operators. From DL_REMAINDER on they take integers only.
enum DlMathOp : u32 {
  DL_ADD,
  DL_SUBTRACT,
  DL_MULTIPLY,
  DL_DIVIDE,
  DL_REMAINDER,
  DL_SHIFT_LEFT,
  DL_SHIFT_RIGHT,
  DL_BIT_AND,
  DL_BIT_OR,
  DL_BIT_XOR,
};

enum DlCompareOp : u32 {
  DL_EQUAL,
  DL_NOT_EQUAL,
  DL_GREATER,
  DL_LESS,
  DL_GREATER_EQUAL,
  DL_LESS_EQUAL,
};

// Identifiers. While an identifier is built, its value's boolean says whether it was
// cut; with an identifier capture set (dl_parse.h, dlParseText), each step copies the
// identifier into it.

// Starts value's identifier with the member name (global: written with a leading ".").
void dlStartIdentifier(DlSemanticValue& value, bool global, QoSymbol name);
// value becomes identifier with one more component: a member, an element index (a float
// or a negative index is reported and appends nothing) or an append mark ("[]").
void dlAppendMember(DlSemanticValue& value, const DlSemanticValue& identifier, QoSymbol name);
void dlAppendIndex(DlSemanticValue& value, const DlSemanticValue& identifier, const DlSemanticValue& index);
void dlAppendMark(DlSemanticValue& value, const DlSemanticValue& identifier);
// value becomes the identifier in parentheses, which names what the identifier names.
void dlParenthesized(DlSemanticValue& value, const DlSemanticValue& identifier);
// Gives value's identifier back to the pool; value holds none afterwards.
void dlFreeIdentifier(DlSemanticValue& value);

// Statements.

// lvalue becomes identifier, to be assigned in the current scope.
void dlPlainLvalue(DlSemanticValue& lvalue, const DlSemanticValue& identifier);
// lvalue becomes identifier, to be assigned among the locals; a global identifier is
// reported at the keyword and assigned in the current scope instead.
void dlLocalLvalue(DlSemanticValue& lvalue, const DlSemanticValue& keyword, const DlSemanticValue& identifier);
// Stores value's atom (its reference passes on) under target and frees target's
// identifier. An index at or beyond the array limit is reported and nothing is stored;
// so is a target whose type does not fit. False, after a report and without storing,
// when the store would make more array slots than the parse may make: the statement
// ends as an error.
bool dlAssign(DlSemanticValue& target, DlSemanticValue& value);
// The mimic statement: the aggregate that identifier names becomes a mimic of the
// current scope (a global scope, a missing or non-aggregate identifier and a duplicate
// are reported). True when the parse is to end here: while an identifier text is read,
// the mimic statement has done its work once the identifier is captured.
bool dlDeclareMimic(const DlSemanticValue& keyword, DlSemanticValue& identifier);
// Reports "invalid statement" at end. True when the parse is to end here: a text read
// as an identifier is over at its first error, so nothing after it runs as a statement.
bool dlInvalidStatement(const DlSemanticValue& end);

// Values: each takes identifier's text, looks it up, frees the identifier and keeps the
// position. A name that is not found, or not of the type wanted, is reported, and the
// value is NULL, 0, "" or false.

// The atom named, with a reference of its own, into value.atom.
void dlValueOf(DlSemanticValue& value, const DlSemanticValue& identifier);
void dlNumberOf(DlSemanticValue& value, const DlSemanticValue& identifier);
void dlStringOf(DlSemanticValue& value, const DlSemanticValue& identifier);
void dlBooleanOf(DlSemanticValue& value, const DlSemanticValue& identifier);
// Whether the identifier names nothing (or NULL), without a report; frees it.
bool dlNamesNull(DlSemanticValue& value);

// New atoms, each with its one reference, into value.atom: of value's number, of
// string's text, of boolean's truth, and NULL.
void dlNumberAtom(DlSemanticValue& value);
void dlStringAtom(DlSemanticValue& value, DlSemanticValue& string);
void dlBooleanAtom(DlSemanticValue& value, const DlSemanticValue& boolean);
void dlNullAtom(DlSemanticValue& value);

// Arithmetic.

void dlSetInteger(DlSemanticValue& value, i32 integer);
void dlSetFloat(DlSemanticValue& value, float number);
// left op right into result; a float on either side makes a float. A float operand of
// an integer-only operator and a zero divisor of "/" or "%" are reported, and the
// result is the left operand. The one quotient that does not fit, of the lowest integer
// by -1, wraps, and its remainder is 0. A shift uses the low five bits of its count, and
// a negative count shifts the other way.
void dlCalculate(DlSemanticValue& result, const DlSemanticValue& left, DlMathOp op, const DlSemanticValue& right);
// result becomes operand, at sign's position ("+x" is x).
void dlUnaryPlus(DlSemanticValue& result, const DlSemanticValue& sign, const DlSemanticValue& operand);
void dlNegate(DlSemanticValue& result, const DlSemanticValue& operand);
// "~": a float operand is reported and gives 0.
void dlComplement(DlSemanticValue& result, const DlSemanticValue& operand);

// Comparisons: numbers by value (as floats when either one is), booleans by truth,
// strings by text for equality and by the order in which their texts were first
// interned for the others.

bool dlCompareNumbers(const DlSemanticValue& a, DlCompareOp op, const DlSemanticValue& b);
bool dlCompareBooleans(const DlSemanticValue& a, DlCompareOp op, const DlSemanticValue& b);
bool dlCompareStrings(DlSemanticValue& a, DlCompareOp op, DlSemanticValue& b);

// Strings. A concatenation "a" "b" "c" is built in one buffer and interned once, when
// it is used.

// A string value that is its symbol alone, no concatenation being built.
void dlPlainString(DlSemanticValue& value);
// The text of a string value; a concatenation is interned now and its buffer given back.
QoSymbol dlStringText(DlSemanticValue& value);
// Gives a concatenation's buffer back unused: what error recovery and a stopped parse
// throw away.
void dlDropString(DlSemanticValue& value);
// result becomes left's text followed by the literal's. False, after a report, when the
// parse may make no more text: the statement ends as an error.
bool dlConcatenate(DlSemanticValue& result, DlSemanticValue& left, const DlSemanticValue& literal);

// Arrays.

// A new empty array into result.atom.
void dlStartArray(DlSemanticValue& result);
// Appends element's atom to array's; the array takes over the element's reference.
void dlAppendElement(DlSemanticValue& array, DlSemanticValue& element);
// result becomes array, at the position of the opening bracket.
void dlFinishArray(DlSemanticValue& result, const DlSemanticValue& bracket, const DlSemanticValue& array);

// Aggregate definitions.

// A new aggregate into result.atom, which becomes the current scope.
void dlOpenScope(DlSemanticValue& result);
// Closes the scope that atom opened, when it is the current one; the root stays.
void dlCloseScope(u32 atom);
// Closes the scope that scope opened; result takes its aggregate and reference.
void dlFinishAggregate(DlSemanticValue& result, const DlSemanticValue& scope);
