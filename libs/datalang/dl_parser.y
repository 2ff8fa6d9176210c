/* The DL grammar (dl_parse.h). bison turns it into an LALR(1) parser that evaluates
   every statement the moment it is reduced: there is no syntax tree, values are computed,
   stored into the current scope and looked up in the order of the text.

   Many rules overlap on purpose (an identifier may stand for a number, a string, a
   boolean or a plain value, and which one follows from where it stands); bison settles
   the overlaps by the precedence below, and otherwise by shifting and by the rule
   listed first. Those choices give DL its rules: x < 3 and x == true are syntax errors,
   x + 0 < 3 is not, and arithmetic binds the other way round from C. */

%require "3.8"
%define api.prefix {dl}
%define api.pure full

%code requires {
#include "libs/datalang/dl_tokens.h"
}

%code {
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse_budget.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"

#define dllex DLlex

namespace {

void dlerror(const char* message) { dlScanError(message); }

// The text of a reduction for the DL_YACC trace; DL_LEX adds a blank line after it.
void trace(const char* text) {
  if (DL_YACC.isEnabled()) {
    qoErr << text << "\n";
  }
  if (DL_LEX.isEnabled()) {
    qoErr << "\n";
  }
}

DlAtom currentScope() { return DlAtom::fromId(dlScopeStack.back()); }

// Identifiers.

// An identifier longer than this is cut, with one report: every component may create a
// container on assignment, and a tree that deep is of no use to anyone. While an
// identifier is built, its value's boolean says whether it was cut.
constexpr u32 kMaxComponents = 256;

// Nearly every token makes or extends an identifier; the ones the grammar is done with
// are kept for reuse rather than freed, which spares three allocations each.
class IdentifierPool {
 public:
  ~IdentifierPool() {
    for (DlIdentifier* identifier : mSpare) {
      delete identifier;
    }
  }

  DlIdentifier* take() {
    if (mSpare.empty()) {
      return new DlIdentifier();
    }
    DlIdentifier* identifier = mSpare.back();
    mSpare.resize(mSpare.count() - 1);
    return identifier;
  }

  void give(DlIdentifier* identifier) {
    if (identifier != nullptr) {
      identifier->clear();
      mSpare.push_back(identifier);
    }
  }

 private:
  QoVector<DlIdentifier*> mSpare;
};

IdentifierPool identifiers;

void capture(const DlIdentifier* identifier) {
  if (dlParseCapture != nullptr) {
    *dlParseCapture = *identifier;
  }
}

void startIdentifier(DlSemanticValue& value, bool global, QoSymbol name) {
  value.identifier = identifiers.take();
  value.identifier->setGlobal(global);
  value.identifier->appendMember(name);
  value.boolean = false;  // not cut yet
  capture(value.identifier);
}

// False, with one report per identifier, when it has no room for another component.
bool roomForComponent(DlSemanticValue& value) {
  if (value.identifier->count() < kMaxComponents) {
    return true;
  }
  if (!value.boolean) {
    value.boolean = true;
    dlParseError(value.pos, "identifier has more than 256 components, ignoring the rest");
  }
  return false;
}

void appendMember(DlSemanticValue& value, const DlSemanticValue& identifier, QoSymbol name) {
  value = identifier;
  if (roomForComponent(value)) {
    value.identifier->appendMember(name);
  }
  capture(value.identifier);
}

void appendIndex(DlSemanticValue& value, const DlSemanticValue& identifier, const DlSemanticValue& index) {
  value = identifier;
  if (index.isFloat) {
    dlParseError(value.pos, "array index must be of type integer");
  } else if (index.integer < 0) {
    dlParseErrorNumber(value.pos, "array index must be greater than zero. Got value: ", index.integer);
  } else if (roomForComponent(value)) {
    value.identifier->appendIndex(static_cast<u32>(index.integer));
  }
  capture(value.identifier);
}

void appendAppend(DlSemanticValue& value, const DlSemanticValue& identifier) {
  value = identifier;
  if (roomForComponent(value)) {
    value.identifier->appendIndex(QO_NONE);
  }
  capture(value.identifier);
}

void freeIdentifier(DlSemanticValue& value) {
  identifiers.give(value.identifier);
  value.identifier = nullptr;
}

// What an identifier names: found from the current scope (a global one from the current
// root) with its mimics, else, for one that is not global, among the locals.
DlAtom lookUp(const DlIdentifier& identifier) {
  DlAtom found = currentScope().find(identifier, true);
  if (found.isNull() && !identifier.isGlobal()) {
    found = dlLocals.find(identifier, true);
  }
  return found;
}

// Statements.

bool hasElement(const DlIdentifier& identifier) {
  for (u32 i = 0; i < identifier.count(); ++i) {
    if (identifier.componentType(i) == DL_ARRAY) {
      return true;
    }
  }
  return false;
}

// The array slots, holes included, that storing through identifier from start adds at
// most, found by following the containers that exist already. The first index at or
// beyond the array limit goes into tooLarge (QO_NONE when there is none).
u64 slotsToStore(DlAtom start, const DlIdentifier& identifier, u32& tooLarge) {
  tooLarge = QO_NONE;
  if (!hasElement(identifier)) {
    return 0;
  }
  DlAtom at = identifier.isGlobal() ? *dlCurrentRoot : start;
  u64 slots = 0;
  for (u32 i = 0; i < identifier.count(); ++i) {
    if (identifier.componentType(i) != DL_ARRAY) {
      at = at.type() == DL_AGGREGATE ? at.aggregate()->find(identifier.name(i), true, true) : DlAtom();
      continue;
    }
    u32 length = at.type() == DL_ARRAY ? at.array()->length() : 0;
    u32 index = identifier.index(i) == QO_NONE ? length : identifier.index(i);
    if (index >= DlArray::kMaxLength) {
      tooLarge = index;
      return slots;
    }
    slots += index >= length ? index + 1 - length : 0;
    at = at.type() == DL_ARRAY ? at.array()->get(index) : DlAtom();
  }
  return slots;
}

// False, after a report, when the assignment may not be made here: an index beyond the
// array limit is reported and the statement goes on without storing; one that would
// make more array slots than the parse may make ends the statement as an error.
bool admitStore(DlAtom container, const DlSemanticValue& target, bool& store) {
  u32 tooLarge = QO_NONE;
  u64 slots = slotsToStore(container, *target.identifier, tooLarge);
  store = false;
  if (tooLarge != QO_NONE) {
    static_assert(DlArray::kMaxLength == 16777216);
    dlParseErrorNumber(target.pos, "array index at or beyond the limit of 16777216 elements", static_cast<i32>(tooLarge));
    return true;
  }
  if (!dlParseBudget.takeSlots(slots)) {
    dlParseErrorWith(target.pos, "assignment makes more array slots than this DL text may make, statement ignored",
                     *target.identifier);
    return false;
  }
  store = true;
  return true;
}

// False when the statement is to end as an error (admitStore).
bool assign(DlSemanticValue& target, DlSemanticValue& value) {
  DlAtom container = target.local ? dlLocals : currentScope();
  DlAtom atom = DlAtom::fromId(value.atom);
  bool store = false;
  bool admitted = admitStore(container, target, store);
  if (store && !container.set(*target.identifier, atom, true)) {
    dlParseErrorWith(target.pos, "cannot assign to atom of wrong type", *target.identifier);
  }
  atom.release();
  freeIdentifier(target);
  return admitted;
}

void markLocal(DlSemanticValue& lvalue, const DlSemanticValue& keyword, DlSemanticValue& identifier) {
  lvalue = identifier;
  lvalue.local = !identifier.identifier->isGlobal();
  if (!lvalue.local) {
    dlParseErrorWith(keyword.pos,
                     "local variables cannot be defined using global identifiers, ignoring local directive.",
                     *identifier.identifier);
  }
}

// The checks of a mimic statement; the mimic itself is added by the caller.
DlAtom findMimic(const QoSourcePos& at, DlIdentifier& identifier) {
  if (dlScopeStack.count() == 1) {
    dlParseErrorWith(at, "cannot declare a mimic in global scope.", identifier);
    return DlAtom();
  }
  if (!identifier.isGlobal()) {
    dlParseErrorWith(at, "mimics must be defined using global identifiers, treating identifier as global.",
                     identifier);
    identifier.setGlobal(true);
  }
  DlAtom mimic = currentScope().find(identifier, true);
  if (mimic.isNull()) {
    dlParseErrorWith(at, "mimic identifier not found", identifier);
  } else if (mimic.type() != DL_AGGREGATE) {
    dlParseErrorWith(at, "mimic identifier must be of aggregate type", identifier);
    return DlAtom();
  }
  return mimic;
}

// True when the statement ends the parse: while an identifier text is parsed, the mimic
// statement in front of it has done its work once the identifier is captured.
bool declareMimic(const DlSemanticValue& keyword, DlSemanticValue& identifier) {
  if (dlParseCapture != nullptr) {
    capture(identifier.identifier);
    freeIdentifier(identifier);
    return true;
  }
  DlAtom mimic = findMimic(keyword.pos, *identifier.identifier);
  if (!mimic.isNull() && !currentScope().aggregate()->addMimic(mimic)) {
    dlParseErrorWith(keyword.pos, "attempt to add duplicate or too many mimics", *identifier.identifier);
  }
  freeIdentifier(identifier);
  return false;
}

// True when the parse ends here: a text read as an identifier is over at its first
// error, so that nothing after it is ever run as a statement.
bool invalidStatement(const DlSemanticValue& end) {
  dlParseErrorText(end.pos, "invalid statement", "");
  return dlParseCapture != nullptr;
}

// Values.

// A string expression that is one symbol, not a concatenation being built.
void plainString(DlSemanticValue& value) { value.concatenation = 0; }

void valueOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  value = identifier;
  DlAtom found = lookUp(*value.identifier);
  if (found.isNull()) {
    dlParseErrorWith(value.pos, "cannot evaluate undefined atom. Setting to NULL.", *value.identifier);
  }
  found.incRef();
  value.atom = found.id();
  freeIdentifier(value);
}

void setInteger(DlSemanticValue& value, i32 integer) {
  value.isFloat = 0;
  value.integer = integer;
}

void setFloat(DlSemanticValue& value, float number) {
  value.isFloat = 1;
  value.floatValue = number;
}

void numberOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  value = identifier;
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_FLOAT) {
    setFloat(value, found.floatValue());
  } else if (found.type() == DL_INTEGER) {
    setInteger(value, found.intValue());
  } else {
    dlParseErrorWith(value.pos, "identifier is not a float or integer type", *value.identifier);
    setInteger(value, 0);
  }
  freeIdentifier(value);
}

void stringOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  value = identifier;
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_STRING) {
    value.symbol = found.symbolValue();
  } else {
    dlParseErrorWith(value.pos, "identifier is not a string type", *value.identifier);
    value.symbol = QoSymbol("");
  }
  plainString(value);
  freeIdentifier(value);
}

void booleanOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  value = identifier;
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_BOOLEAN) {
    value.boolean = found.boolValue();
  } else {
    dlParseErrorWith(value.pos, "identifier is not a boolean type", *value.identifier);
    value.boolean = false;
  }
  freeIdentifier(value);
}

// The null tests: whether the identifier names nothing (or NULL), without a report.
bool namesNull(DlSemanticValue& value) {
  bool null = lookUp(*value.identifier).isNull();
  freeIdentifier(value);
  return null;
}

void makeNumberAtom(DlSemanticValue& value) {
  value.atom = value.isFloat ? DlAtom(value.floatValue).id() : DlAtom(static_cast<int>(value.integer)).id();
}

// Arithmetic: integers wrap modulo 2^32, floats are single precision.

float asFloat(const DlSemanticValue& value) {
  return value.isFloat ? value.floatValue : static_cast<float>(value.integer);
}

i32 wrap(u32 bits) { return static_cast<i32>(bits); }

enum MathOp { kAdd, kSubtract, kMultiply, kDivide, kRemainder, kShiftLeft, kShiftRight, kAnd, kOr, kXor };

