// QoRegex: the system's own regular expressions (USB device paths, host names, handler
// filters, banned lists, rewrite rules, CGI script definitions, pattern listings).
//
// A pattern is compiled into a tree of typed nodes and matched without backtracking:
// every repetition is greedy and keeps what it took, and an alternation takes its
// longest alternative. So 'a.*b' never matches (the '.*' takes the 'b') and 'a*a'
// never matches; write 'a[^b]*b', or put the repetition last.
//
//   QoRegex vendor("ven_([^&#]+)");
//   QoRegexMatch found;
//   if (vendor.search(devicePath, found)) {
//     QoStrRef id = found.capture(1);        // the vendor id
//   }
//
// Syntax
//   abc        a literal run; a repetition after it applies to its last byte (or to
//              its last escape pair) alone: 'abc*' is 'ab' then 'c*'. A '{...}' after
//              a run applies to the whole run.
//   \n \t \x41 \o101 \065 \.   C-style escapes inside runs and sets; in a run a
//              decimal escape must begin with 0 (\065 is 'A'): \1 to \9 are back references
//   .  .*  .+  any byte (line feeds too); the rest of the subject; at least one byte
//   [set] [^set]  bytes, ranges a-z, classes [:alpha:] [:alnum:] [:upper:] [:lower:]
//              [:digit:] [:xdigit:] [:space:] [:punct:] [:cntrl:] [:graph:] [:print:];
//              a ']' directly after ':' does not close the set ('[a:]b]' is one set)
//   \d \s \w \D \S \W   digits, blanks/tabs/line ends, word bytes, and their negations
//   ^ $        line start; line end (before "\n", "\r\n" or the end)
//   \A \Z      subject start; subject end
//   < >        word start; word end (word bytes: ASCII letters, digits and '_')
//   (x)        group 1 to 19, numbered by its '('
//   \1 .. \9   the bytes of a closed group again (empty while the group is unset)
//   x* x+ x? x{n} x{n,m}   greedy repetitions (0 <= n <= m <= 255); x must hold a
//              part that consumes a byte ('(a?)*' is allowed, '^*' and '.**' are not)
//   x|y        the longer of both; 'a|' and '()' are allowed
//   #[\t ]*include[\t ]*   exactly this text: a C include directive
// A '$' or '\Z' alone never matches at the end of a non-empty subject: search tries
// the start positions 0 to length - 1 only.
//
// Captures
//   Capture 0 is the whole match, 1 to 19 the groups. A group that matched a non-empty
//   text holds it; an empty match leaves the group as it was. Captures of failed
//   attempts (earlier start positions, failed alternatives, the last failed round of a
//   repetition) are cleared; an alternative that matched but was not the longest keeps
//   its captures, so '(a)|(ab)' on "ab" sets both groups.
//
// Cost
//   Without back references, search and match take time linear in the subject (times
//   the pattern's size) for every pattern: once the work shows that positions are
//   being asked again, the matcher remembers each answer of its alternations, options,
//   repetitions and byte runs, in tables of one word per node and position that are
//   allocated as they are touched. In a pattern with back references only the nodes
//   above a back reference are evaluated without memory; such a node inside a
//   repetition of a losing alternative can cost more than linear time.
//
// A compiled expression is never changed by search or match: several threads may use
// one at once, each with a match record of its own.
#pragma once

#include "libs/runtime/qo_str_ref.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

