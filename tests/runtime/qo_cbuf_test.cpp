/*
 * Pins the growth, formatting and editing rules of a growable text buffer, mostly through tables
 * of input and exact expected output. Bytes enter either raw or through the formatting operators,
 * which add indentation and wrapping from state stored in the buffer. The cursor marks the end of
 * the content for most checks, while the editing tests move it back into the text. Sizes are
 * powers of two that leave at least two bytes beyond the cursor, and many tests also require the
 * unused tail to be zero.
 */
#include "libs/runtime/qo_cbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_symbol.h"

namespace {

// The length comes from the cursor, not from a NUL, so embedded zeros count and text left behind a
// moved cursor does not.
std::string text(const QoCbuf& buffer) {
  return std::string(buffer.buffer(), buffer.cursor());
}

// Every byte from the cursor to the end of the buffer is 0.
bool tailIsZero(const QoCbuf& buffer) {
  for (u32 i = buffer.cursor(); i < buffer.size(); ++i) {
    if (buffer.buffer()[i] != 0) {
      return false;
    }
  }
  return true;
}

// Raw writes bypass indentation and wrapping, which lets a test set up exact bytes whatever format
// state is active.
void writeRaw(QoCbuf& buffer, const std::string& bytes) {
  buffer.write(bytes.data(), static_cast<u32>(bytes.size()));
}

// Counts flushes, to see which writes cause one.
class FlushCounter : public QoCbuf {
 public:
  void flush() override { ++mFlushes; }
  int mFlushes = 0;
};

}  // namespace

// A capacity n gives the smallest power of two that is at least n + 2: 126 needs 128 and stays
// there, 127 needs 129 and gets 256. A text also reserves its NUL, so "abcdef" needs 6 + 1 + 2 = 9
// and gets 16. A copy uses the source's size as its capacity, which doubles it: 256 needs 258 and
// gets 512.
TEST(QoCbuf, ConstructorSizes) {
  QoCbuf original("abc");
  QoCbuf big(200);
  struct Case {
    const char* name;
    QoCbuf buffer;
    u32 size;
    u32 cursor;
  };
  // Each buffer is built directly in its table entry. An extra copy on the way would double the
  // sizes under test.
  Case cases[] = {
      {"default", QoCbuf(), 256, 0},
      {"capacity 100", QoCbuf(100u), 128, 0},
      {"capacity 0", QoCbuf(0u), 2, 0},
      {"capacity 126", QoCbuf(126u), 128, 0},
      {"capacity 127", QoCbuf(127u), 256, 0},
      {"empty text", QoCbuf(""), 4, 0},
      {"text abc", QoCbuf("abc"), 8, 3},
      {"text of 5", QoCbuf("abcde"), 8, 5},
      {"text of 6", QoCbuf("abcdef"), 16, 6},
      {"data", QoCbuf("a\0b", 3), 8, 3},
      {"copy of 256", QoCbuf(big), 512, 0},
      {"copy of 8", QoCbuf(original), 16, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.buffer.size(), c.size) << c.name;
    EXPECT_EQ(c.buffer.cursor(), c.cursor) << c.name;
    EXPECT_TRUE(tailIsZero(c.buffer)) << c.name;
  }
}

TEST(QoCbuf, GrowsByDoublingAndStaysTerminated) {
  QoCbuf buffer;
  buffer << "abc";
  EXPECT_EQ(buffer.size(), 256u);
  EXPECT_EQ(buffer.cursor(), 3u);
  EXPECT_STREQ(buffer.buffer(), "abc");
  writeRaw(buffer, std::string(300, 'x'));
  // 3 + 300 bytes plus the two spare ones make 305, so one doubling from 256 is enough.
  EXPECT_EQ(buffer.size(), 512u);
  EXPECT_EQ(buffer.cursor(), 303u);
  EXPECT_TRUE(tailIsZero(buffer));

  // The size stays at least cursor + 2: 254 bytes fit in 256, 255 do not.
  QoCbuf edge;
  writeRaw(edge, std::string(254, 'y'));
  EXPECT_EQ(edge.size(), 256u);
  edge << "z";
  EXPECT_EQ(edge.size(), 512u);
  EXPECT_TRUE(tailIsZero(edge));

  QoCbuf reserved;
  reserved.reserve(254);
  EXPECT_EQ(reserved.size(), 256u);
  reserved.reserve(255);
  EXPECT_EQ(reserved.size(), 512u);
  reserved.reserve(5000);
  EXPECT_EQ(reserved.size(), 8192u);
}

