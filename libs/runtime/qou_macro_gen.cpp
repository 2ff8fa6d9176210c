#include "libs/runtime/qou_macro_gen.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "libs/runtime/qo_serial_stream.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

constexpr char kOpening[] = "$$(";
constexpr u32 kOpeningLength = 3;

// The unterminated-reference message shows this much of the text from its "$$(".
constexpr u32 kUnterminatedShown = 16;

// A working buffer that grew beyond this is freed after its pass instead of being kept
// in the pool, so that one huge page does not pin its memory for the generator's life.
constexpr u32 kLargestPooledBuffer = 1u << 20;

constexpr char kBlanks[] = "                                                                ";
constexpr u32 kBlankCount = sizeof(kBlanks) - 1;

bool isForbidden(char c) {
  return std::strchr("$(;=[]{}", c) != nullptr && c != '\0';
}

bool isElementBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool equals(const char* text, u32 length, const char* word) {
  return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
}

// The first "$$(" in length bytes of text, or null. A search for its '$' reads only up
// to the match, where memmem may read (and the sanitizers check) all that is left of
// the text at every reference, which makes a page of many references quadratic.
const char* findOpening(const char* text, u32 length) {
  const char* end = text + length;
  while (end - text >= static_cast<std::ptrdiff_t>(kOpeningLength)) {
    const void* dollar = std::memchr(text, '$', static_cast<size_t>(end - text) - kOpeningLength + 1);
    if (dollar == nullptr) {
      return nullptr;
    }
    const char* at = static_cast<const char*>(dollar);
    if (std::memcmp(at, kOpening, kOpeningLength) == 0) {
      return at;
    }
    text = at + 1;
  }
  return nullptr;
}

// Writes one line, built whole, so that lines of several threads do not interleave.
void reportLine(const QoCbuf& line) {
  qoErr << line;
}

// An element read as C's strtol with base 0, cut to the 32-bit range.
i64 readCount(const char* text, u32 length) {
  char digits[QouMacroGen::kMaxReferenceLength + 1];
  std::memcpy(digits, text, length);
  digits[length] = '\0';
  long value = std::strtol(digits, nullptr, 0);
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  return value < INT32_MIN ? INT32_MIN : value;
}

void writeBlanks(QoCbuf& out, u32 width) {
  while (width > 0) {
    u32 piece = width < kBlankCount ? width : kBlankCount;
    out.write(kBlanks, piece);
    width -= piece;
  }
}

bool atLineStart(const QoCbuf& out) {
  u32 cursor = out.cursor();
  if (cursor == 0) {
    return true;
  }
  char last = out.buffer()[cursor - 1];
  return last == '\n' || last == '\r';
}

void upperCase(QoCbuf& out, u32 from) {
  char* text = out.buffer();
  for (u32 i = from; i < out.cursor(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') {
      text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
  }
}

// Cuts spans at length: a literal value that was cut by hand keeps what is left of it
// literal. A value rewritten by hand within its old length therefore stays literal too,
// which errs on the side of not expanding.
template <typename Span>
void cutSpans(std::vector<Span>& spans, u32 length) {
  while (!spans.empty() && spans.back().begin >= length) {
    spans.pop_back();
  }
  if (!spans.empty() && spans.back().end > length) {
    spans.back().end = length;
  }
}

template <typename Span>
void addSpan(std::vector<Span>& spans, u32 begin, u32 end) {
  if (begin >= end) {
    return;
  }
  if (!spans.empty() && spans.back().end == begin) {
    spans.back().end = end;
    return;
  }
  spans.push_back(Span{begin, end});
}

// text itself, or a copy in copy when text lies inside buffer (which is about to be
// emptied).
const char* outsideOf(const QoCbuf& buffer, const char* text, u32 length, std::string& copy) {
  if (text == nullptr || text < buffer.buffer() || text >= buffer.buffer() + buffer.size()) {
    return text;
  }
  copy.assign(text, length);
  return copy.data();
}

// Writes text with the working buffer's indentation at the start of each of its lines;
// stops, marking the buffer overflowed, once the buffer holds more than a page may.
void writeIndented(QoCbuf& out, bool& overflow, const char* text, u32 length) {
  if (length == 0 || overflow) {
    return;
  }
  u32 width = out.formatState().indentWidth();
  if (width == 0) {
    out.write(text, length);
  } else {
    const char* end = text + length;
    while (text < end && !overflow) {
      // An empty line stays empty.
      if (atLineStart(out) && *text != '\n' && *text != '\r') {
        writeBlanks(out, width);
      }
      const void* newline = std::memchr(text, '\n', static_cast<size_t>(end - text));
      const char* next = newline == nullptr ? end : static_cast<const char*>(newline) + 1;
      out.write(text, static_cast<u32>(next - text));
      text = next;
      overflow = out.cursor() > QouMacroGen::kMaxExpansionBytes;
    }
  }
  overflow = overflow || out.cursor() > QouMacroGen::kMaxExpansionBytes;
}

}  // namespace

