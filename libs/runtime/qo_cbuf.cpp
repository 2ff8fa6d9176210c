/*
 * Builds text in one growable, NUL-terminated byte buffer. Number writers format into a local
 * array and pass through writeValue; writeText picks a wrapped, indented or raw path; both end in
 * write, whose appendBytes grows the storage, copies the bytes and counts newlines. In-place edits
 * such as erase and insertChar take the first NUL at or after the cursor as the end of the text.
 * The current column is not stored but measured from the buffer, so raw and formatted writes can
 * be mixed.
 */
#include "libs/runtime/qo_cbuf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "libs/runtime/qo_mem.h"

namespace {

// Indentation and one-character padding are written from this text, in pieces.
constexpr char kBlanks[] = "                                                                ";
constexpr u32 kBlankCount = sizeof(kBlanks) - 1;
static_assert(kBlankCount == 64);

// One-character padding of up to this many bytes is a single raw write.
constexpr u32 kPadChunk = 512;

// Powers of two of u32 end at 2^31; a text that needs more cannot be held.
constexpr u64 kLargestSize = 0x80000000ull;

constexpr char kEscape = 27;

// These four characters must be the same ones that the whitespace loop in writeWrapped consumes.
// One accepted here but not there would end a word of no length and leave that loop stuck on it.
bool isWrapSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

u32 countNewlines(const char* text, u32 length) {
  u32 count = 0;
  const char* end = text + length;
  while (const void* found = std::memchr(text, '\n', static_cast<size_t>(end - text))) {
    ++count;
    text = static_cast<const char*>(found) + 1;
  }
  return count;
}

// Index after the colour sequence that starts at text[at] (an ESC): one past its "m",
// or length when no "m" follows.
u32 skipColourSequence(const char* text, u32 at, u32 length) {
  const void* m = std::memchr(text + at + 1, 'm', length - at - 1);
  return m == nullptr ? length : static_cast<u32>(static_cast<const char*>(m) - text) + 1;
}

// Characters of text that show on a terminal: colour sequences do not count.
u32 visibleLength(const char* text, u32 length) {
  // Text without an ESC shows every byte. Otherwise "ESC[31mHi" has its "m" at index 4, scanning
  // resumes at 5, and the result is 2.
  if (std::memchr(text, kEscape, length) == nullptr) {
    return length;
  }
  u32 visible = 0;
  for (u32 i = 0; i < length;) {
    if (text[i] == kEscape) {
      i = skipColourSequence(text, i, length);
    } else {
      ++visible;
      ++i;
    }
  }
  return visible;
}

// The bytes of text that make up its first `visible` visible characters, colour
// sequences among them taken whole.
u32 bytesForVisible(const char* text, u32 length, u32 visible) {
  // Stops as soon as the count is used up, so a colour sequence right after the last counted
  // character stays with the next piece.
  u32 i = 0;
  while (i < length && visible > 0) {
    if (text[i] == kEscape) {
      i = skipColourSequence(text, i, length);
    } else {
      --visible;
      ++i;
    }
  }
  return i;
}

// The smallest power of two of at least n (1 for 0). A buffer beyond 2^31 bytes cannot
// be sized in 32 bits: the program ends, as it does when an allocation fails.
u32 roundUpSize(u64 n) {
  if (n > kLargestSize) {
    std::fputs("Error: text buffer of more than 2147483648 bytes\n", stderr);
    std::abort();
  }
  u64 size = 1;
  while (size < n) {
    size <<= 1;
  }
  return static_cast<u32>(size);
}

}  // namespace

QoCbuf::QoCbuf() {
  allocate(kDefaultSize);
}

QoCbuf::QoCbuf(u32 capacity) {
  // Two bytes beyond the capacity are kept: 254 gives 256, 255 already gives 512. The sum is made
  // in 64 bits so that a capacity near 2^32 cannot wrap to a small size.
  allocate(roundUpSize(static_cast<u64>(capacity) + 2));
}

QoCbuf::QoCbuf(const char* text) : QoCbuf(text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text))) {}