TEST(QoCbuf, CopiesAreDeepAndAssignmentTakesTheSourceSize) {
  QoCbuf source;
  // Two levels at the default tab size of 3 give the six blanks seen below.
  source << qoSetTabs(2) << "text";
  source.setLineCounting(true);
  QoCbuf copy(source);
  copy << "more";
  EXPECT_STREQ(source.buffer(), "      text");
  EXPECT_EQ(copy.formatState().mNumTabs, 2);
  // A count of 0 shows that line counting was copied along with the text, since a buffer that does
  // not count reports -1.
  EXPECT_EQ(copy.numLines(), 0);

  QoCbuf small(10u);
  small = source;
  // Assignment takes over the source's size exactly, unlike the copy constructor, which would give
  // 512 here. The 1024-byte buffer below even shrinks to 256.
  EXPECT_EQ(small.size(), 256u);
  EXPECT_TRUE(small.equals(source));
  QoCbuf large(1000u);
  large = small;
  EXPECT_EQ(large.size(), 256u);
  EXPECT_STREQ(large.buffer(), "      text");
}

TEST(QoCbuf, AppendingItselfSurvivesGrowth) {
  QoCbuf buffer;
  std::string half(200, 'h');
  writeRaw(buffer, half);
  // Source and destination are the same object, and 400 bytes do not fit in 256. The source bytes
  // must be taken from wherever they live after the growth, because the old storage may be gone.
  buffer.append(buffer);
  EXPECT_EQ(text(buffer), half + half);
  EXPECT_EQ(buffer.size(), 512u);
}

// Indentation is added when a value is about to be written at a line start, not when the newline
// is written, so "a\nb\n" ends without trailing blanks. A "\r" also counts as a line start here.
// Raw writes and wide text get no indentation.
TEST(QoCbuf, IndentsValuesAtLineStarts) {
  struct Case {
    const char* name;
    u16 tabs;
    void (*write)(QoCbuf&);
    const char* expected;
  };
  const Case cases[] = {
      {"text lines", 2, [](QoCbuf& b) { b << "a\nb\n"; }, "      a\n      b\n"},
      {"raw write", 2, [](QoCbuf& b) { b.write("a\nb\n", 4); }, "a\nb\n"},
      {"values", 1, [](QoCbuf& b) { b << 5 << "\n" << 6u << " " << true; }, "   5\n   6 true"},
      {"after carriage return", 1, [](QoCbuf& b) { b.write("x\r", 2); b << 1.5; }, "x\r   1.5"},
      {"mid line", 1, [](QoCbuf& b) { b.write("x", 1); b << 7 << "y\nz"; }, "x7y\n   z"},
      {"wide text never", 1, [](QoCbuf& b) { b << u"w"; }, "w"},
      {"many levels", 22, [](QoCbuf& b) { b << "v"; }, nullptr},
  };
  for (const Case& c : cases) {
    QoCbuf buffer;
    buffer << qoSetTabs(c.tabs);
    c.write(buffer);
    // The case with 22 levels has no literal in the table because its result is 22 * 3 = 66 blanks
    // before the text.
    std::string expected = c.expected != nullptr ? c.expected : std::string(66, ' ') + "v";
    EXPECT_EQ(text(buffer), expected) << c.name;
  }
  // The indentation width is levels times tab size, so a tab size of 0 turns it off even with
  // three levels set.
  QoCbuf noTabSize;
  noTabSize << qoSetTabs(3) << qoTabSize(0) << "a\nb";
  EXPECT_EQ(text(noTabSize), "a\nb");
}

TEST(QoCbuf, ValueWritersOfEachType) {
  QoCbuf buffer;
  QoSymbol symbol("sym");
  const char* none = nullptr;
  buffer << false << 'c' << none << "" << static_cast<long long>(-5) << static_cast<unsigned long long>(6)
         << symbol << u"h\u0141i";
  // The null and empty texts add nothing. Wide characters are cut to their low byte, so U+0141
  // becomes 0x41, which is 'A'.
  EXPECT_EQ(text(buffer), "falsec-56symhAi");
}

