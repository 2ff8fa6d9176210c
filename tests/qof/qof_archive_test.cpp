#include "libs/qof/src/qof_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_obj.h"
#include "qof/qof_archive_fixture.h"
#include "runtime/qo_capture_sink.h"

namespace {

// Reads two digits per byte, so "7830" gives "x0". An odd last digit is dropped by the loop bound,
// and a pair that does not start with a hex digit makes std::stoi throw, which fails the test.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Takes the length from the cursor and not from a terminating NUL, so binary members with zero
// bytes inside compare in full.
std::string text(const QoCbuf& buffer) {
  return std::string(buffer.data(), buffer.cursor());
}

std::string serialized(QofArchive& archive) {
  QoSerialObj out(u32{256});
  // EXPECT and not ASSERT, because googletest's fatal checks return without a value and so cannot
  // stand in a function that returns one. On failure the caller still gets whatever was written.
  EXPECT_TRUE(archive.serialize(out));
  return std::string(reinterpret_cast<const char*>(out.bytes()), out.writeSize());
}

// The inverse of text(): passing the size keeps zero bytes inside the string, which a plain C
// string constructor would cut at.
QoCbuf buffer(const std::string& bytes) {
  return QoCbuf(bytes.data(), static_cast<u32>(bytes.size()));
}

// Keeps the order of the vector, so a comparison with its result checks the listing order as well
// as the names.
std::vector<std::string> texts(const QoVector<QoSymbol>& symbols) {
  std::vector<std::string> out;
  for (QoSymbol symbol : symbols) {
    out.emplace_back(symbol.text());
  }
  return out;
}

// Every file of the archive by its name path, with its bytes.
std::map<std::string, std::string> members(QofArchive& archive) {
  // The recursive listing from the root gives full paths such as "a/b.dl", which can go straight
  // back into readFile. Directories are not asked for, so an empty directory leaves no trace in
  // the map and has to be checked another way.
  QoVector<QoSymbol> names;
  EXPECT_TRUE(archive.listDirectory(qofEmptyPath, names,
                                    QOF_LIST_FILES | QOF_LIST_RECURSIVE));
  std::map<std::string, std::string> out;
  for (QoSymbol name : names) {
    QoCbuf bytes;
    EXPECT_TRUE(archive.readFile(QofPath(name), bytes)) << name.text();
    out[name.text()] = text(bytes);
  }
  return out;
}

// googletest builds a new object of this class for each test, so every test starts with its own
// empty directory and can reuse names such as "pack.frk" without meeting another test's file.
class QofArchiveTest : public testing::Test {
 protected:
  QofArchiveTest() {
    // A local array and not a pointer to the literal, because mkdtemp overwrites the six X
    // characters in place with the unique part of the name.
    char pattern[] = "/tmp/qof_archive_XXXXXX";
    mDir = mkdtemp(pattern);
  }
  // Removes the whole tree, so extracted directories and saved archives need no cleanup in the
  // tests themselves.
  ~QofArchiveTest() override { std::filesystem::remove_all(mDir); }

  // Returns the full path, ready for QofPath. A name with directories in it, such as
  // "src/voices.dl", needs those directories to exist already, because ofstream creates only the
  // file.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = mDir + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A file that cannot be opened also reads as an empty string, so a comparison with "" would not
  // prove that the file exists. Use it where the expected bytes are not empty.
  static std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Absolute and without a trailing slash. Tests build the expected error texts from it, so those
  // texts hold the path exactly as it was passed in.
  std::string mDir;
};

// Format 4, version 7, stored, the one file "a.dl" holding "x = 1;" with time stamp 0.
const char kGoldenHex[] =
    "716f665f617263000407fef0070000003651ba7d0200000002000000"
    "01000000ffffffffffffffffffffffff"
    "ffffffffffffffffffffffff00000000"
    "02000000020000002e00612e646c00"
    "00000000ffffffff00000000"
    "0100000000"
    "0100000000000000700000000600000006000000"
    "78203d20313b";

TEST_F(QofArchiveTest, GoldenArchiveIsWhatTheFixtureAndTheWriterLayOut) {
  std::string golden = fromHex(kGoldenHex);
  // A wrong length is fatal here, since a slip in the hex text would otherwise show up as a
  // confusing mismatch in each comparison below.
  ASSERT_EQ(golden.size(), 118u);
  // The arguments after the file list are the format and the content version, matching the 4 and 7
  // of the golden bytes.
  EXPECT_EQ(FrkLayout::tree({{"a.dl", "x = 1;"}}, 4, 7).bytes(), golden);

  QofArchive archive(0, 7);
  ASSERT_TRUE(archive.addFile(QofPath("a.dl"), QoCbuf("x = 1;")));
  // The golden bytes carry time stamp 0, so the stamp must be pinned before serializing. A stamp
  // taken from the clock would make the output differ from run to run.
  ASSERT_TRUE(archive.setModificationTime(QofPath("a.dl"), 0));
  EXPECT_EQ(serialized(archive), golden);

  // The check takes a buffer it may write to while it computes, so the test works on a copy and
  // then compares that copy with the untouched string.
  QoCbuf bytes = buffer(golden);
  EXPECT_TRUE(qofArchiveCheckCrc(bytes));
  EXPECT_EQ(text(bytes), golden) << "the check restores the CRC bytes";
}

TEST_F(QofArchiveTest, WriterMatchesTheFixtureForNestedTrees) {
  // The explicit length 6 is needed because the first byte is NUL; built from the literal alone,
  // the string would be empty.
  std::string binary("\0\1\2\3\xFF\xFE", 6);
  std::string large(100000, 'q');
  // Breaks up the run of 'q' at every seventh byte: index 0 becomes 'a', 7 becomes 'h' and 28
  // becomes 'c', since 28 % 26 is 2. The compressor then has more than one repeated byte to deal
  // with.
  for (size_t i = 0; i < large.size(); i += 7) {
    large[i] = static_cast<char>('a' + i % 26);
  }
  // The order matters. "sounds/z.dl" comes after two files of the root, so both sides must return
  // to the directory they already have and append there, instead of sorting the names or making a
  // second "sounds". The empty file covers a member with no data.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"sounds/hello.wav", binary}, {"sounds/deep/bye.wav", large},
      {"empty.dl", ""},             {"voices.dl", "x = 1;"},
      {"sounds/z.dl", "z"},
  };
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    QofArchive archive(compressed ? 1 : 0, 3);
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(archive.addFile(QofPath(name.c_str()), buffer(bytes)));
      // The fixture's members carry stamp 0 unless a test edits them, so each added file is set to
      // the same before the bytes are compared.
      ASSERT_TRUE(archive.setModificationTime(QofPath(name.c_str()), 0));
    }
    EXPECT_EQ(serialized(archive), FrkLayout::tree(files, 4, 3, compressed).bytes());
  }
}