QoCbuf::QoCbuf(const void* data, u32 length) {
  // Data may be null when length is 0, since the copy is then skipped. Lines are not counted in
  // the new buffer, even if the data holds newlines.
  allocate(roundUpSize(static_cast<u64>(length) + 3));
  if (length > 0) {
    std::memcpy(mBuffer, data, length);
  }
  mCursor = length;
}

QoCbuf::QoCbuf(const QoCbuf& source) : QoStream() {
  // The source's size is itself a power of two, so adding 3 doubles it: a copy of a 256-byte
  // buffer has 512 bytes.
  allocate(roundUpSize(static_cast<u64>(source.mSize) + 3));
  std::memcpy(mBuffer, source.mBuffer, source.mSize);
  mCursor = source.mCursor;
  mNumLines = source.mNumLines;
  mFormat = source.mFormat;
}

QoCbuf& QoCbuf::operator=(const QoCbuf& source) {
  if (this == &source) {
    return *this;
  }
  // Unlike reserve, this can make the buffer smaller. The copy below overwrites all of it, so no
  // old byte survives past the new text.
  mBuffer = static_cast<char*>(qoMemRealloc(mBuffer, source.mSize, mSize));
  mSize = source.mSize;
  std::memcpy(mBuffer, source.mBuffer, source.mSize);
  mCursor = source.mCursor;
  mNumLines = source.mNumLines;
  mFormat = source.mFormat;
  return *this;
}

QoCbuf::~QoCbuf() {
  qoMemFree(mBuffer);
}

// Neither frees the old buffer nor touches the cursor; detach depends on the first, and callers
// set the cursor themselves.
void QoCbuf::allocate(u32 size) {
  mBuffer = static_cast<char*>(qoMemAlloc(size));
  std::memset(mBuffer, 0, size);
  mSize = size;
}

void QoCbuf::reserve(u32 n) {
  u64 needed = static_cast<u64>(n) + 2;
  if (mSize >= needed) {
    return;
  }
  // Doubling runs in 64 bits: from 256 bytes, n = 255 needs 257 and gives 512. A size past 2^31
  // leaves the loop intact and ends the program in roundUpSize instead of wrapping.
  u64 size = (mBuffer == nullptr || mSize == 0) ? 1 : mSize;
  while (size < needed) {
    size <<= 1;
  }
  u32 newSize = roundUpSize(size);
  mBuffer = static_cast<char*>(qoMemRealloc(mBuffer, newSize, mSize));
  // Only the added bytes are cleared; this is what keeps everything after appended text zero
  // without writing a terminator.
  std::memset(mBuffer + mSize, 0, newSize - mSize);
  mSize = newSize;
}

void QoCbuf::appendBytes(const void* data, u32 length) {
  u64 needed = static_cast<u64>(mCursor) + length + 1;
  // Grows while at least two zero bytes would not remain after the text: in 256 bytes, a total of
  // 254 still fits and 255 moves to 512.
  if (needed >= mSize) {
    // The data may be part of this buffer, which the growth moves.
    const char* bytes = static_cast<const char*>(data);
    bool inside = bytes >= mBuffer && bytes < mBuffer + mSize;
    size_t offset = inside ? static_cast<size_t>(bytes - mBuffer) : 0;
    // A total beyond 32 bits is clamped rather than cut, so that reserve still sees a huge request
    // and stops the program.
    reserve(needed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(needed));
    if (inside) {
      data = mBuffer + offset;
    }
  }
  std::memcpy(mBuffer + mCursor, data, length);
  if (mNumLines >= 0) {
    mNumLines += static_cast<i32>(countNewlines(mBuffer + mCursor, length));
  }
  mCursor += length;
}

QoStream& QoCbuf::write(const void* data, u32 length) {
  // Lets callers pass an empty piece, which fill, writeWrapped and writeWide do, without a copy or
  // a flush.
  if (length == 0) {
    return *this;
  }
  appendBytes(data, length);
  if (mFormat.mFlags & QO_STREAM_FLUSH) {
    flush();
  }
  return *this;
}

