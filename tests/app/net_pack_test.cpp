/*
 * Runs a NetPack over real directories filled with small archives and loose files, and checks the
 * root that reload merges, the list of packs and the text sent to qoErr. A test writes its files
 * first, then makes the NetPack, calls reload and reads integer keys back; the surviving value of
 * a repeated key tells which file was parsed last. The working directory and the archive cache are
 * shared by the whole process, so the fixture sets and restores them around each test, and loops
 * over cases switch the directory and clear the cache again for every case.
 */
#include "app/net_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "datalang/dl_leak_check.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qou_debug_token.h"
#include "qof/qof_archive_fixture.h"
#include "runtime/qo_capture_sink.h"
#include "support/child_process.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Each test works in a fresh data directory that is the working directory, as in the
// running program, with the NetPack over ".". qoErr is captured, and real locks are on,
// so that a reload that took its lock twice would hang here.
class NetPackTest : public DlLeakCheck {
 protected:
  void SetUp() override {
    DlLeakCheck::SetUp();
    mOldDirectory = std::filesystem::current_path();
    std::filesystem::current_path(mDir.path());
    // Archives are cached by their relative texts, which every test shares.
    qofClearArchiveCache();
    qoMutexAddRef();
  }

  // Undoes SetUp in reverse order. The working directory moves back here, while mDir still exists,
  // because members are destroyed after TearDown.
  void TearDown() override {
    qoMutexRelease();
    qofClearArchiveCache();
    std::filesystem::current_path(mOldDirectory);
    DlLeakCheck::TearDown();
  }

  // A ".frk" pack made by the archive writer, its members added in the order given.
  static void writePack(const std::string& file, const Files& members) {
    QofArchive pack;
    for (const auto& [name, content] : members) {
      // A failed ASSERT returns from this helper and not from the calling test, which goes on and
      // then fails on the missing pack as well.
      ASSERT_TRUE(pack.addFile(QofPath(name.c_str()), QoCbuf(content.c_str())));
    }
    ASSERT_TRUE(pack.save(QofPath(file.c_str())));
  }

  static void writeText(const std::string& file, const std::string& text) {
    std::filesystem::path parent = std::filesystem::path(file).parent_path();
    // A bare name such as "notes.txt" has an empty parent path, so there is no directory to
    // create.
    if (!parent.empty()) {
      std::filesystem::create_directories(parent);
    }
    // Binary mode and the string's own length keep zero bytes and line ends as given, which the
    // cut-off archive header below depends on.
    std::ofstream(file, std::ios::binary) << text;
  }

  // The integer key of the merged root, or -1.
  static i32 intKey(const NetPack& pack, const char* key) {
    // The -1 survives when dlGetInt finds no such key, so test data must not use -1 as a real
    // value.
    i32 value = -1;
    dlGetInt(pack.mergedRoot(), key, value);
    return value;
  }

  TempDir mDir;
  std::filesystem::path mOldDirectory;
  QoCaptureSink mErr{qoErr, QoCaptureSink::kSilence};
};

