/*
 * Runs directory scans over a small tree on disk and checks which names they hold, in what order
 * and with what details. A scan is started with a pattern or a whole directory and is then read by
 * index, so the sorted order also fixes which index belongs to which entry.
 */
#include "libs/qof/src/posix/qof_directory_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/qof/src/qof_attributes.h"
#include "tests/qof/qof_test_tree.h"

namespace {

using QofDirectoryScanTest = QofTestTree;
using Names = std::vector<std::string>;

Names namesOf(const QofDirectoryScan& scan) {
  Names names;
  for (u32 i = 0; i < scan.count(); ++i) {
    // Built from pointer and length, so a wrong stored length shows up as a wrong name.
    names.emplace_back(scan.name(i), scan.nameLength(i));
  }
  return names;
}

TEST_F(QofDirectoryScanTest, NamesComeInCaseInsensitiveOrderTiesByBytes) {
  // '_' comes before 'A' because letters compare as lower case: 0x5F is below 'a' (0x61) but above
  // 'Z' (0x5A). Digits compare as bytes, hence 10 before 9, and bytes above 0x7F come last.
  const Names sorted = {"10", "9", "_x", "A", "a", "a.b", "ab", "B", "b",
                        "prefix_long_a", "PREFIX_LONG_B", "Z", "\xC3\xA9"};
  // Files are made in reverse, so the order of creation cannot pass for sorting.
  for (auto name = sorted.rbegin(); name != sorted.rend(); ++name) {
    writeText("dir/" + *name, "");
  }
  QofDirectoryScan scan;
  ASSERT_TRUE(scan.start("dir/*"));
  EXPECT_EQ(namesOf(scan), sorted);
  EXPECT_STREQ(scan.directory(), "dir");
}

TEST_F(QofDirectoryScanTest, PatternsMatchAsTheFindListingDoes) {
  makeTree({"dir/a.txt", "dir/ab.txt", "dir/B.TXT", "dir/[x].txt", "dir/other"});
  struct Case {
    const char* pattern;
    Names names;
  };
  // Brackets are ordinary characters here, '?' takes one character, and letter case is ignored.
  const Case cases[] = {
      {"dir/?.txt", {"a.txt", "B.TXT"}},
      {"dir/*.txt", {"[x].txt", "a.txt", "ab.txt", "B.TXT"}},
      {"dir/[x]*", {"[x].txt"}},
      {"dir/o*r", {"other"}},
      {"dir/*b*", {"ab.txt", "B.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    QofDirectoryScan scan;
    ASSERT_TRUE(scan.start(c.pattern));
    EXPECT_EQ(namesOf(scan), c.names);
  }
  // From here on relative names start in dir; a pattern without a directory part reports "." as
  // its directory.
  ASSERT_EQ(chdir("dir"), 0);
  QofDirectoryScan here;
  ASSERT_TRUE(here.start("a*"));
  EXPECT_EQ(namesOf(here), (Names{"a.txt", "ab.txt"}));
  EXPECT_STREQ(here.directory(), ".");
}

TEST_F(QofDirectoryScanTest, ListingsThatCannotStartSayENOENT) {
  makeTree({"file", "empty/", "dir/a"});
  for (const char* pattern : {"missing/*", "file/*", "dir/*.wav", "dir/b"}) {
    SCOPED_TRACE(pattern);
    QofDirectoryScan scan;
    // Cleared so that ENOENT can only come from this start.
    errno = 0;
    EXPECT_FALSE(scan.start(pattern));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(scan.count(), 0u);
  }
  // "." and ".." match "*" and ".*", so an empty directory starts.
  for (const char* pattern : {"empty/*", "empty/.*"}) {
    QofDirectoryScan scan;
    EXPECT_TRUE(scan.start(pattern)) << pattern;
    EXPECT_EQ(scan.count(), 0u);
  }
  QofDirectoryScan root;
  EXPECT_TRUE(root.start("/*"));
  EXPECT_STREQ(root.directory(), "/");
}

TEST_F(QofDirectoryScanTest, EntryKindsAndDetails) {
  makeTree({"dir/file", "dir/sub/", "target/"});
  chmod("dir/file", 0444);
  timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, "dir/file", times, 0);
  std::filesystem::create_directory_symlink(at("target"), "dir/dirlink");
  std::filesystem::create_symlink(at("dir/file"), "dir/filelink");
  std::filesystem::create_symlink(at("nowhere"), "dir/broken");
  struct Case {
    const char* name;
    bool directory;
    bool link;
  };
  // Listed in the scan's sorted order, as the loop compares by index. A link to a directory counts
  // as both, while a broken link is just a link.
  const Case cases[] = {
      {"broken", false, true}, {"dirlink", true, true}, {"file", false, false},
      {"filelink", false, true}, {"sub", true, false},
  };
  QofDirectoryScan scan;
  ASSERT_TRUE(scan.startAll("dir"));
  ASSERT_EQ(scan.count(), 5u);
  for (u32 i = 0; i < scan.count(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_STREQ(scan.name(i), cases[i].name);
    EXPECT_EQ(scan.isDirectory(i), cases[i].directory);
    EXPECT_EQ(scan.isLink(i), cases[i].link);
    EXPECT_FALSE(scan.isHidden(i));
  }
  u64 time = 0;
  u32 attributes = 0;
  EXPECT_FALSE(scan.details(0, time, attributes)) << "a broken link has no details";
  // Index 2 is "file", whose mode 0444 reads as read-only; index 1 is "dirlink", whose details are
  // those of its target.
  ASSERT_TRUE(scan.details(2, time, attributes));
  EXPECT_EQ(time, 1234567890u);
  EXPECT_EQ(attributes, QOF_ATTRIBUTE_READONLY);
  ASSERT_TRUE(scan.details(1, time, attributes));
  EXPECT_EQ(attributes, QOF_ATTRIBUTE_DIRECTORY);
}

}  // namespace