QouMacroGen::QouMacroGen() : mNames(std::make_unique<QouNameHash>()) {}

QouMacroGen::QouMacroGen(const QouMacroGen& other)
    : mCodeTemplate(other.mCodeTemplate, QouMbuf::kShareBuffers),
      mVariables(other.mVariables, QouMbuf::kCopyBuffers),
      mNames(std::make_unique<QouNameHash>()),
      mVariableMarks(other.mVariableMarks),
      mMacroMarks(other.mMacroMarks) {}

QouMacroGen::~QouMacroGen() = default;

bool QouMacroGen::testReferences(const QoCbuf& buffer, QoSymbol source) {
  const char* text = buffer.buffer();
  const u32 length = buffer.cursor();
  u32 at = 0;
  while (const char* found = findOpening(text + at, length - at)) {
    u32 start = static_cast<u32>(found - text);
    const void* close = std::memchr(found + kOpeningLength, ')', length - start - kOpeningLength);
    QoCbuf line;
    line << "In file \"" << source;
    if (close == nullptr) {
      u32 shown = length - start < kUnterminatedShown ? length - start : kUnterminatedShown;
      line << "\" unterminated .tpl variable: \"";
      line.write(found, shown);
      line << "\"\n";
      reportLine(line);
      return false;
    }
    u32 closeAt = static_cast<u32>(static_cast<const char*>(close) - text);
    for (u32 i = start + kOpeningLength; i < closeAt; ++i) {
      if (isForbidden(text[i])) {
        line << "\" .tpl variable \"";
        line.write(found, i + 1 - start);
        line << "\" has invalid character '" << static_cast<u8>(text[i]) << "'.\n";
        reportLine(line);
        return false;
      }
    }
    if (closeAt - start > kMaxReferenceLength) {
      line << "\" .tpl variable is too long: \"";
      line.write(found, closeAt + 1 - start);
      line << "\"\n";
      reportLine(line);
      return false;
    }
    at = closeAt + 1;
  }
  return true;
}

bool QouMacroGen::parseReference(const char* text, u32 available, Reference& reference) {
  u32 limit = available < kMaxReferenceLength + 1 ? available : kMaxReferenceLength + 1;
  const void* close = std::memchr(text + kOpeningLength, ')', limit - kOpeningLength);
  if (close == nullptr) {
    return false;
  }
  u32 closeAt = static_cast<u32>(static_cast<const char*>(close) - text);
  for (u32 i = kOpeningLength; i < closeAt; ++i) {
    if (isForbidden(text[i])) {
      return false;
    }
  }
  reference.text = text;
  reference.length = closeAt + 1;
  reference.count = 0;
  for (u32 at = kOpeningLength; at <= closeAt;) {
    const void* colon = std::memchr(text + at, ':', closeAt - at);
    u32 end = colon == nullptr ? closeAt : static_cast<u32>(static_cast<const char*>(colon) - text);
    u32 first = at;
    u32 last = end;
    while (first < last && isElementBlank(text[first])) {
      ++first;
    }
    while (last > first && isElementBlank(text[last - 1])) {
      --last;
    }
    if (first == last) {
      QoCbuf line;
      line << "Warning: macro variable element is blank: \"";
      line.write(text, reference.length);
      line << "\"\n";
      reportLine(line);
    } else if (reference.count < kMaxElements) {
      reference.elements[reference.count] = text + first;
      reference.elementLengths[reference.count] = last - first;
      ++reference.count;
    }
    at = end + 1;
  }
  return true;
}

