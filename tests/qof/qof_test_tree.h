// A fixture for tests on real files: a fresh directory (its real path, without links)
// that each test starts in, small helpers that build and read a tree in it, and a
// clean fault seam before and after.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "libs/qof/src/posix/qof_os_fault.h"

class QofTestTree : public testing::Test {
 protected:
  QofTestTree() {
    char pattern[] = "/tmp/qof_tree_XXXXXX";
    mDir = std::filesystem::canonical(mkdtemp(pattern)).string();
    char start[PATH_MAX];
    mStart = getcwd(start, sizeof start) != nullptr ? start : "/";
    EXPECT_EQ(chdir(mDir.c_str()), 0);
    qofClearOsFaults();
  }

  ~QofTestTree() override {
    qofClearOsFaults();
    EXPECT_EQ(chdir(mStart.c_str()), 0);
    std::filesystem::permissions(mDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(mDir);
  }

  // Writes text into the file at path (relative to the test directory), making the
  // directories above it.
  static void writeText(const std::string& path, const std::string& text) {
    std::filesystem::path file(path);
    if (file.has_parent_path()) {
      std::filesystem::create_directories(file.parent_path());
    }
    std::ofstream(path, std::ios::binary) << text;
  }

  // Builds a tree: names ending in '/' are directories, others files holding their name.
  static void makeTree(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::string entry(name);
      if (entry.back() == '/') {
        std::filesystem::create_directories(entry);
      } else {
        writeText(entry, entry);
      }
    }
  }

  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool isFile(const std::string& path) { return std::filesystem::is_regular_file(path); }
  static bool isDirectory(const std::string& path) { return std::filesystem::is_directory(path); }
  static bool isThere(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
  }

  static u32 modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : QO_NONE;
  }

  // The absolute text of a path below the test directory.
  std::string at(const std::string& path) const { return mDir + "/" + path; }

  std::string mDir;
  std::string mStart;
};