TEST_F(QofArchiveTest, OpensBothFormatsAndChecksOnlyFormatFourCrc) {
  struct Case {
    u32 format;
    bool goodCrc;
    i32 probe;
    u32 version;
    bool checks;
  };
  // Format 3 has no content version to report: its layout is built with version 9 too, yet 0 is
  // expected. Its file check passes as there is no CRC to compare, while the last row shows that
  // format 4 with a wrong CRC still probes as 1 and fails only the check.
  const Case cases[] = {
      {3, true, 0, 0, true},
      {4, true, 1, 9, true},
      {4, false, 1, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " crc " << c.goodCrc);
    FrkLayout layout = FrkLayout::tree({{"a/b.dl", "abc"}, {"c.wav", "wave"}}, c.format, 9, true);
    // With computeCrc off, the fixed value below is laid out in place of the computed one. The
    // rows with a good CRC show that it has no effect otherwise.
    layout.computeCrc = c.goodCrc;
    layout.crc = 0x12345678;
    QofPath path(write("pack.frk", layout.bytes()).c_str());

    // A start value that no row expects, so the test notices if the probe leaves the output
    // untouched instead of writing 0 or the real version.
    u32 version = 55;
    EXPECT_EQ(qofArchiveProbe(path, &version), c.probe);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(qofArchiveCheckFile(path), c.checks);

    QofArchive archive;
    ASSERT_TRUE(archive.open(path)) << "open does not verify the CRC";
    EXPECT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.format(), c.format);
    EXPECT_EQ(archive.contentVersion(), c.version);
    EXPECT_EQ(archive.compressed(), 1);
    EXPECT_EQ(archive.path(), path.symbol());
    std::map<std::string, std::string> expected = {{"a/b.dl", "abc"}, {"c.wav", "wave"}};
    EXPECT_EQ(members(archive), expected);
  }
}