TEST_F(NetPackTest, PacksMergeInListingOrderAndTheFirstFileOfAPackWins) {
  struct Pack {
    std::string file;
    Files members;
  };
  struct Case {
    const char* what;
    std::vector<Pack> packs;
    Files diskFiles;
    i32 soundDelay;  // -1: not set
  };
  // Files are parsed in listing order of their packs, and a later value replaces an earlier one:
  // a.frk sets 100, then b.frk sets 250, and 250 stays. "B.frk" shows that letter case is ignored,
  // since by byte value 'B' comes before 'a' and 100 would win. Inside a pack the order is
  // reversed: a.dl is listed before b.dl but parsed after it, so its 1 replaces the 2. In the last
  // case each file that must be skipped has its own value from 3 to 7, so a wrong result names the
  // file that was read.
  const Case cases[] = {
      {"nothing in the data directory", {}, {}, -1},
      {"the later pack wins",
       {{"b.frk", {{"b.dl", "sound_delay = 250;"}}}, {"a.frk", {{"a.dl", "sound_delay = 100;"}}}},
       {},
       250},
      {"letter case does not decide the listing",
       {{"B.frk", {{"b.dl", "sound_delay = 250;"}}}, {"a.frk", {{"a.dl", "sound_delay = 100;"}}}},
       {},
       250},
      {"within a pack the file listed first is parsed last",
       {{"a.frk", {{"a.dl", "sound_delay = 1;"}, {"b.dl", "sound_delay = 2;"}}}},
       {},
       1},
      {"an archive lists its files in the order they were added",
       {{"a.frk", {{"b.dl", "sound_delay = 2;"}, {"a.dl", "sound_delay = 1;"}}}},
       {},
       2},
      {"a real directory's files come before its archive's, so they win",
       {{"a.frk", {{"a.dl", "sound_delay = 2;"}}}},
       {{"a/z.dl", "sound_delay = 1;"}},
       1},
      {"a file on disk hides the archive member of its name",
       {{"a.frk", {{"x.dl", "sound_delay = 2;"}}}},
       {{"a/x.dl", "sound_delay = 1;"}},
       1},
      {"only exact .frk files are packs, only exact .dl files are read",
       {{"a.frk", {{"a.dl", "sound_delay = 1;"}, {"b.DL", "sound_delay = 3;"}, {"sub/c.dl", "sound_delay = 4;"}}},
        {"b.FRK", {{"b.dl", "sound_delay = 5;"}}},
        {"c.frk", {{"hello.wav", "RIFF"}}}},
       {{"notes.txt", "sound_delay = 6;"}, {"d/d.dl", "sound_delay = 7;"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::current_path(mOldDirectory);
    TempDir dir;
    std::filesystem::current_path(dir.path());
    // The cases reuse names such as "a.frk", and the cache goes by that relative text, so an
    // archive of the case before could otherwise be served again.
    qofClearArchiveCache();
    for (const Pack& pack : c.packs) {
      writePack(pack.file, pack.members);
    }
    for (const auto& [file, text] : c.diskFiles) {
      writeText(file, text);
    }
    {
      NetPack pack(QoSymbol("."));
      EXPECT_TRUE(pack.mergedRoot().isNull());
      // reload may change the current root while it parses, but has to put back the one it found.
      DlAtom* before = dlCurrentRoot;
      ASSERT_TRUE(pack.reload());
      EXPECT_EQ(dlCurrentRoot, before);
      // A reload that finds no packs still succeeds and gives an empty aggregate; the null root is
      // the state before the first reload.
      EXPECT_EQ(pack.mergedRoot().type(), DL_AGGREGATE);
      EXPECT_EQ(intKey(pack, "sound_delay"), c.soundDelay);
      EXPECT_EQ(c.soundDelay == -1, pack.mergedRoot().numChildren() == 0);
    }
    EXPECT_EQ(mErr.text(), "");
    // The directory of this case is removed when dir goes out of scope, so the process must leave
    // it first.
    std::filesystem::current_path(mDir.path());
  }
}

TEST_F(NetPackTest, PackListIsInReverseListingOrder) {
  writePack("b.frk", {{"b.dl", ""}});
  writePack("A.frk", {{"a.dl", ""}});
  writePack("c.FRK", {{"c.dl", ""}});
  writeText("c.frk.txt", "");
  // The backslash is an ordinary character of this file name on POSIX systems, yet the name does
  // not count as a pack, nor does one with a leading dot.
  writeText("weird\\name.frk", "");
  writeText(".hidden.frk", "");
  NetPack pack(QoSymbol("."));
  QoVector<QoSymbol> packs;
  // listPacks appends, so an entry already in the vector must stay in front.
  packs.push_back(QoSymbol("kept"));
  ASSERT_TRUE(pack.listPacks(packs));
  std::vector<std::string> names;
  for (u32 i = 0; i < packs.count(); ++i) {
    names.emplace_back(packs[i].text());
  }
  // The listing without regard to case is A.frk, b.frk, and the expected result is that order
  // turned round.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "b.frk", "A.frk"}));
}

// Keys of packs that the tests of failures load around the faulty one.
void writeNeighbours() {
  // The faulty pack is called m.frk, so a.frk is loaded before it and z.frk after it. Finding both
  // keys shows that the fault neither undid earlier work nor stopped later work.
  QofArchive first;
  first.addFile(QofPath("a.dl"), QoCbuf("first = 1;"));
  first.save(QofPath("a.frk"));
  QofArchive last;
  last.addFile(QofPath("z.dl"), QoCbuf("last = 1;"));
  last.save(QofPath("z.frk"));
}

TEST_F(NetPackTest, AFaultyPackIsReportedAndTheOthersLoad) {
  // A member whose stored bytes are no zlib stream, listed before a good one (so read
  // after it).
  FrkLayout broken = FrkLayout::tree({{"bad.dl", "bad = 1;"}, {"good.dl", "good = 1;"}}, 4, 0, true);
  // The filler is as long as the bytes it replaces, so the pack still opens and lists its files,
  // and the fault shows up when bad.dl is inflated. By then good.dl has been parsed, as the
  // reversed order puts it first.
  broken.data[0] = std::string(broken.data[0].size(), 'x');
  struct Case {
    const char* what;
    std::string file;
    std::string bytes;
    Files diskFiles;
    std::vector<const char*> lines;  // parts the error text must hold
    std::vector<const char*> keys;   // keys of the faulty pack that still load
  };
  // The short header needs its explicit length of 12, because a plain C string would end at the
  // zero byte after 7 characters.
  const Case cases[] = {
      {"a file that is no archive", "m.frk", "not an archive at all", {}, {"m.frk"}, {}},
      {"a header cut short", "m.frk", std::string("qof_arc\0\x04\x07\xFE\xF0", 12), {}, {"m.frk"}, {}},
      {"a member that does not inflate ends its pack; the files before it stay",
       "m.frk",
       broken.bytes(),
       {},
       {"Error reading file \"m/bad.dl\": "},
       {"good"}},
      {"a regular file in the way of the pack's directory",
       "m.frk",
       FrkLayout::tree({{"m.dl", "bad = 1;"}}).bytes(),
       {{"m", "a file"}},
       {"NetPack data path is not a directory: .\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::current_path(mOldDirectory);
    TempDir dir;
    std::filesystem::current_path(dir.path());
    qofClearArchiveCache();
    // Without this reset, the messages of an earlier case could satisfy the checks of a later one.
    mErr.reset();
    writeNeighbours();
    writeText(c.file, c.bytes);
    for (const auto& [file, text] : c.diskFiles) {
      writeText(file, text);
    }
    {
      NetPack pack(QoSymbol("."));
      // A faulty pack does not make reload fail; it is seen in the error text and in the missing
      // keys.
      ASSERT_TRUE(pack.reload());
      // The error paths must give the lock back too, or the next reload would wait for it.
      EXPECT_FALSE(pack.updateLock().isLocked());
      EXPECT_EQ(intKey(pack, "first"), 1);
      EXPECT_EQ(intKey(pack, "last"), 1);
      for (const char* key : c.keys) {
        EXPECT_EQ(intKey(pack, key), 1) << key;
      }
      EXPECT_EQ(intKey(pack, "bad"), -1);
    }
    std::string err = mErr.text();
    EXPECT_NE(err, "");
    for (const char* line : c.lines) {
      EXPECT_NE(err.find(line), std::string::npos) << line << " in " << err;
    }
    std::filesystem::current_path(mDir.path());
  }
}

TEST_F(NetPackTest, ADataDirectoryThatIsNoDirectoryLeavesNoRoot) {
  std::filesystem::create_directory("data");
  writePack("data/a.frk", {{"a.dl", "sound_delay = 1;"}});
  NetPack pack(QoSymbol(mDir.file("data").c_str()));
  // The first, successful reload puts a root in place, so that the failed one below has something
  // to drop. Keeping the old root after a failure would break the null check at the end.
  ASSERT_TRUE(pack.reload());
  EXPECT_EQ(intKey(pack, "sound_delay"), 1);

  std::filesystem::remove_all("data");
  writeText("data", "a file");
  QoVector<QoSymbol> packs;
  EXPECT_FALSE(pack.listPacks(packs));
  EXPECT_TRUE(packs.empty());
  EXPECT_FALSE(pack.reload());
  EXPECT_TRUE(pack.mergedRoot().isNull());
  EXPECT_FALSE(pack.updateLock().isLocked());
  // Two calls failed but the text holds one message, so just one of them may report the bad path.
  EXPECT_EQ(mErr.text(), "NetPack data path is not a directory: " + mDir.file("data") + "\n");
}

TEST_F(NetPackTest, ParseErrorsAreReportedWithTheirPlaceAndLoadingGoesOn) {
  writePack("a.frk", {{"x.dl", "before = 1;\nbroken = ;\nafter = 1;\n"}});
  writePack("b.frk", {{"y.dl", "next = 1;"}});
  NetPack pack(QoSymbol("."));
  ASSERT_TRUE(pack.reload());
  EXPECT_EQ(intKey(pack, "before"), 1);
  EXPECT_EQ(intKey(pack, "after"), 1);
  EXPECT_EQ(intKey(pack, "next"), 1);
  std::string err = mErr.text();
  EXPECT_EQ(err.rfind("a/x.dl(2) : ", 0), 0u) << err;
}

// The file inc/part.dl lies in a subdirectory and is not read by itself, so its key can come from
// the include alone. The two secret files exist on disk at the places the "../" includes point to,
// which means a missing key is a refusal and not a file that was not found.
TEST_F(NetPackTest, IncludesStayInsideTheirPack) {
  writeText("secret.dl", "secret = 1;");
  writeText("b/secret.dl", "secret = 2;");
  writePack("a.frk", {{"a.dl", "include \"inc/part.dl\";\ninclude \"../secret.dl\";\ninclude \"../b/secret.dl\";\n"},
                      {"inc/part.dl", "part = 1;"}});
  NetPack pack(QoSymbol("."));
  ASSERT_TRUE(pack.reload());
  EXPECT_EQ(intKey(pack, "part"), 1);
  EXPECT_EQ(intKey(pack, "secret"), -1);
  std::string err = mErr.text();
  EXPECT_NE(err.find("../secret.dl"), std::string::npos) << err;
  EXPECT_NE(err.find("../b/secret.dl"), std::string::npos) << err;
}

TEST_F(NetPackTest, LoadPackRefusesNamesThatAreNotOneComponent) {
  writeText("a/a.dl", "inside = 1;");
  writeText("outside.dl", "outside = 1;");
  NetPack pack(QoSymbol("a"));
  DlAtom root(DL_AGGREGATE);
  // The test supplies the current root itself, so anything a refused name loaded by mistake would
  // land there and be counted. With "a" as the data path, "." and "" would lead to a.dl, and ".."
  // to outside.dl.
  dlPushRoot(&root);
  for (const char* name : {"..", ".", "", "../a", "x/..", "~", "a\\..", "C:"}) {
    EXPECT_FALSE(pack.loadPack(name)) << name;
  }
  dlPopRoot();
  EXPECT_EQ(root.numChildren(), 0u);
  root.release();
}

TEST_F(NetPackTest, ReloadsReplaceTheRootWithoutLeaking) {
  writePack("a.frk", {{"a.dl", "sound_delay = 1;\nbots = { mybot = { loadSound = [ \"a/x.wav\", { file = \"a/y.wav\"; weight = 3; } ]; }; };"}});
  writePack("b.frk", {{"b.dl", "sound_delay = 2;\nlist = [ 1, 2, 3 ];"}});
  NetPack pack(QoSymbol("."));
  ASSERT_TRUE(pack.reload());
  // The count is taken after one reload, so what the first load sets up is not mistaken for a
  // leak. One atom lost per reload would then show as a difference of 100.
  u32 live = dlDb.liveCount();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(pack.reload());
  }
  EXPECT_EQ(dlDb.liveCount(), live);
  EXPECT_EQ(intKey(pack, "sound_delay"), 2);

  // A pack replaced on disk is read anew by the next reload.
  writePack("b.frk", {{"b.dl", "sound_delay = 3;"}});
  // The cache is not cleared here, so reload itself has to pick up the new content; a stale
  // archive would give 2 again.
  ASSERT_TRUE(pack.reload());
  EXPECT_EQ(intKey(pack, "sound_delay"), 3);
  EXPECT_EQ(mErr.text(), "");
}

TEST_F(NetPackTest, TraceAndDump) {
  writePack("a.frk", {{"b.dl", "y = 2;"}, {"a.dl", "x = 1;"}});
  writeText("a/c.dl", "z = \"t\";");
  NetPack pack(QoSymbol("."));
  ASSERT_TRUE(qouDebugTokenEnable(QoSymbol("pack_local")));
  bool reloaded = pack.reload();
  // Switched off before the result is asserted, so that a failed reload does not leave the trace
  // on for later tests.
  qouDebugTokenDisable(QoSymbol("pack_local"));
  ASSERT_TRUE(reloaded);
  // Both labels padded to column 25.
  const std::string loading = "Loading net pack:        ";
  const std::string reading = "Reading file             ";
  // The listing is c.dl from the real directory, then b.dl and a.dl from the archive as added. The
  // trace shows the reverse, which is the parse order, and the dump below has its keys in that
  // order too.
  EXPECT_EQ(mErr.text(), "data path: .\n" + loading + "\"a\"\n" + reading + "\"a.dl\"\n" + reading +
                             "\"b.dl\"\n" + reading + "\"c.dl\"\n");

  QoCbuf dump;
  dump << pack;
  // Empty lines carry the indentation of their level, as everywhere in indented text.
  EXPECT_EQ(std::string(dump.data()),
            "NetPack:\n"
            "   \n"
            "   Data Path: .\n"
            "   \n"
            "   Dl Data:\n"
            "      \n"
            "      x = 1;\n"
            "      y = 2;\n"
            "      z = \"t\";");
  // This one is never reloaded, so its root is null and the dump leaves out the "Dl Data" section.
  NetPack empty(QoSymbol("packs"));
  QoCbuf bare;
  bare << empty;
  EXPECT_EQ(std::string(bare.data()), "NetPack:\n   \n   Data Path: packs\n   \n");
}

}  // namespace
