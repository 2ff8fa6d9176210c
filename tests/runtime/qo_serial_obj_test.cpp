/*
 * Pins down QoSerialObj, a growing byte buffer with a write length and a separate read cursor, and
 * the object numbering in QoSerialBase. Values are stored raw, without type marks or padding, so
 * reads must repeat the types and order of the writes. A read that runs short sets a failure flag,
 * and later reads give zeros until clearFailure() or reset(). The last tests give numbers to
 * pointers and fill in references to objects that are registered only later.
 */
#include "libs/runtime/qo_serial_obj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"

namespace {

// Starts at the beginning of the buffer and not at the read cursor, so earlier reads do not change
// the result.
std::vector<u8> written(const QoSerialObj& s) {
  return std::vector<u8>(s.bytes(), s.bytes() + s.writeSize());
}

TEST(QoSerialObj, WritesRawLittleEndianForms) {
  struct Case {
    const char* what;
    // Taking the base type makes each case write through the QoSerialStream interface; lambdas
    // without captures convert to this plain function pointer.
    void (*write)(QoSerialStream&);
    std::vector<u8> bytes;
  };
  // The type of the argument picks the overload and so the number of bytes: 258 is 0x0102, which
  // as a u32 becomes 02 01 00 00. A null text is stored like an empty one, as its terminator
  // alone: one zero byte, or two for wide text.
  const Case cases[] = {
      {"u32 258", [](QoSerialStream& s) { s.write(u32{258}); }, {0x02, 0x01, 0x00, 0x00}},
      {"text abc", [](QoSerialStream& s) { s.write("abc"); }, {0x61, 0x62, 0x63, 0x00}},
      {"true", [](QoSerialStream& s) { s.write(true); }, {0x01}},
      {"false", [](QoSerialStream& s) { s.write(false); }, {0x00}},
      {"i16 -2", [](QoSerialStream& s) { s.write(i16{-2}); }, {0xFE, 0xFF}},
      {"i8 -1", [](QoSerialStream& s) { s.write(i8{-1}); }, {0xFF}},
      {"u16", [](QoSerialStream& s) { s.write(u16{0x1234}); }, {0x34, 0x12}},
      {"i64 -2", [](QoSerialStream& s) { s.write(i64{-2}); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"u64", [](QoSerialStream& s) { s.write(u64{0x0102030405060708}); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"float 1", [](QoSerialStream& s) { s.write(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"double 1", [](QoSerialStream& s) { s.write(1.0); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {"wide ab", [](QoSerialStream& s) { s.write(u"ab"); }, {0x61, 0x00, 0x62, 0x00, 0x00, 0x00}},
      {"null text", [](QoSerialStream& s) { s.write(static_cast<const char*>(nullptr)); }, {0x00}},
      {"null wide", [](QoSerialStream& s) { s.write(static_cast<const char16_t*>(nullptr)); },
       {0x00, 0x00}},
      {"bytes", [](QoSerialStream& s) { s.writeBytes("\x01\x00\x02", 3); }, {0x01, 0x00, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoSerialObj s(16);
    c.write(s);
    EXPECT_EQ(written(s), c.bytes);
    EXPECT_EQ(s.readPosition(), 0u);
  }
}

TEST(QoSerialObj, EveryValueTypeRoundTrips) {
  QoSerialObj s(8);
  // The values do not fit the next smaller type, or have their top bit set, so a lost high half or
  // sign would show: -70000 needs more than 16 bits and -300 more than 8.
  s.write(u"wide").write("text").write(true).write(-1.5).write(2.25f).write(i64{-1} << 40);
  s.write(i32{-70000}).write(i16{-300}).write(i8{-7}).write(~u64{0}).write(u32{0xDEADBEEF});
  s.write(u16{65535}).write(u8{200}).write("").writeBytes("xyz", 3);

  const char16_t* wide;
  const char* text;
  const char* empty;
  bool flag;
  double d;
  float f;
  i64 a;
  i32 b;
  i16 c;
  i8 e;
  u64 g;
  u32 h;
  u16 i;
  u8 j;
  char raw[3];
  s.read(wide).read(text).read(flag).read(d).read(f).read(a).read(b).read(c).read(e);
  s.read(g).read(h).read(i).read(j).read(empty).readBytes(raw, 3);

  EXPECT_EQ(std::u16string(wide), u"wide");
  EXPECT_STREQ(text, "text");
  EXPECT_TRUE(flag);
  EXPECT_EQ(d, -1.5);
  EXPECT_EQ(f, 2.25f);
  EXPECT_EQ(a, i64{-1} << 40);
  EXPECT_EQ(b, -70000);
  EXPECT_EQ(c, -300);
  EXPECT_EQ(e, -7);
  EXPECT_EQ(g, ~u64{0});
  EXPECT_EQ(h, 0xDEADBEEFu);
  EXPECT_EQ(i, 65535);
  EXPECT_EQ(j, 200);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(std::string(raw, 3), "xyz");
  EXPECT_FALSE(s.failed());
  // Both cursors meet only if each read consumed exactly the bytes its write produced.
  EXPECT_EQ(s.readPosition(), s.writeSize());
  EXPECT_EQ(s.remaining(), 0u);
}

TEST(QoSerialObj, ReadCursorEndsAtWriteLength) {
  QoSerialObj s(64);
  s.write(i16{5}).write("").write(0.5);
  i16 n;
  const char* text;
  double d;
  s.read(n).read(text).read(d);
  // 2 bytes for the i16, 1 for the empty text's NUL and 8 for the double, which starts at offset 3
  // because nothing is padded.
  EXPECT_EQ(s.readPosition(), 11u);
  EXPECT_EQ(s.writeSize(), 11u);
  EXPECT_FALSE(s.failed());
}

// A text read points into the buffer; a wide text at an odd offset comes back aligned.
TEST(QoSerialObj, TextsReadInPlaceAndWideTextsAligned) {
  QoSerialObj s(64);
  // The first wide text starts at offset 4. The single byte at offset 12 pushes the second to
  // offset 13, where a char16_t pointer into the buffer could be misaligned.
  s.write("abc").write(u"xyz").write(u8{1}).write(u"xyz");
  EXPECT_EQ(s.writeSize(), 4u + 8u + 1u + 8u);
  const char* text;
  const char16_t* even;
  const char16_t* odd;
  u8 pad;
  s.read(text).read(even).read(pad).read(odd);
  // The same address as the buffer start proves that no copy was made.
  EXPECT_EQ(text, reinterpret_cast<const char*>(s.bytes()));
  EXPECT_EQ(std::u16string(even), u"xyz");
  EXPECT_EQ(std::u16string(odd), u"xyz");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(odd) % alignof(char16_t), 0u);
  EXPECT_FALSE(s.failed());
}

TEST(QoSerialObj, ReadBytesCopiesOrSkips) {
  QoSerialObj s("0123456789");
  // A null destination moves the cursor without copying. After 5 skipped and 3 copied bytes, 2 of
  // the 10 remain, as the constructor stores no NUL.
  s.readBytes(nullptr, 5);
  EXPECT_EQ(s.readPosition(), 5u);
  char out[3];
  s.readBytes(out, 3);
  EXPECT_EQ(std::string(out, 3), "567");
  EXPECT_EQ(s.remaining(), 2u);
}

// Each read that needs more than remains gives zeros, leaves the cursor, marks the
// stream failed, and writes nothing beyond the value.
TEST(QoSerialObj, ShortReadsFailAndGiveZeros) {
  struct Case {
    const char* what;
    std::string bytes;
    // Each function presets its variable to something other than the expected result, so a true
    // return shows that the failed read itself stored the zero.
    bool (*readIsZero)(QoSerialStream&);
  };
  const Case cases[] = {
      {"u32 from 3", "\x01\x02\x03", [](QoSerialStream& s) { u32 v = 7; s.read(v); return v == 0; }},
      {"u64 from 7", "1234567", [](QoSerialStream& s) { u64 v = 7; s.read(v); return v == 0; }},
      {"double from 0", "", [](QoSerialStream& s) { double v = 7; s.read(v); return v == 0; }},
      {"i16 from 1", "\x01", [](QoSerialStream& s) { i16 v = 7; s.read(v); return v == 0; }},
      {"bool from 0", "", [](QoSerialStream& s) { bool v = true; s.read(v); return !v; }},
      {"text without NUL", "abc", [](QoSerialStream& s) {
         // A failed text read gives a pointer to an empty text and not null, so a caller can use
         // the result before checking the stream.
         const char* t = nullptr; s.read(t); return t != nullptr && *t == 0; }},
      {"wide without zero unit", std::string("a\0b\0c", 5), [](QoSerialStream& s) {
         // Five bytes hold two whole units and half of a third. The length is passed explicitly
         // because the string would otherwise end at its first zero byte.
         const char16_t* t = nullptr; s.read(t); return t != nullptr && *t == 0; }},
      {"bytes", "abcd", [](QoSerialStream& s) {
         // Five bytes are asked for and four exist: the whole destination is zeroed, with no
         // partial copy.
         char out[6] = "xxxxx"; s.readBytes(out, 5); return std::memcmp(out, "\0\0\0\0\0", 6) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoSerialObj s(16);
    s.writeBytes(c.bytes.data(), static_cast<u32>(c.bytes.size()));
    EXPECT_TRUE(c.readIsZero(s));
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.readPosition(), 0u);
  }
}

TEST(QoSerialObj, FailureIsStickyUntilCleared) {
  QoSerialObj s(16);
  s.write(u8{9});
  u32 big = 1;
  u8 small = 1;
  // The u32 needs four bytes and finds one, so the first read fails without moving the cursor.
  s.read(big).read(small);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(small, 0);  // there was a byte, but the stream had failed
  s.clearFailure();
  // The failed reads consumed nothing, so the 9 is still next once the flag is cleared.
  s.read(small);
  EXPECT_EQ(small, 9);
  EXPECT_FALSE(s.failed());
  // A cursor beyond the single written byte is accepted as such; only a read that asks for bytes
  // there fails.
  s.setReadPosition(100);
  s.readBytes(nullptr, 0);
  EXPECT_FALSE(s.failed());  // nothing asked, nothing short
  s.read(small);
  EXPECT_TRUE(s.failed());
  s.reset();
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(s.writeSize(), 0u);
  EXPECT_EQ(s.readPosition(), 0u);
}

// The terminator of a text must lie within the written bytes, not merely in the buffer.
TEST(QoSerialObj, TextEndsWithinWrittenBytes) {
  QoSerialObj s(16);
  s.write("abcdef");
  s.setWriteSize(3);
  const char* text = nullptr;
  s.read(text);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(s.failed());
}

TEST(QoSerialObj, WriteSizeAndAlignment) {
  QoSerialObj s(4);
  // Seven bytes with the NUL go into a stream created with size 4, so the buffer has to grow.
  s.write("abcdef");
  s.setWriteSize(2);
  s.setWriteSize(6);  // grows with zeros, not with the old bytes
  EXPECT_EQ(written(s), (std::vector<u8>{'a', 'b', 0, 0, 0, 0}));
  // 6 rounds up to 8, and a second call changes nothing because 8 is already a multiple.
  s.alignWrite(8);
  EXPECT_EQ(s.writeSize(), 8u);
  s.alignWrite(8);
  EXPECT_EQ(s.writeSize(), 8u);
  s.setWriteSize(100);
  EXPECT_EQ(s.writeSize(), 100u);
  EXPECT_EQ(s.bytes()[99], 0);

  s.setReadPosition(5);
  s.alignRead(4);
  EXPECT_EQ(s.readPosition(), 8u);
  s.alignRead(4);
  EXPECT_EQ(s.readPosition(), 8u);
  // An alignment of 0 leaves the cursor alone.
  s.alignRead(0);
  EXPECT_EQ(s.readPosition(), 8u);
  // The next multiple of 64 is 2^32, one more than a u32 can hold.
  s.setReadPosition(0xFFFFFFF0u);
  s.alignRead(64);
  EXPECT_EQ(s.readPosition(), 0xFFFFFFFFu);  // saturates instead of wrapping to 0
}

TEST(QoSerialObj, CopyTakesBufferAndCursor) {
  QoSerialObj s("abc");
  // The constructor stored "abc" without a NUL, so this text continues it: "abcde" and its
  // terminator, 6 bytes.
  s.write("de");
  s.setReadPosition(1);
  QoSerialObj copy(s);
  // Written after the copy was made, so it must not appear there: the copy keeps its size of 6 and
  // its own cursor at 1.
  s.write(u8{'f'});
  const char* text;
  copy.read(text);
  EXPECT_STREQ(text, "bcde");
  EXPECT_EQ(copy.writeSize(), 6u);
  EXPECT_EQ(copy.remaining(), 0u);
}

TEST(QoSerialObj, DumpIndentsBufferAndRestoresFormat) {
  QoSerialObj s("ab");
  s.setReadPosition(1);
  QoCbuf out;
  out << s;
  std::string dump = out.data();
  // A backward search from position 0 can match only at the very start, so this tests the
  // beginning of the dump.
  EXPECT_EQ(dump.rfind("QoSerialObj:\n   QoCbuf\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("read cursor: 1\n"), std::string::npos) << dump;
  // The dump indents its nested part by raising the tab count of the output stream, and has to put
  // it back.
  EXPECT_EQ(out.formatState().mNumTabs, 0);
}

TEST(QoSerialBase, ObjectNumbersFollowFirstUse) {
  QoSerialObj s(16);
  int objects[100];
  EXPECT_EQ(s.objectIndex(&objects[0]), 0u);
  EXPECT_EQ(s.objectIndex(&objects[1]), 1u);
  EXPECT_EQ(s.objectIndex(&objects[0]), 0u);
  // A hundred objects make the set grow; the loop below checks that growth changed none of the
  // numbers given earlier.
  for (u32 i = 2; i < 100; ++i) {
    EXPECT_EQ(s.objectIndex(&objects[i]), i);
  }
  for (u32 i = 0; i < 100; ++i) {
    EXPECT_EQ(s.objectIndex(&objects[i]), i);
  }
  // A copy takes over the numbers already given, while a reset starts again, so the same pointer
  // that was 42 becomes 0.
  QoSerialObj copy(s);
  EXPECT_EQ(copy.objectIndex(&objects[42]), 42u);
  s.reset();
  EXPECT_EQ(s.objectIndex(&objects[42]), 0u);
}

TEST(QoSerialBase, RequestsAreFilledWhenTheObjectIsRegistered) {
  QoSerialObj s(16);
  int a = 0;
  int b = 0;
  void* early1 = nullptr;
  void* early2 = nullptr;
  void* other = nullptr;
  void* late = nullptr;
  // The stream keeps the address of each slot until its number is registered, so a slot must live
  // at least that long. Several slots may wait for one number.
  s.requestObject(3, &early1);
  s.requestObject(3, &early2);
  s.requestObject(5, &other);
  EXPECT_EQ(early1, nullptr);
  s.registerObject(3, &a);
  EXPECT_EQ(early1, &a);
  EXPECT_EQ(early2, &a);
  EXPECT_EQ(other, nullptr);
  // The object is already known, so the slot is filled at once.
  s.requestObject(3, &late);
  EXPECT_EQ(late, &a);
  s.registerObject(5, &b);
  EXPECT_EQ(other, &b);
  EXPECT_FALSE(s.failed());

  // A reset also forgets registered objects, so a request for number 3 waits again and its slot
  // stays null.
  s.reset();
  void* afterReset = nullptr;
  s.requestObject(3, &afterReset);
  EXPECT_EQ(afterReset, nullptr);
}

// Object numbers come from the stream: a number far beyond any real graph is refused
// instead of sizing the tables by it.
TEST(QoSerialBase, RefusesAbsurdObjectNumbers) {
  QoSerialObj s(16);
  int a = 0;
  void* slot = nullptr;
  s.registerObject(0xFFFFFFF0u, &a);
  EXPECT_TRUE(s.failed());
  // Without this, the flag left by the refused registration would make the next check pass by
  // itself.
  s.clearFailure();
  // One above the limit, so the boundary itself is tested, and the slot must stay untouched.
  s.requestObject(QoSerialBase::kMaxObjectNumber + 1, &slot);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