// Error codes of compile, with their texts, in code order.
#define QO_REGEX_ERRORS(X)                                                    \
  X(NONE, "No error - the regular expression is well formed")                 \
  X(INTERNAL, "Internal Error - you should never see this")                   \
  X(NULL_ARGUMENT, "NULL argument")                                           \
  X(TRAILING_BACKSLASH, "trailing \\")                                        \
  X(MISSING_OPERAND, "?+*{} must follow an expression")                       \
  X(UNMATCHED_BRACKET, "unmatched []")                                        \
  X(INVALID_RANGE, "invalid [] range")                                        \
  X(EMPTY_BRACKET, "[] is empty")                                             \
  X(TOO_MANY_PARENS, "too many parens. Max of 10")                            \
  X(EXPECTED_PAREN, "expected ( not found")                                   \
  X(UNMATCHED_PARENS, "unmatched ()'s")                                       \
  X(PLUS_EMPTY, "+ could be empty")                                           \
  X(STAR_EMPTY, "* could be empty")                                           \
  X(OPT_EMPTY, "? could be empty")                                            \
  X(REPEAT_EMPTY, "{} repeat could be empty")                                 \
  X(NESTED_REPEAT, "nested * ? or +")                                         \
  X(UNKNOWN_CLASS, "unknown bracket class")                                   \
  X(REPEAT_ILL_FORMED, "{} repeat is ill formed")                             \
  X(REPEAT_RANGE, "{} repeat parameters out of range")                        \
  X(BACKREF_UNDEFINED, "not enough ()'s preceding back reference")            \
  X(NOT_INITIALIZED, "not initialized")

enum class QoRegexError : u32 {
#define QO_REGEX_ERROR_ENUM(name, text) name,
  QO_REGEX_ERRORS(QO_REGEX_ERROR_ENUM)
#undef QO_REGEX_ERROR_ENUM
};

// Node kinds of the compiled tree; the dump prints these names. The subject-end node
// is spelled EOF_ here because EOF is a macro of the C library; it dumps as "EOF".
// Kinds 26 to 28 only ever stand alone as the whole tree.
enum class QoRegexKind : u32 {
  SEQ, ALT, OPT, PLUS, STAR, EXACTLY, NOTHING, BOL, EOL, BOF, EOF_, ANY, ANY_STAR,
  ANY_PLUS, ANYOF, ANYBUT, ANYOF_STAR, ANYBUT_STAR, ANYOF_PLUS, ANYBUT_PLUS,
  WORD_BEGIN, WORD_END, PAREN, REP, BACKREF, INCLUDE, BOF_EX, EX_EOF, BOF_EX_EOF
};

// The name the dump prints for a node kind ("INVALID" for any other number).
const char* qoRegexKindName(u32 kind);

// The captures of one match. Positions count from the subject, which starts at the
// offset given to search.
class QoRegexMatch {
 public:
  static constexpr u32 kCaptures = 20;

  QoRegexMatch() { reset(); }

  // Every capture unset, subject null, length 0.
  void reset();
  // Length 0 means up to the text's terminator.
  void setSubject(const char* text, u32 length);

  // The bytes of capture n; empty (null, 0) when n >= 20, when the capture is unset or
  // when its start lies after its end.
  QoStrRef capture(u32 n) const;
  // Raw positions, -1 when unset (or when n >= 20).
  i32 start(u32 n) const { return n < kCaptures ? mStarts[n] : -1; }
  i32 end(u32 n) const { return n < kCaptures ? mEnds[n] : -1; }
  const char* subject() const { return mSubject; }
  u32 length() const { return mLength; }

  // Clears out, then copies templateText into it with "$$N" (one digit, or two when
  // the first is not '0') replaced by capture N; nothing for an unset capture. A
  // number of 20 or more, and "$$" before anything but a digit, are copied unchanged.
  void substitute(const char* templateText, QoStream& out) const;

  // Orders matches by the start of capture 0, then by the start of capture 1.
  bool operator>(const QoRegexMatch& other) const;

 private:
  friend class QoRegex;

  void clearCaptures();

  i32 mStarts[kCaptures];
  i32 mEnds[kCaptures];
  const char* mSubject;
  u32 mLength;
};

class QoRegex {
 public:
  static constexpr u32 kMaxGroups = 19;
  static constexpr u32 kMaxRequiredLiterals = 5;

  // An empty expression that matches nothing until compiled (error NOT_INITIALIZED).
  QoRegex();
  // Compiles pattern; check errorCode() for the outcome.
  explicit QoRegex(const char* pattern);
  QoRegex(const QoRegex&) = delete;
  QoRegex& operator=(const QoRegex&) = delete;

  // Parses pattern and prepares the search hints. False on a syntax error, with the
  // error code set and the tree emptied. Compiling again replaces everything.
  bool compile(const char* pattern);
  u32 errorCode() const { return mErrorCode; }
  // The text of the current error code.
  const char* errorText() const;
  bool isValid() const { return mErrorCode == 0; }