// The operators that take integers only, by their report texts.
const char* const kLeftFloat[] = {
    nullptr, nullptr, nullptr, nullptr,
    "left operand of '%' is type float", "left operand of '<<' is type float",
    "left operand of '>>' is type float", "left operand of '&' is type float",
    "left operand of '|' is type float", "left operand of '^' is type float",
};
const char* const kRightFloat[] = {
    nullptr, nullptr, nullptr, nullptr,
    "right operand of '%' is type float", "right operand of '<<' is type float",
    "right operand of '>>' is type float", "right operand of '&' is type float",
    "right operand of '|' is type float", "right operand of '^' is type float",
};

bool isZero(const DlSemanticValue& value) {
  return value.isFloat ? value.floatValue == 0.0f : value.integer == 0;
}

// value << count for any count: a negative count shifts the other way, and only the low
// five bits of the count are used.
i32 shiftLeft(i32 value, i32 count) {
  if (count < 0) {
    return value >> ((0u - static_cast<u32>(count)) & 31);
  }
  return wrap(static_cast<u32>(value) << (count & 31));
}

i32 shiftRight(i32 value, i32 count) {
  if (count < 0) {
    return wrap(static_cast<u32>(value) << ((0u - static_cast<u32>(count)) & 31));
  }
  return value >> (count & 31);
}