void QoCbuf::setLength(u32 n) {
  reserve(n);
  mCursor = n;
  recountLines();
}

void QoCbuf::setLineCounting(bool on) {
  mNumLines = on ? static_cast<i32>(countNewlines(mBuffer, mCursor)) : -1;
}

void QoCbuf::recountLines() {
  if (mNumLines >= 0) {
    mNumLines = static_cast<i32>(countNewlines(mBuffer, mCursor));
  }
}

void QoCbuf::fill(u32 count, u32 value) {
  char pattern[kPadChunk];
  for (u32 i = 0; i < kPadChunk; i += 4) {
    std::memcpy(pattern + i, &value, 4);
  }
  // For a count of 10, 8 bytes come from the pattern and 2 from the tail. Full pieces are
  // multiples of 4, so each one starts again at value's first byte.
  u32 groups = count & ~3u;
  while (groups > 0) {
    u32 piece = groups < kPadChunk ? groups : kPadChunk;
    write(pattern, piece);
    groups -= piece;
  }
  char low = static_cast<char>(value & 0xFF);
  const char tail[3] = {low, low, low};
  write(tail, count & 3u);
}

void QoCbuf::align(u32 alignment, u32 value) {
  if (alignment == 0) {
    return;
  }
  u32 mask = alignment - 1;
  // At cursor 13 with alignment 8 this is (8 - 5) & 7 = 3 bytes. The outer mask turns a full step
  // of 8 into 0 when the cursor is already aligned.
  fill((alignment - (mCursor & mask)) & mask, value);
}

bool QoCbuf::erase(u32 n) {
  if (mCursor >= mSize) {
    return false;
  }
  u32 available = mSize - mCursor;
  n = n < available ? n : available;
  u32 tail = mCursor + n;
  // In "abcdef" with the cursor at 2 and n = 2, "ef" moves down to give "abef" and the two bytes
  // after it are zeroed. The line count needs no update because only bytes from the cursor on
  // change.
  u32 rest = static_cast<u32>(strnlen(mBuffer + tail, mSize - tail));
  std::memmove(mBuffer + mCursor, mBuffer + tail, rest);
  std::memset(mBuffer + mCursor + rest, 0, n);
  return true;
}

bool QoCbuf::backspace(u32 n) {
  if (mCursor < n) {
    return false;
  }
  // The cursor has to move first, because erase works forward from it. The removed bytes were
  // before the old cursor and may hold newlines, hence the recount.
  mCursor -= n;
  erase(n);
  recountLines();
  return true;
}

void QoCbuf::insertChar(char c) {
  u32 rest = mCursor < mSize ? static_cast<u32>(strnlen(mBuffer + mCursor, mSize - mCursor)) : 0;
  // Room for the longer text and its terminator.
  reserve(mCursor + rest + 1);
  // The shift overwrites the old terminator, so a new one is written after the moved text.
  std::memmove(mBuffer + mCursor + 1, mBuffer + mCursor, rest);
  mBuffer[mCursor + 1 + rest] = 0;
  mBuffer[mCursor] = c;
  ++mCursor;
  if (c == '\n' && mNumLines >= 0) {
    ++mNumLines;
  }
}

void QoCbuf::swap(QoCbuf& other) {
  std::swap(mBuffer, other.mBuffer);
  std::swap(mSize, other.mSize);
  std::swap(mCursor, other.mCursor);
  std::swap(mNumLines, other.mNumLines);
}

char* QoCbuf::detach() {
  char* text = mBuffer;
  // Allocating replaces mBuffer without freeing it, which leaves the old storage solely with the
  // caller.
  allocate(kDefaultSize);
  mCursor = 0;
  mNumLines = mNumLines >= 0 ? 0 : -1;
  return text;
}

void QoCbuf::append(const QoCbuf& other) {
  write(other.mBuffer, other.mCursor);
}

bool QoCbuf::equals(const QoCbuf& other) const {
  return mCursor == other.mCursor && std::memcmp(mBuffer, other.mBuffer, mCursor) == 0;
}

