#include "app/vexo_user_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "datalang/dl_leak_check.h"
#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qou_debug_token.h"
#include "runtime/qo_capture_sink.h"

namespace {

using testing::HasSubstr;

// Tue, 04 Sep 2012 10:00:00 GMT.
constexpr u64 kSep4 = 1346752800;
// The same moment as kSep4 in the form the file and the dumps use; the two must be changed
// together.
constexpr char kSep4Text[] = "Tue, 04 Sep 2012 10:00:00 GMT";
constexpr char kFile[] = "userdata.dl";
// A save writes here first and then replaces the real file. The tests look for this name to show
// that no save, good or failed, leaves it behind.
constexpr char kSideFile[] = "userdata.dl.tmp";

// A missing file reads as an empty text, just as an empty file does, so a test that must tell them
// apart has to ask for the file's existence.
std::string readText(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary and closes at the end of the statement, so the whole text is in the
// file before the next call reads it. Earlier content is replaced.
void writeText(const char* name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// What a test compares after a load: the records' dump, the sync info and the server
// text.
std::string describe(const VexoUserData& data) {
  QoCbuf out;
  out << data << "sync: " << data.syncInfo().lastSyncTime().toString(QO_TIME_HTTP, true) << " [";
  const QoVector<QoSymbol>& bots = data.syncInfo().bots();
  for (u32 i = 0; i < bots.count(); ++i) {
    out << (i == 0 ? "" : ",") << bots[i];
  }
  out << "]\nserver: " << data.serverText() << "\n";
  return out.buffer();
}

// Each test runs in a fresh directory with qoErr captured, and ends with the atom
// database as it found it and no file-layer fault left set.
class VexoUserDataTest : public DlLeakCheck {
 protected:
  void SetUp() override {
    // The base takes its picture of the atom database first, so that whatever the test adds is
    // measured against it.
    DlLeakCheck::SetUp();
    char start[PATH_MAX];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    mStart = start;
    // mkdtemp writes the final name over the X characters, so this has to be an array of its own
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vexo_user_data_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    ASSERT_EQ(chdir(mDir.c_str()), 0);
    // The name is relative, and the change of directory above is what puts the file, and the side
    // file next to it, into the fresh directory.
    mData.setFileName(QoSymbol(kFile));
  }

  void TearDown() override {
    // Faults go first so that they cannot outlive a test that stopped early. The process leaves
    // the directory before it is deleted, and the base compares the database last. mData is still
    // alive at that point, since members are destroyed after TearDown.
    qofClearOsFaults();
    EXPECT_EQ(chdir(mStart.c_str()), 0);
    std::filesystem::remove_all(mDir);
    DlLeakCheck::TearDown();
  }

  QoCaptureSink mErr{qoErr, QoCaptureSink::kSilence};
  VexoUserData mData;
  std::string mStart;
  std::string mDir;
};

// Sync info and server text that a load must replace or keep, and one record that
// every load removes.
void preset(VexoUserData& data) {
  // markSynced sets the sync time to now, so the fixed time has to be set after it.
  data.syncInfo().markSynced(QoSymbol("pre"));
  data.syncInfo().setLastSyncTime(QoTime(kSep4));
  // The text is appended to, so without this a second preset of the same object would hold the
  // server line twice. The other steps can be repeated as they are: a key is recorded once, and
  // create finds an existing serial.
  data.serverText().clear();
  data.serverText() << "\nserver = \"old\";";
  data.create(QoSymbol("old-serial"), QoSymbol("old"));
}

// What describe() prints for the sync info of preset(): a case that expects this text says that
// the load left the sync info alone.
const std::string kPresetSync = std::string("sync: ") + kSep4Text + " [pre]\n";

TEST_F(VexoUserDataTest, SaveWritesTheMembersInTheirOrderAndForm) {
  struct Case {
    const char* name;
    void (*build)(VexoUserData&);
    const char* golden;
  };
  const Case cases[] = {
      {"first run: only an empty syncInfo", [](VexoUserData&) {}, "\nsyncInfo =\n{\n};\n\n"},
      {"one drive, a sync and a server list",
       [](VexoUserData& data) {
         data.create(QoSymbol("AB12cd"), QoSymbol("mybot"));
         data.syncInfo().markSynced(QoSymbol("mybot"));
         data.syncInfo().setLastSyncTime(QoTime(kSep4));
         data.serverText() << "\nserver = [ \"http://a.example/\", \"http://b.example/\" ];";
       },
       "\nzindles = \n[ \n   { \n      name = \"mybot\";\n      sn = \"AB12cd\";\n   }\n];\n\n"
       "syncInfo =\n{\n   lastSyncTime = \"Tue, 04 Sep 2012 10:00:00 GMT\";\n   bots = [ \"mybot\" ];\n};"
       "\n\nserver = [ \"http://a.example/\", \"http://b.example/\" ];\n"},
      // The second serial is interned first, so an order by key would put it first.
      {"records in the order they were made, optional members only when set",
       [](VexoUserData& data) {
         QoSymbol second("golden-second");
         QoSymbol first("golden-first");
         // The literal is split because "\xA91" would be read as one longer hex escape. In the
         // file the bytes 0xC3 and 0xA9 become \195 and \169, and the digit 1 after them becomes
         // \49, since "\1691" would not show where the escape ends.
         BotInfo* bot = data.create(first, QoSymbol("caf\xC3\xA9" "1"));
         bot->setRegisteredTo(7);
         bot->setFlags(3);
         bot->setRegOfferedOn(QoTime(kSep4));
         // 0 is a real value and is written; a record whose value was not set has
         // kRegisteredToNone, and the member is left out.
         data.create(second, QoSymbol("zed"))->setRegisteredTo(0);
         // A record without a serial is saved without its sn member.
         data.create(QoSymbol(), QoSymbol("nosn"));
         data.syncInfo().markSynced(QoSymbol("k1"));
         data.syncInfo().markSynced(QoSymbol("k2"));
         // Takes back the time that markSynced just set. An unset time is not written, so this
         // syncInfo holds bots alone.
         data.syncInfo().setLastSyncTime(QoTime());
       },
       "\nzindles = \n[ \n"
       "   { \n      name = \"caf\\195\\169\\49\";\n      sn = \"golden-first\";\n      registeredTo = 7;\n"
       "      flags = 3;\n      regOfferedOn = \"Tue, 04 Sep 2012 10:00:00 GMT\";\n   }, \n"
       "   { \n      name = \"zed\";\n      sn = \"golden-second\";\n      registeredTo = 0;\n   }, \n"
       "   { \n      name = \"nosn\";\n   }\n];\n\n"
       "syncInfo =\n{\n   bots = [ \"k1\", \"k2\" ];\n};\n\n"},
  };
  // Each case has its own object but the same file name, so from the second case on the save also
  // has to replace an older file completely.
  for (const Case& c : cases) {
    VexoUserData data;
    data.setFileName(QoSymbol(kFile));
    c.build(data);
    EXPECT_TRUE(data.save()) << c.name;
    EXPECT_EQ(readText(kFile), c.golden) << c.name;
    EXPECT_FALSE(std::filesystem::exists(kSideFile)) << c.name;
  }
  EXPECT_EQ(mErr.text(), "");
}

TEST_F(VexoUserDataTest, LoadUsesOnlyTheNamedMembersByTheirRules) {
  // How the dump shows a record stored under the invalid symbol. The indent is that of a record
  // inside the VexoUserData dump, one level deeper than in kInvalid, where the record is printed
  // alone.
  const std::string kSerialZero = "      Serial Number: *** INVALID SYMBOL ***\n";
  const std::string kInvalid =
      "Read invalid bot info: BotInfo:\n   Serial Number: S1\n   Name:          *** INVALID SYMBOL ***\n\n";
  // An unset time prints as these words. The case whose date cannot be read gives the same text,
  // so such a date counts as none.
  const std::string kNoSync = "sync: a very long time ago []\n";
  struct Case {
    const char* name;
    const char* text;
    std::string records;
    std::string sync;
    std::string server;
    std::string err;
  };
  // With a serial used twice, S1 a, S2 b, S1 c, the result is c and then b: the later record keeps
  // the first one's place but none of its values. Flags of 3 print as reg_refused alone, because
  // bit 2 has no name in the dump. A syncInfo aggregate replaces the old sync info even when it is
  // empty, while one of another type leaves it untouched.
  const Case cases[] = {
      {"an empty file", "", "", kPresetSync, "", ""},
      {"a record without sn: serial 0 and the defaults",
       "zindles = [ { name = \"a\"; registeredTo = 5; flags = 1; } ];",
       "   BotInfo:\n" + kSerialZero + "      Name:          a\n", kPresetSync, "", ""},
      {"a record without name is dropped", "zindles = [ { sn = \"S1\"; flags = 1; } ];", "", kPresetSync, "",
       kInvalid},
      {"a name of another type counts as missing", "zindles = [ { name = 7; sn = \"S1\"; } ];", "", kPresetSync,
       "", kInvalid},
      {"a later serial takes the earlier place and its own values",
       "zindles = [ { name = \"a\"; sn = \"S1\"; }, { name = \"b\"; sn = \"S2\"; },"
       " { name = \"c\"; sn = \"S1\"; flags = 1; } ];",
       "   BotInfo:\n      Serial Number: S1\n      Name:          c\n      Flags:         reg_refused \n"
       "   BotInfo:\n      Serial Number: S2\n      Name:          b\n",
       kPresetSync, "", ""},
      {"elements that are not aggregates are skipped", "zindles = [ 1, \"x\", { name = \"a\"; sn = \"S1\"; } ];",
       "   BotInfo:\n      Serial Number: S1\n      Name:          a\n", kPresetSync, "", ""},
      {"zindles that is not an array", "zindles = { name = \"a\"; sn = \"S1\"; };", "", kPresetSync, "", ""},
      {"every field read",
       "zindles = [ { name = \"a\"; sn = \"S1\"; registeredTo = -2; flags = 3;"
       " regOfferedOn = \"Tue, 04 Sep 2012 10:00:00 GMT\"; } ];",
       "   BotInfo:\n      Serial Number: S1\n      Name:          a\n      Registered To: -2\n"
       "      RegOffered On: Tue, 04 Sep 2012 10:00:00 GMT\n      Flags:         reg_refused \n",
       kPresetSync, "", ""},
      {"members of other types and dates that name no time keep the defaults",
       "zindles = [ { name = \"a\"; sn = \"S1\"; registeredTo = \"7\"; flags = 1.5; regOfferedOn = \"soon\"; },"
       " { name = \"b\"; sn = \"S2\"; regOfferedOn = 3; } ];",
       "   BotInfo:\n      Serial Number: S1\n      Name:          a\n"
       "   BotInfo:\n      Serial Number: S2\n      Name:          b\n",
       kPresetSync, "", ""},
      {"sync info with a date and string keys",
       "syncInfo = { lastSyncTime = \"Tue, 04 Sep 2012 10:00:00 GMT\"; bots = [ \"a\", 1, \"b\" ]; };", "",
       std::string("sync: ") + kSep4Text + " [a,b]\n", "",
       "Last Sync Time: Tue, 04 Sep 2012 10:00:00 GMT\n"},
      {"sync info without members", "syncInfo = { };", "", kNoSync, "", "Last Sync Time: a very long time ago\n"},
      {"sync info whose members have other forms", "syncInfo = { lastSyncTime = \"soon\"; bots = \"a\"; };", "",
       kNoSync, "", "Last Sync Time: a very long time ago\n"},
      {"sync info that is not an aggregate", "syncInfo = 3;", "", kPresetSync, "", ""},
      {"a server of any value", "server = 5;", "", kPresetSync, "\nserver = 5;", ""},
      {"a server list",
       "server = [ \"http://a/\", \"http://b/\" ];", "", kPresetSync, "\nserver = [ \"http://a/\", \"http://b/\" ];",
       ""},
      {"names are exact", "Zindles = [ { name = \"a\"; sn = \"S1\"; } ]; SyncInfo = { }; Server = 1;", "",
       kPresetSync, "", ""},
  };
  for (const Case& c : cases) {
    writeText(kFile, c.text);
    VexoUserData data;
    data.setFileName(QoSymbol(kFile));
    // Fills the object before the load, so that each case shows what is replaced and what is kept.
    // The record made here is in no expected text, since a load drops all earlier records.
    preset(data);
    mErr.reset();
    // Members of a wrong type or form do not make the load fail; they are skipped or take their
    // defaults.
    EXPECT_TRUE(data.load()) << c.name;
    EXPECT_EQ(describe(data), "VexoUserData:\n" + c.records + c.sync + "server: " + c.server + "\n") << c.name;
    EXPECT_EQ(mErr.text(), c.err) << c.name;
  }
}

TEST_F(VexoUserDataTest, RecordsWithoutSerialAreStoredUnderTheInvalidSymbol) {
  writeText(kFile, "zindles = [ { name = \"a\"; registeredTo = 5; flags = 1; } ];");
  ASSERT_TRUE(mData.load());
  BotInfo* bot = mData.find(QoSymbol());
  ASSERT_NE(bot, nullptr);
  // The file gives 5 and 1 here, but without sn the other members are not taken over, and the
  // record keeps its defaults.
  EXPECT_EQ(bot->registeredTo(), BotInfo::kRegisteredToNone);
  EXPECT_EQ(bot->flags(), 0u);
}

TEST_F(VexoUserDataTest, SyntaxErrorsAreReportedAndWhatWasParsedIsUsed) {
  writeText(kFile, "zindles = [ { name = \"a\"; sn = \"S1\"; } ];\nthis is not dl\n");
  EXPECT_TRUE(mData.load());
  EXPECT_THAT(mErr.text(), HasSubstr("userdata.dl(2) : DL Parser Error"));
  ASSERT_NE(mData.find(QoSymbol("S1")), nullptr);
  EXPECT_EQ(mData.find(QoSymbol("S1"))->name(), QoSymbol("a"));
}

TEST_F(VexoUserDataTest, MissingFileIsAFirstRun) {
  preset(mData);
  EXPECT_TRUE(mData.load());
  // No file means no error and no line, but the old record is gone: the records are cleared even
  // when there is nothing to read, while sync info and server text stay.
  EXPECT_EQ(describe(mData), "VexoUserData:\n" + kPresetSync + "server: \nserver = \"old\";\n");
  EXPECT_EQ(mErr.text(), "");
}

TEST_F(VexoUserDataTest, UnreadableFileIsOneLineAndFalse) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* err;
  };
  const Case cases[] = {
      {"a directory in its place", [] { std::filesystem::create_directory(kFile); },
       "Error reading file \"userdata.dl\": Cannot read a directory like a file\n"},
      {"an open that is refused",
       [] {
         writeText(kFile, "syncInfo = { };");
         qofSetOsFault(QOF_OS_OPEN_READ, EACCES, QO_NONE, kFile);
       },
       "Error reading file \"userdata.dl\": Permission denied\n"},
  };
  for (const Case& c : cases) {
    // Clears away what the case before put there; the directory of the first case would otherwise
    // stop the second from writing a file of that name.
    std::filesystem::remove_all(kFile);
    c.arrange();
    // Needed for each case, since the failed load before it removed the record again.
    preset(mData);
    mErr.reset();
    EXPECT_FALSE(mData.load()) << c.name;
    EXPECT_EQ(mErr.text(), c.err) << c.name;
    // A failed load ends in the same state as a missing file: no records, with sync info and
    // server text kept. The return value and the line are what tell the two apart.
    EXPECT_EQ(describe(mData), "VexoUserData:\n" + kPresetSync + "server: \nserver = \"old\";\n") << c.name;
    qofClearOsFaults();
  }
}

// "userdata.dl" is read and written only as a regular file: a FIFO would block the start
// for ever and a link would be read or written through. Either is reported, counts as
// absent on load, and stays as it is on save. A FIFO left under the side file's name is
// replaced.
TEST_F(VexoUserDataTest, AFileThatIsNoRegularFileIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    void (*arrange)();
  };
  const Case cases[] = {
      {"a FIFO", [] { ASSERT_EQ(mkfifo(kFile, 0666), 0); }},
      {"a link to a user data file",
       [] {
         writeText("elsewhere.dl", "zindles = [ { name = \"a\"; sn = \"S1\"; } ];");
         std::filesystem::create_symlink("elsewhere.dl", kFile);
       }},
      {"a link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", kFile); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(kFile);
    c.arrange();
    preset(mData);
    mErr.reset();
    EXPECT_FALSE(mData.load()) << c.name;
    EXPECT_EQ(mErr.text(), "Error reading file \"userdata.dl\": Not a file\n") << c.name;
    EXPECT_EQ(describe(mData), "VexoUserData:\n" + kPresetSync + "server: \nserver = \"old\";\n") << c.name;

    mErr.reset();
    mData.create(QoSymbol("S2"), QoSymbol("b"));
    EXPECT_FALSE(mData.save()) << c.name;
    EXPECT_EQ(mErr.text(), "Error writing file \"userdata.dl\": Not a file\n") << c.name;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(kFile))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(kSideFile)) << c.name;
  }
  EXPECT_EQ(readText("elsewhere.dl"), "zindles = [ { name = \"a\"; sn = \"S1\"; } ];");

  std::filesystem::remove(kFile);
  ASSERT_EQ(mkfifo(kSideFile, 0666), 0);
  mErr.reset();
  EXPECT_TRUE(mData.save());
  EXPECT_EQ(mErr.text(), "");
  EXPECT_THAT(readText(kFile), HasSubstr("sn = \"S2\";"));
  EXPECT_FALSE(std::filesystem::exists(kSideFile));
}