// The column counts bytes after the last "\n", leaving out everything from an escape byte through
// its closing "m". In "ab\ncd" followed by a colour sequence that leaves "cd", hence 2.
TEST(QoCbuf, ColumnSkipsColourSequences) {
  struct Case {
    const char* bytes;
    u32 column;
  };
  const Case cases[] = {
      {"", 0},
      {"ab\ncd\x1b[31m", 2},
      {"\x1b[1m\x1b[31mab\x1b[0m", 2},
      {"ab\x1b[3", 2},  // a sequence without "m" runs to the end
      {"a\rb", 3},      // "\r" does not restart the count
      {"x\n", 0},
  };
  for (const Case& c : cases) {
    QoCbuf buffer;
    buffer.write(c.bytes, static_cast<u32>(std::strlen(c.bytes)));
    EXPECT_EQ(buffer.column(), c.column) << c.bytes;
  }
}

// The number of fill characters is the target minus the current column, and the pattern may be cut
// midway: 5 columns of "-=" end in "-". Text already past the target and an empty pattern add
// nothing. At an indented line start the count is taken before the indentation is written, so
// column 4 with one level gives 3 + 4 = 7 blanks.
TEST(QoCbuf, PadToColumn) {
  struct Case {
    const char* before;
    u16 tabs;
    u32 column;
    const char* fill;
    std::string expected;
  };
  const Case cases[] = {
      {"ab", 0, 10, " ", "ab" + std::string(8, ' ')},
      {"abcdefghijkl", 0, 10, " ", "abcdefghijkl"},
      {"", 0, 5, "-=", "-=-=-"},
      {"x\n", 0, 4, ".", "x\n...."},
      {"", 1, 4, " ", std::string(7, ' ')},  // the indentation, then the column past it
      {"", 0, 600, "*", std::string(600, '*')},
      {"ab", 0, 10, "", "ab"},
  };
  for (const Case& c : cases) {
    QoCbuf buffer;
    buffer << qoSetTabs(c.tabs);
    buffer.write(c.before, static_cast<u32>(std::strlen(c.before)));
    buffer.padToColumn(c.column, c.fill);
    EXPECT_EQ(text(buffer), c.expected) << c.before << " to " << c.column;
  }
}

// Edits act at the cursor: erase removes bytes after it, backspace removes bytes before it, and
// insertChar pushes the rest along. With the cursor at 2, erasing 2 from "abcdef" leaves "abef".
TEST(QoCbuf, EditingInPlace) {
  QoCbuf buffer("abcdef");
  buffer.setLength(2);
  EXPECT_STREQ(buffer.buffer(), "abcdef") << "setLength clears nothing";
  EXPECT_TRUE(buffer.erase(2));
  EXPECT_STREQ(buffer.buffer(), "abef");
  buffer.insertChar('X');
  EXPECT_STREQ(buffer.buffer(), "abXef");
  EXPECT_EQ(buffer.cursor(), 3u);
  // Only three bytes precede the cursor, so the request is refused as a whole. The next call can
  // still remove all three.
  EXPECT_FALSE(buffer.backspace(4));
  EXPECT_TRUE(buffer.backspace(3));
  EXPECT_STREQ(buffer.buffer(), "ef");
  EXPECT_EQ(buffer.cursor(), 0u);
  buffer.setLength(1);
  // Erasing more than is left is not an error, unlike backspace: the count is cut to the bytes
  // after the cursor.
  EXPECT_TRUE(buffer.erase(1000));
  EXPECT_STREQ(buffer.buffer(), "e");
  EXPECT_TRUE(tailIsZero(buffer));

  // Insertion into a full buffer grows it and keeps the text terminated.
  QoCbuf full;
  writeRaw(full, std::string(254, 'f'));
  full.setLength(0);
  // The cursor is at 0, so it says nothing about the space needed. Growth must consider the 254
  // bytes behind it: 255 plus the two spare bytes exceed 256.
  full.insertChar('g');
  EXPECT_EQ(full.size(), 512u);
  EXPECT_EQ(std::strlen(full.buffer()), 255u);
  EXPECT_EQ(full.buffer()[0], 'g');

  // Moving the cursor past the end grows the buffer, so the text stays terminated.
  QoCbuf shortBuffer(0u);
  shortBuffer.setLength(10);
  EXPECT_GE(shortBuffer.size(), 12u);
}