void QoCbuf::clearText() {
  mCursor = 0;
  mNumLines = mNumLines >= 0 ? 0 : -1;
  std::memset(mBuffer, 0, mSize);
}

void QoCbuf::clear() {
  clearText();
  mFormat = QoStreamFormatState();
}

void QoCbuf::convertLineEnds(bool crlf) {
  // The copy is needed because the rewrite starts at the beginning of this same buffer and can
  // outgrow the part already read. A "\r" not followed by "\n" is kept as ordinary text.
  QoCbuf text(mBuffer, mCursor);
  clearText();
  const char* lineEnd = crlf ? "\r\n" : "\n";
  const char* from = text.mBuffer;
  const char* end = from + text.mCursor;
  while (const void* found = std::memchr(from, '\n', static_cast<size_t>(end - from))) {
    const char* newline = static_cast<const char*>(found);
    const char* stretchEnd = (newline > from && newline[-1] == '\r') ? newline - 1 : newline;
    write(from, static_cast<u32>(stretchEnd - from));
    writeText(lineEnd);
    from = newline + 1;
  }
  write(from, static_cast<u32>(end - from));
}

int QoCbuf::lastByte() {
  // The unsigned cast keeps a byte of 0xFF at 255, distinct from the -1 for an empty buffer.
  return mCursor == 0 ? -1 : static_cast<unsigned char>(mBuffer[mCursor - 1]);
}

void QoCbuf::writeIndent(u32 width) {
  while (width > 0) {
    u32 piece = width < kBlankCount ? width : kBlankCount;
    write(kBlanks, piece);
    width -= piece;
  }
}

void QoCbuf::indentAtLineStart() {
  u32 width = mFormat.indentWidth();
  if (width == 0) {
    return;
  }
  int last = lastByte();
  // Once indentation is written the last byte is a blank, so a second call on the same line adds
  // nothing.
  if (last == -1 || last == '\n' || last == '\r') {
    writeIndent(width);
  }
}

QoStream& QoCbuf::writeValue(const char* text, u32 length) {
  indentAtLineStart();
  return write(text, length);
}

QoStream& QoCbuf::writeBool(bool value) {
  // Takes the text path, so unlike numbers a bool can be wrapped at the margin.
  return writeText(value ? "true" : "false");
}

QoStream& QoCbuf::writeDouble(double value) {
  char text[QO_FLOAT_TEXT_MAX];
  return writeValue(text, qoFormatGeneral(text, value));
}

QoStream& QoCbuf::writeFloat(float value) {
  char text[QO_FLOAT_TEXT_MAX];
  return writeValue(text, qoFormatFixed(text, value, mFormat.mFloatWidth, mFormat.mFloatPrecision));
}

QoStream& QoCbuf::writeWide(const char16_t* text) {
  if (text == nullptr) {
    return *this;
  }
  char bytes[256];
  u32 count = 0;
  for (; *text != 0; ++text) {
    // Only the low byte of each unit is kept: U+20AC becomes the byte 0xAC.
    bytes[count++] = static_cast<char>(*text & 0xFF);
    if (count == sizeof(bytes)) {
      write(bytes, count);
      count = 0;
    }
  }
  return write(bytes, count);
}

QoStream& QoCbuf::writeText(const char* text) {
  if (text == nullptr || *text == 0) {
    return *this;
  }
  u32 length = static_cast<u32>(std::strlen(text));
  // A margin in mWrap[2] takes precedence over plain indentation, because writeWrapped indents its
  // own lines.
  if (mFormat.mWrap[2] != 0) {
    writeWrapped(text, length);
  } else if (mFormat.mNumTabs != 0 && mFormat.mTabSize != 0) {
    writeIndentedText(text, length);
  } else {
    write(text, length);
  }
  return *this;
}

void QoCbuf::writeIndentedText(const char* text, u32 length) {
  indentAtLineStart();
  const char* end = text + length;
  while (const void* found = std::memchr(text, '\n', static_cast<size_t>(end - text))) {
    const char* next = static_cast<const char*>(found) + 1;
    write(text, static_cast<u32>(next - text));
    text = next;
    // A final newline gets no indentation yet; the next write adds it at line start, so no line of
    // trailing blanks is left.
    if (text == end) {
      return;
    }
    writeIndent(mFormat.indentWidth());
  }
  write(text, static_cast<u32>(end - text));
}