TEST_F(QofArchiveTest, ProbeRefusesWhatIsNoArchive) {
  std::string format3 = FrkLayout::tree({}, 3).bytes();
  std::string format4 = FrkLayout::tree({}, 4, 6).bytes();
  std::filesystem::create_directory(mDir + "/folder.frk");
  struct Case {
    std::string name;
    std::string bytes;
    i32 expected;
  };
  // The shortest files that pass are 12 bytes for format 3 and 20 for format 4; one byte less
  // gives -1. No table needs to be present, so a probe does not promise that the archive opens.
  // The name counts as well: good format 4 bytes are refused unless the name ends in lower-case
  // ".frk".
  const Case cases[] = {
      {"row3.frk", format3.substr(0, 12), 0},
      {"short3.frk", format3.substr(0, 11), -1},
      {"row4.frk", format4.substr(0, 20), 1},
      {"short4.frk", format4.substr(0, 19), -1},
      {"CAPS.FRK", format4, -1},
      {"mixed.Frk", format4, -1},
      {"pack.frk.bak", format4, -1},
      {"text.frk", "this is no archive at all", -1},
      {"empty.frk", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u32 version = 55;
    EXPECT_EQ(qofArchiveProbe(QofPath(write(c.name, c.bytes).c_str()), &version), c.expected);
    // Only a result of 1 carries a version. For format 3 and for refused files the output is set
    // to 0, replacing the 55.
    EXPECT_EQ(version, c.expected == 1 ? 6u : 0u);
  }
  // A directory with the right suffix and a path that does not exist are both refused. The probe
  // is called without the version output here, which is optional.
  for (std::string name : {"folder.frk", "missing.frk"}) {
    SCOPED_TRACE(name);
    QofPath path((mDir + "/" + name).c_str());
    EXPECT_EQ(qofArchiveProbe(path), -1);
    EXPECT_FALSE(qofArchiveCheckFile(path));
  }
}

TEST_F(QofArchiveTest, NamesAreFoundExactlyAndDirectoriesReadEmpty) {
  FrkLayout layout = FrkLayout::tree({{"a/b/c.dl", "abc"}, {"a/B.dl", "upper"}}, 4, 0, true);
  layout.records[0][1] = 1234;
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(write("pack.frk", layout.bytes()).c_str())));

  struct Case {
    const char* name;
    bool exists;
    bool read;
    const char* bytes;
    u64 time;
  };
  const Case cases[] = {
      {"", true, true, "", 0},
      {"a", true, true, "", 0},
      {"a/b", true, true, "", 0},
      {"a/b/c.dl", true, true, "abc", 1234},
      {"/a/b/c.dl", true, true, "abc", 1234},
      {"C:/a/b/c.dl", true, true, "abc", 1234},
      {"a/B.dl", true, true, "upper", 0},
      {"A/b/c.dl", false, false, "", 0},
      {"a/b/C.dl", false, false, "", 0},
      {"a/b.dl", false, false, "", 0},
      {"a/b/c.dl/x", false, false, "", 0},
      {"../a/b/c.dl", false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QofPath name(c.name);
    EXPECT_EQ(archive.exists(name), c.exists);
    QoCbuf out("left over from before");
    EXPECT_EQ(archive.readFile(name, out), c.read);
    EXPECT_EQ(text(out), c.read ? c.bytes : "left over from before")
        << "a missing name leaves the buffer as it was";
    EXPECT_EQ(out.data()[out.cursor()], 0);
    EXPECT_EQ(out.data()[out.cursor() + 1], 0) << "two NULs behind the bytes";
    EXPECT_EQ(archive.errorCode(), 0u) << "a missing name is no error";
    // setLength moves only the cursor: the old text still stands behind it.
    QoCbuf shortened("left over from before");
    shortened.setLength(0);
    EXPECT_EQ(archive.readFile(name, shortened), c.read);
    EXPECT_STREQ(shortened.data(), c.read ? c.bytes : "left over from before");
    EXPECT_EQ(archive.modificationTime(name), c.time);
    const QofArchiveEntry* entry = archive.entry(name);
    EXPECT_EQ(entry != nullptr, c.read && c.bytes[0] != 0);
  }
  const QofArchiveEntry* entry = archive.entry(QofPath("a/B.dl"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mUncompressedSize, 5u);
  EXPECT_EQ(entry->mStoredSize, FrkLayout::compress("upper").size());
  EXPECT_TRUE(entry->inFile());
}

TEST_F(QofArchiveTest, ListingsFollowChildOrderAndAddEachNameOnce) {
  // The fixture takes a trailing slash, as in "a/e/", to mean a directory without files.
  FrkLayout layout = FrkLayout::tree(
      {{"a/b/c.dl", "1"}, {"a/B.dl", "2"}, {"a/e/", ""}, {"top.txt", "3"}}, 4, 0, false);
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(write("pack.frk", layout.bytes()).c_str())));
  constexpr u32 kFiles = QOF_LIST_FILES;
  constexpr u32 kDirs = QOF_LIST_DIRECTORIES;
  constexpr u32 kDeep = QOF_LIST_RECURSIVE;
  struct Case {
    const char* name;
    u32 flags;
    std::vector<std::string> expected;
  };
  // With neither files nor directories asked for, the result is empty even when recursive. A flat
  // listing gives bare names such as "b", a recursive one full paths such as "a/b". Recursion goes
  // through directories that are themselves not listed, and a directory comes just before its
  // contents. Listing a file or an empty directory succeeds with no names.
  const Case cases[] = {
      {"a", 0, {}},
      {"a", kDeep, {}},
      {"", kFiles, {"top.txt"}},
      {"", kDirs, {"a"}},
      {"a", kFiles | kDirs, {"b", "B.dl", "e"}},
      {"a", kFiles | kDirs | kDeep, {"a/b", "a/b/c.dl", "a/B.dl", "a/e"}},
      {"a", kFiles | kDeep, {"a/b/c.dl", "a/B.dl"}},
      {"a", kDirs | kDeep, {"a/b", "a/e"}},
      {"", kFiles | kDeep, {"a/b/c.dl", "a/B.dl", "top.txt"}},
      {"a/e", kFiles | kDirs, {}},
      {"top.txt", kFiles | kDirs, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " flags " << c.flags);
    QoVector<QoSymbol> out;
    EXPECT_TRUE(archive.listDirectory(QofPath(c.name), out, c.flags));
    EXPECT_EQ(texts(out), c.expected);
  }
  QoVector<QoSymbol> out;
  // A missing directory returns false, unlike an empty one, and adds nothing to the output.
  EXPECT_FALSE(archive.listDirectory(QofPath("nope"), out, kFiles | kDirs));
  EXPECT_FALSE(archive.listDirectory(QofPath("A"), out, kFiles | kDirs));
  EXPECT_TRUE(out.empty());

  // Listings append to what the vector holds and skip names already there. "B.dl" therefore stays
  // in front, the first call adds just "b" and "e", and the second adds nothing.
  out.push_back(QoSymbol("B.dl"));
  ASSERT_TRUE(archive.listDirectory(QofPath("a"), out, kFiles | kDirs));
  ASSERT_TRUE(archive.listDirectory(QofPath("a"), out, kFiles | kDirs));
  EXPECT_EQ(texts(out), (std::vector<std::string>{"B.dl", "b", "e"}));
}

