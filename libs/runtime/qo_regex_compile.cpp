// The regular-expression compiler: a recursive descent over alternation, branch and
// piece that builds the node tree, then the search hints and the matcher's derived data.
#include <cstring>

#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qou_escape.h"

namespace {

using Kind = QoRegexKind;

constexpr const char* kDigitText = "0123456789";
// The \s escape takes only these four bytes, while [:space:] below also takes 11 and 12, so the
// two are not interchangeable.
constexpr const char* kSpaceText = " \t\n\r";
constexpr const char* kWordText =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
// What follows '#' in a pattern to make it an include directive (written with a
// backslash and a 't', not with a tab).
constexpr const char* kIncludeText = "[\\t ]*include[\\t ]*";
// The two bracket parts hold six bytes each and the word seven: 6 + 7 + 6 = 19. The text spells
// out backslash and t, so each of these counts as one byte. Keep this in step with kIncludeText,
// since both the comparison and the advance in parseAtom use it.
constexpr u32 kIncludeTextLength = 19;

constexpr bool isAlpha(u32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(u32 c) { return c >= '0' && c <= '9'; }

// The ASCII classes a bracket set may name, in the order they are looked up.
struct NamedClass {
  const char* name;
  bool (*member)(u32 c);
};
constexpr NamedClass kNamedClasses[] = {
    {"[:alpha:]", [](u32 c) { return isAlpha(c); }},
    {"[:alnum:]", [](u32 c) { return isAlpha(c) || isDigit(c); }},
    {"[:upper:]", [](u32 c) { return c >= 'A' && c <= 'Z'; }},
    {"[:lower:]", [](u32 c) { return c >= 'a' && c <= 'z'; }},
    {"[:digit:]", [](u32 c) { return isDigit(c); }},
    {"[:xdigit:]",
     [](u32 c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
    {"[:space:]", [](u32 c) { return c == ' ' || (c >= 9 && c <= 13); }},
    {"[:punct:]", [](u32 c) { return c >= 33 && c <= 126 && !isAlpha(c) && !isDigit(c); }},
    {"[:cntrl:]", [](u32 c) { return c < 32 || c == 127; }},
    {"[:graph:]", [](u32 c) { return c >= 33 && c <= 126; }},
    {"[:print:]", [](u32 c) { return c >= 32 && c <= 126; }},
};
constexpr u32 kNamedClassCount = sizeof(kNamedClasses) / sizeof(kNamedClasses[0]);

// The bytes that end a literal run. Each needs its own handling in parseAtom or parseBranch: one
// that fell through to parseLiteral would end the run before it began, and pos would not move. The
// zero test is needed because strchr also finds the terminator of its string.
bool isRunStop(u8 c) { return std::strchr("$().<>[^{|}*+?", c) != nullptr && c != 0; }
bool isRepeatChar(u8 c) { return c == '*' || c == '+' || c == '?'; }
// The letters that make a backslash pair an atom of its own rather than part of a run.
bool isAtomEscape(u8 c) {
  return (c >= '1' && c <= '9') || (c != 0 && std::strchr("ADSWZdsw", c) != nullptr);
}
bool isLiteralKind(u32 kind) {
  return kind == u32(Kind::EXACTLY) || kind == u32(Kind::BOF_EX) ||
         kind == u32(Kind::EX_EOF) || kind == u32(Kind::BOF_EX_EOF);
}

}  // namespace

// Member bitmaps of the named classes and of the escapes \d, \s and \w. Built at the
// first compile that needs them; the function-local static makes that safe on any
// thread.
struct QoRegex::ClassTables {
  QoRegex::ByteSet named[kNamedClassCount];
  QoRegex::ByteSet digit, space, word;

  static QoRegex::ByteSet fromText(const char* text) {
    QoRegex::ByteSet set{};
    for (const char* at = text; *at != 0; ++at) {
      set.add(static_cast<u8>(*at));
    }
    return set;
  }

  ClassTables() : digit(fromText(kDigitText)), space(fromText(kSpaceText)),
                         word(fromText(kWordText)) {
    for (u32 i = 0; i < kNamedClassCount; ++i) {
      named[i] = QoRegex::ByteSet{};
      // Byte 0 is never a member, because patterns and member texts end at it.
      for (u32 c = 1; c < 256; ++c) {
        if (kNamedClasses[i].member(c)) {
          named[i].add(c);
        }
      }
    }
  }

  static const ClassTables& get() {
    static const ClassTables tables;
    return tables;
  }
};

// Holds the state of one compile. The parse functions share pos and append to the regex's node,
// child and set arrays as they go, so children exist before their parent and a failed parse leaves
// partial arrays behind for compile to clear.
struct QoRegex::Builder {
  // A parsed part of the pattern: its node, and whether it always consumes a byte
  // (the width flag that repetitions need).
  struct Parsed {
    // Index into mNodes, or QO_NONE once the parse has failed.
    u32 node;
    bool width;
  };

  QoRegex& re;
  const u8* pattern;
  u32 length;
  // Next unread pattern byte. Each parse function starts with pos on its first byte and leaves it
  // just past its last one.
  u32 pos = 0;
  u32 error = 0;
  QoVector<char> scratch;

  Builder(QoRegex& regex, const char* text)
      : re(regex), pattern(reinterpret_cast<const u8*>(text)),
        length(static_cast<u32>(std::strlen(text))) {}

  bool failed() const { return error != 0; }
  // Records only the first error, so a later failure while the recursion unwinds cannot hide the
  // original cause. The returned node is QO_NONE and must not be used as an index, which is why
  // callers test failed() before they store a result.
  Parsed fail(QoRegexError code) {
    if (error == 0) {
      error = u32(code);
    }
    return {QO_NONE, false};
  }
  bool at(u8 c) const { return pos < length && pattern[pos] == c; }

  u32 addNode(Kind kind, u32 value, const u32* children = nullptr, u32 count = 0) {
    Node node{};
    node.kind = u32(kind);
    node.value = value;
    // The children go into mChildren as one contiguous block starting here, so they must all be
    // complete before their parent is added. That is why the parse functions collect indices in a
    // local vector first.
    node.firstChild = re.mChildren.count();
    node.childCount = count;
    node.set = QO_NONE;
    node.memoSlot = QO_NONE;
    node.hasGroup = kind == Kind::PAREN;
    node.hasBackref = kind == Kind::BACKREF;
    for (u32 i = 0; i < count; ++i) {
      re.mChildren.push_back(children[i]);
      // Both flags rise from child to parent, so a node tells about its whole subtree without a
      // walk. deriveMatcherData relies on this for hasBackref.
      node.hasGroup = node.hasGroup || re.mNodes[children[i]].hasGroup;
      node.hasBackref = node.hasBackref || re.mNodes[children[i]].hasBackref;
    }
    return re.mNodes.push_back(node);
  }

  // A node whose value is the symbol of length bytes of text.
  u32 addTextNode(Kind kind, const char* text, u32 textLength) {
    QoSymbol symbol(text, static_cast<int>(textLength));
    u32 index = addNode(kind, symbol.id());
    // The text is taken from the symbol and not from the argument, because callers pass
    // short-lived buffers: scratch, the array in addSetNode or a single local char in setAtom.
    re.mNodes[index].text = symbol.text();
    re.mNodes[index].textLength = symbol.length();
    return index;
  }

  // A set node from its member bitmap; the matcher's bitmap has the negation applied.
  u32 addSetNode(Kind kind, const ByteSet& members, bool negated) {
    // At most 255 members can be written, since the loop starts at 1, so the array cannot
    // overflow.
    char text[256];
    u32 count = 0;
    for (u32 c = 1; c < 256; ++c) {
      if (members.has(static_cast<u8>(c))) {
        text[count++] = static_cast<char>(c);
      }
    }
    u32 index = addTextNode(kind, text, count);
    // The symbol text keeps the members as written, and only this copy is inverted. For [^ab] the
    // text is "ab" while the flags of 'a' and 'b' become 0 and the others 1, including the flag of
    // byte 0, which was cleared just before.
    ByteSet accepts = members;
    accepts.in[0] = 0;
    if (negated) {
      for (u8& in : accepts.in) {
        in = !in;
      }
    }
    re.mNodes[index].set = re.mSets.push_back(accepts);
    return index;
  }

  // Copies pattern bytes [from, to) and resolves their backslash escapes; returns the
  // NUL-terminated result.
  const char* unescape(u32 from, u32 to) {
    scratch.resize(to - from + 1);
    std::memcpy(scratch.data(), pattern + from, to - from);
    scratch[to - from] = 0;
    qouUnescape(scratch.data());
    return scratch.data();
  }

  // Parses up to the end of the pattern or a ')' it does not consume; compile and parseGroup each
  // decide what that byte means. The result has width only if every branch has it, so "(a|)*" is
  // refused: the empty second branch consumes nothing. A single branch is returned without an ALT
  // node around it.
  Parsed parseAlternation() {
    QoVector<u32> branches;
    bool allWidth = true;
    while (true) {
      Parsed branch = parseBranch();
      if (failed()) {
        return branch;
      }
      branches.push_back(branch.node);
      allWidth = allWidth && branch.width;
      if (!at('|')) {
        break;
      }
      ++pos;
    }
    if (branches.count() == 1) {
      return {branches[0], allWidth};
    }
    return {addNode(Kind::ALT, 0, branches.data(), branches.count()), allWidth};
  }

  Parsed parseBranch() {
    QoVector<u32> pieces;
    // One consuming piece is enough to give the whole sequence width, unlike the branches of an
    // alternation, which must all consume.
    bool anyWidth = false;
    while (pos < length && !at('|') && !at(')')) {
      Parsed piece = parsePiece();
      if (failed()) {
        return piece;
      }
      pieces.push_back(piece.node);
      anyWidth = anyWidth || piece.width;
    }
    // An empty branch, as in "()" or "a|", still needs a node so that its parent has a child to
    // point to.
    if (pieces.empty()) {
      return {addNode(Kind::NOTHING, 0), false};
    }
    if (pieces.count() == 1) {
      return {pieces[0], anyWidth};
    }
    return {addNode(Kind::SEQ, 0, pieces.data(), pieces.count()), anyWidth};
  }

  Parsed parsePiece() {
    Parsed atom = parseAtom();
    if (failed() || pos >= length) {
      return atom;
    }
    Kind kind;
    QoRegexError emptyError;
    switch (pattern[pos]) {
      case '*': kind = Kind::STAR; emptyError = QoRegexError::STAR_EMPTY; break;
      case '+': kind = Kind::PLUS; emptyError = QoRegexError::PLUS_EMPTY; break;
      case '?': kind = Kind::OPT; emptyError = QoRegexError::OPT_EMPTY; break;
      case '{': kind = Kind::REP; emptyError = QoRegexError::REPEAT_EMPTY; break;
      default: return atom;
    }
    // A repetition directly after an atom without width is refused, as in "^*" or "\1+", with an
    // error that depends on the operator.
    if (!atom.width) {
      return fail(emptyError);
    }
    u32 value = 0;
    if (kind == Kind::REP) {
      if (!parseRepeatBounds(value)) {
        return {QO_NONE, false};
      }
    } else {
      ++pos;
    }
    u32 node = addNode(kind, value, &atom.node, 1);
    // Catches "a**" and "a+?". A '{' in this place is not tested here; it reaches parseAtom as the
    // start of the next piece and fails there as a missing operand.
    if (pos < length && isRepeatChar(pattern[pos])) {
      return fail(QoRegexError::NESTED_REPEAT);
    }
    return {node, atom.width};
  }

  void skipBlanks() {
    while (at(' ')) {
      ++pos;
    }
  }

  // Reads a decimal number; false when no digit follows. Values above 255 set tooBig.
  bool readNumber(u32& value, bool& tooBig) {
    if (pos >= length || !isDigit(pattern[pos])) {
      return false;
    }
    value = 0;
    while (pos < length && isDigit(pattern[pos])) {
      value = value * 10 + (pattern[pos++] - '0');
      // Clamping to 256 keeps the product small however many digits follow: "12345" goes 1, 12,
      // 123, then 1234 is cut to 256, and 2565 is cut to 256 again. The digits are still consumed
      // so that the closing brace can be checked.
      if (value > 255) {
        tooBig = true;
        value = 256;
      }
    }
    return true;
  }

  // "{n}" or "{n,m}" at pos, blanks allowed around the numbers and the comma.
  bool parseRepeatBounds(u32& value) {
    ++pos;
    skipBlanks();
    u32 minimum = 0;
    bool tooBig = false;
    if (!readNumber(minimum, tooBig)) {
      fail(QoRegexError::REPEAT_ILL_FORMED);
      return false;
    }
    skipBlanks();
    // Without a comma both bounds are equal, so "{3}" means exactly three. After a comma a number
    // is required, which makes "{2,}" ill-formed.
    u32 maximum = minimum;
    if (at(',')) {
      ++pos;
      skipBlanks();
      if (!readNumber(maximum, tooBig)) {
        fail(QoRegexError::REPEAT_ILL_FORMED);
        return false;
      }
      skipBlanks();
    }
    if (!at('}')) {
      fail(QoRegexError::REPEAT_ILL_FORMED);
      return false;
    }
    ++pos;
    // Range errors are reported only after the closing brace has been found, so "{300" counts as
    // ill-formed and "{300}" as out of range.
    if (tooBig || minimum > maximum) {
      fail(QoRegexError::REPEAT_RANGE);
      return false;
    }
    // The minimum takes the low byte and the maximum the next one, which is why both are limited
    // to 255. "{2,5}" gives 2 + 5 * 256 = 1282. The hint functions read the minimum back with &
    // 0xFF.
    value = minimum | (maximum << 8);
    return true;
  }

  Parsed parseAtom() {
    switch (pattern[pos]) {
      case '*':
      case '+':
      case '?':
      case '{':
        return fail(QoRegexError::MISSING_OPERAND);
      case '}':
        return fail(QoRegexError::REPEAT_ILL_FORMED);
      case '.':
        return parseDot();
      case '[':
        return parseSet();
      case '(':
        return parseGroup();
      case '\\':
        return parseBackslash();
      case '^':
        return simple(Kind::BOL);
      case '$':
        return simple(Kind::EOL);
      case '<':
        return simple(Kind::WORD_BEGIN);
      case '>':
        return simple(Kind::WORD_END);
      case '#':
        // The length test keeps the comparison inside the pattern: the '#' and 19 more bytes must
        // remain. The directive is recognised only where an atom starts, so in "ab#" the '#'
        // belongs to the run.
        if (length - pos > kIncludeTextLength &&
            std::memcmp(pattern + pos + 1, kIncludeText, kIncludeTextLength) == 0) {
          pos += 1 + kIncludeTextLength;
          return {addNode(Kind::INCLUDE, 0), false};
        }
        return parseLiteral();
      default:
        return parseLiteral();
    }
  }

  // A one-byte atom that consumes nothing.
  Parsed simple(Kind kind) {
    ++pos;
    return {addNode(kind, 0), false};
  }

  // The dot takes a following '*' or '+' itself and becomes one node instead of a repetition over
  // a child. Other repetitions, such as ".?", are left to parsePiece.
  Parsed parseDot() {
    ++pos;
    if (at('*')) {
      ++pos;
      return {addNode(Kind::ANY_STAR, 0), false};
    }
    if (at('+')) {
      ++pos;
      return {addNode(Kind::ANY_PLUS, 0), true};
    }
    return {addNode(Kind::ANY, 0), true};
  }

  Parsed parseGroup() {
    if (re.mNextGroup > QoRegex::kMaxGroups) {
      return fail(QoRegexError::TOO_MANY_PARENS);
    }
    // The number is taken at the opening parenthesis, before the contents are parsed, so an outer
    // group is numbered below the groups inside it.
    u32 number = re.mNextGroup++;
    ++pos;
    Parsed inner = parseAlternation();
    if (failed()) {
      return inner;
    }
    if (!at(')')) {
      return fail(QoRegexError::UNMATCHED_PARENS);
    }
    ++pos;
    ++re.mClosedGroups;
    return {addNode(Kind::PAREN, number, &inner.node, 1), inner.width};
  }

  Parsed parseBackslash() {
    if (pos + 1 >= length) {
      return fail(QoRegexError::TRAILING_BACKSLASH);
    }
    u8 letter = pattern[pos + 1];
    switch (letter) {
      case 'A':
        pos += 2;
        return {addNode(Kind::BOF, 0), false};
      case 'Z':
        pos += 2;
        return {addNode(Kind::EOF_, 0), false};
      case 'd': case 's': case 'w': case 'D': case 'S': case 'W': {
        const ClassTables& tables = ClassTables::get();
        // Setting bit 0x20 turns an ASCII capital into its small letter, 'D' (0x44) into 'd'
        // (0x64). Capitals sort below 'a', which is how the negated forms are told apart.
        char lower = static_cast<char>(letter | 0x20);
        const ByteSet& members =
            lower == 'd' ? tables.digit : lower == 's' ? tables.space : tables.word;
        bool negated = letter < 'a';
        pos += 2;
        return {addSetNode(negated ? Kind::ANYBUT : Kind::ANYOF, members, negated), true};
      }
      default:
        break;
    }
    if (letter >= '1' && letter <= '9') {
      u32 group = letter - '0';
      // The digit is compared with the number of groups closed so far, so "(a\1)" fails: no group
      // is closed yet when \1 is read.
      if (group > re.mClosedGroups) {
        return fail(QoRegexError::BACKREF_UNDEFINED);
      }
      pos += 2;
      return {addNode(Kind::BACKREF, group), false};
    }
    return parseLiteral();
  }

  // A run of ordinary bytes and escape pairs. When a repetition follows, the last byte
  // (or the last escape pair) is left for the next atom so that the repetition applies
  // to it alone.
  Parsed parseLiteral() {
    u32 start = pos;
    u32 lastUnit = pos;
    while (pos < length) {
      u8 c = pattern[pos];
      // The highest stop byte is '}' at 125, so larger bytes skip the search.
      if (c <= 125 && isRunStop(c)) {
        break;
      }
      if (c == '\\') {
        if (pos + 1 >= length || isAtomEscape(pattern[pos + 1])) {
          break;
        }
        lastUnit = pos;
        pos += 2;
        continue;
      }
      lastUnit = pos++;
    }
    // For "abc*" the run first reaches the '*' with lastUnit on 'c'; pos goes back there, this
    // atom becomes "ab", and the next one is "c" with the star. The lastUnit > start test leaves a
    // single unit whole, so the parser always advances.
    if (pos < length && isRepeatChar(pattern[pos]) && lastUnit > start) {
      pos = lastUnit;
    }
    const char* text = unescape(start, pos);
    u32 textLength = static_cast<u32>(std::strlen(text));
    if (textLength == 0) {
      return {addNode(Kind::NOTHING, 0), true};
    }
    return {addTextNode(Kind::EXACTLY, text, textLength), true};
  }

  Parsed parseSet() {
    ++pos;
    bool negated = at('^');
    if (negated) {
      ++pos;
    }
    u32 textStart = pos;
    // Both "[]" and "[^]" end here; a ']' in first place is not taken as a member.
    if (at(']')) {
      return fail(QoRegexError::EMPTY_BRACKET);
    }
    while (pos < length) {
      u8 c = pattern[pos];
      if (c == '\\') {
        // Skipping the pair keeps an escaped ']' from closing the set. With a backslash as the
        // last byte, pos ends up one past length, which the >= test below reports as an unmatched
        // bracket.
        pos += 2;
        continue;
      }
      // A ']' right after ':' is taken as the end of a named class, so in "[[:digit:]]" only the
      // second one closes the set.
      if (c == ']' && pattern[pos - 1] != ':') {
        break;
      }
      ++pos;
    }
    if (pos >= length) {
      return fail(QoRegexError::UNMATCHED_BRACKET);
    }
    u32 textEnd = pos++;
    ByteSet members{};
    if (!readMembers(unescape(textStart, textEnd), members)) {
      return {QO_NONE, false};
    }
    return setAtom(members, negated);
  }

  // Reads the unescaped set text left to right: named classes, ranges, single bytes.
  bool readMembers(const char* text, ByteSet& members) {
    const u8* bytes = reinterpret_cast<const u8*>(text);
    u32 count = static_cast<u32>(std::strlen(text));
    u32 i = 0;
    while (i < count) {
      if (bytes[i] == '[' && i + 1 < count && bytes[i + 1] == ':') {
        u32 used = addNamedClass(text + i, members);
        if (used == 0) {
          fail(QoRegexError::UNKNOWN_CLASS);
          return false;
        }
        i += used;
        continue;
      }
      u32 first = bytes[i];
      u32 last = first;
      // A '-' makes a range only with a byte on both sides. "a-z" adds 97 to 122 and moves on by
      // three, while in "a-" the 'a' and the '-' are added as single bytes.
      if (i + 2 < count && bytes[i + 1] == '-') {
        last = bytes[i + 2];
        if (first > last) {
          fail(QoRegexError::INVALID_RANGE);
          return false;
        }
        i += 3;
      } else {
        ++i;
      }
      // The counter is wider than a byte so that a range ending at 255 stops instead of wrapping
      // round.
      for (u32 c = first; c <= last; ++c) {
        members.add(c);
      }
    }
    return true;
  }

  // Adds the class whose name starts text; returns the name's length, 0 for none.
  u32 addNamedClass(const char* text, ByteSet& members) {
    for (u32 k = 0; k < kNamedClassCount; ++k) {
      u32 nameLength = static_cast<u32>(std::strlen(kNamedClasses[k].name));
      if (std::strncmp(text, kNamedClasses[k].name, nameLength) == 0) {
        members.addAll(ClassTables::get().named[k]);
        return nameLength;
      }
    }
    return 0;
  }

  Parsed setAtom(const ByteSet& members, bool negated) {
    u32 memberCount = 0;
    u8 only = 0;
    for (u32 c = 1; c < 256; ++c) {
      if (members.has(static_cast<u8>(c))) {
        ++memberCount;
        only = static_cast<u8>(c);
      }
    }
    // A set of one byte, such as "[.]", becomes a literal, so it can serve the start character and
    // required-literal hints. A '*' or '+' after it is left for parsePiece.
    if (!negated && memberCount == 1) {
      char text = static_cast<char>(only);
      return {addTextNode(Kind::EXACTLY, &text, 1), true};
    }
    if (at('*')) {
      ++pos;
      return {addSetNode(negated ? Kind::ANYBUT_STAR : Kind::ANYOF_STAR, members, negated),
              false};
    }
    if (at('+')) {
      ++pos;
      return {addSetNode(negated ? Kind::ANYBUT_PLUS : Kind::ANYOF_PLUS, members, negated),
              true};
    }
    return {addSetNode(negated ? Kind::ANYBUT : Kind::ANYOF, members, negated), true};
  }
};

// ---- hints --------------------------------------------------------------------------

// What a node tells about the matches of its subtree: the fewest bytes it consumes,
// whether it may consume none, and the bytes a non-empty match may begin with.
struct QoRegex::Shape {
  u32 minWidth;
  bool nullable;
  ByteSet first;
};

namespace {

// Stops at QO_NONE instead of wrapping. Nested repetitions multiply widths quickly:
// "((a{255}){255})" already needs 65025 bytes.
u32 addWidths(u32 a, u32 b) { return a > QO_NONE - b ? QO_NONE : a + b; }

}  // namespace

bool QoRegex::isSingleLiteral() const {
  return mRoot != QO_NONE && mNodes[mRoot].childCount == 0 &&
         isLiteralKind(mNodes[mRoot].kind);
}

bool QoRegex::compile(const char* pattern) {
  clear();
  if (pattern == nullptr) {
    mErrorCode = u32(QoRegexError::NULL_ARGUMENT);
    return false;
  }
  Builder builder(*this, pattern);
  Builder::Parsed root = builder.parseAlternation();
  // parseAlternation stops early only at a ')' that no group has opened, as in "a)b".
  if (!builder.failed() && builder.pos < builder.length) {
    builder.fail(QoRegexError::UNMATCHED_PARENS);
  }
  if (builder.failed()) {
    u32 code = builder.error;
    // Drops the half-built nodes. The error code is stored afterwards, so that clearing cannot
    // affect it.
    clear();
    mErrorCode = code;
    return false;
  }
  mRoot = root.node;
  mErrorCode = 0;
  prepareHints();
  return true;
}

// The order matters. The literals are collected while the full tree exists, folding then replaces
// that tree, and the matcher data must describe the nodes that remain.
void QoRegex::prepareHints() {
  // The start character: every match begins with the first byte of this literal.
  u32 at = mRoot;
  // Follows the first child for as long as it must match. "(ab)+c" goes through SEQ, PLUS and
  // PAREN to the literal "ab" and gives the start character 'a'. An ALT, OPT or STAR ends the
  // walk, because its first child may be left out.
  while (true) {
    const Node& node = mNodes[at];
    Kind kind = Kind(node.kind);
    bool firstIsMandatory = kind == Kind::SEQ || kind == Kind::PLUS || kind == Kind::PAREN ||
                            (kind == Kind::REP && (node.value & 0xFF) >= 1);
    if (!firstIsMandatory) {
      break;
    }
    at = child(node, 0);
  }
  const Node& first = mNodes[at];
  bool endedAtLiteral = first.kind == u32(Kind::EXACTLY);
  if (endedAtLiteral) {
    mStartChar = static_cast<u8>(first.text[0]);
  } else if (first.kind == u32(Kind::BOF)) {
    mAnchorFlags |= 1;
  } else if (first.kind == u32(Kind::INCLUDE)) {
    mStartChar = '#';
  }
  // Required literals are gathered only when no literal starts the match. For "\d+abc(x|y)def"
  // they are "abc" and "def"; the alternatives are not entered.
  if (!endedAtLiteral) {
    collectRequiredLiterals(mRoot);
  }
  foldSingleLiteral();
  deriveMatcherData();
}

// Offers every literal that each match must contain: it walks only through nodes that
// always match their children.
void QoRegex::collectRequiredLiterals(u32 index) {
  const Node& node = mNodes[index];
  switch (Kind(node.kind)) {
    case Kind::EXACTLY:
      offerRequiredLiteral(node.value);
      return;
    case Kind::INCLUDE:
      // The '#' is left out because the directive allows blanks between it and the word, so
      // "#include" need not occur as one piece of text.
      offerRequiredLiteral(QoSymbol("include").id());
      return;
    case Kind::REP:
      if ((node.value & 0xFF) == 0) {
        return;
      }
      break;
    case Kind::SEQ:
    case Kind::PLUS:
    case Kind::PAREN:
      break;
    default:
      return;
  }
  for (u32 i = 0; i < node.childCount; ++i) {
    collectRequiredLiterals(child(node, i));
  }
}

// Keeps at most five: when full, the shortest kept (the first of equally short ones)
// gives way to a longer one.
void QoRegex::offerRequiredLiteral(u32 symbolId) {
  QoSymbol symbol(symbolId);
  QoStrRef text(symbol.text(), symbol.length());
  if (mRequiredLiterals.count() < kMaxRequiredLiterals) {
    mRequiredLiterals.push_back(symbolId);
    mRequiredTexts.push_back(text);
    return;
  }
  u32 shortest = 0;
  for (u32 i = 1; i < mRequiredTexts.count(); ++i) {
    if (mRequiredTexts[i].length() < mRequiredTexts[shortest].length()) {
      shortest = i;
    }
  }
  // The comparison is strict, so an equally long literal does not displace a kept one. With kept
  // lengths 3, 2, 4, 2, 5, a new literal of length 6 replaces the second entry. Both arrays change
  // at the same index because they run in parallel.
  if (text.length() > mRequiredTexts[shortest].length()) {
    mRequiredLiterals[shortest] = symbolId;
    mRequiredTexts[shortest] = text;
  }
}

// A literal anchored at the start, the end or both becomes one node that search and
// match test without the tree walk.
void QoRegex::foldSingleLiteral() {
  const Node& root = mNodes[mRoot];
  // More than three children would overrun the kinds array below.
  if (root.kind != u32(Kind::SEQ) || root.childCount > 3) {
    return;
  }
  u32 kinds[3] = {QO_NONE, QO_NONE, QO_NONE};
  for (u32 i = 0; i < root.childCount; ++i) {
    kinds[i] = mNodes[child(root, i)].kind;
  }
  const u32 bof = u32(Kind::BOF), eof = u32(Kind::EOF_), exactly = u32(Kind::EXACTLY);
  Kind folded;
  u32 literal;
  if (root.childCount == 2 && kinds[0] == bof && kinds[1] == exactly) {
    folded = Kind::BOF_EX;
    literal = child(root, 1);
  } else if (root.childCount == 2 && kinds[0] == exactly && kinds[1] == eof) {
    folded = Kind::EX_EOF;
    literal = child(root, 0);
  } else if (root.childCount == 3 && kinds[0] == bof && kinds[1] == exactly &&
             kinds[2] == eof) {
    folded = Kind::BOF_EX_EOF;
    literal = child(root, 1);
  } else {
    return;
  }
  // The node is copied out before the arrays are cleared, because the literal and the root
  // reference both live in mNodes. For "\Aabc" the copy keeps the text "abc" and becomes BOF_EX,
  // the only node left.
  Node node = mNodes[literal];
  node.kind = u32(folded);
  mNodes.clear();
  mChildren.clear();
  mRoot = mNodes.push_back(node);
}

void QoRegex::deriveMatcherData() {
  mGroupCount = mNextGroup - 1;
  for (Node& node : mNodes) {
    Kind kind = Kind(node.kind);
    bool repeats = kind == Kind::ALT || kind == Kind::OPT || kind == Kind::STAR ||
                   kind == Kind::PLUS || kind == Kind::REP || kind == Kind::INCLUDE ||
                   (kind >= Kind::ANYOF_STAR && kind <= Kind::ANYBUT_PLUS);
    // A subtree with a backreference gets no slot: its result at one position can change with the
    // text its group has captured.
    if (repeats && !node.hasBackref) {
      node.memoSlot = mMemoSlots++;
    }
  }
  Shape shape = shapeOf(mRoot);
  mMinWidth = shape.minWidth;
  mRootNullable = shape.nullable;
  mFirstBytes = shape.first;
}

QoRegex::Shape QoRegex::shapeOf(u32 index) const {
  const Node& node = mNodes[index];
  Shape shape{};
  // Starts as a match of nothing: width 0, nullable, no first bytes. Anchors and NOTHING keep this
  // unchanged through the default case.
  shape.nullable = true;
  auto consumes = [&shape](u32 width) {
    shape.minWidth = width;
    shape.nullable = false;
  };
  switch (Kind(node.kind)) {
    case Kind::EXACTLY:
    case Kind::BOF_EX:
    case Kind::BOF_EX_EOF:
    case Kind::EX_EOF:
      consumes(node.textLength);
      shape.first.add(static_cast<u8>(node.text[0]));
      return shape;
    case Kind::ANY:
    case Kind::ANY_PLUS:
      consumes(1);
      std::memset(shape.first.in, 1, sizeof(shape.first.in));
      return shape;
    case Kind::ANY_STAR:
    case Kind::BACKREF:
      std::memset(shape.first.in, 1, sizeof(shape.first.in));
      return shape;
    case Kind::ANYOF:
    case Kind::ANYBUT:
    case Kind::ANYOF_PLUS:
    case Kind::ANYBUT_PLUS:
      consumes(1);
      shape.first = mSets[node.set];
      return shape;
    case Kind::ANYOF_STAR:
    case Kind::ANYBUT_STAR:
      shape.first = mSets[node.set];
      return shape;
    case Kind::INCLUDE:
      consumes(8);  // "#include"
      shape.first.add('#');
      return shape;
    case Kind::SEQ:
      for (u32 i = 0; i < node.childCount; ++i) {
        Shape part = shapeOf(child(node, i));
        // A part adds its first bytes only while everything before it can be empty, so this test
        // must come before nullable is updated. "a?bc" gives the first bytes 'a' and 'b', is not
        // nullable and has a minimum width of 0 + 2 = 2.
        if (shape.nullable) {
          shape.first.addAll(part.first);
        }
        shape.nullable = shape.nullable && part.nullable;
        shape.minWidth = addWidths(shape.minWidth, part.minWidth);
      }
      return shape;
    case Kind::ALT:
      // Starts at the largest value so that the first branch replaces it. "ab|c" ends with a
      // minimum width of 1 and the first bytes 'a' and 'c'.
      shape.minWidth = QO_NONE;
      shape.nullable = false;
      for (u32 i = 0; i < node.childCount; ++i) {
        Shape part = shapeOf(child(node, i));
        shape.first.addAll(part.first);
        shape.nullable = shape.nullable || part.nullable;
        shape.minWidth = part.minWidth < shape.minWidth ? part.minWidth : shape.minWidth;
      }
      return shape;
    case Kind::PAREN:
    case Kind::PLUS:
      return shapeOf(child(node, 0));
    case Kind::OPT:
    case Kind::STAR:
      // Only the first bytes are taken from the child; the width stays 0 and the node nullable,
      // since zero rounds are allowed.
      shape.first = shapeOf(child(node, 0)).first;
      return shape;
    case Kind::REP: {
      Shape part = shapeOf(child(node, 0));
      u32 minimum = node.value & 0xFF;
      shape.first = part.first;
      shape.nullable = minimum == 0 || part.nullable;
      // Adds the child's width once for each required round, so "(abc){2,4}" gives 6 and a minimum
      // of 0 leaves the width at 0.
      for (u32 i = 0; i < minimum; ++i) {
        shape.minWidth = addWidths(shape.minWidth, part.minWidth);
      }
      return shape;
    }
    default:
      return shape;
  }
}
