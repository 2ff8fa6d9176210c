// The program end to end with what a stick and the clock bring: packs on a stick that
// are no packs (a link to /dev/zero, a FIFO, a truncated archive), and the time-based
// sync after a greeting, which fetches the manifest and replaces an outdated pack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/quillet_session.h"

namespace {

namespace fs = std::filesystem;

const std::string& hello() {
  static const std::string bytes = wavFile(ramp(2000));
  return bytes;
}

std::string greeterPack() {
  return packArchiveBytes(PackMembers{{"greeter.dl", "greeter = { loadSound = \"greeter/hi.wav\"; };\n"},
                                      {"hi.wav", hello()}});
}

// The names in the directory that end in ".tmp".
std::vector<std::string> sideFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// Each stick holds "mybot.frk" as something that is no pack. The program refuses it with
// one line, keeps nothing of it, finds no greeting for the key (its sync is not due), and
// greets the next stick from the packs it has.
TEST(QuilletStickRoad, APackOnTheStickThatIsNoPackIsRefusedAndTheProgramGoesOn) {
  const struct {
    const char* what;
    void (*make)(const std::string& file);
    const char* reason;
  } cases[] = {
      {"a link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); }, "Not a file"},
      {"a FIFO", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }, "Not a file"},
      {"a truncated pack",
       [](const std::string& file) {
         std::string pack = greeterPack();
         writeFile(file, pack.substr(0, pack.size() - 100));
       },
       "not a valid pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuilletSession session;
    session.addPack("greeter.frk", {{"greeter.dl", "greeter = { loadSound = \"greeter/hi.wav\"; };\n"},
                                    {"hi.wav", hello()}});
    session.writeUserData("\"mybot\", \"greeter\"");
    session.start();
    session.waitUntilRunning();

    std::string partition = session.tree().addLabelledStick("sdb", "MyBot", "VEXO    ");
    std::string stick = session.tree().mediaDirectory(partition);
    c.make(stick + "/mybot.frk");
    session.tree().mount(partition, stick);
    ASSERT_TRUE(session.waitForErr("loadSound not found for \"mybot\".\n")) << session.err();
    std::string err = session.err();
    std::string refused = "/mybot.frk\"; " + std::string(c.reason) + "\n";
    EXPECT_NE(err.find("Installing NetPack: mybot.frk\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Copying of .frk file on zindle failed on \""), std::string::npos) << err;
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    EXPECT_EQ(err.find("Installed NetPack"), std::string::npos) << err;
    EXPECT_EQ(sideFiles(session.dataDirectory()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(session.dataFile("mybot.frk"))));

    size_t before = err.size();
    session.plugStick("sdc", "Greeter");
    EXPECT_TRUE(session.waitForErr("playing greeter/hi.wav, delay: 500\n", before)) << session.err();
    EXPECT_EQ(session.stop(), 0);
    EXPECT_TRUE(session.server().requests().empty());
  }
}

// The greeting plays from the installed pack; then, the last sync lying eleven days back,
// playSound's time-based test runs the sync: the manifest is fetched from the loopback
// server, the pack of content version 1 is replaced by version 2, the sync is recorded,
// and the farewell comes from the new pack.
TEST(QuilletStickRoad, TheSyncAfterAGreetingReplacesAnOutdatedPack) {
  QuilletSession session;
  session.addPack("mybot.frk", {{"mybot.dl", "mybot = { loadSound = \"mybot/hi.wav\"; };\n"}, {"hi.wav", hello()}}, 1);
  TempDir served;
  ASSERT_TRUE(savePackArchive(served.file("mybot.frk"),
                              PackMembers{{"mybot.dl",
                                           "mybot = { loadSound = \"mybot/hi.wav\"; unloadSound = \"mybot/bye.wav\"; };\n"},
                                          {"hi.wav", hello()},
                                          {"bye.wav", wavFile(ramp(1000, 5000))}},
                              2));
  session.server().serveDirectory(served.path());
  session.server().route("/manifest.txt",
                         LoopbackReply::ok("bots = { mybot = [ \"mybot.frk\" ]; };\n"
                                           "files = [ { file = \"mybot.frk\"; type = \"soundpack\"; contentVersion = 2; } ];\n" +
                                           session.serverList() + "\n"));
  constexpr i64 kElevenDays = 11 * 86400;
  session.writeUserData("\"mybot\"", -kElevenDays);
  session.start();
  session.waitUntilRunning();
  EXPECT_TRUE(session.server().requests().empty()) << "no sync before a sound";

  session.plugStick("sdb", "MyBot");
  ASSERT_TRUE(session.waitForErr("playing mybot/hi.wav, delay: 500\n")) << session.err();
  ASSERT_TRUE(session.waitForErr("syncing to network because delta time is ")) << session.err();
  size_t before = session.err().size();
  session.tree().unmount("sdb1");
  ASSERT_TRUE(session.waitForErr("playing mybot/bye.wav, delay: 500\n", before)) << session.err();
  EXPECT_EQ(session.stop(), 0);

  EXPECT_EQ(session.server().requests(), (std::vector<std::string>{"GET /manifest.txt", "GET /mybot.frk"}));
  EXPECT_EQ(readWholeFile(session.dataFile("mybot.frk")), readWholeFile(served.file("mybot.frk")));
  EXPECT_EQ(sideFiles(session.dataDirectory()), std::vector<std::string>{});
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_EQ(userData.find(userDataDate(-kElevenDays)), std::string::npos) << userData;
  EXPECT_NE(userData.find("lastSyncTime"), std::string::npos) << userData;
}

}  // namespace