TEST_F(QofArchiveTest, LargeListingsStayUnique) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    files.emplace_back("d/f" + std::to_string(i), "x");
  }
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(write("many.frk", FrkLayout::tree(files).bytes()).c_str())));
  QoVector<QoSymbol> out;
  // The flat listing adds 300 bare names and the recursive one 300 full paths. The second pass
  // must add none, so the count is 600 and not 1200. The files have the same order in both halves,
  // which is why index 300 is "d/f0".
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(archive.listDirectory(QofPath("d"), out, QOF_LIST_FILES));
    ASSERT_TRUE(archive.listDirectory(qofEmptyPath, out,
                                      QOF_LIST_FILES | QOF_LIST_RECURSIVE));
  }
  ASSERT_EQ(out.count(), 600u);
  EXPECT_STREQ(out[0].text(), "f0");
  EXPECT_STREQ(out[299].text(), "f299");
  EXPECT_STREQ(out[300].text(), "d/f0");
  EXPECT_STREQ(out[599].text(), "d/f299");
}

TEST_F(QofArchiveTest, DumpShowsVersionTreeAndSizes) {
  QoCbuf empty;
  empty << QofArchive();
  EXPECT_EQ(text(empty), "QofArchive:\n   Archive is empty\n");

  FrkLayout layout = FrkLayout::tree({{"a/b.dl", "hello"}, {"a/e/", ""}, {"c.dl", "xy"}}, 4, 12);
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(write("pack.frk", layout.bytes()).c_str())));
  QoCbuf dump;
  // The text written after the archive must start at the left margin, which shows that the dump
  // undoes its indentation. Each tree level is indented by three spaces, and a node without
  // children gets sizes, even the empty directory "e".
  dump << archive << "after\n";
  EXPECT_EQ(text(dump),
            "QofArchive:\n"
            "   Content Version: 12\n"
            "   .\n"
            "      a\n"
            "         b.dl size: 5 decomp size: 5\n"
            "         e size: 0 decomp size: 0\n"
            "      c.dl size: 2 decomp size: 2\n"
            "after\n");
}

TEST_F(QofArchiveTest, ErrorTextsFollowTheCodeTable) {
  struct Case {
    u32 code;
    const char* expected;
  };
  // Codes 1 to 4 append the subject to their text. Code 0 and codes beyond the table ignore it,
  // and the largest u32 guards against an index that is treated as signed.
  const Case cases[] = {
      {0, "no error"},
      {1, "Cannot create new directory in archive where a file already exists: x/y"},
      {2, "Cannot create new file in archive where a directory already exists: x/y"},
      {3, "File not found: x/y"},
      {4, "Archive failed to open: x/y"},
      {5, "Invalid Error Code"},
      {0xFFFFFFFF, "Invalid Error Code"},
  };
  QofArchive archive;
  for (const Case& c : cases) {
    archive.setError(c.code, QoSymbol("x/y"));
    EXPECT_STREQ(archive.errorText(), c.expected);
  }

  // Sets up the two possible clashes: "d" is now a directory and "d/f" a file. Adding "d" collides
  // with the directory, while "d/f/g" would need the file to become one. The subject is the full
  // requested path, not the part that clashed.
  ASSERT_TRUE(archive.addFile(QofPath("d/f"), QoCbuf("data")));
  EXPECT_FALSE(archive.addFile(QofPath("d"), QoCbuf("data")));
  EXPECT_EQ(archive.errorCode(), 2u);
  EXPECT_STREQ(archive.errorSubject().text(), "d");
  EXPECT_FALSE(archive.addFile(QofPath("d/f/g"), QoCbuf("data")));
  EXPECT_EQ(archive.errorCode(), 1u);
  EXPECT_STREQ(archive.errorText(),
               "Cannot create new directory in archive where a file already exists: d/f/g");
  EXPECT_FALSE(archive.addFile(qofEmptyPath, QoCbuf("data"))) << "the root is a directory";
  EXPECT_EQ(archive.errorCode(), 2u);

  // The archive still holds "d/f" at this point. Opening discards the old content before it fails,
  // so a caller must not expect to keep the earlier tree after a failed open.
  QofPath missing((mDir + "/missing.frk").c_str());
  EXPECT_FALSE(archive.open(missing));
  EXPECT_EQ(archive.errorCode(), 4u);
  EXPECT_EQ(archive.errorText(), "Archive failed to open: " + mDir + "/missing.frk");
  EXPECT_FALSE(archive.exists(QofPath("d"))) << "a failed open leaves a new archive";
}

TEST_F(QofArchiveTest, CrcCoversEveryByteButItsOwn) {
  QofArchive archive(1, 2);
  archive.addFile(QofPath("a/b.dl"), QoCbuf("some text to compress, some text to compress"));
  archive.addFile(QofPath("c.wav"), QoCbuf("RIFF"));
  QoCbuf bytes = buffer(serialized(archive));
  ASSERT_TRUE(qofArchiveCheckCrc(bytes));
  // Flips one bit in each position in turn and flips it back, so exactly one byte is wrong at a
  // time. Positions inside the stored CRC must fail as well, because the stored value then no
  // longer matches the computed one.
  for (u32 at = 0; at < bytes.cursor(); ++at) {
    bytes.data()[at] ^= 0x20;
    EXPECT_FALSE(qofArchiveCheckCrc(bytes)) << "byte " << at;
    bytes.data()[at] ^= 0x20;
  }
  EXPECT_TRUE(qofArchiveCheckCrc(bytes));
  // 19 bytes is one short of the 20 the probe needs for format 4. Such input must be refused
  // without touching bytes beyond its end.
  for (u32 length : {0u, 19u}) {
    QoCbuf cut(bytes.data(), length);
    EXPECT_FALSE(qofArchiveCheckCrc(cut)) << length;
  }
}

