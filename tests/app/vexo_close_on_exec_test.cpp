// Descriptors the program holds must not reach a child it starts: each is opened
// close-on-exec. The test opens what the running program keeps open (the close-signal
// pipe, the console, the drive manager's window and mount watch, an archive, a file
// being written, a directory being read, a download's connection), then lists the
// descriptors of a child it starts, which must be the standard three alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/net_downloader.h"
#include "app/vexo_device_events.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_console.h"
#include "libs/platform/qop_mount_watch.h"
#include "libs/platform/qop_volume.h"
#include "libs/platform/qop_window.h"
#include "libs/qof/src/posix/qof_directory_scan.h"
#include "libs/qof/src/qof_path.h"
#include "libs/qof/src/qof_regular_file.h"
#include "libs/qof/src/qof_serial_file.h"
#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "support/child_process.h"
#include "support/fake_system_tree.h"
#include "support/loopback_http_server.h"

namespace {

// Descriptors this test program was started with belong to whoever started it (a build
// tool's job pipes, say), not to the program: they are kept from the children here.
void keepInheritedDescriptorsFromChildren() {
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) {
      fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
}

// The descriptors of a child started now, beyond 0, 1 and 2, each as "<fd> -> <target>".
// The listing's own open directory (/proc/<child>/fd) is left out.
std::vector<std::string> descriptorsOfAChild(const TempDir& dir) {
  ChildOptions options;
  options.outFile = dir.file("descriptors.txt");
  ChildProcess child({"/bin/ls", "-l", "/proc/self/fd"}, options);
  EXPECT_TRUE(child.started());
  EXPECT_EQ(shellStatus(child.wait()), 0);
  std::vector<std::string> extra;
  std::istringstream lines(readWholeFile(options.outFile));
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
      continue;  // "total 0"
    }
    size_t nameStart = line.rfind(' ', arrow - 1) + 1;
    std::string fd = line.substr(nameStart, arrow - nameStart);
    std::string target = line.substr(arrow + 4);
    bool listing = target == "/proc/" + std::to_string(child.pid()) + "/fd";
    if (fd != "0" && fd != "1" && fd != "2" && !listing) {
      extra.push_back(fd + " -> " + target);
    }
  }
  return extra;
}

using Descriptors = std::vector<std::string>;

// An output that lists a child's descriptors when the first body bytes arrive, while the
// connection is surely open.
class ListingStream : public QoCbuf {
 public:
  explicit ListingStream(const TempDir& dir) : mDir(dir) {}
  QoStream& write(const void* data, u32 length) override {
    if (!mListed) {
      mListed = true;
      mSeen = descriptorsOfAChild(mDir);
    }
    return QoCbuf::write(data, length);
  }

  bool listed() const { return mListed; }
  const Descriptors& seen() const { return mSeen; }

 private:
  const TempDir& mDir;
  bool mListed = false;
  Descriptors mSeen;
};

class VexoCloseOnExecTest : public ::testing::Test {
 protected:
  void SetUp() override { keepInheritedDescriptorsFromChildren(); }

  TempDir mDir;
};

TEST_F(VexoCloseOnExecTest, AChildGetsOnlyTheStandardDescriptors) {
  ASSERT_EQ(descriptorsOfAChild(mDir), Descriptors{});

  ASSERT_TRUE(qopInstallCloseSignals());
  setenv("QUILLET_TEST_CONSOLE", mDir.file("console.txt").c_str(), 1);
  ASSERT_TRUE(qopAllocConsole());
  unsetenv("QUILLET_TEST_CONSOLE");
  QopMountWatch systemMounts;
  ASSERT_TRUE(systemMounts.open());

  std::ofstream(mDir.file("voices.frk"), std::ios::binary) << "archive bytes";
  QoSerialFile archive(QofPath(mDir.file("voices.frk").c_str()), false);
  ASSERT_TRUE(archive.isOpen());
  QofPath report;
  QofRegularFile written;
  ASSERT_TRUE(written.createForWriting(mDir.file("userdata.new").c_str(), report));
  // The scan keeps its directory open for the stats of details.
  QofDirectoryScan scan;
  ASSERT_TRUE(scan.startAll(mDir.path().c_str()));

  // The drive manager: its window wakes through an eventfd, and in a test tree the mount
  // table is watched through inotify.
  qopResetVolumesForTesting();
  FakeSystemTree tree;
  // A stick that is no Zindle: the drive is looked at, and nothing is played.
  tree.addUsbDisk({.vendor = "DDDD    "});
  tree.addPartition("sdb", 1);
  tree.mount("sdb1");
  {
    ScopedTestRoot use(tree);
    QoCaptureSink output(qoOut, QoCaptureSink::kSilence);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    ASSERT_TRUE(qopRegisterClass("quillet", mainWndProc));
    QopWindow* window = qopCreateWindow("quillet", "zindle", 240, 120);
    ASSERT_NE(window, nullptr);
    scanDrives();
    ASSERT_TRUE(registerDiskNotification(window));
    ASSERT_TRUE(qopPostMessage(window, 0x0400, 0, 0));

    EXPECT_EQ(descriptorsOfAChild(mDir), Descriptors{});

    qopResetWindowingForTesting();
    for (char*& label : volumeLabels) {
      qoMemFree(label);
      label = nullptr;
    }
  }
  qopResetVolumesForTesting();
}

// "socket:[<inode>]" for every Unix domain socket of the system.
std::set<std::string> unixSockets() {
  std::set<std::string> sockets;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field, inode;
    for (int column = 0; column < 7 && fields >> field; ++column) {
      inode = field;
    }
    sockets.insert("socket:[" + inode + "]");
  }
  return sockets;
}

// The library makes a socket pair of its own to wake its transfer loop, without
// close-on-exec and out of any option's reach; the program never makes a Unix socket, so
// those are left out here. The connection itself must not be inherited.
Descriptors withoutUnixSockets(const Descriptors& descriptors) {
  std::set<std::string> sockets = unixSockets();
  Descriptors kept;
  for (const std::string& descriptor : descriptors) {
    if (sockets.count(descriptor.substr(descriptor.find(" -> ") + 4)) == 0) {
      kept.push_back(descriptor);
    }
  }
  return kept;
}

TEST_F(VexoCloseOnExecTest, AChildStartedDuringADownloadGetsOnlyTheStandardDescriptors) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  server.route("/pack.frk", LoopbackReply::ok("pack bytes"));
  NetDownloader downloader;
  ListingStream output(mDir);
  EXPECT_TRUE(downloader.download(server.url("/pack.frk").c_str(), output));
  ASSERT_TRUE(output.listed());
  EXPECT_EQ(withoutUnixSockets(output.seen()), Descriptors{});
}

}  // namespace