TEST_F(VexoUserDataTest, LoadSaveLoadIsStable) {
  const char* kName = "caf\xC3\xA9" "1";
  BotInfo* bot = mData.create(QoSymbol("S-1"), QoSymbol(kName));
  // All bits set is a value of its own, shown as -1, and not the mark for "not registered"; it
  // must come back from the file as it went in.
  bot->setRegisteredTo(0xFFFFFFFF);
  bot->setFlags(3);
  // The extra 59 seconds show that the date is kept to the second and not cut to the minute.
  bot->setRegOfferedOn(QoTime(kSep4 + 59));
  // Quotes, a backslash and a tab have to be escaped in the file, or the load would end the string
  // early or read another serial.
  mData.create(QoSymbol("S \"2\"\\"), QoSymbol("tab\there"))->setRegisteredTo(0);
  mData.create(QoSymbol(), QoSymbol("nosn"));
  mData.syncInfo().markSynced(QoSymbol(kName));
  mData.syncInfo().markSynced(QoSymbol("other"));
  mData.syncInfo().setLastSyncTime(QoTime(kSep4));
  mData.serverText() << "\nserver = [ \"http://a.example/\", \"http://b.example/\" ];";
  ASSERT_TRUE(mData.save());
  std::string saved = readText(kFile);

  // A new object, so that everything compared below can come only from the file.
  VexoUserData first;
  first.setFileName(QoSymbol(kFile));
  ASSERT_TRUE(first.load());
  EXPECT_EQ(describe(first), describe(mData));
  ASSERT_NE(first.find(QoSymbol("S-1")), nullptr);
  EXPECT_EQ(first.find(QoSymbol("S-1"))->name(), QoSymbol(kName));
  ASSERT_TRUE(first.save());
  // Saving what was loaded gives the same bytes, so repeated runs do not change the file, neither
  // in its order nor in its escapes.
  EXPECT_EQ(readText(kFile), saved);

  VexoUserData second;
  second.setFileName(QoSymbol(kFile));
  ASSERT_TRUE(second.load());
  EXPECT_EQ(describe(second), describe(first));
  // The loads do write their line with the last sync time, so the text is not empty; it must just
  // hold no error.
  EXPECT_THAT(mErr.text(), testing::Not(HasSubstr("Error")));
}