TEST_F(QofArchiveTest, SaveThenOpenGivesTheSameTreeAndBytes) {
  std::string large;
  for (int i = 0; i < 20000; ++i) {
    large += "line " + std::to_string(i % 97) + "\n";
  }
  // A std::map gives a fixed order of adding, and its type matches the result of members(), so the
  // two compare directly. The raw member has NUL bytes at the start and in the middle.
  const std::map<std::string, std::string> files = {
      {"a/b/c.dl", "abc"},
      {"a/empty.dl", ""},
      {"bin/raw.wav", std::string("\0\x80\xFF\0zz", 6)},
      {"large.txt", large},
  };
  for (u8 compressed : {u8{0}, u8{1}}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    QofArchive original(compressed, 5);
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(original.addFile(QofPath(name.c_str()), buffer(bytes)));
    }
    std::string saved = serialized(original);
    QofPath path(write("saved.frk", saved).c_str());
    EXPECT_TRUE(qofArchiveCheckFile(path));

    QofArchive reopened;
    ASSERT_TRUE(reopened.open(path));
    EXPECT_EQ(reopened.compressed(), compressed);
    EXPECT_EQ(reopened.contentVersion(), 5u);
    EXPECT_EQ(members(reopened), files);
    // Compressed archives are left out because the dumps would differ: the original still counts
    // uncompressed lengths for its members, while the reopened one knows the compressed sizes.
    if (compressed == 0) {
      // Bytes held in memory count their uncompressed length as stored size.
      QoCbuf before;
      QoCbuf after;
      before << original;
      after << reopened;
      EXPECT_EQ(text(after), text(before));
    }
    EXPECT_EQ(serialized(reopened), saved) << "bytes still in the file are copied as they are";

    // A changed member is held in memory beside the others, which stay in the file.
    u32 stamp = static_cast<u32>(reopened.modificationTime(QofPath("a/b/c.dl")));
    // Adding bytes equal to the present ones keeps the member in the file and its stamp as it was,
    // so writing unchanged content again does not alter the archive. Different bytes move the
    // member into memory.
    ASSERT_TRUE(reopened.addFile(QofPath("a/b/c.dl"), QoCbuf("abc")));
    EXPECT_TRUE(reopened.entry(QofPath("a/b/c.dl"))->inFile()) << "equal bytes change nothing";
    EXPECT_EQ(reopened.modificationTime(QofPath("a/b/c.dl")), stamp);
    ASSERT_TRUE(reopened.addFile(QofPath("a/b/c.dl"), QoCbuf("changed")));
    ASSERT_TRUE(reopened.addFile(QofPath("new/one.dl"), QoCbuf("new")));
    EXPECT_FALSE(reopened.entry(QofPath("a/b/c.dl"))->inFile());
    std::map<std::string, std::string> changed = files;
    changed["a/b/c.dl"] = "changed";
    changed["new/one.dl"] = "new";
    // Reads one tree whose members come from two places, the open file and memory. The third
    // archive then shows that serializing such a mix gives one complete file again.
    EXPECT_EQ(members(reopened), changed);

    QofArchive third;
    ASSERT_TRUE(third.open(QofPath(write("third.frk", serialized(reopened)).c_str())));
    EXPECT_EQ(members(third), changed);
  }
}

TEST_F(QofArchiveTest, AddFileRefusesNamesThatAreNotPlain) {
  QofArchive archive;
  // The names cover a step to the parent, a colon, a leading tilde and a control byte. Two of them
  // begin with the acceptable part "a".
  for (const char* name : {"../x.dl", "a/b:c", "~home/x", "a/\x01"}) {
    SCOPED_TRACE(name);
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(archive.addFile(QofPath(name), QoCbuf("x")));
    EXPECT_NE(capture.text().find("is not a plain file name\n"), std::string::npos);
  }
  // The whole name must be checked before any directory is made. If "a" were created first and
  // "b:c" refused afterwards, the dump would show a leftover "a" instead of an empty archive.
  QoCbuf dump;
  dump << archive;
  EXPECT_EQ(text(dump), "QofArchive:\n   Archive is empty\n");
}

TEST_F(QofArchiveTest, BuildsFromDiskSavesAndExtracts) {
  std::string source = mDir + "/src";
  // Made before the files are written, because write() does not create parent directories.
  std::filesystem::create_directories(source + "/sounds/deep");
  std::filesystem::create_directories(source + "/empty");
  const std::map<std::string, std::string> files = {
      {"voices.dl", "sound_delay = 500;"},
      {"sounds/hello.wav", std::string("RIFF\0\1\2", 7)},
      {"sounds/deep/bye.wav", "bye"},
  };
  for (const auto& [name, bytes] : files) {
    write("src/" + name, bytes);
  }
  write("src/.hidden", "skipped");

  QofArchive built(1, 4);
  built.build(QofPath(source.c_str()));
  EXPECT_EQ(members(built), files);
  // Lists directories too, to show what members() cannot: "empty" on disk gets no node in the
  // archive. The order also differs from that of the map above, as files of a directory come
  // before its subdirectories.
  QoVector<QoSymbol> order;
  built.listDirectory(qofEmptyPath, order,
                      QOF_LIST_FILES | QOF_LIST_DIRECTORIES | QOF_LIST_RECURSIVE);
  EXPECT_EQ(texts(order), (std::vector<std::string>{"voices.dl", "sounds", "sounds/hello.wav",
                                                    "sounds/deep", "sounds/deep/bye.wav"}))
      << "files in listing order, then each directory";

  std::string saved = mDir + "/built.frk";
  ASSERT_TRUE(built.save(QofPath(saved.c_str())));
  // Saving must add nothing around the serialized form, so the file and a second serialization are
  // the same bytes.
  EXPECT_EQ(content(saved), serialized(built));
  EXPECT_TRUE(qofArchiveCheckFile(QofPath(saved.c_str())));

  QofArchive opened;
  ASSERT_TRUE(opened.open(QofPath(saved.c_str())));
  std::string target = mDir + "/out";
  // The target does not exist yet, so extract has to create it as well as the directories below
  // it. The second call further down finds everything in place and must still succeed.
  ASSERT_TRUE(opened.extract(QofPath(target.c_str())));
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(content(target + "/" + name), bytes) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(target + "/.hidden"));
  ASSERT_TRUE(opened.extract(QofPath(target.c_str()))) << "files already there are replaced";
  EXPECT_EQ(content(target + "/voices.dl"), "sound_delay = 500;");

  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_FALSE(built.save(QofPath((mDir + "/missing/dir/x.frk").c_str())));
  // rfind with start position 0 can match only at the front, so this tests a prefix. What follows
  // the colon depends on the system and is left open.
  EXPECT_EQ(capture.text().rfind("Error writing archive \"" + mDir + "/missing/dir/x.frk\": ", 0),
            0u)
      << capture.text();
}