bool QouMacroGen::loadTemplate(QoCbuf& text, QoSymbol source) {
  text.convertLineEnds(false);
  if (!testReferences(text, source)) {
    return false;
  }
  bool loaded = mCodeTemplate.load(text, source);
  for (auto at = mMacroMarks.begin(); at != mMacroMarks.end();) {
    at = macroMarksHold(QoSymbol(at->first)) ? std::next(at) : mMacroMarks.erase(at);
  }
  return loaded;
}

bool QouMacroGen::addMacro(const char* name, QoCbuf& body) {
  body.convertLineEnds(false);
  QoSymbol symbol(name);
  return testReferences(body, symbol) && mCodeTemplate.add(body, symbol);
}

QoCbuf* QouMacroGen::variable(QoSymbol name) {
  return mVariables.buffer(name);
}

QouMacroGen::LiteralMarks& QouMacroGen::variableMarks(QoSymbol name) {
  return mVariableMarks[name.id()];
}

QoCbuf& QouMacroGen::resetVariable(QoSymbol name) {
  QoCbuf& value = *mVariables.buffer(name);
  value.clear();
  auto marks = mVariableMarks.find(name.id());
  if (marks != mVariableMarks.end()) {
    marks->second.spans.clear();
    marks->second.length = 0;
  }
  return value;
}

void QouMacroGen::setVariable(QoSymbol name, const char* text) {
  u32 length = text == nullptr ? 0 : static_cast<u32>(std::strlen(text));
  std::string copy;
  text = outsideOf(*mVariables.buffer(name), text, length, copy);
  resetVariable(name).write(text, length);
}

void QouMacroGen::setVariable(QoSymbol name, const QoCbuf& text) {
  if (&text == mVariables.find(name)) {
    variableMarks(name) = LiteralMarks();
    return;
  }
  resetVariable(name).append(text);
}

void QouMacroGen::setVariable(QoSymbol name, u32 value, bool hex) {
  QoCbuf& text = resetVariable(name);
  text << (hex ? qoHex() : qoDec()) << value << qoDec();
}

void QouMacroGen::setVariable(QoSymbol name, i32 value, bool hex) {
  QoCbuf& text = resetVariable(name);
  text << (hex ? qoHex() : qoDec()) << value << qoDec();
}

void QouMacroGen::setVariable(QoSymbol name, double value) {
  resetVariable(name) << value;
}

void QouMacroGen::setVariable(QoSymbol name, bool value) {
  resetVariable(name).writeText(value ? "TRUE" : "FALSE");
}

void QouMacroGen::setLiteral(QoSymbol name, const char* text) {
  setLiteral(name, text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text)));
}

void QouMacroGen::setLiteral(QoSymbol name, const QoCbuf& text) {
  setLiteral(name, text.buffer(), text.cursor());
}

void QouMacroGen::setLiteral(QoSymbol name, const char* text, u32 length) {
  std::string copy;
  text = outsideOf(*mVariables.buffer(name), text, length, copy);
  resetVariable(name);
  appendLiteral(name, text, length);
}

void QouMacroGen::appendLiteral(QoSymbol name, const char* text) {
  appendLiteral(name, text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text)));
}

