// The one-instance rule against real processes: stand-ins are copies of sleep under the
// program's own (unique) name, so that their executable names match.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/quillet_runner.h"

namespace {

class QuilletDuplicates : public ::testing::Test {
 protected:
  // Starts a process whose executable has the program's name, from another directory.
  ChildProcess& startStandIn() {
    if (mStandInPath.empty()) {
      mStandInPath = mStandInDir.copyOf("/bin/sleep", mQuillet.name());
    }
    mStandIns.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{mStandInPath, "1000"}));
    return *mStandIns.back();
  }

  QuilletRunner mQuillet;
  TempDir mStandInDir;
  std::string mStandInPath;
  std::vector<std::unique_ptr<ChildProcess>> mStandIns;
};

TEST_F(QuilletDuplicates, AnotherInstanceStopsTheStart) {
  ChildProcess& standIn = startStandIn();
  ASSERT_TRUE(standIn.started());
  QuilletRun run = mQuillet.run({"-v"});
  EXPECT_EQ(run.status, 255);
  // The version line comes first: -v is carried out before the check for duplicates ends the run.
  EXPECT_EQ(run.err, std::string(kVersionLine) + "Quillet is already running...\n");
  EXPECT_TRUE(standIn.running());
}

TEST_F(QuilletDuplicates, KillEndsEveryOtherInstanceAndGoesOn) {
  ChildProcess& first = startStandIn();
  ChildProcess& second = startStandIn();
  ASSERT_TRUE(first.started() && second.started());
  std::vector<pid_t> ids = {first.pid(), second.pid()};
  // The messages are expected in ascending id order, which need not be the order of starting,
  // since process ids can wrap around.
  std::sort(ids.begin(), ids.end());

  QuilletRun run = mQuillet.run({"-k"});
  EXPECT_EQ(run.status, kStarted);
  std::string killed = "Killed duplicate process: " + mQuillet.name() + ", id: ";
  EXPECT_EQ(run.err, killed + std::to_string(ids[0]) + "\n" + killed + std::to_string(ids[1]) + "\n");
  for (ChildProcess* standIn : {&first, &second}) {
    int status = standIn->wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  EXPECT_EQ(mQuillet.run({"-k"}).err, "");
}

TEST_F(QuilletDuplicates, FailuresOfTheSystemCalls) {
  struct Case {
    const char* faults;
    std::vector<std::string> words;
    int status;
    const char* err;  // "#" stands for the stand-in's id
    bool standInSurvives;
  };
  const Case cases[] = {
      {"process-open-terminate", {"-k"}, 255, "Could not open process # to kill it\nQuillet is already running...\n",
       true},
      {"process-terminate", {"-k"}, 255, "Failed to kill process #\nQuillet is already running...\n", true},
      {"process-snapshot", {"-k"}, kStarted, "Error getting process snapshot\n", true},
      {"process-first", {}, kStarted, "Failed to get first process in process shapshot\n", true},
      {"process-open", {"-k"}, kStarted, "", true},
      {"process-snapshot-x,xprocess-first", {}, 255, "Quillet is already running...\n", true},
      {"process-first,process-open-terminate", {"-k"}, kStarted, "Failed to get first process in process shapshot\n",
       true},
  };
  ChildProcess& standIn = startStandIn();
  ASSERT_TRUE(standIn.started());
  for (const Case& c : cases) {
    QuilletRun run = mQuillet.run(c.words, {std::string("QUILLET_TEST_FAULTS=") + c.faults});
    std::string err = c.err;
    // With id 4321, "Failed to kill process #" becomes "Failed to kill process 4321"; a text
    // without the mark is compared as it is.
    if (size_t at = err.find('#'); at != std::string::npos) {
      err.replace(at, 1, std::to_string(standIn.pid()));
    }
    EXPECT_EQ(run.status, c.status) << c.faults;
    EXPECT_EQ(run.err, err) << c.faults;
    EXPECT_EQ(standIn.running(), c.standInSurvives) << c.faults;
  }
}

// A failed priority query skips the process with one line for each, so no duplicate is seen.
TEST_F(QuilletDuplicates, AFailedPriorityQuerySkipsTheProcess) {
  ChildProcess& standIn = startStandIn();
  ASSERT_TRUE(standIn.started());
  QuilletRun run = mQuillet.run({"-k"}, {"QUILLET_TEST_FAULTS=process-priority"});
  EXPECT_EQ(run.status, kStarted);
  const std::string line = "GetPriorityClass failed\n";
  // The number of processes on the machine is unknown, so only a minimum is required: 48 bytes,
  // two lines of 24. Without it, empty output would pass the loop below unchecked.
  ASSERT_GE(run.err.size(), 2 * line.size());
  ASSERT_EQ(run.err.size() % line.size(), 0u);
  for (size_t at = 0; at < run.err.size(); at += line.size()) {
    EXPECT_EQ(run.err.substr(at, line.size()), line);
  }
  EXPECT_TRUE(standIn.running());
}

}  // namespace
