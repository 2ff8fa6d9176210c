// The network sync end to end against a download server that misbehaves: one that accepts
// and never answers, one that sends a byte every half second, one whose pack never ends.
// The sync runs on the thread of the message loop, so whatever the server does, the
// program must still answer the removal of the drive and a close request: the removal
// within the downloader's low-speed window, the close by ending the transfer at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/quillet_session.h"

namespace {

// Well inside the default: a server that held the sync for the library's own 30 s, or
// for ever, fails the test by its deadline.
constexpr std::chrono::seconds kBudget{20};

const char* const kManifestFor =
    "bots = { netbot = [ \"netbot.frk\" ]; };\n"
    "files = [ { file = \"netbot.frk\"; type = \"soundpack\"; contentVersion = 1; } ];\n";

struct Road {
  const char* name;
  // Routes the loopback server so that the transfer of target misbehaves.
  void (*serve)(QuilletSession& session);
  std::string target;
  // What the sync says when the transfer ends by itself.
  std::string endedBy;
};

const Road kRoads[] = {
    {"a server that stalls",
     [](QuilletSession& session) { session.server().route("/manifest.txt", LoopbackReply::stall(120)); },
     "/manifest.txt", "Curl hard error: Timeout was reached, while downloading"},
    {"a server that trickles",
     [](QuilletSession& session) { session.server().route("/manifest.txt", LoopbackReply::trickle(0.5)); },
     "/manifest.txt", "Curl hard error: Timeout was reached, while downloading"},
    {"a pack that never ends",
     [](QuilletSession& session) {
       session.server().route("/manifest.txt", LoopbackReply::ok(kManifestFor + session.serverList() + "\n"));
       session.server().route("/netbot.frk", LoopbackReply::endless());
     },
     "/netbot.frk", "Curl hard error: Maximum file size exceeded, while downloading"},
};

const std::string kCutByClose =
    "Curl hard error: Operation was aborted by an application callback, while downloading";

bool requested(QuilletSession& session, const std::string& target) {
  return session.waitUntil([&session, &target]() {
    for (const std::string& request : session.server().requests()) {
      if (request == "GET " + target) {
        return true;
      }
    }
    return false;
  });
}

// Plugs in a Zindle whose key was never synced, and waits until its sync is at target.
void plugIntoTheSync(QuilletSession& session, const Road& road) {
  session.writeUserData();
  road.serve(session);
  session.start();
  session.waitUntilRunning();
  session.plugStick("sdb", "NetBot");
  ASSERT_TRUE(requested(session, road.target)) << road.name << ":\n" << session.err();
}

TEST(QuilletSyncRoad, TheRemovalIsAnsweredWhileTheServerMisbehaves) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    QuilletSession session(kBudget);
    plugIntoTheSync(session, road);
    size_t before = session.err().size();
    session.tree().unmount("sdb1");
    EXPECT_TRUE(session.waitForErr("unloaded volume: netbot\n", before)) << session.err();
    EXPECT_EQ(session.stop(), 0);
    std::string err = session.err();
    size_t ended = err.find(road.endedBy);
    EXPECT_NE(ended, std::string::npos) << err;
    EXPECT_LT(ended, err.find("unloaded volume: netbot\n")) << err;
  }
}

TEST(QuilletSyncRoad, SigtermEndsTheTransferAndTheProgram) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    QuilletSession session(kBudget);
    plugIntoTheSync(session, road);
    EXPECT_EQ(session.stop(), 0);
    EXPECT_NE(session.err().find(kCutByClose + " \"" + session.server().url(road.target) + "\"\n"),
              std::string::npos)
        << session.err();
  }
}

// A Zindle present at start is greeted, and synced, before the message loop runs.
TEST(QuilletSyncRoad, SigtermDuringTheStartUpSyncEndsWithZero) {
  QuilletSession session(kBudget);
  session.writeUserData();
  session.server().route("/manifest.txt", LoopbackReply::trickle(0.5));
  session.plugStick("sdb", "NetBot");
  session.start();
  ASSERT_TRUE(requested(session, "/manifest.txt")) << session.err();
  EXPECT_EQ(session.stop(), 0);
  std::string err = session.err();
  EXPECT_NE(err.find("doing sync because of bot netbot\n"), std::string::npos) << err;
  EXPECT_NE(err.find(kCutByClose), std::string::npos) << err;
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_NE(userData.find("\"netbot\""), std::string::npos) << "the insertion was saved:\n" << userData;
}

}  // namespace