i32 integerResult(MathOp op, i32 a, i32 b) {
  u32 ua = static_cast<u32>(a);
  u32 ub = static_cast<u32>(b);
  switch (op) {
    case kAdd: return wrap(ua + ub);
    case kSubtract: return wrap(ua - ub);
    case kMultiply: return wrap(ua * ub);
    // The one quotient that does not fit wraps, and its remainder is 0.
    case kDivide: return b == -1 ? wrap(0u - ua) : a / b;
    case kRemainder: return b == -1 ? 0 : a % b;
    case kShiftLeft: return shiftLeft(a, b);
    case kShiftRight: return shiftRight(a, b);
    case kAnd: return wrap(ua & ub);
    case kOr: return wrap(ua | ub);
    case kXor: return wrap(ua ^ ub);
  }
  return a;
}

float floatResult(MathOp op, float a, float b) {
  switch (op) {
    case kAdd: return a + b;
    case kSubtract: return a - b;
    case kMultiply: return a * b;
    default: return a / b;
  }
}

// left op right into result (which is at left's place on the stack). A report leaves
// the left operand as the result.
void calculate(DlSemanticValue& result, const DlSemanticValue& left, MathOp op, const DlSemanticValue& right) {
  result = left;
  if (kLeftFloat[op] != nullptr && left.isFloat) {
    dlParseError(left.pos, kLeftFloat[op]);
    return;
  }
  if (kRightFloat[op] != nullptr && right.isFloat) {
    dlParseError(right.pos, kRightFloat[op]);
    return;
  }
  // "%" by zero would stop the program as "/" would; it is reported the same way.
  if ((op == kDivide || op == kRemainder) && isZero(right)) {
    dlParseError(right.pos, "divide by zero");
    return;
  }
  if (left.isFloat || right.isFloat) {
    setFloat(result, floatResult(op, asFloat(left), asFloat(right)));
    return;
  }
  setInteger(result, integerResult(op, left.integer, right.integer));
}

void negate(DlSemanticValue& result, const DlSemanticValue& operand) {
  if (operand.isFloat) {
    setFloat(result, -operand.floatValue);
  } else {
    setInteger(result, wrap(0u - static_cast<u32>(operand.integer)));
  }
}

void complement(DlSemanticValue& result, const DlSemanticValue& operand) {
  if (operand.isFloat) {
    dlParseError(operand.pos, "right operand of '~' is type float");
    setInteger(result, 0);
    return;
  }
  setInteger(result, ~operand.integer);
}

// Comparisons.

enum CompareOp { kEqual, kNotEqual, kGreater, kLess, kGreaterEqual, kLessEqual };

template <typename T>
bool compare(T a, CompareOp op, T b) {
  switch (op) {
    case kEqual: return a == b;
    case kNotEqual: return a != b;
    case kGreater: return a > b;
    case kLess: return a < b;
    case kGreaterEqual: return a >= b;
    case kLessEqual: return a <= b;
  }
  return false;
}

bool compareNumbers(const DlSemanticValue& a, CompareOp op, const DlSemanticValue& b) {
  if (a.isFloat || b.isFloat) {
    return compare(asFloat(a), op, asFloat(b));
  }
  return compare(a.integer, op, b.integer);
}

// Strings.

// A concatenation "a" "b" "c" is built in one buffer and interned once, when it is used:
// interning every partial result would keep them all, which grows with the square of
// the chain's length.
class ConcatenationBuffers {
 public:
  ~ConcatenationBuffers() {
    for (QoCbuf* buffer : mBuffers) {
      delete buffer;
    }
  }

  // An empty buffer's handle (never 0).
  u32 take() {
    if (!mSpare.empty()) {
      u32 handle = mSpare.back();
      mSpare.resize(mSpare.count() - 1);
      return handle;
    }
    mBuffers.push_back(new QoCbuf());
    return mBuffers.count();
  }

  QoCbuf& text(u32 handle) { return *mBuffers[handle - 1]; }

  void give(u32 handle) {
    text(handle).setLength(0);
    mSpare.push_back(handle);
  }

 private:
  QoVector<QoCbuf*> mBuffers;
  QoVector<u32> mSpare;
};

ConcatenationBuffers concatenations;

// The text of a string expression; a concatenation is interned now.
QoSymbol stringText(DlSemanticValue& value) {
  if (value.concatenation != 0) {
    QoCbuf& buffer = concatenations.text(value.concatenation);
    value.symbol = QoSymbol(buffer.data(), static_cast<int>(buffer.cursor()));
    concatenations.give(value.concatenation);
    value.concatenation = 0;
  }
  return value.symbol;
}

