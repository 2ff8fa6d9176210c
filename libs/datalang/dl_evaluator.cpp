#include "libs/datalang/dl_evaluator.h"

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_parse_budget.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_vector.h"

namespace {

DlAtom currentScope() { return DlAtom::fromId(dlScopeStack.back()); }

// value = from. The grammar makes most results in the place of their first operand,
// where copying a value onto itself would only cost time.
void becomes(DlSemanticValue& value, const DlSemanticValue& from) {
  if (&value != &from) {
    value = from;
  }
}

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

void captureIdentifier(const DlIdentifier* identifier) {
  if (dlParseCapture != nullptr) {
    *dlParseCapture = *identifier;
  }
}

// False, with one report per identifier, when it has no room for another component.
bool roomForComponent(DlSemanticValue& value) {
  if (value.identifier->count() < kDlMaxIdentifierComponents) {
    return true;
  }
  if (!value.boolean) {
    value.boolean = true;
    static_assert(kDlMaxIdentifierComponents == 256);
    dlParseError(value.pos, "identifier has more than 256 components, ignoring the rest");
  }
  return false;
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

}  // namespace

// Identifiers.

void dlStartIdentifier(DlSemanticValue& value, bool global, QoSymbol name) {
  value.identifier = identifiers.take();
  value.identifier->setGlobal(global);
  value.identifier->appendMember(name);
  value.boolean = false;  // not cut yet
  captureIdentifier(value.identifier);
}

void dlAppendMember(DlSemanticValue& value, const DlSemanticValue& identifier, QoSymbol name) {
  becomes(value, identifier);
  if (roomForComponent(value)) {
    value.identifier->appendMember(name);
  }
  captureIdentifier(value.identifier);
}

void dlAppendIndex(DlSemanticValue& value, const DlSemanticValue& identifier, const DlSemanticValue& index) {
  becomes(value, identifier);
  if (index.isFloat) {
    dlParseError(value.pos, "array index must be of type integer");
  } else if (index.integer < 0) {
    dlParseErrorNumber(value.pos, "array index must be greater than zero. Got value: ", index.integer);
  } else if (roomForComponent(value)) {
    value.identifier->appendIndex(static_cast<u32>(index.integer));
  }
  captureIdentifier(value.identifier);
}

void dlAppendMark(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  if (roomForComponent(value)) {
    value.identifier->appendIndex(QO_NONE);
  }
  captureIdentifier(value.identifier);
}

void dlParenthesized(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  captureIdentifier(value.identifier);
}

void dlFreeIdentifier(DlSemanticValue& value) {
  identifiers.give(value.identifier);
  value.identifier = nullptr;
}

// Statements.

namespace {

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
    dlParseErrorNumber(target.pos, "array index at or beyond the limit of 16777216 elements",
                       static_cast<i32>(tooLarge));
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

}  // namespace

void dlPlainLvalue(DlSemanticValue& lvalue, const DlSemanticValue& identifier) {
  becomes(lvalue, identifier);
  lvalue.local = false;
}

void dlLocalLvalue(DlSemanticValue& lvalue, const DlSemanticValue& keyword, const DlSemanticValue& identifier) {
  becomes(lvalue, identifier);
  lvalue.local = !identifier.identifier->isGlobal();
  if (!lvalue.local) {
    dlParseErrorWith(keyword.pos,
                     "local variables cannot be defined using global identifiers, ignoring local directive.",
                     *identifier.identifier);
  }
}

bool dlAssign(DlSemanticValue& target, DlSemanticValue& value) {
  DlAtom container = target.local ? dlLocals : currentScope();
  DlAtom atom = DlAtom::fromId(value.atom);
  bool store = false;
  bool admitted = admitStore(container, target, store);
  if (store && !container.set(*target.identifier, atom, true)) {
    dlParseErrorWith(target.pos, "cannot assign to atom of wrong type", *target.identifier);
  }
  atom.release();
  dlFreeIdentifier(target);
  return admitted;
}

bool dlDeclareMimic(const DlSemanticValue& keyword, DlSemanticValue& identifier) {
  if (dlParseCapture != nullptr) {
    captureIdentifier(identifier.identifier);
    dlFreeIdentifier(identifier);
    return true;
  }
  DlAtom mimic = findMimic(keyword.pos, *identifier.identifier);
  if (!mimic.isNull() && !currentScope().aggregate()->addMimic(mimic)) {
    dlParseErrorWith(keyword.pos, "attempt to add duplicate or too many mimics", *identifier.identifier);
  }
  dlFreeIdentifier(identifier);
  return false;
}

bool dlInvalidStatement(const DlSemanticValue& end) {
  dlParseErrorText(end.pos, "invalid statement", "");
  return dlParseCapture != nullptr;
}

// Values.

void dlValueOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  DlAtom found = lookUp(*value.identifier);
  if (found.isNull()) {
    dlParseErrorWith(value.pos, "cannot evaluate undefined atom. Setting to NULL.", *value.identifier);
  }
  found.incRef();
  value.atom = found.id();
  dlFreeIdentifier(value);
}

void dlNumberOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_FLOAT) {
    dlSetFloat(value, found.floatValue());
  } else if (found.type() == DL_INTEGER) {
    dlSetInteger(value, found.intValue());
  } else {
    dlParseErrorWith(value.pos, "identifier is not a float or integer type", *value.identifier);
    dlSetInteger(value, 0);
  }
  dlFreeIdentifier(value);
}

void dlStringOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_STRING) {
    value.symbol = found.symbolValue();
  } else {
    dlParseErrorWith(value.pos, "identifier is not a string type", *value.identifier);
    value.symbol = QoSymbol("");
  }
  dlPlainString(value);
  dlFreeIdentifier(value);
}

void dlBooleanOf(DlSemanticValue& value, const DlSemanticValue& identifier) {
  becomes(value, identifier);
  DlAtom found = lookUp(*value.identifier);
  if (found.type() == DL_BOOLEAN) {
    value.boolean = found.boolValue();
  } else {
    dlParseErrorWith(value.pos, "identifier is not a boolean type", *value.identifier);
    value.boolean = false;
  }
  dlFreeIdentifier(value);
}

bool dlNamesNull(DlSemanticValue& value) {
  bool null = lookUp(*value.identifier).isNull();
  dlFreeIdentifier(value);
  return null;
}

void dlNumberAtom(DlSemanticValue& value) {
  value.atom = value.isFloat ? DlAtom(value.floatValue).id() : DlAtom(static_cast<int>(value.integer)).id();
}

void dlStringAtom(DlSemanticValue& value, DlSemanticValue& string) {
  value.atom = DlAtom(dlStringText(string)).id();
}

void dlBooleanAtom(DlSemanticValue& value, const DlSemanticValue& boolean) {
  value.atom = DlAtom(boolean.boolean).id();
}

void dlNullAtom(DlSemanticValue& value) { value.atom = QO_NONE; }

// Arithmetic.

namespace {

float asFloat(const DlSemanticValue& value) {
  return value.isFloat ? value.floatValue : static_cast<float>(value.integer);
}

i32 wrap(u32 bits) { return static_cast<i32>(bits); }

// The operators that take integers only, by their report texts.
const char* const kLeftFloat[] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "left operand of '%' is type float",
    "left operand of '<<' is type float",
    "left operand of '>>' is type float",
    "left operand of '&' is type float",
    "left operand of '|' is type float",
    "left operand of '^' is type float",
};
const char* const kRightFloat[] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "right operand of '%' is type float",
    "right operand of '<<' is type float",
    "right operand of '>>' is type float",
    "right operand of '&' is type float",
    "right operand of '|' is type float",
    "right operand of '^' is type float",
};
static_assert(sizeof(kLeftFloat) / sizeof(kLeftFloat[0]) == DL_BIT_XOR + 1 &&
              sizeof(kRightFloat) / sizeof(kRightFloat[0]) == DL_BIT_XOR + 1);

bool isZero(const DlSemanticValue& value) { return value.isFloat ? value.floatValue == 0.0f : value.integer == 0; }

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

i32 integerResult(DlMathOp op, i32 a, i32 b) {
  u32 ua = static_cast<u32>(a);
  u32 ub = static_cast<u32>(b);
  switch (op) {
    case DL_ADD: return wrap(ua + ub);
    case DL_SUBTRACT: return wrap(ua - ub);
    case DL_MULTIPLY: return wrap(ua * ub);
    // The one quotient that does not fit wraps, and its remainder is 0.
    case DL_DIVIDE: return b == -1 ? wrap(0u - ua) : a / b;
    case DL_REMAINDER: return b == -1 ? 0 : a % b;
    case DL_SHIFT_LEFT: return shiftLeft(a, b);
    case DL_SHIFT_RIGHT: return shiftRight(a, b);
    case DL_BIT_AND: return wrap(ua & ub);
    case DL_BIT_OR: return wrap(ua | ub);
    case DL_BIT_XOR: return wrap(ua ^ ub);
  }
  return a;
}

float floatResult(DlMathOp op, float a, float b) {
  switch (op) {
    case DL_ADD: return a + b;
    case DL_SUBTRACT: return a - b;
    case DL_MULTIPLY: return a * b;
    default: return a / b;
  }
}

}  // namespace

void dlSetInteger(DlSemanticValue& value, i32 integer) {
  value.isFloat = 0;
  value.integer = integer;
}

void dlSetFloat(DlSemanticValue& value, float number) {
  value.isFloat = 1;
  value.floatValue = number;
}