void QoCbuf::writeWrapped(const char* text, u32 length) {
  const u32 continuation = mFormat.mWrap[0];
  const u32 breakColumn = mFormat.mWrap[1];
  const u32 margin = mFormat.mWrap[2];
  const u32 indent = mFormat.indentWidth();

  u32 c = column();
  if (c >= margin) {
    write("\n", 1);
    padToColumn(continuation, " ");
    c = continuation;
  }
  if (c == 0) {
    writeIndent(indent);
  }
  // From here p counts columns past the indentation: with an indent of 4, column 10 gives p = 6.
  u32 p = c > indent ? c - indent : 0;

  const char* at = text;
  const char* end = text + length;
  while (at < end) {
    if (p == 0) {
      indentAtLineStart();
    }
    const char* wordEnd = at;
    while (wordEnd < end && !isWrapSpace(*wordEnd)) {
      ++wordEnd;
    }
    u32 bytes = static_cast<u32>(wordEnd - at);
    u32 visible = visibleLength(at, bytes);

    // A word that does not fit is split, or moved to a fresh line once; a fresh line
    // that still holds too little room gets the word split at the margin.
    bool freshLine = false;
    bool split = false;
    // The unsigned margin - p relies on p staying at or below margin, so the continuation column
    // must not exceed it either.
    while (visible > margin - p) {
      int last = lastByte();
      bool afterBlank = last == ' ' || last == '\t';
      // With continuation 2, break column 10 and margin 20, an 8-letter word after a blank at p =
      // 15 moves to a fresh line. A 16-letter word at p = 6 is split instead: 14 letters fill the
      // line, and the other 2 go to the next one.
      if (freshLine || p < breakColumn || (!afterBlank && p < margin)) {
        u32 room = margin - p;
        // Taking one character even with no room guarantees progress when the continuation column
        // equals the margin.
        u32 taken = bytesForVisible(at, bytes, room == 0 ? 1 : room);
        write(at, taken);
        at += taken;
        p = margin;
        split = true;
        break;
      }
      write("\n", 1);
      padToColumn(continuation, " ");
      p = continuation;
      freshLine = true;
    }
    if (split) {
      // The rest of the word goes round again; with p at the margin it normally starts a fresh
      // line.
      continue;
    }
    write(at, bytes);
    p += visible;
    at = wordEnd;

    while (at < end) {
      char ch = *at;
      if (ch == ' ' || ch == '\t') {
        // Blanks that reach the margin are dropped, so they neither overrun the line nor open the
        // next. A tab counts as one column.
        if (p < margin) {
          write(at, 1);
          ++p;
        }
      } else if (ch == '\n') {
        write(at, 1);
        p = 0;
        if (at + 1 < end) {
          indentAtLineStart();
        }
      } else if (ch != '\r') {
        break;
      }
      ++at;
    }
  }
}

QoStream& QoCbuf::writeI64(i64 value) {
  char text[QO_NUMBER_TEXT_MAX];
  return writeValue(text, qoFormatI64(text, value, mFormat.mBase));
}

QoStream& QoCbuf::writeI32(i32 value) {
  char text[QO_NUMBER_TEXT_MAX];
  return writeValue(text, qoFormatI32(text, value, mFormat.mBase));
}

QoStream& QoCbuf::writeI16(i16 value) {
  // Widening keeps the sign: an i16 of -1 reaches the formatter as a 32-bit -1, whatever the base.
  return writeI32(value);
}

QoStream& QoCbuf::writeI8(i8 value) {
  return writeI32(value);
}

QoStream& QoCbuf::writeU64(u64 value) {
  char text[QO_NUMBER_TEXT_MAX];
  return writeValue(text, qoFormatU64(text, value, mFormat.mBase));
}

QoStream& QoCbuf::writeU32(u32 value) {
  char text[QO_NUMBER_TEXT_MAX];
  return writeValue(text, qoFormatU32(text, value, mFormat.mBase));
}