// What error recovery and a stopped parse throw away.
void dropString(DlSemanticValue& value) {
  if (value.concatenation != 0) {
    concatenations.give(value.concatenation);
    value.concatenation = 0;
  }
}

// left's text followed by the literal's. False, after a report, when the parse may make
// no more text: the statement ends as an error.
bool concatenate(DlSemanticValue& result, DlSemanticValue& left, const DlSemanticValue& literal) {
  result = left;
  u64 bytes = literal.symbol.length() + (left.concatenation == 0 ? left.symbol.length() : 0);
  if (!dlParseBudget.takeText(bytes)) {
    dropString(result);
    dlParseErrorWith(literal.pos, "string concatenation makes more text than this DL text may make, statement ignored",
                     dlParseBudget.textAllowance());
    return false;
  }
  if (result.concatenation == 0) {
    result.concatenation = concatenations.take();
    concatenations.text(result.concatenation).write(left.symbol.text(), left.symbol.length());
  }
  concatenations.text(result.concatenation).write(literal.symbol.text(), literal.symbol.length());
  return true;
}

// Equality is equality of texts; order is the order in which the texts were interned.
bool compareStrings(DlSemanticValue& a, CompareOp op, DlSemanticValue& b) {
  return compare(stringText(a).id(), op, stringText(b).id());
}

// Arrays.

void startArray(DlSemanticValue& result) {
  result.atom = DlAtom(DL_ARRAY).id();
}

// Appends an element; the array takes the only reference that stays.
void appendElement(DlSemanticValue& array, DlSemanticValue& element) {
  DlAtom value = DlAtom::fromId(element.atom);
  DlAtom::fromId(array.atom).array()->set(QO_NONE, value);
  value.release();
}

// Aggregate definitions.

void openScope(DlSemanticValue& result) {
  result.atom = DlAtom(DL_AGGREGATE).id();
  dlScopeStack.push_back(result.atom);
}

// Closes the scope that atom opened; the root stays.
void closeScope(u32 atom) {
  if (dlScopeStack.count() > 1 && dlScopeStack.back() == atom) {
    dlScopeStack.resize(dlScopeStack.count() - 1);
  }
}

}  // namespace
}

/* In the order of DL_TOKENS (dl_tokens.h): bison numbers them from 258 as the scanner
   does. */
%token OP_PAREN_TOKEN CL_PAREN_TOKEN OP_SUBOBJ_TOKEN CL_SUBOBJ_TOKEN OP_ARRAY_TOKEN CL_ARRAY_TOKEN
%token IDENTIFIER_TOKEN NUMBER_TOKEN HEXNUM_TOKEN FLOAT_TOKEN STRING_TOKEN PLUS_TOKEN MINUS_TOKEN
%token MULTIPLY_TOKEN DIVIDE_TOKEN MOD_TOKEN LEFT_SHIFT_TOKEN RIGHT_SHIFT_TOKEN L_OR_TOKEN
%token L_AND_TOKEN OR_TOKEN AND_TOKEN NOT_TOKEN XOR_TOKEN COMPLEMENT_TOKEN EQUAL_TOKEN
%token NOT_EQUAL_TOKEN GREATER_TOKEN LESS_TOKEN GREATER_EQUAL_TOKEN LESS_EQUAL_TOKEN SUBOBJ_TOKEN
%token COMMA_TOKEN ASSIGN_TOKEN LOCAL_TOKEN MIMIC_TOKEN TRUE_TOKEN FALSE_TOKEN NULL_TOKEN
%token INCLUDE_TOKEN ENDLINE_TOKEN

/* Loosest first. "~" and "!" take the whole expression after them; the booleans bind
   "==" loosest and "&&" tightest; arithmetic binds "*" loosest and "|" tightest, so
   1 + 2 * 3 + 4 is (1 + 2) * (3 + 4). A comparison needs no place here: its operands
   are arithmetic or string expressions, so it binds tighter than any boolean operator.

   The eight remaining conflicts are settled by shifting: "(x)" is an identifier in
   parentheses rather than a string value, and an identifier followed by "==" or "!="
   is headed for a null test, so x == true is a syntax error. */
%expect 8
%precedence COMPLEMENT_TOKEN NOT_TOKEN
%left EQUAL_TOKEN NOT_EQUAL_TOKEN
%left L_OR_TOKEN
%left L_AND_TOKEN
%left MULTIPLY_TOKEN DIVIDE_TOKEN MOD_TOKEN
%left PLUS_TOKEN MINUS_TOKEN
%left LEFT_SHIFT_TOKEN RIGHT_SHIFT_TOKEN
%left AND_TOKEN
%left XOR_TOKEN
%left OR_TOKEN

