// QouMacroGen: the ".tpl" template generator that turns template text into pages.
//
// A template is a text of named sections (qou_mbuf.h): each section is a macro whose
// body may refer to other macros and to variables with references of the form
//   $$(name)  or  $$(name:argument...)
// A reference ends at the first ')'; it may not hold $ ( ; = [ ] { }, and "$$(" with what
// follows up to the ')' is at most 64 characters. Elements are separated by ':' and
// trimmed; at most four count (the name and three arguments). The code that renders a
// page sets variables, then expands a macro; references are replaced pass after pass
// until none is left, so text that one pass inserts is scanned again by the next, and a
// variable wins over a macro of the same name. A name that is neither disappears.
//
//   QouMacroGen page;
//   QoCbuf text("[ROW]\n<td>$$(NAME)</td>");
//   if (!page.loadTemplate(text, QoSymbol("rows.tpl"))) ...    // the reason is on qoErr
//   page.setLiteral(QoSymbol("NAME"), requestPath);            // outside text: never scanned
//   const char* html = page.expandToText(QoSymbol("ROW"));     // "<td>...</td>"
//
// Built-in names:
//   $$(PUSHTAB[:n])  $$(POPTAB[:n])  the indentation of inserted lines grows or shrinks
//                    by n levels (default 1; at most kMaxTabLevel, never below 0)
//   $$(PAD:c[:fill]) pad the line to column c (at most kMaxPadColumn) with fill
//                    (default " "); after a name in the same pass it waits for the next
//                    pass, so that it measures the final text before it
//   $$(CAPS:name)    the expansion of name with a to z made upper case
// Counts and columns read as C's strtol with base 0; 0 or less changes nothing.
//
// Literal values. A value set with setLiteral or appendLiteral is text from outside (a
// request's host or path, a drive's key, a log line): it is inserted as it stands and
// no later pass scans it, so a "$$(NAME)" inside it comes out as text. Its marks travel
// with it through expand into a variable and into the pages that insert that variable.
// Values set with setVariable, and text written into variable(), are template text and
// are scanned like the macros. A literal value cut by hand (a trailing line feed taken
// off) stays literal as far as it goes; to make a variable template text again, set it
// with setVariable or empty it with clearVariables.
//
// Limits. An expansion stops after kMaxPasses passes (a template that refers to itself)
// with an error line on qoErr and writes its text as it stands; one that grows beyond
// kMaxExpansionBytes stops with an error line and writes nothing.
//
// Threads. A generator is used by one thread at a time; none of its operations is safe
// against another thread using the same generator, reading included (expansion takes
// buffers from the generator's own pool and interns through its name cache). Each
// worker owns its own generator: a copy shares the macro buffers of its source, which
// neither side changes while both are in use, and has its own variables, pool and name
// cache. Several threads may copy one source at once, and copies may expand on other
// threads, as long as nobody changes the source (loadTemplate, addMacro, setVariable,
// expand, expandIntoMacro, read) meanwhile.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qou_mbuf.h"
#include "libs/runtime/qou_name_hash.h"

class QoSerialStream;
class QoStream;

class QouMacroGen {
 public:
  // "$$(" with what follows up to the ')'.
  static constexpr u32 kMaxReferenceLength = 64;
  // Elements of a reference that count: the name and three arguments.
  static constexpr u32 kMaxElements = 4;
  // A template that refers to itself would be expanded without end; a real page needs
  // a handful of passes (one per level of macros within macros).
  static constexpr u32 kMaxPasses = 64;
  // PAD columns and the indentation level are cut here (with an error line), so that no
  // reference can ask for gigabytes of blanks.
  static constexpr u32 kMaxPadColumn = 4096;
  static constexpr u32 kMaxTabLevel = 4096;
  // A page that grows beyond this (16 MiB) while it is expanded is not a page.
  static constexpr u32 kMaxExpansionBytes = 1u << 24;

  QouMacroGen();
  // Shares other's macro buffers; copies its variables (and their literal marks); a
  // fresh pool, result buffer and name cache.
  QouMacroGen(const QouMacroGen& other);
  QouMacroGen& operator=(const QouMacroGen&) = delete;
  ~QouMacroGen();

  // Turns the text's "\r\n" line ends into "\n" (in place), tests its references, then
  // loads its sections as macros (later sections replace earlier ones of the same
  // name). False, with the reason on qoErr, when the test fails; false when a tag is
  // malformed (the reason is then in macros().errorText(), for the caller to report).
  // source names the text in the messages.
  bool loadTemplate(QoCbuf& text, QoSymbol source);
  // Line ends as above, the body tested with the name as source, then added as the
  // macro of that name; false when the test fails or the name exists.
  bool addMacro(const char* name, QoCbuf& body);

