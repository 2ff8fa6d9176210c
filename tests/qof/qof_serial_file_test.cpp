#include "libs/qof/src/qof_serial_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "libs/qof/src/qof_path.h"

namespace {

class QoSerialFileTest : public testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
  // pointer it returns refers to that local array, and mDir copies the text before the array goes
  // away.
  QoSerialFileTest() {
    char pattern[] = "/tmp/qof_serial_file_XXXXXX";
    mDir = mkdtemp(pattern);
  }
  ~QoSerialFileTest() override { std::filesystem::remove_all(mDir); }

  // The temporary ofstream is destroyed at the end of its statement, so the bytes are in the file
  // before the path is returned. Empty content still creates the file, which the writing tests
  // need.
  std::string file(const std::string& name, const std::string& content) const {
    std::string path = mDir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string mDir;
};

TEST_F(QoSerialFileTest, WritesRawFormsThatAReadOnlyStreamReadsBack) {
  std::string path = file("a.bin", "");
  {
    QoSerialFile out(QofPath(path.c_str()), false);
    ASSERT_TRUE(out.isOpen());
    out.write("abc").write(u16{1});
    EXPECT_FALSE(out.failed());
    // Three letters, the NUL that ends a text, and two bytes for the u16 give 6.
    EXPECT_EQ(out.size(), 6u);
  }
  EXPECT_EQ(content(path), std::string("abc\0\1\0", 6));

  QoSerialFile in(QofPath(path.c_str()), true);
  const char* text = nullptr;
  u16 value = 0;
  in.read(text).read(value);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(QoSerialFileTest, EveryWidthRoundTripsAndWideTextsAreNotCarried) {
  std::string path = file("all.bin", "");
  {
    QoSerialFile out(QofPath(path.c_str()), false);
    out.write(true).write(2.5).write(1.25f).write(i64{-3}).write(i32{-4}).write(i16{-5});
    out.write(i8{-6}).write(u64{7}).write(u32{8}).write(u16{9}).write(u8{10});
    // The wide text adds no bytes, and the null pointer is stored like an empty text, as a single
    // NUL. The size sum below therefore has one 1 for both, and comes to 46.
    out.write(u"wide").write(static_cast<const char*>(nullptr));
    const char raw[] = {'x', 'y'};
    out.writeBytes(raw, 2);
  }
  EXPECT_EQ(content(path).size(), 1u + 8 + 4 + 8 + 4 + 2 + 1 + 8 + 4 + 2 + 1 + 1 + 2);

  QoSerialFile in(QofPath(path.c_str()), true);
  bool b = false;
  double d = 0;
  float f = 0;
  i64 a64 = 0;
  i32 a32 = 0;
  i16 a16 = 0;
  i8 a8 = 0;
  u64 b64 = 0;
  u32 b32 = 0;
  u16 b16 = 0;
  u8 b8 = 0;
  in.read(b).read(d).read(f).read(a64).read(a32).read(a16).read(a8);
  in.read(b64).read(b32).read(b16).read(b8);
  // A non-null start value shows that the read leaves the pointer alone. It must also consume
  // nothing, or the empty text and the raw bytes after it would be read from the wrong place.
  const char16_t* wide = u"untouched";
  const char* empty = nullptr;
  in.read(wide).read(empty);
  char raw[2] = {};
  in.readBytes(raw, 2);
  EXPECT_FALSE(in.failed());
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(f, 1.25f);
  EXPECT_EQ(a64, -3);
  EXPECT_EQ(a32, -4);
  EXPECT_EQ(a16, -5);
  EXPECT_EQ(a8, -6);
  EXPECT_EQ(b64, 7u);
  EXPECT_EQ(b32, 8u);
  EXPECT_EQ(b16, 9u);
  EXPECT_EQ(b8, 10u);
  EXPECT_EQ(std::u16string(wide), u"untouched");
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(std::string(raw, 2), "xy");
}

TEST_F(QoSerialFileTest, TextReadsShareOneBufferAndStopAtTheEnd) {
  // The explicit length of 17 is needed because building the string from the literal alone would
  // stop at the first NUL.
  std::string path = file("t.bin", std::string("first\0second\0tail", 17));
  QoSerialFile in(QofPath(path.c_str()), true);
  const char* first = nullptr;
  const char* second = nullptr;
  in.read(first);
  EXPECT_STREQ(first, "first");
  in.read(second);
  EXPECT_STREQ(first, "second") << "the first pointer now shows the second text";
  EXPECT_FALSE(in.failed());

  const char* tail = nullptr;
  in.read(tail);
  EXPECT_STREQ(tail, "tail") << "the bytes before the end of the file";
  EXPECT_TRUE(in.failed()) << "but the text had no NUL";
}

// Archives open at once (or on two threads) must not see each other's texts.
TEST_F(QoSerialFileTest, EachStreamKeepsItsOwnTextAndReadTextFillsTheCallersBuffer) {
  std::string one = file("one.bin", std::string("alpha\0beta\0", 11));
  std::string two = file("two.bin", std::string("gamma\0", 6));
  QoSerialFile first(QofPath(one.c_str()), true);
  QoSerialFile second(QofPath(two.c_str()), true);
  const char* fromFirst = nullptr;
  const char* fromSecond = nullptr;
  first.read(fromFirst);
  second.read(fromSecond);
  EXPECT_STREQ(fromFirst, "alpha");
  EXPECT_STREQ(fromSecond, "gamma");

  QoVector<char> text;
  text.push_back('x');
  first.readText(text);
  EXPECT_EQ(std::string(text.data(), text.count()), std::string("beta\0", 5));
  EXPECT_STREQ(fromFirst, "alpha") << "the stream's own text stays";
  EXPECT_FALSE(first.failed());
  first.readText(text);
  EXPECT_EQ(std::string(text.data(), text.count()), std::string("\0", 1));
  EXPECT_TRUE(first.failed()) << "nothing left to read";
}

// A file without a NUL must not become one text of its whole length: the read stops one
// byte past the limit, across the stream's buffer refills, and fails the stream.
TEST_F(QoSerialFileTest, TextReadsStopPastTheirLimit) {
  struct Case {
    u32 limit;  // 0: the stream's default
    std::string content;
    size_t length;
    bool failed;
    u64 position;
  };
  const Case cases[] = {
      {0, std::string(100000, 'x'), 65537, true, 65537},
      {0, std::string(65536, 'x') + '\0', 65536, false, 65537},
      {1024, std::string(40000, 'n') + '\0', 1025, true, 1025},
      {1024, std::string(1024, 'n') + '\0' + "next", 1024, false, 1025},
      {20000, std::string(19999, 'n') + '\0', 19999, false, 20000},
      {20000, std::string(20001, 'n') + '\0', 20001, true, 20001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.content.size()));
    std::string path = file("long.bin", c.content);
    QoSerialFile in(QofPath(path.c_str()), true);
    if (c.limit != 0) {
      in.setTextLimit(c.limit);
    }
    const char* text = nullptr;
    in.read(text);
    EXPECT_EQ(std::strlen(text), c.length);
    EXPECT_EQ(in.failed(), c.failed);
    EXPECT_EQ(in.position(), c.position);
  }
}

TEST_F(QoSerialFileTest, ShortReadsGiveZerosAndFailForGood) {
  std::string path = file("short.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
  QoSerialFile in(QofPath(path.c_str()), true);
  u32 value = 0xFFFFFFFF;
  in.read(value);
  EXPECT_EQ(value, 0x04030201u);
  // Only bytes 05 and 06 are left. The result is a full zero, not the partial value 0x0605.
  in.read(value);
  EXPECT_EQ(value, 0u) << "two bytes left for a u32";
  EXPECT_TRUE(in.failed());
  u8 byte = 0xFF;
  in.read(byte);
  EXPECT_EQ(byte, 0u) << "a failed stream reads nothing more";
  char bytes[3] = {'a', 'b', 'c'};
  in.readBytes(bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), std::string(3, '\0'));

  // Clearing the failure does not restore the position, so the test seeks back to offset 4 to
  // reach the two bytes the failed u32 could not use.
  in.clearFailure();
  EXPECT_EQ(in.seek(4), 0);
  u16 last = 0;
  in.read(last);
  EXPECT_EQ(last, 0x0605u);
  EXPECT_FALSE(in.failed());
}

TEST_F(QoSerialFileTest, SeekSkipAndRemainingFollowThePosition) {
  std::string path = file("seek.bin", "0123456789");
  QoSerialFile in(QofPath(path.c_str()), true);
  EXPECT_EQ(in.remaining(), 10u);
  // A null destination skips the bytes: the position moves from 0 to 3 and the next read gives
  // '3'.
  in.readBytes(nullptr, 3);
  EXPECT_EQ(in.position(), 3u);
  u8 c = 0;
  in.read(c);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(in.remaining(), 6u);
  EXPECT_EQ(in.seek(9), 0);
  in.read(c);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(in.seek(20), 0) << "a position past the end is allowed";
  // With 10 bytes and position 20 the unsigned difference would wrap to a huge number, so the
  // result has to stop at 0.
  EXPECT_EQ(in.remaining(), 0u);
  in.read(c);
  EXPECT_TRUE(in.failed());
  in.clearFailure();
  in.seek(8);
  in.readBytes(nullptr, 5);
  EXPECT_TRUE(in.failed()) << "a skip beyond the end fails too";
}

TEST_F(QoSerialFileTest, ReadAfterWriteOnOneStreamSeesTheWrite) {
  std::string path = file("rw.bin", "abcdef");
  QoSerialFile both(QofPath(path.c_str()), false);
  both.seek(2);
  both.write(u8{'X'});
  u8 next = 0;
  // No seek separates the write from this read, so the stream itself must handle the change of
  // direction. The write covered offset 2, and the read continues at offset 3.
  both.read(next);
  EXPECT_EQ(next, 'd');
  both.seek(0);
  u32 word = 0;
  both.read(word);
  EXPECT_EQ(word, 0x64'58'62'61u) << "a b X d";
  EXPECT_FALSE(both.failed());
}

TEST_F(QoSerialFileTest, MissingFilesAndDirectoriesHaveNoHandle) {
  // The second path exists but is a directory, so existence alone does not earn a handle.
  for (const std::string& path : {mDir + "/missing.bin", mDir}) {
    SCOPED_TRACE(path);
    QoSerialFile in(QofPath(path.c_str()), true);
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.handle(), nullptr);
    EXPECT_EQ(in.seek(0), -1);
    EXPECT_EQ(in.remaining(), 0u);
    const char* text = nullptr;
    in.read(text);
    // A failed text read still hands out an empty string, so callers can use the pointer without a
    // null check.
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(in.failed());
  }
  QoSerialFile writer(QofPath((mDir + "/new.bin").c_str()), false);
  EXPECT_FALSE(writer.isOpen()) << "a serial file never creates a file";
  EXPECT_FALSE(std::filesystem::exists(mDir + "/new.bin"));

  std::string path = file("ro.bin", "x");
  QoSerialFile readOnly(QofPath(path.c_str()), true);
  readOnly.write(u32{1});
  EXPECT_TRUE(readOnly.failed()) << "a write the file does not take fails the stream";
  EXPECT_EQ(content(path), "x");
}

}  // namespace