/* What error recovery, a stopped parse and a full stack throw away. */
%destructor { freeIdentifier($$); } identifier lvalue
%destructor { DlAtom::fromId($$.atom).release(); } rvalue aggregateDef rvalueArray rvalueArrayInnards rvalueArrayEl
%destructor { closeScope($$.atom); DlAtom::fromId($$.atom).release(); } openScope
%destructor { dropString($$); } stringExpr stringValue

%%

wholeDl
  : %empty              { trace("*empty* --> wholeDl"); }
  | wholeDl statement   { trace("wholeDl statement --> wholeDl"); }
  ;

statement
  : statementInnards ENDLINE_TOKEN   { trace("statementInnards ENDLINE --> statement"); }
  | error ENDLINE_TOKEN {
      yyerrok;
      if (invalidStatement($2)) {
        YYABORT;
      }
    }
  | INCLUDE_TOKEN stringExpr ENDLINE_TOKEN {
      trace("INCLUDE_TOKEN stringExpr ENDLINE_TOKEN --> statement");
      dlInclude(stringText($2));
    }
  ;

statementInnards
  : MIMIC_TOKEN identifier {
      trace("MIMIC identifier --> statementInnards");
      if (declareMimic($1, $2)) {
        YYACCEPT;
      }
    }
  | lvalue ASSIGN_TOKEN rvalue {
      trace("lvalue ASSIGN rvalue --> statementInnards");
      if (!assign($1, $3)) {
        YYERROR;
      }
    }
  | lvalue ASSIGN_TOKEN rvalueArray {
      trace("lvalue ASSIGN rvalueArray --> statementInnards");
      if (!assign($1, $3)) {
        YYERROR;
      }
    }
  ;

lvalue
  : identifier {
      trace("identifier --> lvalue");
      $$ = $1;
      $$.local = false;
    }
  | LOCAL_TOKEN identifier   { trace("LOCAL_TOKEN identifier --> lvalue"); markLocal($$, $1, $2); }
  ;

rvalue
  : identifier      { trace("identifier --> rvalue"); valueOf($$, $1); }
  | aggregateDef    { trace("aggregateDef --> rvalue"); $$ = $1; }
  | stringExpr      { trace("stringExpr --> rvalue"); $$.atom = DlAtom(stringText($1)).id(); }
  | mathExpr        { trace("mathExpr --> rvalue"); makeNumberAtom($$); }
  | booleanExpr     { trace("booleanExpr --> rvalue"); $$.atom = DlAtom($1.boolean).id(); }
  | NULL_TOKEN      { trace("NULL_TOKEN --> rvalue"); $$.atom = QO_NONE; }
  ;

identifier
  : SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("SUBOBJ IDENTIFIER --> identifier");
      startIdentifier($$, true, $2.symbol);
    }
  | IDENTIFIER_TOKEN {
      trace("IDENTIFIER --> identifier");
      startIdentifier($$, false, $1.symbol);
    }
  | identifier SUBOBJ_TOKEN IDENTIFIER_TOKEN {
      trace("identifier SUBOBJ IDENTIFIER --> identifier");
      appendMember($$, $1, $3.symbol);
    }
  | identifier OP_ARRAY_TOKEN mathExpr CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY mathExpr CL_ARRAY --> identifier");
      appendIndex($$, $1, $3);
    }
  | identifier OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("identifier OP_ARRAY CL_ARRAY --> identifier");
      appendAppend($$, $1);
    }
  | OP_PAREN_TOKEN identifier CL_PAREN_TOKEN {
      trace("OP_PAREN_TOKEN identifier CL_PAREN_TOKEN --> identifier");
      $$ = $2;
      capture($$.identifier);
    }
  ;

