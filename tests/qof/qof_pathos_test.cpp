/*
 * Runs the system side of paths on a real POSIX file system: home folders behind "~", absolute
 * paths and file moves. The fixture makes a temporary directory the current one and puts HOME
 * below it, so expected texts are built from mDir and mHome. Both settings belong to the process,
 * so the fixture saves them before a test and restores them after it. Some tests also check what a
 * call must leave alone, such as the current directory and errno.
 */
#include "libs/qof/src/posix/qof_pathos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string accountName() {
  // Looks up the effective user in the account database, not in the environment. The name is
  // copied because getpwuid() may reuse its storage.
  passwd* account = getpwuid(geteuid());
  return account != nullptr ? account->pw_name : "";
}

// A fresh directory (its real path, without symbolic links) that each test starts in
// and that is removed afterwards, with HOME pointing at <dir>/home/<user name>.
class QofPathOs : public testing::Test {
 protected:
  QofPathOs() {
    char pattern[] = "/tmp/qof_pathos_XXXXXX";
    // getcwd() reports paths with links resolved, so a link on the way to the directory would
    // break comparisons with mDir.
    mDir = std::filesystem::canonical(mkdtemp(pattern)).string();
    mStart = currentDirectory();
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
      // Copied before setenv() below can replace the value. An unset HOME leaves the optional
      // empty, so the destructor can tell it from an empty text.
      mSavedHome = home;
    }
    mUser = accountName();
    mHome = mDir + "/home/" + mUser;
    std::filesystem::create_directories(mHome);
    setenv("HOME", mHome.c_str(), 1);
    EXPECT_EQ(chdir(mDir.c_str()), 0);
  }

  ~QofPathOs() override {
    EXPECT_EQ(chdir(mStart.c_str()), 0);
    if (mSavedHome) {
      setenv("HOME", mSavedHome->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::filesystem::remove_all(mDir);
  }

  std::string mDir;
  std::string mStart;
  std::optional<std::string> mSavedHome;
  std::string mUser;
  std::string mHome;
};

TEST_F(QofPathOs, HomeComponentsExpandThroughTheProfileFolder) {
  ASSERT_FALSE(mUser.empty());
  struct Case {
    const char* text;
    std::string expected;
  };
  // The folder for "~bob" comes from HOME, with the user's name at its end swapped for bob. Only a
  // first component expands, so "a/~/b" stays.
  const Case cases[] = {
      {"~", mHome + "/"},
      {"~/docs", mHome + "/docs"},
      {"~\\docs\\a.txt", mHome + "/docs/a.txt"},
      {"~bob/x", mDir + "/home/bob/x"},
      {"a/~/b", "a/~/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QofPath path(c.text);
    EXPECT_EQ(path.components()[0].text()[0], c.text[0]) << "the '~' component stays";
    EXPECT_EQ(path.text(), c.expected);
  }
  ASSERT_NE(QofPath::home(QoSymbol("~")), nullptr);
  EXPECT_EQ(QofPath::home(QoSymbol("~")), mHome);
  EXPECT_EQ(QofPath::home(QoSymbol("docs")), nullptr);
}

TEST_F(QofPathOs, HomeFolderTextIsParsedAndTheLastUserNameReplaced) {
  ASSERT_FALSE(mUser.empty());
  // The folder's own separators are normalised; the user's name is replaced where a
  // home folder has it, at the end, even when it appears earlier too. The folder
  // itself is made when it is missing (its parent must be there).
  std::filesystem::create_directories(mDir + "/" + mUser + "/home");
  // HOME here has a double separator, the user's name twice and a trailing slash, and its last
  // folder is missing. Only the last name may change: <user>/home/<user> becomes <user>/home/bob.
  setenv("HOME", (mDir + "//" + mUser + "/home/" + mUser + "/").c_str(), 1);
  std::string normal = mDir + "/" + mUser + "/home/" + mUser;
  EXPECT_EQ(QofPath("~/x").text(), normal + "/x");
  EXPECT_EQ(QofPath("~bob/x").text(), mDir + "/" + mUser + "/home/bob/x");
  EXPECT_TRUE(std::filesystem::is_directory(normal)) << "a missing folder is made";
  struct stat info;
  ASSERT_EQ(stat(normal.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder without the user's name gives no other user's folder: "~bob" stays a name.
  setenv("HOME", "/", 1);
  EXPECT_EQ(QofPath::home(QoSymbol("~bob")), nullptr);
  EXPECT_STREQ(QofPath("~bob/x").text(), "~bob/x");
  EXPECT_STREQ(QofPath("~/x").text(), "/x") << "never the network path //x";

  // A folder that names itself through '~' is no folder.
  for (const char* loop : {"~", "./~x/y"}) {
    setenv("HOME", loop, 1);
    EXPECT_EQ(QofPath::home(QoSymbol("~")), nullptr) << loop;
    EXPECT_STREQ(QofPath("~/x").text(), "~/x") << loop;
  }
}

TEST_F(QofPathOs, WithoutHomeTheAccountsFolderIsUsed) {
  passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  // Parsed like a HOME text, so separators in the account entry are normalised the same way on
  // both sides.
  std::string expected = QofPath(account->pw_dir).text();
  for (bool unset : {true, false}) {
    SCOPED_TRACE(unset ? "unset" : "empty");
    if (unset) {
      unsetenv("HOME");
    } else {
      setenv("HOME", "", 1);
    }
    const char* home = QofPath::home(QoSymbol("~"));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home, expected);
  }
  QoCbuf name;
  ASSERT_TRUE(qofUserName(name));
  EXPECT_EQ(std::string(name.buffer()), account->pw_name);
}

// Expanding a home folder happens right before a system call whose errno callers read.
TEST_F(QofPathOs, HomeExpansionKeepsErrno) {
  setenv("HOME", (mDir + "/not/yet/there").c_str(), 1);
  errno = ENOENT;
  EXPECT_EQ(QofPath("~/x").text(), mDir + "/not/yet/there/x");
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(QofPathOs, MakeAbsoluteResolvesExistingDirectories) {
  std::filesystem::create_directories(mDir + "/sub/deeper");
  std::filesystem::create_directory_symlink(mDir + "/sub/deeper", mDir + "/link");
  struct Case {
    const char* text;
    std::string expected;
  };
  // "link" gives its target, and the empty text gives the current directory. An absolute path is
  // accepted without being there: "/no/such/place" stays as it is.
  const Case cases[] = {
      {"sub", mDir + "/sub"},
      {"sub\\deeper\\..\\.", mDir + "/sub"},
      {"./sub/deeper", mDir + "/sub/deeper"},
      {"link", mDir + "/sub/deeper"},
      {"..", std::filesystem::path(mDir).parent_path().string()},
      {"", mDir},
      {"~", mHome},
      {"/no/such/place", "/no/such/place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QofPath path(c.text, QOF_ARCHIVE_AWARE);
    EXPECT_TRUE(path.makeAbsolute());
    EXPECT_EQ(path.text(), c.expected);
    // Even "~" now starts with the root marker, where plain expansion keeps the "~" component.
    EXPECT_EQ(path.components()[0], qofRootSymbol);
    EXPECT_TRUE(path.archiveAware()) << "the flags stay";
    EXPECT_EQ(currentDirectory(), mDir);

    QofPath built(c.text, QOF_MAKE_ABSOLUTE);
    EXPECT_STREQ(built.text(), path.text());
  }
}

TEST_F(QofPathOs, MakeAbsoluteLeavesWhatItCannotEnter) {
  std::filesystem::create_directory(mDir + "/dir");
  std::FILE* file = std::fopen("plain", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  for (const char* text : {"missing", "plain", "dir/missing"}) {
    SCOPED_TRACE(text);
    QofPath path(text);
    std::string parsed = path.text();
    EXPECT_FALSE(path.makeAbsolute());
    EXPECT_EQ(path.errorCode(), QOF_ERROR_BAD_PATH);
    EXPECT_EQ(path.errorSubject(), parsed);
    EXPECT_EQ(path.text(), parsed);
    EXPECT_EQ(currentDirectory(), mDir);

    // The flagged constructor does not report the failure; only the text, still relative, shows
    // it.
    QofPath built(text, QOF_MAKE_ABSOLUTE);
    EXPECT_EQ(built.text(), parsed) << "the parse keeps what it parsed";
    EXPECT_EQ(built.errorCode(), 0) << "and ends with a clear record";
  }
}

// A file moves to another file system as a copy and a removal, keeping its time; a
// directory does not move there, and an existing target is never replaced.
TEST_F(QofPathOs, MovesAcrossFileSystems) {
  char pattern[] = "/dev/shm/qof_pathos_XXXXXX";
  struct stat here;
  struct stat there;
  // mkdtemp() must come before the second stat(), as it fills in the name. Unequal st_dev values
  // mean a plain rename() cannot do the move and fails with EXDEV.
  if (mkdtemp(pattern) == nullptr || stat(".", &here) != 0 || stat(pattern, &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string other = pattern;
  std::filesystem::create_directory("dir");
  std::FILE* file = std::fopen("file", "w");
  ASSERT_NE(file, nullptr);
  std::fputs("content", file);
  std::fclose(file);
  // A fixed past time, so a copy stamped with the present would be noticed. The second entry is
  // the modification time.
  timespec times[2] = {{1111111111, 0}, {1111111111, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "file", times, 0), 0);

  EXPECT_TRUE(qofMoveFile("file", (other + "/file").c_str()));
  EXPECT_FALSE(std::filesystem::exists("file"));
  ASSERT_EQ(stat((other + "/file").c_str(), &there), 0);
  EXPECT_EQ(there.st_size, 7);
  EXPECT_EQ(there.st_mtim.tv_sec, 1111111111);

  EXPECT_FALSE(qofMoveFile("dir", (other + "/dir").c_str()));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_TRUE(std::filesystem::is_directory("dir"));
  std::filesystem::create_directory(other + "/taken");
  std::FILE* again = std::fopen("again", "w");
  ASSERT_NE(again, nullptr);
  std::fclose(again);
  // This target is on the other file system and the next one on the same; both are refused with
  // EEXIST, and the source stays.
  EXPECT_FALSE(qofMoveFile("again", (other + "/taken").c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(qofMoveFile("again", "dir"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(std::filesystem::exists("again"));
  // This directory lies outside mDir, so the fixture's own removal does not reach it.
  std::filesystem::remove_all(other);
}

}  // namespace