void QouMacroGen::appendLiteral(QoSymbol name, const char* text, u32 length) {
  QoCbuf& value = *mVariables.buffer(name);
  LiteralMarks& marks = variableMarks(name);
  if (value.cursor() < marks.length) {
    cutSpans(marks.spans, value.cursor());
  }
  u32 begin = value.cursor();
  if (text != nullptr) {
    value.write(text, length);
  }
  addSpan(marks.spans, begin, value.cursor());
  marks.length = value.cursor();
}

void QouMacroGen::clearVariables() {
  mVariables.clearBuffers();
  for (auto& [name, marks] : mVariableMarks) {
    marks.spans.clear();
    marks.length = 0;
  }
}

bool QouMacroGen::macroMarksHold(QoSymbol name) const {
  auto marks = mMacroMarks.find(name.id());
  if (marks == mMacroMarks.end()) {
    return false;
  }
  std::shared_ptr<QoCbuf> current = mCodeTemplate.sharedBuffer(name);
  return current != nullptr && marks->second.buffer.lock() == current;
}

// The text of the variable, or else the macro, of name with the literal spans that
// still hold for it.
bool QouMacroGen::findEntry(QoSymbol name, Source& source) const {
  const LiteralMarks* marks = nullptr;
  const QoCbuf* text = mVariables.find(name);
  if (text != nullptr) {
    auto found = mVariableMarks.find(name.id());
    // Spans past a text that was cut by hand are cut where the text is read.
    if (found != mVariableMarks.end()) {
      marks = &found->second;
    }
  } else {
    text = mCodeTemplate.find(name);
    if (text == nullptr) {
      return false;
    }
    if (!mMacroMarks.empty() && macroMarksHold(name)) {
      marks = &mMacroMarks.find(name.id())->second.marks;
    }
  }
  source = Source{text->buffer(), text->cursor(), nullptr, 0};
  if (marks != nullptr) {
    source.spans = marks->spans.data();
    source.spanCount = static_cast<u32>(marks->spans.size());
  }
  return true;
}

void QouMacroGen::expandEntry(QoStream& out, QoSymbol name) {
  expandTo(Target{&out, nullptr, nullptr}, name);
}

void QouMacroGen::expand(QoSymbol target, QoSymbol name) {
  QoCbuf* into = mVariables.buffer(target);
  expandTo(Target{nullptr, into, &variableMarks(target)}, name);
}

void QouMacroGen::expandIntoMacro(QoSymbol target, QoSymbol name) {
  if (mCodeTemplate.find(target) == nullptr) {
    return;
  }
  bool marked = macroMarksHold(target);
  QoCbuf* into = mCodeTemplate.ownBuffer(target);
  MacroMarks& marks = mMacroMarks[target.id()];
  if (!marked) {
    marks.marks = LiteralMarks();
  }
  marks.buffer = mCodeTemplate.sharedBuffer(target);
  expandTo(Target{nullptr, into, &marks.marks}, name);
}

const char* QouMacroGen::expandToText(QoSymbol name) {
  mResult.clear();
  expandEntry(mResult, name);
  return mResult.buffer();
}

void QouMacroGen::expandTo(const Target& target, QoSymbol name) {
  Source source;
  if (!findEntry(name, source)) {
    QoCbuf line;
    line << "Warning: macro not found: \"" << name << "\"\n";
    reportLine(line);
    return;
  }
  expandSource(target, name, source);
}

// Pass after pass until a pass meets no name; each pass reads the text the one before
// it wrote, so two working buffers are out of the pool at a time.
void QouMacroGen::expandSource(const Target& target, QoSymbol name, const Source& first) {
  std::unique_ptr<Work> input;
  Source source = first;
  for (u32 pass = 1;; ++pass) {
    std::unique_ptr<Work> work = takeWork();
    PassResult result = runPass(source, *work);
    if (input != nullptr) {
      giveBack(std::move(input));
    }
    input = std::move(work);
    if (result == PassResult::kTooLarge) {
      QoCbuf line;
      line << "Error: .tpl expansion of \"" << name << "\" stopped: more than " << kMaxExpansionBytes
           << " bytes\n";
      reportLine(line);
      giveBack(std::move(input));
      return;
    }
    if (result == PassResult::kFinal) {
      break;
    }
    if (pass == kMaxPasses) {
      QoCbuf line;
      line << "Error: .tpl expansion of \"" << name << "\" stopped after " << kMaxPasses
           << " passes: a macro refers to itself\n";
      reportLine(line);
      break;
    }
    source = Source{input->text.buffer(), input->text.cursor(), input->spans.data(),
                    static_cast<u32>(input->spans.size())};
  }
  deliver(target, *input);
  giveBack(std::move(input));
}