QoStream& QoCbuf::writeU16(u16 value) {
  return writeU32(value);
}

QoStream& QoCbuf::writeU8(u8 value) {
  return writeU32(value);
}

u32 QoCbuf::columnOfText() const {
  const void* newline = memrchr(mBuffer, '\n', mCursor);
  // In "ab\ncde" the line starts at index 3 and the column is 3. A carriage return does not start
  // a line here, though indentAtLineStart treats it as one.
  u32 start = newline == nullptr ? 0 : static_cast<u32>(static_cast<const char*>(newline) - mBuffer) + 1;
  return visibleLength(mBuffer + start, mCursor - start);
}

u32 QoCbuf::column() {
  return columnOfText();
}

QoStream& QoCbuf::padToColumn(u32 column, const char* fill) {
  u64 c = this->column();
  u32 indent = mFormat.indentWidth();
  // An empty line gets its indentation even when no fill text is given or the target is already
  // met.
  if (c == 0) {
    writeIndent(indent);
    c = indent;
  }
  u64 target = static_cast<u64>(column) + indent;
  if (fill == nullptr || *fill == 0 || c >= target) {
    return *this;
  }
  u32 fillLength = static_cast<u32>(std::strlen(fill));
  if (fillLength == 1) {
    char run[kPadChunk];
    std::memset(run, fill[0], sizeof(run));
    while (c < target) {
      u32 piece = target - c < kPadChunk ? static_cast<u32>(target - c) : kPadChunk;
      write(run, piece);
      c += piece;
    }
    return *this;
  }
  // The last piece may be partial: "ab" from 0 to 5 gives "ababa". Stopping before the target
  // leaves between 1 and fillLength bytes for the final write.
  while (c + fillLength < target) {
    write(fill, fillLength);
    c += fillLength;
  }
  return write(fill, static_cast<u32>(target - c));
}

void QoCbuf::dump(QoStream& stream) const {
  // The listing changes indentation and number base on the caller's stream, so its state is saved
  // here and put back at the end.
  QoStreamFormatState saved = stream.formatState();
  stream << "QoCbuf\n" << qoIndent();
  stream << "cursor: " << qoPadTo(20) << mCursor << "size: " << qoPadTo(35) << mSize;
  if (mNumLines >= 0) {
    stream << "numLines: " << mNumLines;
  }
  stream << "\n\n" << mFormat << "\n" << "buffer:\n";
  u32 printable = 0;
  for (u32 i = 0; i < mCursor; ++i) {
    unsigned char byte = static_cast<unsigned char>(mBuffer[i]);
    printable += std::isprint(byte) ? 1 : 0;
    u32 place = i % 8;
    // Each byte has a cell of 6 columns, so a full row of 8 ends at column 48, where the running
    // byte count follows.
    stream << qoPadTo(static_cast<u16>(6 * place)) << qoHex() << byte << ", ";
    if (place == 7 || i + 1 == mCursor) {
      stream << qoPadTo(48) << "// " << qoDec() << (i + 1) << "\n";
    }
  }
  // The text is shown only when more than half the bytes are printable: 6 of 10 qualify, 5 do not.
  if (printable * 2 > mCursor) {
    QoCbuf text(mBuffer, mCursor);
    for (u32 i = 0; i < mCursor; ++i) {
      unsigned char byte = static_cast<unsigned char>(text.mBuffer[i]);
      if (!std::isprint(byte) && !std::isspace(byte)) {
        // Done on a copy, so the dumped buffer stays unchanged. Zero bytes are replaced too;
        // otherwise the first one would end the text printed below.
        text.mBuffer[i] = 31;
      }
    }
    stream << "\ntext: " << "\n" << text.mBuffer;
  }
  stream << "\n";
  stream.setFormatState(saved);
}

QoStream& operator<<(QoStream& stream, const QoCbuf& buffer) {
  // The length comes from the cursor, so zero bytes inside the text are written as well.
  return stream.write(buffer.buffer(), buffer.cursor());
}