  // The first match at or after offset, searched in length bytes of text (0: up to
  // its terminator). Fills match, whose subject is text + offset (capture 0 is the
  // match). False when nothing matches, when the expression is not compiled, when
  // text is null or when offset lies beyond the length; every capture is then unset.
  bool search(const char* text, QoRegexMatch& match, u32 offset = 0, u32 length = 0) const;
  // True only when the whole of length bytes of text (0: up to its terminator) matches;
  // on false every capture is unset.
  bool match(const char* text, QoRegexMatch& match, u32 length = 0) const;

  // True when search must try every start position: no start character, not
  // anchored at the subject start, and the tree is neither INCLUDE nor one literal.
  bool mustTryEveryPosition() const;

  // The expression's own match record (reset by compile), for single-threaded owners.
  QoRegexMatch& ownMatch() { return mOwnMatch; }

  // Writes the node tree and the search hints (start character, required literals).
  friend QoStream& operator<<(QoStream& stream, const QoRegex& regex);

 private:
  struct Builder;
  struct Matcher;
  struct ClassTables;
  struct Shape;

  // One node of the tree. Kind and value are the tree's own data; the rest is derived
  // at compile time for the matcher.
  struct Node {
    u32 kind;        // QoRegexKind
    u32 value;       // symbol of the literal or member bytes, group number, or REP
                     // minimum | maximum << 8
    u32 firstChild;  // index into mChildren
    u32 childCount;
    const char* text;  // the symbol's bytes for literal and set kinds
    u32 textLength;
    u32 set;          // index into mSets for set kinds
    u32 memoSlot;     // memo table of a node that may be asked again, QO_NONE for none
    bool hasGroup;    // a PAREN at or below this node
    bool hasBackref;  // a BACKREF at or below this node
  };
  // A set of bytes as a table (one load per test). For a set node: the bytes it
  // accepts, negation applied (byte 0 is accepted by ANYBUT only).
  struct ByteSet {
    u8 in[256];
    bool has(u8 c) const { return in[c] != 0; }
    void add(u32 c) { in[c & 0xFF] = 1; }
    void addAll(const ByteSet& other) {
      for (u32 c = 0; c < 256; ++c) {
        in[c] |= other.in[c];
      }
    }
  };

  void clear();
  u32 child(const Node& node, u32 i) const { return mChildren[node.firstChild + i]; }
  bool isSingleLiteral() const;
  void prepareHints();
  void collectRequiredLiterals(u32 index);
  void offerRequiredLiteral(u32 symbolId);
  void foldSingleLiteral();
  void deriveMatcherData();
  Shape shapeOf(u32 index) const;
  bool prepareSubject(const char* text, QoRegexMatch& match, u32 offset, u32 length) const;
  bool searchSingleLiteral(QoRegexMatch& match) const;
  void dumpNode(QoStream& stream, u32 index) const;

  QoVector<Node> mNodes;
  QoVector<u32> mChildren;
  QoVector<ByteSet> mSets;
  u32 mRoot = QO_NONE;
  u32 mErrorCode = u32(QoRegexError::NOT_INITIALIZED);
  u32 mNextGroup = 1;
  u32 mClosedGroups = 0;
  u8 mStartChar = 0;
  u8 mAnchorFlags = 0;  // bit 0: the expression begins with BOF
  QoVector<u32> mRequiredLiterals;  // symbol ids, at most five
  QoRegexMatch mOwnMatch;
  // Derived at compile time: the required literals' bytes, the number of groups, the
  // fewest bytes a match takes, whether the root may match empty, the bytes that a
  // non-empty match may begin with, and the number of memoised nodes.
  QoVector<QoStrRef> mRequiredTexts;
  u32 mGroupCount = 0;
  u32 mMinWidth = 0;
  bool mRootNullable = true;
  ByteSet mFirstBytes{};
  u32 mMemoSlots = 0;
};

// Testing aid: makes search and match use the memoised evaluator from the first step,
// so that tests can compare it with the direct one. Not for production use.
void qoRegexForceMemoForTesting(bool on);