TEST_F(QofArchiveTest, AnEmptyArchiveExtractsToAnEmptyDirectory) {
  QofArchive empty;
  std::string target = mDir + "/none";
  // With no members to write, extract still creates the target directory itself, so success always
  // leaves a directory behind.
  EXPECT_TRUE(empty.extract(QofPath(target.c_str())));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(std::filesystem::is_empty(target));

  // Extracts into the directory left by the first half, which covers a target that exists. The
  // directory without files must come out as a directory and not as an empty file.
  FrkLayout layout = FrkLayout::tree({{"a/empty/", ""}, {"a/f.dl", "f"}});
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(write("dirs.frk", layout.bytes()).c_str())));
  ASSERT_TRUE(archive.extract(QofPath(target.c_str())));
  EXPECT_TRUE(std::filesystem::is_directory(target + "/a/empty")) << "an empty directory stays one";
  EXPECT_EQ(content(target + "/a/f.dl"), "f");
}

// The lines of a refused archive name their reason; an archive that passes opens.
struct Corruption {
  const char* label;
  // Applied to a fresh layout before its bytes are made. An edit may set a count alone, so that it
  // disagrees with its table, or change the tables and call sync() to keep the counts in step.
  std::function<void(FrkLayout&)> edit;
  // A part of the expected message and not the whole line, so rewording the rest does not break
  // the test.
  const char* reason;  // null: the archive opens
};

FrkLayout corruptionBase(bool compressed = false) {
  // 0 ".", 1 "a", 2 "b.dl" below a, 3 "c.dl"; records for 2 and 3.
  return FrkLayout::tree({{"a/b.dl", "hello"}, {"c.dl", "world"}}, 4, 1, compressed);
}

// Gives depth directories and one file, so deepName(2) is "d/d/f" with three names below the root.
std::string deepName(int depth) {
  std::string name;
  for (int i = 0; i < depth; ++i) {
    name += "d/";
  }
  return name + "f";
}