mathExpr
  : FLOAT_TOKEN                         { trace("FLOAT --> mathExpr"); }
  | integerNumber                       { trace("integerNumber --> mathExpr"); }
  | OP_PAREN_TOKEN mathExpr CL_PAREN_TOKEN { trace("OP_PAREN mathExpr CL_PAREN --> mathExpr"); $$ = $2; }
  | MINUS_TOKEN mathValue               { trace("MINUS mathValue --> mathExpr"); negate($$, $2); }
  | PLUS_TOKEN mathValue                {
      trace("PLUS mathValue --> mathExpr");
      $$ = $2;
      $$.pos = $1.pos;
    }
  | mathValue PLUS_TOKEN mathValue {
      trace("mathValue PLUS mathValue --> mathExpr");
      calculate($$, $1, kAdd, $3);
    }
  | mathValue MINUS_TOKEN mathValue {
      trace("mathValue MINUS mathValue --> mathExpr");
      calculate($$, $1, kSubtract, $3);
    }
  | mathValue MULTIPLY_TOKEN mathValue {
      trace("mathValue MULTIPLY mathValue --> mathExpr");
      calculate($$, $1, kMultiply, $3);
    }
  | mathValue DIVIDE_TOKEN mathValue {
      trace("mathValue DIVIDE mathValue --> mathExpr");
      calculate($$, $1, kDivide, $3);
    }
  | mathValue MOD_TOKEN mathValue {
      trace("mathValue MOD mathValue --> mathExpr");
      calculate($$, $1, kRemainder, $3);
    }
  | mathValue LEFT_SHIFT_TOKEN mathValue {
      trace("mathValue LEFT_SHIFT mathValue --> mathExpr");
      calculate($$, $1, kShiftLeft, $3);
    }
  | mathValue RIGHT_SHIFT_TOKEN mathValue {
      trace("mathValue RIGHT_SHIFT mathValue --> mathExpr");
      calculate($$, $1, kShiftRight, $3);
    }
  | mathValue AND_TOKEN mathValue {
      trace("mathValue AND mathValue --> mathExpr");
      calculate($$, $1, kAnd, $3);
    }
  | mathValue OR_TOKEN mathValue {
      trace("mathValue OR mathValue --> mathExpr");
      calculate($$, $1, kOr, $3);
    }
  | mathValue XOR_TOKEN mathValue {
      trace("mathValue XOR mathValue --> mathExpr");
      calculate($$, $1, kXor, $3);
    }
  | COMPLEMENT_TOKEN mathValue            { trace("COMPLEMENT mathValue --> mathExpr"); complement($$, $2); }
  ;

