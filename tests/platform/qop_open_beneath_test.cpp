#include "libs/platform/qop_open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(QopOpenBeneath, OpensBelowTheDirectoryOnlyWithoutLinks) {
  char pattern[] = "/tmp/qop_beneath_XXXXXX";
  std::string top = mkdtemp(pattern);
  std::filesystem::create_directories(top + "/root/sub");
  std::ofstream(top + "/root/sub/file.txt") << "inside";
  std::ofstream(top + "/outside.txt") << "outside";
  std::filesystem::create_symlink(top + "/root/sub", top + "/root/link");
  std::filesystem::create_symlink("file.txt", top + "/root/sub/alias.txt");
  int root = open((top + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  int fd = qopOpenBeneath(root, "sub/file.txt", O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOSYS) {
    close(root);
    std::filesystem::remove_all(top);
    GTEST_SKIP() << "the kernel has no openat2";
  }
  EXPECT_GE(fd, 0);
  close(fd);
  struct Case {
    const char* name;
    int error;
  };
  const Case refused[] = {
      {"link/file.txt", ELOOP}, {"sub/alias.txt", ELOOP}, {"../outside.txt", EXDEV},
      {"/etc/passwd", EXDEV},   {"sub/missing", ENOENT},
  };
  for (const Case& c : refused) {
    errno = 0;
    EXPECT_EQ(qopOpenBeneath(root, c.name, O_RDONLY | O_CLOEXEC), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  close(root);
  std::filesystem::remove_all(top);
}

}  // namespace