TEST_F(QofArchiveTest, CorruptTablesAreRefusedWithTheirReason) {
  // Appends node 4 behind the base nodes 0 to 3 and makes it the whole free list. It needs a name
  // as well, since the name count must equal the node count. sync() then brings the counts up to
  // the longer tables.
  auto freeNode = [](FrkLayout& l) {
    l.nodes.push_back({QO_NONE, 0, 0, QO_NONE});
    l.names.push_back("*** INVALID SYMBOL ***");
    l.freeCount = 1;
    l.freeHead = 4;
    l.sync();
  };
  // A node is an array of links: 0 is the first child, 1 the next sibling, 2 the previous sibling
  // and 3 the parent. In the base, node 3 follows node 1 below the root, so setting nodes[3][1] to
  // 1 closes a loop. Setting nodes[3][0] to 2 gives node 2 a second parent, while its own parent
  // link still says 1.
  const Corruption cases[] = {
      {"huge node count", [](FrkLayout& l) { l.nodeCount = l.nodeCapacity = 0x10000000; },
       "bad node table"},
      {"no nodes",
       [](FrkLayout& l) {
         l.nodes.clear();
         l.names.clear();
         l.records.clear();
         l.data.clear();
         l.sync();
       },
       "bad node table"},
      {"capacity below count", [](FrkLayout& l) { l.nodeCapacity = 1; }, "bad node table"},
      {"link beyond the table", [](FrkLayout& l) { l.nodes[2][1] = 7; }, "bad node table"},
      {"name count", [](FrkLayout& l) { l.nameCount = 3; }, "the name count differs"},
      {"huge name count", [](FrkLayout& l) { l.nameCount = 0xFFFFFFFF; }, "the name count differs"},
      {"own child", [](FrkLayout& l) { l.nodes[1][0] = 1; }, "cycle or a shared node"},
      {"sibling loop", [](FrkLayout& l) { l.nodes[3][1] = 1; }, "cycle or a shared node"},
      {"child under two parents", [](FrkLayout& l) { l.nodes[3][0] = 2; }, "links disagree"},
      {"wrong parent", [](FrkLayout& l) { l.nodes[2][3] = 0; }, "links disagree"},
      {"wrong previous sibling", [](FrkLayout& l) { l.nodes[3][2] = 2; }, "links disagree"},
      {"root with a parent", [](FrkLayout& l) { l.nodes[0][3] = 1; }, "bad root node"},
      {"root with a sibling", [](FrkLayout& l) { l.nodes[0][1] = 3; }, "bad root node"},
      {"root beyond the table", [](FrkLayout& l) { l.root = 4; }, "bad root node"},
      {"free count without a list", [](FrkLayout& l) { l.freeCount = 1; }, "bad free list"},
      {"free list through a live node",
       [](FrkLayout& l) {
         // Node 2 is the live file "b.dl". The count agrees with a list of one, so only a look at
         // the node itself can reveal the mistake.
         l.freeCount = 1;
         l.freeHead = 2;
       },
       "bad free list"},
      {"free count beyond the list",
       [&](FrkLayout& l) {
         // The list really has one node, so a count of 2 must be caught by walking it.
         freeNode(l);
         l.freeCount = 2;
       },
       "bad free list"},
      {"record on a free node",
       [&](FrkLayout& l) {
         // The node has to exist and be free before record 0 is pointed at it; otherwise index 4
         // would simply lie beyond the table.
         freeNode(l);
         l.records[0][0] = 4;
       },
       "does not name a file node"},
      {"name ..", [](FrkLayout& l) { l.names[1] = ".."; }, "not a plain file name"},
      {"name .", [](FrkLayout& l) { l.names[3] = "."; }, "not a plain file name"},
      {"empty name", [](FrkLayout& l) { l.names[3] = ""; }, "not a plain file name"},
      {"name with a slash", [](FrkLayout& l) { l.names[3] = "x/y"; }, "not a plain file name"},
      {"name with a backslash", [](FrkLayout& l) { l.names[1] = "..\\.."; },
       "not a plain file name"},
      {"drive name", [](FrkLayout& l) { l.names[1] = "C:"; }, "not a plain file name"},
      {"home name", [](FrkLayout& l) { l.names[1] = "~"; }, "not a plain file name"},
      {"control byte", [](FrkLayout& l) { l.names[3] = "a\tb"; }, "not a plain file name"},
      {"long name", [](FrkLayout& l) { l.names[3] = std::string(1025, 'n'); }, "too long"},
      {"too deep", [](FrkLayout& l) { l = FrkLayout::tree({{deepName(256), "x"}}); },
       "too deep"},
      {"huge record count", [](FrkLayout& l) { l.recordCount = 0x10000000; }, "more file records"},
      {"record on a directory", [](FrkLayout& l) { l.records[0][0] = 1; }, "not name a file node"},
      {"record on the root", [](FrkLayout& l) { l.records[0][0] = 0; }, "not name a file node"},
      {"record beyond the node table", [](FrkLayout& l) { l.records[0][0] = 99; },
       "not name a file node"},
      {"two records for one file", [](FrkLayout& l) { l.records[1][0] = 2; }, "two file records"},
      {"offset past the end", [](FrkLayout& l) { l.records[1][2] = 1000000; }, "beyond the end"},
      {"size past the end", [](FrkLayout& l) { l.records[1][3] = 6; }, "beyond the end"},
      {"offset and size wrap",
       [](FrkLayout& l) {
         // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like a position near the
         // start of the file. The range check must therefore not rely on a wrapped sum.
         l.records[1][2] = 0xFFFFFFF0;
         l.records[1][3] = 0x20;
       },
       "beyond the end"},
      {"huge stored size", [](FrkLayout& l) { l.records[1][3] = 300u << 20; }, "too large a size"},
      {"huge uncompressed size", [](FrkLayout& l) { l.records[1][4] = 0xFFFFFFFF; },
       "too large a size"},
      // Accepted forms.
      {"huge capacities",
       [](FrkLayout& l) {
         // Capacities far above the counts are accepted, so they cannot be taken as the amount of
         // data in the file or as a size to allocate.
         l.nodeCapacity = 0x7FFFFFFF;
         l.nameCapacity = 0xFFFFFFFF;
       },
       nullptr},
      {"a node on the free list", freeNode, nullptr},
      {"deepest tree", [](FrkLayout& l) { l = FrkLayout::tree({{deepName(255), "x"}}); }, nullptr},
      {"bytes behind the data", [](FrkLayout& l) { l.data.back() += "trailing"; }, nullptr},
      {"record table shorter than the node table", [](FrkLayout& l) {
         // Leaves the file node 3 without a record. A node may lack a record, but a record may not
         // lack a file node.
         l.records.pop_back();
         l.data.pop_back();
         l.sync();
       },
       nullptr},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so one edit cannot carry over into the next. The base by itself
    // opens, which makes the edit the only cause of a refusal.
    FrkLayout layout = corruptionBase();
    c.edit(layout);
    std::string path = write("bad.frk", layout.bytes());
    QofArchive archive;
    // Must be in place before open, because the reason goes to the error stream and not into
    // errorText(), which names just the path.
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    bool opened = archive.open(QofPath(path.c_str()));
    if (c.reason == nullptr) {
      EXPECT_TRUE(opened) << capture.text();
      continue;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(archive.errorCode(), 4u);
    EXPECT_EQ(archive.errorText(), "Archive failed to open: " + path);
    EXPECT_EQ(capture.text().rfind("Archive \"" + path + "\" is not valid: ", 0), 0u)
        << capture.text();
    EXPECT_NE(capture.text().find(c.reason), std::string::npos) << capture.text();
    std::string line = capture.text();
    // One refusal gives one line, so checking has to stop at the first problem and not report
    // those that follow from it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_FALSE(archive.isOpen());
    // Only the root is left. Nodes read before the problem was found must not remain in the
    // archive.
    EXPECT_EQ(archive.tree().liveCount(), 1u);
  }
}

TEST_F(QofArchiveTest, CompressedMembersClaimAtMostTheirRatio) {
  // Deflate cannot expand beyond about 1032 to 1, so a larger claim cannot be true and is refused
  // before any memory is reserved for it. For a stored size of 13 the limit would be 13416, and
  // 13417 is refused. The claim exactly at the limit opens although it is false, since opening
  // does not inflate members.
  const Corruption cases[] = {
      {"bomb", [](FrkLayout& l) { l.records[0][4] = 200u << 20; }, "too large a size"},
      {"beyond the ratio", [](FrkLayout& l) { l.records[0][4] = l.records[0][3] * 1032 + 1; },
       "too large a size"},
      {"at the ratio", [](FrkLayout& l) { l.records[0][4] = l.records[0][3] * 1032; }, nullptr},
      {"flag other than one", [](FrkLayout& l) { l.compressed = 7; }, nullptr},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.label);
    FrkLayout layout = corruptionBase(true);
    c.edit(layout);
    QofArchive archive;
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_EQ(archive.open(QofPath(write("bad.frk", layout.bytes()).c_str())), c.reason == nullptr);
    if (c.reason != nullptr) {
      EXPECT_NE(capture.text().find(c.reason), std::string::npos) << capture.text();
    } else {
      // Any nonzero flag counts as compressed and is reported as 1, so the 7 does not come back to
      // the caller.
      EXPECT_EQ(archive.compressed(), 1);
    }
  }
}