  // The variable's buffer, created empty when absent. Text written into it is template
  // text, appended after its value.
  QoCbuf* variable(QoSymbol name);
  // Each setVariable empties the variable (created when absent) and writes the value as
  // template text: a text; a buffer's text; a number in decimal, or with hex in the
  // stream's hexadecimal ("0x1f"); a double as the streams write doubles; a bool as
  // "TRUE" or "FALSE".
  void setVariable(QoSymbol name, const char* text);
  void setVariable(QoSymbol name, const QoCbuf& text);
  void setVariable(QoSymbol name, u32 value, bool hex = false);
  void setVariable(QoSymbol name, i32 value, bool hex = false);
  void setVariable(QoSymbol name, double value);
  void setVariable(QoSymbol name, bool value);
  // The variable receives text from outside as a literal value (above).
  void setLiteral(QoSymbol name, const char* text);
  void setLiteral(QoSymbol name, const char* text, u32 length);
  void setLiteral(QoSymbol name, const QoCbuf& text);
  // Appends a literal part to the variable's value.
  void appendLiteral(QoSymbol name, const char* text);
  void appendLiteral(QoSymbol name, const char* text, u32 length);
  // Empties every variable; the names stay.
  void clearVariables();

  // Expands the variable, or when there is none the macro, of name into out. Neither:
  // "Warning: macro not found: \"name\"\n" on qoErr and nothing in out.
  void expandEntry(QoStream& out, QoSymbol name);
  // expandEntry appended to the variable target (created when absent), which keeps the
  // literal marks of the expansion.
  void expand(QoSymbol target, QoSymbol name);
  // expandEntry appended to the existing macro target; nothing when there is none.
  void expandIntoMacro(QoSymbol target, QoSymbol name);
  // The expansion of name as text, valid until the next call.
  const char* expandToText(QoSymbol name);

  // The macros, then the variables, in QouMbuf's serial form. Literal marks are not
  // part of it: a value read back is template text.
  void write(QoSerialStream& stream) const;
  bool read(QoSerialStream& stream);
  // "QouMacroGen: " and the dumps of the macros and the variables.
  void dump(QoStream& stream) const;

  const QouMbuf& macros() const { return mCodeTemplate; }
  const QouMbuf& variables() const { return mVariables; }

 private:
  // [begin, end) of a buffer's text that is literal.
  struct Span {
    u32 begin;
    u32 end;
  };
  // The literal spans of one buffer and the length of its text when they were last
  // brought up to date; a text that has become shorter since was cut by hand, and its
  // spans are cut with it.
  struct LiteralMarks {
    std::vector<Span> spans;
    u32 length = 0;
  };
  // Marks of a macro, tied to the buffer object they were made for: a macro that a
  // later load replaces loses them.
  struct MacroMarks {
    std::weak_ptr<QoCbuf> buffer;
    LiteralMarks marks;
  };
  // A text to expand and its literal spans.
  struct Source {
    const char* text = nullptr;
    u32 length = 0;
    const Span* spans = nullptr;
    u32 spanCount = 0;
  };
  // A working buffer of one pass.
  struct Work {
    QoCbuf text;
    std::vector<Span> spans;
    bool overflow = false;
  };
  // Where an expansion goes: a stream, or a buffer of ours that keeps literal marks.
  struct Target {
    QoStream* stream = nullptr;
    QoCbuf* buffer = nullptr;
    LiteralMarks* marks = nullptr;
  };
  // One reference of a text: "$$(" to ')' and its trimmed elements.
  struct Reference {
    const char* text = nullptr;
    u32 length = 0;
    const char* elements[kMaxElements] = {};
    u32 elementLengths[kMaxElements] = {};
    u32 count = 0;
  };
  enum class PassResult { kFinal, kAgain, kTooLarge };

  static bool testReferences(const QoCbuf& text, QoSymbol source);
  static bool parseReference(const char* text, u32 available, Reference& reference);
  QoCbuf& resetVariable(QoSymbol name);
  LiteralMarks& variableMarks(QoSymbol name);
  bool macroMarksHold(QoSymbol name) const;
  bool findEntry(QoSymbol name, Source& source) const;
  void expandTo(const Target& target, QoSymbol name);
  void expandSource(const Target& target, QoSymbol name, const Source& source);
  PassResult runPass(const Source& input, Work& work);
  void scanTemplateText(const char* text, u32 length, Work& work, bool& met);
  void applyReference(const Reference& reference, Work& work, bool& met);
  static i64 countArgument(const Reference& reference, i64 absent);
  static void reportCut(const Reference& reference, const char* asked, i64 value, u32 limit);
  static void applyIndentation(const Reference& reference, bool push, QoCbuf& out);
  static void applyPad(const Reference& reference, QoCbuf& out);
  template <typename Plain>
  static void forEachPart(const Source& source, Work& work, Plain&& plain);
  void insertEntry(QoSymbol name, Work& work) const;
  void deliver(const Target& target, const Work& work);
  std::unique_ptr<Work> takeWork();
  void giveBack(std::unique_ptr<Work> work);

  QouMbuf mCodeTemplate;
  QouMbuf mVariables;
  QoCbuf mResult;
  std::vector<std::unique_ptr<Work>> mPool;
  std::unique_ptr<QouNameHash> mNames;
  std::unordered_map<u32, LiteralMarks> mVariableMarks;
  std::unordered_map<u32, MacroMarks> mMacroMarks;
};

inline QoStream& operator<<(QoStream& stream, const QouMacroGen& generator) {
  generator.dump(stream);
  return stream;
}