// Walks source part by part: template text goes to plain, each literal span is copied
// into the working buffer and marked there.
template <typename Plain>
void QouMacroGen::forEachPart(const Source& source, Work& work, Plain&& plain) {
  u32 at = 0;
  for (u32 i = 0; i < source.spanCount && !work.overflow; ++i) {
    u32 begin = source.spans[i].begin < at ? at : source.spans[i].begin;
    u32 end = source.spans[i].end < source.length ? source.spans[i].end : source.length;
    if (begin >= end) {
      continue;
    }
    plain(source.text + at, begin - at);
    u32 literalStart = work.text.cursor();
    writeIndented(work.text, work.overflow, source.text + begin, end - begin);
    addSpan(work.spans, literalStart, work.text.cursor());
    at = end;
  }
  plain(source.text + at, source.length - at);
}

QouMacroGen::PassResult QouMacroGen::runPass(const Source& input, Work& work) {
  bool met = false;
  forEachPart(input, work, [&](const char* text, u32 length) { scanTemplateText(text, length, work, met); });
  if (work.overflow) {
    return PassResult::kTooLarge;
  }
  return met ? PassResult::kAgain : PassResult::kFinal;
}

// Text outside the literal spans: references are applied, the rest is copied.
void QouMacroGen::scanTemplateText(const char* text, u32 length, Work& work, bool& met) {
  while (length > 0 && !work.overflow) {
    const char* found = findOpening(text, length);
    if (found == nullptr) {
      writeIndented(work.text, work.overflow, text, length);
      return;
    }
    u32 before = static_cast<u32>(found - text);
    writeIndented(work.text, work.overflow, text, before);
    u32 rest = length - before;
    Reference reference;
    // An opening that no valid reference follows (no ')' within the length limit, or a
    // forbidden character) is text; what follows it is scanned on.
    u32 taken = kOpeningLength;
    if (parseReference(found, rest, reference)) {
      applyReference(reference, work, met);
      taken = reference.length;
    } else {
      writeIndented(work.text, work.overflow, found, kOpeningLength);
    }
    text = found + taken;
    length = rest - taken;
  }
}

void QouMacroGen::applyReference(const Reference& reference, Work& work, bool& met) {
  if (reference.count == 0) {
    return;
  }
  const char* name = reference.elements[0];
  u32 nameLength = reference.elementLengths[0];
  bool push = equals(name, nameLength, "PUSHTAB");
  if (push || equals(name, nameLength, "POPTAB")) {
    applyIndentation(reference, push, work.text);
    return;
  }
  if (equals(name, nameLength, "PAD")) {
    if (met) {
      writeIndented(work.text, work.overflow, reference.text, reference.length);
    } else {
      applyPad(reference, work.text);
    }
    return;
  }
  met = true;
  bool caps = equals(name, nameLength, "CAPS");
  if (caps && reference.count > 1) {
    name = reference.elements[1];
    nameLength = reference.elementLengths[1];
  }
  u32 insertedFrom = work.text.cursor();
  insertEntry(mNames->symbolOf(name, nameLength), work);
  if (caps) {
    upperCase(work.text, insertedFrom);
  }
}

i64 QouMacroGen::countArgument(const Reference& reference, i64 absent) {
  return reference.count > 1 ? readCount(reference.elements[1], reference.elementLengths[1]) : absent;
}