// A volume label is outside input: whatever bytes it holds, as a drive key or a serial,
// come back as they went in, and none of them can make a record of its own.
TEST_F(VexoUserDataTest, LabelsThatLookLikeDlComeBackByteForByte) {
  const char* const labels[] = {
      "line\nbreak",
      "{ braces }",
      "semi;colon",
      "slash // not a comment",
      "/* not a comment either",
      "trailing backslash\\",
      "\"; zindles = [ { name = \"evil\"; sn = \"E\"; } ]; x = \"",
  };
  for (const char* label : labels) {
    mData.create(QoSymbol(label), QoSymbol(label));
    mData.create(QoSymbol("sn-") + label, QoSymbol("key-") + label);
    mData.syncInfo().markSynced(QoSymbol(label));
  }
  ASSERT_TRUE(mData.save());

  VexoUserData read;
  read.setFileName(QoSymbol(kFile));
  ASSERT_TRUE(read.load());
  std::string err = mErr.text();
  EXPECT_THAT(err, testing::StartsWith("Last Sync Time: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  ASSERT_EQ(read.recordCount(), mData.recordCount());
  for (u32 i = 0; i < mData.recordCount(); ++i) {
    EXPECT_EQ(std::string(read.recordAt(i)->serial().text()), mData.recordAt(i)->serial().text()) << i;
    EXPECT_EQ(std::string(read.recordAt(i)->name().text()), mData.recordAt(i)->name().text()) << i;
  }
  ASSERT_EQ(read.syncInfo().bots().count(), mData.syncInfo().bots().count());
  for (u32 i = 0; i < mData.syncInfo().bots().count(); ++i) {
    EXPECT_EQ(std::string(read.syncInfo().bots()[i].text()), mData.syncInfo().bots()[i].text()) << i;
  }
  EXPECT_EQ(read.find(QoSymbol("E")), nullptr);
  EXPECT_EQ(describe(read), describe(mData));
}

TEST_F(VexoUserDataTest, AServerListReadOnceStaysInTheFile) {
  writeText(kFile, "server = [ \"http://a/\" ];\nzindles = [ { name = \"a\"; sn = \"S1\"; } ];\n");
  ASSERT_TRUE(mData.load());
  mData.create(QoSymbol("S2"), QoSymbol("b"));
  ASSERT_TRUE(mData.save());
  std::string text = readText(kFile);
  // The server line stood first in the file and comes out last, because a save writes the members
  // in its own order.
  EXPECT_THAT(text, testing::EndsWith("};\n\nserver = [ \"http://a/\" ];\n"));
  // The first and last places where the word occurs are the same, so it is there exactly once and
  // the save did not append a second copy.
  EXPECT_EQ(text.find("server"), text.rfind("server"));
}

TEST_F(VexoUserDataTest, AFailedSaveKeepsTheOldFileAndTheStateInMemory) {
  struct Case {
    const char* name;
    QofOsCall call;
    int error;
    const char* pathEnd;  // the layer's writes name no path
    const char* err;
  };
  const Case cases[] = {
      {"the side file cannot be made", QOF_OS_OPEN_WRITE, EACCES, kSideFile,
       "Error writing file \"userdata.dl\": Permission denied\n"},
      {"the disk fills up while writing", QOF_OS_WRITE, ENOSPC, nullptr,
       "Error writing file \"userdata.dl\": No space left on device\n"},
  };
  // Holds a bot key that the new object lacks, so that a file touched by the failed save would be
  // noticed.
  const std::string old = "\nsyncInfo =\n{\n   bots = [ \"old\" ];\n};\n\n";
  for (const Case& c : cases) {
    // Written again for each case, because the successful save at the end of the case before has
    // replaced it.
    writeText(kFile, old);
    VexoUserData data;
    data.setFileName(QoSymbol(kFile));
    data.create(QoSymbol("S1"), QoSymbol("a"));
    // For the open the fault is tied to the name of the side file, so it strikes the save's own
    // first step. For the write there is no path to match, hence the null.
    qofSetOsFault(c.call, c.error, QO_NONE, c.pathEnd);
    mErr.reset();
    EXPECT_FALSE(data.save()) << c.name;
    EXPECT_EQ(mErr.text(), c.err) << c.name;
    EXPECT_EQ(readText(kFile), old) << c.name;
    EXPECT_FALSE(std::filesystem::exists(kSideFile)) << c.name;
    ASSERT_NE(data.find(QoSymbol("S1")), nullptr) << c.name;

    qofClearOsFaults();
    // The same object is saved again once the fault is gone. This works because the failed attempt
    // removed its side file and changed nothing in memory.
    EXPECT_TRUE(data.save()) << c.name;
    EXPECT_THAT(readText(kFile), HasSubstr("sn = \"S1\";")) << c.name;
  }
}

TEST_F(VexoUserDataTest, AReplaceThatFailsLeavesWhatStandsThere) {
  // A directory with a file in it stands where the user data should go. The side file can still be
  // written, and the final replace is the step that fails; the save then has to remove the side
  // file and leave the directory's content alone.
  std::filesystem::create_directory(kFile);
  writeText("userdata.dl/keep", "x");
  mData.create(QoSymbol("S1"), QoSymbol("a"));
  EXPECT_FALSE(mData.save());
  EXPECT_EQ(mErr.text(), "Error writing file \"userdata.dl\": Is a directory\n");
  EXPECT_EQ(readText("userdata.dl/keep"), "x");
  EXPECT_FALSE(std::filesystem::exists(kSideFile));
}

TEST_F(VexoUserDataTest, TraceShowsTheTextsWithTheToken) {
  writeText(kFile, "syncInfo = { bots = [ \"k\" ]; };");
  // The token is global, so it is switched off again before the texts are compared. The second
  // load and save below then show that the texts disappear without it, while the line with the
  // sync time does not depend on it.
  ASSERT_TRUE(qouDebugTokenEnable(QoSymbol("vexo_user_data")));
  EXPECT_TRUE(mData.load());
  EXPECT_TRUE(mData.save());
  qouDebugTokenDisable(QoSymbol("vexo_user_data"));
  EXPECT_EQ(mErr.text(),
            "Loaded user data:\n   \n   syncInfo =\n   {\n      bots = [ \"k\" ];\n   };\n\n"
            "Last Sync Time: a very long time ago\n"
            "Saving user data:\n   \n   syncInfo =\n   {\n      bots = [ \"k\" ];\n   };\n   \n\n");
  mErr.reset();
  EXPECT_TRUE(mData.load());
  EXPECT_TRUE(mData.save());
  EXPECT_EQ(mErr.text(), "Last Sync Time: a very long time ago\n");
}

TEST_F(VexoUserDataTest, CreateFindsOrMakesAndClearKeepsTheSyncState) {
  BotInfo* made = mData.create(QoSymbol("S1"), QoSymbol("first"));
  ASSERT_NE(made, nullptr);
  // The serial alone decides. For one that is known, create returns the existing record and
  // ignores the new name, so callers cannot rename a record this way.
  EXPECT_EQ(mData.create(QoSymbol("S1"), QoSymbol("second")), made);
  EXPECT_EQ(made->name(), QoSymbol("first"));
  EXPECT_EQ(made->registeredTo(), BotInfo::kRegisteredToNone);
  EXPECT_EQ(made->regOfferedOn().seconds(), 0u);
  EXPECT_EQ(made->flags(), 0u);
  EXPECT_EQ(mData.find(QoSymbol("S1")), made);
  EXPECT_EQ(mData.find(QoSymbol("S2")), nullptr);

  mData.syncInfo().markSynced(QoSymbol("k"));
  mData.serverText() << "\nserver = 1;";
  // Removes the records and nothing else. The pointer in made must not be used after this.
  mData.clear();
  EXPECT_EQ(mData.find(QoSymbol("S1")), nullptr);
  EXPECT_EQ(mData.recordCount(), 0u);
  EXPECT_EQ(mData.syncInfo().bots().count(), 1u);
  EXPECT_STREQ(mData.serverText().buffer(), "\nserver = 1;");
}

TEST(BotInfo, DumpShowsSetFieldsOnly) {
  struct Case {
    u32 registeredTo;
    u64 offeredOn;
    u32 flags;
    const char* tail;
  };
  // A field at its default prints no line. Flags of 2 are not 0, so their line appears, but it is
  // empty because that bit has no name.
  const Case cases[] = {
      {BotInfo::kRegisteredToNone, 0, 0, ""},
      {0xFFFFFFFF, kSep4, 2,
       "   Registered To: -1\n   RegOffered On: Tue, 04 Sep 2012 10:00:00 GMT\n   Flags:         \n"},
      {12, 0, 3, "   Registered To: 12\n   Flags:         reg_refused \n"},
  };
  for (const Case& c : cases) {
    BotInfo bot(QoSymbol("SN9"), QoSymbol("key"));
    bot.setRegisteredTo(c.registeredTo);
    bot.setRegOfferedOn(QoTime(c.offeredOn));
    bot.setFlags(c.flags);
    QoCbuf out;
    // The stream is set to hex before the dump. The dump still prints 12 and -1 in decimal, and
    // the 0x1a for 26 afterwards shows that it gave the stream back in hex.
    out << qoHex() << bot << 26u;
    EXPECT_EQ(std::string(out.buffer()),
              std::string("BotInfo:\n   Serial Number: SN9\n   Name:          key\n") + c.tail + "0x1a")
        << c.flags;
  }
}

TEST(VexoUserData, DumpListsTheRecordsOneLevelIn) {
  VexoUserData data;
  data.create(QoSymbol("S1"), QoSymbol("a"));
  data.create(QoSymbol("S2"), QoSymbol("b"))->setFlags(1);
  QoCbuf out;
  // The word after the dump starts at the left edge, which shows that the indent used for the
  // records was taken back.
  out << data << "end\n";
  EXPECT_STREQ(out.buffer(),
               "VexoUserData:\n"
               "   BotInfo:\n      Serial Number: S1\n      Name:          a\n"
               "   BotInfo:\n      Serial Number: S2\n      Name:          b\n      Flags:         reg_refused \n"
               "end\n");
}

TEST(BotInfo, RegistrationOfferIsDueAfterThreeDaysUnlessRefused) {
  struct Case {
    i32 offeredAgo;  // seconds; 0: never offered
    u32 flags;
    bool due;
  };
  // Three days are 259200 seconds. The two cases beside the limit keep 100 seconds away from it,
  // so that a slow run cannot carry the time across. A refusal outweighs any age, even when no
  // offer was made yet, and the other flag bit changes nothing.
  const Case cases[] = {
      {0, 0, true},
      {0, BotInfo::kRegRefused, false},
      {2 * 86400, 0, false},
      {259200 - 100, 0, false},
      {259200 + 100, 0, true},
      {4 * 86400, BotInfo::kRegRefused | 2, false},
      {4 * 86400, 2, true},
  };
  for (const Case& c : cases) {
    BotInfo bot(QoSymbol("S"), QoSymbol("n"));
    QoTime offered;
    if (c.offeredAgo != 0) {
      // Sets the time to now minus the given seconds. Without this call the time stays unset,
      // which stands for no offer so far.
      offered.setNow(-c.offeredAgo);
    }
    bot.setRegOfferedOn(offered);
    bot.setFlags(c.flags);
    EXPECT_EQ(bot.registrationOfferDue(), c.due) << c.offeredAgo << " " << c.flags;
  }
}

TEST(SyncInfo, SyncIsDueForANewKeyOrAfterTenDays) {
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  struct Case {
    i32 lastAgo;  // seconds; 0: never synced
    const char* key;  // null: no key
    bool due;
    const char* line;  // a prefix of the line; null: no line
  };
  // An unknown key forces a sync although the last one was an hour ago. With a known key or none,
  // the age decides against ten days, 864000 seconds. The expected numbers lack their last digit:
  // 864100 is given as 86410, so a few seconds may pass between setting the time and the check.
  const Case cases[] = {
      {3600, "new", true, "doing sync because of bot new\n"},
      {0, "known", true, "syncing to network because delta time is "},
      {9 * 86400, "known", false, nullptr},
      {864000 - 100, nullptr, false, nullptr},
      {864000 + 100, nullptr, true, "syncing to network because delta time is 86410"},
      {11 * 86400, nullptr, true, "syncing to network because delta time is 95040"},
  };
  for (const Case& c : cases) {
    SyncInfo sync;
    // This also sets the sync time to now, so the time of the case has to be set after it.
    sync.markSynced(QoSymbol("known"));
    QoTime last;
    if (c.lastAgo != 0) {
      last.setNow(-c.lastAgo);
    }
    sync.setLastSyncTime(last);
    err.reset();
    EXPECT_EQ(sync.shouldSync(c.key == nullptr ? QoSymbol() : QoSymbol(c.key)), c.due) << c.lastAgo;
    if (c.line == nullptr) {
      EXPECT_EQ(err.text(), "") << c.lastAgo;
    } else {
      EXPECT_THAT(err.text(), testing::StartsWith(c.line)) << c.lastAgo;
    }
  }
}

TEST(SyncInfo, DeltaLineGivesSecondsAndDays) {
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  SyncInfo sync;
  QoTime last;
  // Eleven days are 950400 seconds; one second more still rounds to 11.00 days, so the two
  // accepted lines differ in the seconds alone.
  last.setNow(-11 * 86400);
  sync.setLastSyncTime(last);
  ASSERT_TRUE(sync.shouldSync(QoSymbol()));
  // A second may tick between setting the time and the test.
  EXPECT_THAT(err.text(), testing::AnyOf("syncing to network because delta time is 950400 sec. ( 11.00 days)\n",
                                         "syncing to network because delta time is 950401 sec. ( 11.00 days)\n"));
}

TEST(SyncInfo, MarkSyncedRecordsNowAndEachKeyOnce) {
  SyncInfo sync;
  sync.markSynced(QoSymbol("a"));
  // The invalid symbol is not a key and must not be recorded, so the count below stays at 2. The
  // repeated key keeps its first place in the list.
  sync.markSynced(QoSymbol());
  sync.markSynced(QoSymbol("b"));
  sync.markSynced(QoSymbol("a"));
  ASSERT_EQ(sync.bots().count(), 2u);
  EXPECT_EQ(sync.bots()[0], QoSymbol("a"));
  EXPECT_EQ(sync.bots()[1], QoSymbol("b"));
  // For a time in the past this gives the seconds gone by since then as a positive number. Up to
  // five are allowed, so that a slow machine does not fail the test.
  i32 age = sync.lastSyncTime().secondsUntil();
  EXPECT_GE(age, 0);
  EXPECT_LE(age, 5);
}

}  // namespace