booleanExpr
  : TRUE_TOKEN    { trace("TRUE --> booleanExpr"); $$.boolean = true; }
  | FALSE_TOKEN   { trace("FALSE --> booleanExpr"); $$.boolean = false; }
  | OP_PAREN_TOKEN booleanExpr CL_PAREN_TOKEN { trace("OP_PAREN booleanExpr CL_PAREN --> booleanExpr"); $$ = $2; }
  | booleanValue L_AND_TOKEN booleanValue {
      trace("booleanValue L_AND booleanValue --> booleanExpr");
      $$.boolean = $1.boolean && $3.boolean;
    }
  | booleanValue L_OR_TOKEN booleanValue {
      trace("booleanValue L_OR booleanValue --> booleanExpr");
      $$.boolean = $1.boolean || $3.boolean;
    }
  | NOT_TOKEN booleanValue { trace("NOT booleanValue --> booleanExpr"); $$.boolean = !$2.boolean; }
  | mathExpr EQUAL_TOKEN mathExpr {
      trace("mathExpr EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kEqual, $3);
    }
  | mathExpr NOT_EQUAL_TOKEN mathExpr {
      trace("mathExpr NOT_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kNotEqual, $3);
    }
  | mathExpr GREATER_TOKEN mathExpr {
      trace("mathExpr GREATER_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kGreater, $3);
    }
  | mathExpr LESS_TOKEN mathExpr {
      trace("mathExpr LESS_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kLess, $3);
    }
  | mathExpr GREATER_EQUAL_TOKEN mathExpr {
      trace("mathExpr GREATER_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kGreaterEqual, $3);
    }
  | mathExpr LESS_EQUAL_TOKEN mathExpr {
      trace("mathExpr LESS_EQUAL_TOKEN mathExpr --> booleanExpr");
      $$.boolean = compareNumbers($1, kLessEqual, $3);
    }
  | stringExpr EQUAL_TOKEN stringExpr {
      trace("stringExpr EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kEqual, $3);
    }
  | stringExpr NOT_EQUAL_TOKEN stringExpr {
      trace("stringExpr NOT_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kNotEqual, $3);
    }
  | stringExpr GREATER_TOKEN stringExpr {
      trace("stringExpr GREATER_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kGreater, $3);
    }
  | stringExpr LESS_TOKEN stringExpr {
      trace("stringExpr LESS_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kLess, $3);
    }
  | stringExpr GREATER_EQUAL_TOKEN stringExpr {
      trace("stringExpr GREATER_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kGreaterEqual, $3);
    }
  | stringExpr LESS_EQUAL_TOKEN stringExpr {
      trace("stringExpr LESS_EQUAL_TOKEN stringExpr --> booleanExpr");
      $$.boolean = compareStrings($1, kLessEqual, $3);
    }
  | booleanValue EQUAL_TOKEN booleanValue {
      trace("booleanValue EQUAL_TOKEN booleanValue --> booleanExpr");
      $$.boolean = $1.boolean == $3.boolean;
    }
  | booleanValue NOT_EQUAL_TOKEN booleanValue {
      trace("booleanValue NOT_EQUAL_TOKEN booleanValue --> booleanExpr");
      $$.boolean = $1.boolean != $3.boolean;
    }
  | identifier EQUAL_TOKEN NULL_TOKEN {
      trace("identifier EQUAL NULL --> booleanExpr");
      $$.boolean = namesNull($1);
    }
  | identifier NOT_EQUAL_TOKEN NULL_TOKEN {
      trace("identifier NOT_EQUAL NULL --> booleanExpr");
      $$.boolean = !namesNull($1);
    }
  | NULL_TOKEN EQUAL_TOKEN identifier {
      trace("NULL EQUAL identifier --> booleanExpr");
      $$.boolean = namesNull($3);
    }
  | NULL_TOKEN NOT_EQUAL_TOKEN identifier {
      trace("NULL NOT_EQUAL identifier --> booleanExpr");
      $$.boolean = !namesNull($3);
    }
  ;

integerNumber
  : NUMBER_TOKEN   { trace("NUMBER --> integerNumber"); }
  | HEXNUM_TOKEN   { trace("HEXNUM --> integerNumber"); }
  ;

stringExpr
  : STRING_TOKEN   { trace("STRING --> stringExpr"); plainString($$); }
  | stringValue STRING_TOKEN {
      trace("stringValue STRING --> stringExpr");
      if (!concatenate($$, $1, $2)) {
        YYERROR;
      }
    }
  | OP_PAREN_TOKEN stringValue CL_PAREN_TOKEN { trace("OP_PAREN stringValue CL_PAREN --> stringExpr"); $$ = $2; }
  ;

stringValue
  : stringExpr    { trace("stringExpr --> stringValue"); $$ = $1; }
  | identifier    { trace("identifier --> stringValue"); stringOf($$, $1); }
  ;

mathValue
  : mathExpr      { trace("mathExpr --> mathValue"); }
  | identifier    { trace("identifier --> mathValue"); numberOf($$, $1); }
  ;

booleanValue
  : booleanExpr   { trace("booleanExpr --> booleanValue"); }
  | identifier    { trace("identifier --> booleanValue"); booleanOf($$, $1); }
  ;

rvalueArray
  : OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards CL_ARRAY_TOKEN");
      $$ = $2;
      $$.pos = $1.pos;
    }
  | OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayInnards COMMA_TOKEN CL_ARRAY_TOKEN");
      $$ = $2;
      $$.pos = $1.pos;
    }
  | OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl CL_ARRAY_TOKEN");
      startArray($$);
      appendElement($$, $2);
    }
  | OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN rvalueArrayEl COMMA_TOKEN CL_ARRAY_TOKEN");
      startArray($$);
      appendElement($$, $2);
    }
  | OP_ARRAY_TOKEN CL_ARRAY_TOKEN {
      trace("rvalueArray --> OP_ARRAY_TOKEN CL_ARRAY_TOKEN");
      startArray($$);
    }
  ;

rvalueArrayInnards
  : rvalueArrayInnards COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalueArrayInnards COMMA_TOKEN rvalue");
      $$ = $1;
      appendElement($$, $3);
    }
  | rvalueArrayEl COMMA_TOKEN rvalueArrayEl {
      trace("rvalueArrayInnards --> rvalue COMMA_TOKEN rvalue");
      startArray($$);
      appendElement($$, $1);
      appendElement($$, $3);
    }
  ;

rvalueArrayEl
  : rvalue        { trace("rvalueArrayEl --> rvalue"); $$ = $1; }
  | rvalueArray   { trace("rvalueArrayEl --> rvalueArray"); $$ = $1; }
  ;

aggregateDef
  : OP_SUBOBJ_TOKEN openScope wholeDl CL_SUBOBJ_TOKEN {
      trace("OP_SUBOBJ wholeDl CL_SUBOBJ --> aggregateDef");
      closeScope($2.atom);
      $$.atom = $2.atom;
    }
  ;

openScope
  : %empty   { openScope($$); }
  ;

%%