// Switching counting on counts the newlines already before the cursor, and -1 means that counting
// is off. Moves and edits keep the number in step: setLength(2) leaves "a\n" before the cursor, so
// the count drops from 4 to 1. Clearing resets it to 0 but leaves counting on.
TEST(QoCbuf, LineCountingFollowsTheCursor) {
  QoCbuf buffer;
  EXPECT_EQ(buffer.numLines(), -1);
  buffer << "a\nb\n";
  buffer.setLineCounting(true);
  EXPECT_EQ(buffer.numLines(), 2);
  buffer << "c\n\n";
  EXPECT_EQ(buffer.numLines(), 4);
  EXPECT_TRUE(buffer.backspace(1));
  EXPECT_EQ(buffer.numLines(), 3);
  buffer.insertChar('\n');
  EXPECT_EQ(buffer.numLines(), 4);
  buffer.setLength(2);
  EXPECT_EQ(buffer.numLines(), 1);
  buffer.clear();
  EXPECT_EQ(buffer.numLines(), 0);
  buffer.setLineCounting(false);
  EXPECT_EQ(buffer.numLines(), -1);
}

TEST(QoCbuf, FillAndAlign) {
  QoCbuf buffer;
  // Whole words go in with the low byte first, and the remainder repeats the low byte. Seven bytes
  // are one word, 01 02 03 04, and then 01 three times.
  buffer.fill(7, 0x04030201u);
  EXPECT_EQ(text(buffer), std::string("\x01\x02\x03\x04\x01\x01\x01", 7));
  buffer.align(8, 0xFFu);
  EXPECT_EQ(buffer.cursor(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(buffer.buffer()[7]), 0xFF);
  // The cursor is already a multiple of 8, so nothing is added.
  buffer.align(8, 0xEEu);
  EXPECT_EQ(buffer.cursor(), 8u);
  buffer.fill(1030, 0x41424344u);
  EXPECT_EQ(buffer.cursor(), 1038u);
  EXPECT_EQ(std::string(buffer.buffer() + 8, 8), "DCBADCBA");
  // 1030 bytes are 257 words plus 2 bytes. The last word lies at 1032 to 1035, followed by two low
  // bytes, "DD".
  EXPECT_EQ(std::string(buffer.buffer() + 1032, 6), "DCBADD");
}

TEST(QoCbuf, SwapDetachEquals) {
  QoCbuf a("ab");
  QoCbuf b;
  b << qoSetTabs(1) << "longer text";
  a.swap(b);
  EXPECT_STREQ(a.buffer(), "   longer text");
  // Storage and cursor change hands but format settings do not. The three blanks move with the
  // text because they were written as ordinary bytes earlier.
  EXPECT_STREQ(b.buffer(), "ab");
  EXPECT_EQ(a.formatState().mNumTabs, 0) << "format states stay";
  EXPECT_EQ(b.size(), 8u);

  // The caller now owns the storage and must release it with qoMemFree. The buffer gets a new
  // empty one of the default size, so it stays usable.
  char* detached = a.detach();
  EXPECT_STREQ(detached, "   longer text");
  qoMemFree(detached);
  EXPECT_EQ(a.size(), 256u);
  EXPECT_TRUE(a.isEmpty());

  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  const Case cases[] = {{"ab", "abc", false}, {"ab", "ac", false}, {"ab", "ab", true}, {"", "", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(QoCbuf(c.left).equals(QoCbuf(c.right)), c.equal) << c.left << " " << c.right;
  }
}

TEST(QoCbuf, ClearKeepsTheSize) {
  QoCbuf buffer;
  // Six blanks and 300 letters push the size to 512. Clearing keeps that storage but returns the
  // indentation and number base to their defaults.
  buffer << qoSetTabs(2) << qoHex() << std::string(300, 'q').c_str();
  buffer.clear();
  EXPECT_EQ(buffer.size(), 512u);
  EXPECT_EQ(buffer.cursor(), 0u);
  EXPECT_TRUE(tailIsZero(buffer));
  EXPECT_EQ(buffer.formatState().mNumTabs, 0);
  EXPECT_EQ(buffer.formatState().mBase, 10);
}

// An existing "\r\n" is not given a second "\r", so mixed input comes out uniform. A "\r" without
// a newline after it is left alone in "x\ry".
TEST(QoCbuf, ConvertLineEnds) {
  struct Case {
    const char* before;
    bool crlf;
    const char* after;
  };
  const Case cases[] = {
      {"a\nb\r\nc", true, "a\r\nb\r\nc"},
      {"a\nb\r\nc", false, "a\nb\nc"},
      {"\r\n\r\n", false, "\n\n"},
      {"\n\n", true, "\r\n\r\n"},
      {"x\ry", true, "x\ry"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    QoCbuf buffer(c.before);
    buffer.convertLineEnds(c.crlf);
    EXPECT_EQ(text(buffer), c.after) << c.before;
    EXPECT_TRUE(tailIsZero(buffer));
  }
}

TEST(QoCbuf, RawWriteOfNothingDoesNotFlush) {
  FlushCounter buffer;
  // With this flag, each raw write that carries bytes ends in a flush. Setting format state writes
  // no bytes and so adds nothing to the count.
  buffer << qoSetFlags(QO_STREAM_FLUSH);
  buffer.write("x", 0);
  EXPECT_EQ(buffer.mFlushes, 0);
  EXPECT_EQ(buffer.cursor(), 0u);
  buffer.write("x", 1);
  EXPECT_EQ(buffer.mFlushes, 1);
  buffer << "\n" << qoSetTabs(1) << 7;  // indentation and number: two raw writes
  EXPECT_EQ(buffer.mFlushes, 4);
}

// The margin counts visible columns. In the second case "alpha beta " takes 11 of 12 columns, so
// "gamma" moves to a new line that starts with 4 continuation blanks. Continuation blanks come on
// top of the tab indentation: one level and 2 give the 5 blanks before "three". A newline in the
// text itself starts a line with the tab indentation.
TEST(QoCbuf, WordWrap) {
  struct Case {
    const char* name;
    const char* before;  // written raw first
    u16 tabs;
    u16 continuation, breakColumn, margin;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"split where the break column is the margin", "", 0, 0, 0, 10, "aaa bbb ccc ddd", "aaa bbb cc\nc ddd"},
      {"words move to continuation lines", "", 0, 4, 1, 12, "alpha beta gamma delta",
       "alpha beta \n    gamma \n    delta"},
      {"colour sequences take no room", "", 0, 0, 1, 8, "\x1b[31mred\x1b[0m words here",
       "\x1b[31mred\x1b[0m \nwords \nhere"},
      {"a word longer than a line is split", "", 0, 0, 1, 5, "abcdefghijkl", "abcde\nfghij\nkl"},
      {"indented lines", "", 1, 2, 1, 10, "one two three", "   one two \n     three"},
      {"starting beyond the margin", "0123456789", 0, 3, 1, 8, "ab", "0123456789\n   ab"},
      {"newlines in the text", "", 1, 0, 1, 20, "a\nb", "   a\n   b"},
      {"blanks past the margin are dropped", "", 0, 0, 1, 4, "abcd   e", "abcd\ne"},
  };
  for (const Case& c : cases) {
    QoCbuf buffer;
    // The raw text goes in before wrapping is set, so it is not wrapped itself but its column
    // counts. Ten digits already exceed a margin of 8, and "ab" starts on a new line.
    buffer.write(c.before, static_cast<u32>(std::strlen(c.before)));
    buffer << qoSetTabs(c.tabs) << qoWrap(c.continuation, c.breakColumn, c.margin) << c.text;
    EXPECT_EQ(text(buffer), c.expected) << c.name;
  }
}

// The nine bytes include six control bytes and are shown in hexadecimal, eight to a row, with the
// running total at the end. Each entry takes 6 columns, so the second row needs 48 - 4 = 44 blanks
// after "0x6," to line up its total.
TEST(QoCbuf, Dump) {
  QoCbuf buffer("Hi\n\x01\x02\x03\x04\x05\x06");
  QoCbuf out;
  buffer.dump(out);
  std::string state = "   QoStreamFormatState:\n      mTabSize:" + std::string(11, ' ') + "3mNumTabs: " +
                      std::string(4, ' ') + "0mBase: " + std::string(2, ' ') + "10" + std::string(38, ' ') +
                      "mWrap: 0/0/0\n";
  // Blank lines inside the body get the indentation too: the text writer indents after
  // every newline that more text follows.
  std::string expected = "QoCbuf\n   cursor: " + std::string(12, ' ') + "9size: " + std::string(8, ' ') + "16\n   \n" +
                         state + "   \n   buffer:\n" +
                         "   0x48, 0x69, 0xa,  0x1,  0x2,  0x3,  0x4,  0x5,  // 8\n" +
                         "   0x6," + std::string(44, ' ') + "// 9\n   \n";
  EXPECT_EQ(text(out), expected);

  // One control byte among readable ones does not bring the hexadecimal form. It is shown as 0x1f,
  // while the tab is kept.
  QoCbuf printable("Hi\tyou\x01");
  QoCbuf shown;
  printable.dump(shown);
  std::string dumped = text(shown);
  EXPECT_NE(dumped.find("\n   text: \n   Hi\tyou\x1f\n"), std::string::npos) << dumped;
}