void QouMacroGen::reportCut(const Reference& reference, const char* asked, i64 value, u32 limit) {
  QoCbuf line;
  line << "Error: .tpl variable \"";
  line.write(reference.text, reference.length);
  line << "\" asks for " << asked << " " << value << ", cut to " << limit << "\n";
  reportLine(line);
}

void QouMacroGen::applyIndentation(const Reference& reference, bool push, QoCbuf& out) {
  i64 count = countArgument(reference, 1);
  if (count <= 0) {
    return;
  }
  QoStreamFormatState& format = out.formatState();
  i64 level = format.mNumTabs + (push ? count : -count);
  if (level > kMaxTabLevel) {
    reportCut(reference, "indentation level", level, kMaxTabLevel);
    level = kMaxTabLevel;
  }
  format.mNumTabs = static_cast<u16>(level < 0 ? 0 : level);
}

void QouMacroGen::applyPad(const Reference& reference, QoCbuf& out) {
  i64 column = countArgument(reference, 0);
  if (column <= 0) {
    return;
  }
  if (column > kMaxPadColumn) {
    reportCut(reference, "column", column, kMaxPadColumn);
    column = kMaxPadColumn;
  }
  char fill[kMaxReferenceLength + 1] = " ";
  if (reference.count > 2) {
    std::memcpy(fill, reference.elements[2], reference.elementLengths[2]);
    fill[reference.elementLengths[2]] = '\0';
  }
  out.padToColumn(static_cast<u32>(column), fill);
}

// The variable or macro of name at the working buffer's place, with its literal spans
// carried over; a name that is neither inserts nothing.
void QouMacroGen::insertEntry(QoSymbol name, Work& work) const {
  Source entry;
  if (!findEntry(name, entry)) {
    return;
  }
  forEachPart(entry, work,
              [&work](const char* text, u32 length) { writeIndented(work.text, work.overflow, text, length); });
}

void QouMacroGen::deliver(const Target& target, const Work& work) {
  if (target.stream != nullptr) {
    target.stream->write(work.text.buffer(), work.text.cursor());
    return;
  }
  QoCbuf& into = *target.buffer;
  LiteralMarks& marks = *target.marks;
  if (into.cursor() < marks.length) {
    cutSpans(marks.spans, into.cursor());
  }
  u32 offset = into.cursor();
  into.write(work.text.buffer(), work.text.cursor());
  for (const Span& span : work.spans) {
    addSpan(marks.spans, offset + span.begin, offset + span.end);
  }
  marks.length = into.cursor();
}

std::unique_ptr<QouMacroGen::Work> QouMacroGen::takeWork() {
  if (mPool.empty()) {
    return std::make_unique<Work>();
  }
  std::unique_ptr<Work> work = std::move(mPool.back());
  mPool.pop_back();
  return work;
}

void QouMacroGen::giveBack(std::unique_ptr<Work> work) {
  if (work->text.size() > kLargestPooledBuffer) {
    return;
  }
  work->text.clear();
  work->spans.clear();
  work->overflow = false;
  mPool.push_back(std::move(work));
}

void QouMacroGen::write(QoSerialStream& stream) const {
  mCodeTemplate.write(stream);
  mVariables.write(stream);
}

bool QouMacroGen::read(QoSerialStream& stream) {
  QouMbuf macros;
  QouMbuf variables;
  if (!macros.read(stream) || !variables.read(stream)) {
    return false;
  }
  mCodeTemplate.swap(macros);
  mVariables.swap(variables);
  mVariableMarks.clear();
  mMacroMarks.clear();
  return true;
}

void QouMacroGen::dump(QoStream& stream) const {
  stream << "QouMacroGen: " << qoIndent() << "\n";
  stream << "-----------mCodeTemplate:---------------\n";
  mCodeTemplate.dump(stream);
  stream << "-----------mVariables:------------------\n";
  mVariables.dump(stream);
  stream << qoUnindent() << "\n";
}
