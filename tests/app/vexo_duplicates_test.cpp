#include "app/vexo_duplicates.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/qop_fault.h"
#include "runtime/qo_capture_sink.h"
#include "support/child_process.h"

namespace {

// Both vectors are filled in step: names[i] belongs to ids[i]. The search needs id and name to
// match at the same index, so a listing that shifts one vector fails. The expected name is that of
// the test executable and must change with it.
TEST(VexoDuplicates, ListsThisProcessByItsImageName) {
  QoVector<QoSymbol> names;
  QoVector<u32> ids;
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(listProcesses(names, ids));
  ASSERT_EQ(names.count(), ids.count());
  bool found = false;
  for (u32 i = 0; i < ids.count(); ++i) {
    found = found || (ids[i] == static_cast<u32>(getpid()) && names[i] == QoSymbol("app_tests"));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST(VexoDuplicates, AProcessOfTheSameNameIsADuplicateButThisOneIsNot) {
  TempDir dir;
  std::string name = "vexo-dup-" + std::to_string(getpid());
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  // Asked before the child exists, so that the later hit can come only from the child. The
  // directory in the path matches no real one: just the last part of the path counts.
  EXPECT_FALSE(killDuplicateProcesses(("/elsewhere/" + name).c_str(), false));
  // The directory is declared before the child, so it is removed after the child object is gone.
  ChildProcess standIn({dir.copyOf("/bin/sleep", name), "1000"});
  ASSERT_TRUE(standIn.started());
  EXPECT_TRUE(killDuplicateProcesses(("/elsewhere/" + name).c_str(), false));
  // The name is compared whole and exactly.
  EXPECT_FALSE(killDuplicateProcesses(("/elsewhere/" + name + "x").c_str(), false));
  // Differs from the running name in case alone, and must not match.
  EXPECT_FALSE(killDuplicateProcesses(("/elsewhere/VEXO-dup-" + std::to_string(getpid())).c_str(), false));
  // With false as the second argument a duplicate is reported but left alive.
  EXPECT_TRUE(standIn.running());
  EXPECT_EQ(err.text(), "");
}

TEST(VexoDuplicates, ListingFailuresFindNoDuplicate) {
  struct Case {
    const char* fault;
    bool listed;
    const char* line;
  };
  // The first two faults stop the listing as a whole, so it returns false. The last two hit single
  // processes: the listing still succeeds, but each process is left out, which makes the vectors
  // empty as well. A process that cannot be opened is skipped without a line.
  const Case cases[] = {
      {"process-snapshot", false, "Error getting process snapshot\n"},
      {"process-first", false, "Failed to get first process in process shapshot\n"},
      {"process-priority", true, "GetPriorityClass failed\n"},
      {"process-open", true, ""},
  };
  TempDir dir;
  std::string standInName = "vexo-dup-" + std::to_string(getpid());
  ChildProcess standIn({dir.copyOf("/bin/sleep", standInName), "1000"});
  ASSERT_TRUE(standIn.started());
  for (const Case& c : cases) {
    qopSetFault(c.fault, true);
    QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
    QoVector<QoSymbol> names;
    QoVector<u32> ids;
    EXPECT_EQ(listProcesses(names, ids), c.listed) << c.fault;
    EXPECT_EQ(names.count(), 0u) << c.fault;
    // One line per process for a failed priority query, else the one line.
    std::string text = err.text();
    std::string line = c.line;
    if (c.listed && !line.empty()) {
      // Without this check an empty text would pass, since the loop below would not run at all.
      ASSERT_GE(text.size(), line.size());
      // The number of processes is unknown, so the text is cut into pieces as long as the line,
      // and each piece must equal it. A cut-off last line would give a shorter piece and fail.
      for (size_t at = 0; at < text.size(); at += line.size()) {
        EXPECT_EQ(text.substr(at, line.size()), line) << c.fault;
      }
    } else {
      EXPECT_EQ(text, line) << c.fault;
    }
    err.reset();
    // Asks for killing this time, with a process of that very name running. Since the listing came
    // back empty there is nothing to match, and the child must survive.
    EXPECT_FALSE(killDuplicateProcesses(standInName.c_str(), true)) << c.fault;
    EXPECT_TRUE(standIn.running()) << c.fault;
    qopSetFault(c.fault, false);
  }
}

}  // namespace
