#include "libs/platform/qop_url_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "libs/platform/qop_error.h"
#include "support/fake_url_opener.h"

namespace {

using Arguments = std::vector<std::string>;

// The opener gets exactly one argument, the address as given, whatever it holds.
TEST(QopUrlOpenTest, HandsTheAddressAsTheOpenersOneArgument) {
  FakeUrlOpener opener;
  const char* const addresses[] = {
      "http://127.0.0.1:9293/",
      "https://register.quillet.invalid/?site=a%26b%20c&page=register.html&sn=%23%3F",
      "HTTP://127.0.0.1:9293/?site=$(touch%20x);`id`|'\"*",
  };
  for (const char* address : addresses) {
    EXPECT_TRUE(qopOpenUrl(address)) << address;
    ASSERT_TRUE(opener.waitUntilReaped());
  }
  std::vector<FakeUrlOpener::Call> calls = opener.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].arguments, Arguments{addresses[i]});
  }
}

// Only web addresses whole and visible are handed on; nothing is started for the rest.
TEST(QopUrlOpenTest, RefusesAddressesThatAreNotPlainWebAddresses) {
  FakeUrlOpener opener;
  const char* const refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.invalid/",
      "httpx://127.0.0.1/",
      "http:/127.0.0.1/",
      "-http://127.0.0.1/",
      " http://127.0.0.1/",
      "http://127.0.0.1/ --help",
      "http://127.0.0.1/\nhttp://b/",
      "http://127.0.0.1/\x7f",
      "",
  };
  for (const char* address : refused) {
    errno = 0;
    EXPECT_FALSE(qopOpenUrl(address)) << address;
    EXPECT_EQ(qopLastError(), EINVAL) << address;
  }
  EXPECT_FALSE(qopOpenUrl(nullptr));
  EXPECT_EQ(qopUrlOpenersRunning(), 0u);
  ASSERT_TRUE(qopOpenUrl("https://127.0.0.1/"));
  ASSERT_TRUE(opener.waitUntilReaped());
  std::vector<FakeUrlOpener::Call> calls = opener.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, Arguments{"https://127.0.0.1/"});
}

// The child holds no descriptor of ours beyond the standard three (which lead to
// /dev/null) and gets SIGPIPE back at its default, though we ignore it.
TEST(QopUrlOpenTest, ChildStartsCleanAndIsReaped) {
  FakeUrlOpener opener;
  int leaked = fcntl(2, F_DUPFD, 100);  // no close-on-exec
  ASSERT_GE(leaked, 100);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old = {};
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_TRUE(qopOpenUrl("http://127.0.0.1:9293/"));
  sigaction(SIGPIPE, &old, nullptr);
  close(leaked);
  ASSERT_TRUE(opener.waitUntilReaped());
  std::vector<FakeUrlOpener::Call> calls = opener.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<int>& fds = calls[0].descriptors;
  for (int fd : {0, 1, 2}) {
    EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end()) << fd;
  }
  EXPECT_EQ(std::find(fds.begin(), fds.end(), leaked), fds.end());
  EXPECT_EQ(calls[0].ignoredSignals & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(calls[0].standardOutput, "/dev/null");
}

TEST(QopUrlOpenTest, NoOpenerOnPathFailsAndLeavesNothingRunning) {
  TempDir empty;
  std::string oldPath = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(qopOpenUrl("http://127.0.0.1:9293/"));
  EXPECT_EQ(qopLastError(), ENOENT);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(qopUrlOpenersRunning(), 0u);
}

// An opener that stays in the foreground keeps its slot; the slots are bounded, and
// each comes back when its opener ends.
TEST(QopUrlOpenTest, RunningOpenersAreBoundedAndCollectedWhenTheyEnd) {
  TempDir dir;
  std::string gate = dir.file("gate");
  std::string script = dir.file("xdg-open");
  std::ofstream(script) << "#!/bin/sh\nwhile [ ! -e '" << gate << "' ]; do sleep 0.02; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string oldPath = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
  setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
  for (u32 i = 0; i < kQopUrlOpenersRunning; ++i) {
    EXPECT_TRUE(qopOpenUrl("http://127.0.0.1:9293/"));
  }
  EXPECT_EQ(qopUrlOpenersRunning(), kQopUrlOpenersRunning);
  EXPECT_FALSE(qopOpenUrl("http://127.0.0.1:9293/"));
  EXPECT_EQ(qopLastError(), EAGAIN);
  std::ofstream(gate) << "";
  EXPECT_TRUE(FakeUrlOpener::waitUntilReaped());
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