TEST_F(QofArchiveTest, ArchivesCutShortAtAnyFieldAreRefused) {
  for (u32 format : {3u, 4u}) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " compressed " << compressed);
      FrkLayout layout = FrkLayout::tree({{"a/b.dl", "hello"}, {"c.dl", "world"}}, format, 1,
                                         compressed);
      std::vector<size_t> ends;
      // Fills ends with the offset behind each field. Adding 0 brings in the empty file, and the
      // last offset is dropped because it is the whole archive, which would open.
      std::string whole = layout.bytes(&ends);
      ends.insert(ends.begin(), 0);
      ends.pop_back();
      for (size_t end : ends) {
        // Tries the cut right at the end of a field and one byte into the next, so both a missing
        // and a partly present field are covered. The size test skips a cut that would remove
        // nothing.
        for (size_t cut : {end, end + 1}) {
          if (cut >= whole.size()) {
            continue;
          }
          QofArchive archive;
          QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
          EXPECT_FALSE(archive.open(QofPath(write("cut.frk", whole.substr(0, cut)).c_str())))
              << "cut at " << cut;
          EXPECT_EQ(archive.errorCode(), 4u);
          EXPECT_NE(capture.text().find("is not valid: "), std::string::npos) << cut;
        }
      }
    }
  }
}

TEST_F(QofArchiveTest, MembersThatDoNotInflateFailOnlyTheirRead) {
  struct Case {
    const char* label;
    std::function<void(FrkLayout&)> edit;
    const char* line;
  };
  // These archives open, because their offsets and sizes are plausible and the damage shows only
  // when the member is inflated. Changing the data means updating the stored size and calling
  // placeData(), so that the other member is still found.
  const Case cases[] = {
      {"no zlib stream",
       [](FrkLayout& l) {
         l.data[0] = "this is not a zlib stream";
         l.records[0][3] = static_cast<u32>(l.data[0].size());
         l.placeData();
       },
       "Error decompressing file: data is corrupted\n"},
      {"stream cut short",
       [](FrkLayout& l) {
         l.data[0].resize(l.data[0].size() / 2);
         l.records[0][3] = static_cast<u32>(l.data[0].size());
         l.placeData();
       },
       "Error decompressing file: data is corrupted\n"},
      {"inflates to fewer bytes than recorded", [](FrkLayout& l) { l.records[0][4] += 10; },
       "Error decompressing file: data is corrupted\n"},
      {"inflates to more bytes than recorded", [](FrkLayout& l) { l.records[0][4] -= 1; },
       "Error decompressing file: destination buffer too small\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FrkLayout layout = corruptionBase(true);
    c.edit(layout);
    QofArchive archive;
    ASSERT_TRUE(archive.open(QofPath(write("bad.frk", layout.bytes()).c_str())));
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    QoCbuf out("stale");
    EXPECT_FALSE(archive.readFile(QofPath("a/b.dl"), out));
    EXPECT_EQ(capture.text(), c.line);
    // Unlike a missing name, a failed read clears the old text, so a caller cannot take stale or
    // half inflated bytes for the member.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(archive.readFile(QofPath("c.dl"), out)) << "the other member still reads";
    EXPECT_EQ(text(out), "world");
  }
}

TEST_F(QofArchiveTest, AFileCutAfterOpenFailsTheRead) {
  std::string path = write("pack.frk", corruptionBase().bytes());
  QofArchive archive;
  ASSERT_TRUE(archive.open(QofPath(path.c_str())));
  // Opening reads the tables but leaves member bytes in the file. "world" lies last, so cutting
  // two bytes damages only "c.dl", and "a/b.dl" must still read through the same open archive.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) - 2)), 0);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoCbuf out;
  EXPECT_FALSE(archive.readFile(QofPath("c.dl"), out));
  EXPECT_EQ(capture.text(), "Error reading \"c.dl\" from archive \"" + path + "\"\n");
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(archive.readFile(QofPath("a/b.dl"), out));
  EXPECT_EQ(text(out), "hello");
}

}  // namespace