// result is at left's place on the parser's stack.
void dlCalculate(DlSemanticValue& result, const DlSemanticValue& left, DlMathOp op, const DlSemanticValue& right) {
  becomes(result, left);
  if (kLeftFloat[op] != nullptr && left.isFloat) {
    dlParseError(left.pos, kLeftFloat[op]);
    return;
  }
  if (kRightFloat[op] != nullptr && right.isFloat) {
    dlParseError(right.pos, kRightFloat[op]);
    return;
  }
  // "%" by zero would stop the program as "/" would; it is reported the same way.
  if ((op == DL_DIVIDE || op == DL_REMAINDER) && isZero(right)) {
    dlParseError(right.pos, "divide by zero");
    return;
  }
  if (left.isFloat || right.isFloat) {
    dlSetFloat(result, floatResult(op, asFloat(left), asFloat(right)));
    return;
  }
  dlSetInteger(result, integerResult(op, left.integer, right.integer));
}

void dlUnaryPlus(DlSemanticValue& result, const DlSemanticValue& sign, const DlSemanticValue& operand) {
  becomes(result, operand);
  result.pos = sign.pos;
}

void dlNegate(DlSemanticValue& result, const DlSemanticValue& operand) {
  if (operand.isFloat) {
    dlSetFloat(result, -operand.floatValue);
  } else {
    dlSetInteger(result, wrap(0u - static_cast<u32>(operand.integer)));
  }
}

void dlComplement(DlSemanticValue& result, const DlSemanticValue& operand) {
  if (operand.isFloat) {
    dlParseError(operand.pos, "right operand of '~' is type float");
    dlSetInteger(result, 0);
    return;
  }
  dlSetInteger(result, ~operand.integer);
}

// Comparisons.

namespace {

template <typename T>
bool compare(T a, DlCompareOp op, T b) {
  switch (op) {
    case DL_EQUAL: return a == b;
    case DL_NOT_EQUAL: return a != b;
    case DL_GREATER: return a > b;
    case DL_LESS: return a < b;
    case DL_GREATER_EQUAL: return a >= b;
    case DL_LESS_EQUAL: return a <= b;
  }
  return false;
}

}  // namespace

bool dlCompareNumbers(const DlSemanticValue& a, DlCompareOp op, const DlSemanticValue& b) {
  if (a.isFloat || b.isFloat) {
    return compare(asFloat(a), op, asFloat(b));
  }
  return compare(a.integer, op, b.integer);
}

bool dlCompareBooleans(const DlSemanticValue& a, DlCompareOp op, const DlSemanticValue& b) {
  return compare(a.boolean, op, b.boolean);
}

// Equality is equality of texts; order is the order in which the texts were interned.
bool dlCompareStrings(DlSemanticValue& a, DlCompareOp op, DlSemanticValue& b) {
  return compare(dlStringText(a).id(), op, dlStringText(b).id());
}

// Strings.

namespace {

// Interning every partial result of a concatenation would keep them all, which grows
// with the square of the chain's length; so each chain is built in a buffer of these.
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

}  // namespace

void dlPlainString(DlSemanticValue& value) { value.concatenation = 0; }

QoSymbol dlStringText(DlSemanticValue& value) {
  if (value.concatenation != 0) {
    QoCbuf& buffer = concatenations.text(value.concatenation);
    value.symbol = QoSymbol(buffer.data(), static_cast<int>(buffer.cursor()));
    concatenations.give(value.concatenation);
    value.concatenation = 0;
  }
  return value.symbol;
}

void dlDropString(DlSemanticValue& value) {
  if (value.concatenation != 0) {
    concatenations.give(value.concatenation);
    value.concatenation = 0;
  }
}

bool dlConcatenate(DlSemanticValue& result, DlSemanticValue& left, const DlSemanticValue& literal) {
  becomes(result, left);
  u64 bytes = literal.symbol.length() + (left.concatenation == 0 ? left.symbol.length() : 0);
  if (!dlParseBudget.takeText(bytes)) {
    dlDropString(result);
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

// Arrays.

void dlStartArray(DlSemanticValue& result) { result.atom = DlAtom(DL_ARRAY).id(); }

void dlAppendElement(DlSemanticValue& array, DlSemanticValue& element) {
  DlAtom value = DlAtom::fromId(element.atom);
  DlAtom::fromId(array.atom).array()->set(QO_NONE, value);
  value.release();
}

void dlFinishArray(DlSemanticValue& result, const DlSemanticValue& bracket, const DlSemanticValue& array) {
  becomes(result, array);
  result.pos = bracket.pos;
}

// Aggregate definitions.

void dlOpenScope(DlSemanticValue& result) {
  result.atom = DlAtom(DL_AGGREGATE).id();
  dlScopeStack.push_back(result.atom);
}

void dlCloseScope(u32 atom) {
  if (dlScopeStack.count() > 1 && dlScopeStack.back() == atom) {
    dlScopeStack.resize(dlScopeStack.count() - 1);
  }
}

void dlFinishAggregate(DlSemanticValue& result, const DlSemanticValue& scope) {
  dlCloseScope(scope.atom);
  result.atom = scope.atom;
}
