#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/qof_attributes.h"
#include "libs/qof/src/qof_dir_entry.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/qof/qof_test_tree.h"

namespace {

using QofPathOps = QofTestTree;
using Operation = std::function<bool(QofPath&, const QofPath&)>;

// A record no operation makes, to see whether an operation left the record alone.
void presetRecord(QofPath& path) {
  path.setError(QOF_HERE, QOF_ERROR_UNKNOWN, QoSymbol("preset"));
}

void expectRecord(const QofPath& path, i32 code, const std::string& subject) {
  EXPECT_EQ(path.errorCode(), code) << path.errorText();
  EXPECT_EQ(path.errorSubject(), subject);
}

// Also compares the message, which shows that the errno of the failing call was recorded and not a
// later one.
void expectOsRecord(const QofPath& path, i32 code, int error, const std::string& subject) {
  expectRecord(path, code, subject);
  EXPECT_STREQ(path.errorText(), strerrordesc_np(error));
}

// ASSERT needs a function returning void, and its failure leaves this helper only; the calling
// test goes on.
void setModificationTime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(QofPathOps, ACombinationThatClimbsAboveTheRootIsBadPath) {
  QoCbuf buffer;
  QoVector<QoSymbol> names;
  QoVector<QofDirEntry> entries;
  // Every operation is wrapped to return true on success, so one loop can drive them all; those
  // that return a value are compared with their failure value. The buffers are captured by
  // reference and shared between entries.
  const std::vector<std::pair<const char*, Operation>> recording = {
      {"exists", [](QofPath& p, const QofPath& r) { return p.exists(r); }},
      {"attributes", [](QofPath& p, const QofPath& r) { return p.attributes(r) != QO_NONE; }},
      {"createDirectory", [](QofPath& p, const QofPath& r) { return p.createDirectory(r); }},
      {"remove", [](QofPath& p, const QofPath& r) { return p.remove(r, true, true); }},
      {"copy source", [](QofPath& p, const QofPath& r) { return p.copy(r, "b"); }},
      {"copy destination", [](QofPath& p, const QofPath& r) { return p.copy("a", r); }},
      {"move source", [](QofPath& p, const QofPath& r) { return p.move(r, "b"); }},
      {"move destination", [](QofPath& p, const QofPath& r) { return p.move("a", r); }},
      {"setAttributes", [](QofPath& p, const QofPath& r) { return p.setAttributes(0644, r); }},
      {"setOwner", [](QofPath& p, const QofPath& r) { return p.setOwner("root", r); }},
      {"createFile", [](QofPath& p, const QofPath& r) { return p.createFile(r); }},
      {"listDirectories",
       [&](QofPath& p, const QofPath& r) { return p.listDirectories(names, r); }},
      {"listFiles", [&](QofPath& p, const QofPath& r) { return p.listFiles(names, r); }},
      {"glob", [&](QofPath& p, const QofPath& r) { return p.glob(entries, r); }},
      {"readFile", [&](QofPath& p, const QofPath& r) { return p.readFile(buffer, r); }},
      {"writeFile", [&](QofPath& p, const QofPath& r) { return p.writeFile(buffer, r); }},
  };
  // The source "a" has to exist, so that a copy or move to the bad destination can fail over the
  // destination alone.
  makeTree({"a"});
  for (const auto& [name, operation] : recording) {
    SCOPED_TRACE(name);
    // The base is absolute because a relative one has no known root to climb above. The argument
    // has more ".." than mDir has levels, and the record names that argument, not the combined
    // path.
    QofPath path(mDir.c_str());
    EXPECT_FALSE(operation(path, "../../../../../../../../../../../.."));
    expectRecord(path, QOF_ERROR_BAD_PATH, "../../../../../../../../../../../..");
  }
  // These three fail without a record.
  const std::vector<std::pair<const char*, Operation>> silent = {
      {"modificationTime", [](QofPath& p, const QofPath& r) { return p.modificationTime(r) != 0; }},
      {"isDirectory", [](QofPath& p, const QofPath& r) { return p.isDirectory(r); }},
      {"setCurrentDirectory",
       [](QofPath& p, const QofPath& r) { return p.setCurrentDirectory(r); }},
  };
  for (const auto& [name, operation] : silent) {
    SCOPED_TRACE(name);
    // One ".." cancels "a" and the second would go above the root.
    QofPath path("/a");
    presetRecord(path);
    EXPECT_FALSE(operation(path, "../.."));
    expectRecord(path, QOF_ERROR_UNKNOWN, "preset");
  }
}

TEST_F(QofPathOps, TheWildcardComponentIsRefusedWhereNoPatternIsTaken) {
  makeTree({"dir/a"});
  QoCbuf buffer("x");
  // The lone "*" is refused before the disk is touched, and the record holds the combined text.
  // Even modificationTime and isDirectory, which stay silent on a bad combination, leave a record
  // here.
  const std::vector<std::pair<const char*, Operation>> refusing = {
      {"exists", [](QofPath& p, const QofPath& r) { return p.exists(r); }},
      {"createDirectory", [](QofPath& p, const QofPath& r) { return p.createDirectory(r); }},
      {"remove", [](QofPath& p, const QofPath& r) { return p.remove(r, true, true); }},
      {"copy", [](QofPath& p, const QofPath& r) { return p.copy(r, "b"); }},
      {"move", [](QofPath& p, const QofPath& r) { return p.move("a", r); }},
      {"setAttributes", [](QofPath& p, const QofPath& r) { return p.setAttributes(0644, r); }},
      {"setOwner", [](QofPath& p, const QofPath& r) { return p.setOwner("root", r); }},
      {"createFile", [](QofPath& p, const QofPath& r) { return p.createFile(r); }},
      {"modificationTime", [](QofPath& p, const QofPath& r) { return p.modificationTime(r) != 0; }},
      {"isDirectory", [](QofPath& p, const QofPath& r) { return p.isDirectory(r); }},
      {"readFile", [&](QofPath& p, const QofPath& r) { return p.readFile(buffer, r); }},
      {"writeFile", [&](QofPath& p, const QofPath& r) { return p.writeFile(buffer, r); }},
  };
  for (const auto& [name, operation] : refusing) {
    SCOPED_TRACE(name);
    QofPath path("dir");
    EXPECT_FALSE(operation(path, "*"));
    expectRecord(path, QOF_ERROR_WILDCARD, "dir/*");
  }
  EXPECT_TRUE(isFile("dir/a")) << "nothing was touched";
  // A pattern is a name to these operations; only the listings give '*' a meaning.
  QofPath path("dir");
  // "a*" is looked up as a literal name and not found, although dir/a would fit it as a pattern.
  EXPECT_FALSE(path.exists("a*"));
  EXPECT_EQ(path.errorCode(), QOF_ERROR_NONE);
  // Unlike the operations above, attributes does not refuse the lone "*"; it asks the system for a
  // file of that name and records its ENOENT.
  EXPECT_EQ(path.attributes("*"), QO_NONE);
  expectOsRecord(path, QOF_ERROR_RUNTIME, ENOENT, "dir/*");
}

TEST_F(QofPathOps, ExistsAttributesModificationTimeAndIsDirectory) {
  makeTree({"dir/", "file", "readonly"});
  chmod("file", 0640);
  chmod("readonly", 0444);
  setModificationTime("file", 1346753472);
  qofSetHiddenForTest("/hidden");
  makeTree({"hidden"});
  struct Case {
    const char* name;
    bool exists;
    u32 word;
    bool directory;
  };
  // The word has the attribute in its upper 16 bits and the file type and permission bits in the
  // lower ones. A file with mode 0444 has no write bit and so reads as read-only instead of
  // normal.
  const Case cases[] = {
      {"dir", true, (QOF_ATTRIBUTE_DIRECTORY << 16) | QOF_MODE_DIRECTORY | modeOf("dir"), true},
      {"file", true, (QOF_ATTRIBUTE_NORMAL << 16) | QOF_MODE_FILE | 0640, false},
      {"readonly", true, (QOF_ATTRIBUTE_READONLY << 16) | QOF_MODE_FILE | 0444, false},
      {"hidden", true, (QOF_ATTRIBUTE_HIDDEN << 16) | QOF_MODE_FILE | modeOf("hidden"), false},
      {"missing", false, QO_NONE, false},
  };
  QofPath base(mDir.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is preset before each query because they differ: exists resets it even for a
    // missing path, while a successful attributes call leaves it as it was.
    presetRecord(base);
    EXPECT_EQ(base.exists(c.name), c.exists);
    EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE) << "a missing path is no error";
    presetRecord(base);
    EXPECT_EQ(base.attributes(c.name), c.word);
    if (c.exists) {
      expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
    } else {
      expectOsRecord(base, QOF_ERROR_RUNTIME, ENOENT, at(c.name));
    }
    EXPECT_EQ(base.isDirectory(c.name), c.directory);
  }
  presetRecord(base);
  // Zero is the failure value, and neither outcome touches the record.
  EXPECT_EQ(base.modificationTime("file"), 1346753472u);
  EXPECT_EQ(base.modificationTime("missing"), 0u);
  expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
  // Without the archive flag nothing but the disk counts.
  makeTree({"pack.frk"});
  EXPECT_FALSE(QofPath("pack").exists("x.wav"));
}

TEST_F(QofPathOps, CreateDirectoryMakesEveryMissingLevel) {
  makeTree({"a/", "file"});
  QofPath base;
  EXPECT_TRUE(base.createDirectory("a/b/c"));
  EXPECT_TRUE(isDirectory("a/b/c"));
  EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);

  struct Case {
    const char* relative;
    QofOsCall faultCall;
    int fault;
    i32 code;
    int error;
    const char* subject;
  };
  // QOF_OS_CALL_COUNT means that no fault is set, and an error of 0 that the system text is not
  // compared. In the last two cases x is made, the fault stops x/y and z is not reached, so the
  // subject is the level that failed and not the path asked for. ENOENT becomes "not found" there,
  // other errors keep their system text.
  const Case failures[] = {
      {"a/b", QOF_OS_CALL_COUNT, 0, QOF_ERROR_EXISTS, 0, "a/b"},
      {"file", QOF_OS_CALL_COUNT, 0, QOF_ERROR_EXISTS, 0, "file"},
      {"file/sub", QOF_OS_CALL_COUNT, 0, QOF_ERROR_RUNTIME, ENOTDIR, "file/sub"},
      {"x/y/z", QOF_OS_MAKE_DIRECTORY, ENOENT, QOF_ERROR_NOT_FOUND, 0, "x/y"},
      {"x/y/z", QOF_OS_MAKE_DIRECTORY, EACCES, QOF_ERROR_RUNTIME, EACCES, "x/y"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(std::string(c.relative) + " " + std::to_string(c.fault));
    if (c.faultCall != QOF_OS_CALL_COUNT) {
      // The ending "/y" lets the creation of x through and fails the level below it once.
      qofSetOsFault(c.faultCall, c.fault, 1, "/y");
    }
    EXPECT_FALSE(base.createDirectory(c.relative));
    expectRecord(base, c.code, c.subject);
    if (c.error != 0) {
      EXPECT_STREQ(base.errorText(), strerrordesc_np(c.error));
    }
    EXPECT_FALSE(isThere("x/y")) << "the failing level and those below are not made";
    qofClearOsFaults();
  }
}

TEST_F(QofPathOps, CreateFileEmptiesOrMakesAFile) {
  makeTree({"full", "dir/"});
  QofPath base;
  // An existing file is emptied; for a new one the missing directories are made as well.
  for (const char* name : {"full", "new/deep/file"}) {
    SCOPED_TRACE(name);
    presetRecord(base);
    EXPECT_TRUE(base.createFile(name));
    EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
    EXPECT_TRUE(isFile(name));
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
  }
  EXPECT_TRUE(base.createFile("dir"));
  EXPECT_TRUE(isDirectory("dir")) << "an existing directory stays";

  // An empty path names no file, so it is refused as a bad path with an empty subject.
  EXPECT_FALSE(base.createFile());
  expectRecord(base, QOF_ERROR_BAD_PATH, "");
  qofSetOsFault(QOF_OS_OPEN_WRITE, EROFS);
  EXPECT_FALSE(base.createFile("other"));
  expectOsRecord(base, QOF_ERROR_RUNTIME, EROFS, "other");
}

TEST_F(QofPathOps, RemoveFilesDirectoriesAndTrees) {
  makeTree({"file", "empty/", "tree/a", "tree/sub/b", "tree/sub/deeper/c", "outside/keep"});
  // Both links lead to a directory outside the tree, whose file must survive the removals below.
  std::filesystem::create_directory_symlink(at("outside"), "tree/sub/link");
  std::filesystem::create_directory_symlink(at("outside"), "dirlink");
  QofPath base;
  for (const char* name : {"file", "empty", "dirlink"}) {
    SCOPED_TRACE(name);
    presetRecord(base);
    EXPECT_TRUE(base.remove(name));
    EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
    EXPECT_FALSE(isThere(name));
  }
  EXPECT_TRUE(isFile("outside/keep")) << "a link is removed, not what it points to";

  // Without the recursive flag a directory that holds something stays, and with a missing path
  // even force does not turn the failure into success.
  EXPECT_FALSE(base.remove("tree"));
  expectRecord(base, QOF_ERROR_NOT_EMPTY, "tree");
  EXPECT_FALSE(base.remove("missing", true, true));
  expectRecord(base, QOF_ERROR_REMOVE_MISSING, "missing");

  EXPECT_TRUE(base.remove("tree", true));
  EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
  EXPECT_FALSE(isThere("tree"));
  EXPECT_TRUE(isFile("outside/keep")) << "a link inside the tree is not followed";
}

TEST_F(QofPathOps, RemoveMapsTheSystemsRefusals) {
  struct Case {
    int error;
    i32 code;
  };
  // The two permission errors map differently: EPERM means access denied, EACCES locked or busy.
  // An error without a code of its own, such as EBUSY, becomes code 16 with the system's text.
  const Case cases[] = {
      {EPERM, QOF_ERROR_ACCESS_DENIED},
      {EACCES, QOF_ERROR_BUSY},
      {ENOTEMPTY, QOF_ERROR_NOT_EMPTY},
      {EBUSY, QOF_ERROR_RUNTIME},
  };
  makeTree({"file", "dir/"});
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    qofSetOsFault(QOF_OS_REMOVE_FILE, c.error);
    EXPECT_FALSE(base.remove("file"));
    expectRecord(base, c.code, "file");
    qofClearOsFaults();
  }
  // Removal of a directory goes through a call of its own, so a fault on files would not reach it.
  qofSetOsFault(QOF_OS_REMOVE_DIRECTORY, EBUSY);
  EXPECT_FALSE(base.remove("dir", true));
  expectOsRecord(base, QOF_ERROR_RUNTIME, EBUSY, "dir");
  EXPECT_TRUE(isFile("file") && isDirectory("dir"));
}

TEST_F(QofPathOps, ATreeRemovalStopsAtAFileThatStaysUnlessForced) {
  makeTree({"tree/a", "tree/locked", "tree/z"});
  // The fault has no limit because the forced removal further down must run into it as well. The
  // names put the locked file between a and z, which shows where the removal stops.
  qofSetOsFault(QOF_OS_REMOVE_FILE, EACCES, QO_NONE, "/locked");
  QofPath base;
  EXPECT_FALSE(base.remove("tree", true));
  // Inside a tree EACCES is recorded as code 16 with the system text, not as the busy code that a
  // single file gets.
  expectOsRecord(base, QOF_ERROR_RUNTIME, EACCES, "tree/locked");
  EXPECT_FALSE(isThere("tree/a"));
  EXPECT_TRUE(isFile("tree/z")) << "entries after the failure stay";

  // With force the file is passed over; the directory that still holds it then stays.
  EXPECT_FALSE(base.remove("tree", true, true));
  expectOsRecord(base, QOF_ERROR_RUNTIME, ENOTEMPTY, "tree");
  EXPECT_FALSE(isThere("tree/z"));
  EXPECT_TRUE(isFile("tree/locked"));
}

TEST_F(QofPathOps, CopyFilesAndTrees) {
  makeTree({"f", "d/a", "d/sub/b", "d/.hidden", "d/.git/config", "d/secret", "e/", "g",
            "outside/x"});
  // An unusual mode and an old time, so that the copy cannot have them by default.
  chmod("f", 0604);
  setModificationTime("f", 1000000000);
  std::filesystem::create_directory_symlink(at("outside"), "d/sub/link");
  qofSetHiddenForTest("d/secret");
  struct Case {
    const char* source;
    const char* destination;
    std::vector<std::string> made;
  };
  // The cases build on one another in a single tree. A file takes the destination's name unless
  // that is a directory, in which case it goes inside. A directory keeps its own name below the
  // destination even if that is missing: d copied to missing/m ends up as missing/m/d.
  const Case cases[] = {
      {"f", "new/deep/f2", {"new/deep/f2"}},
      {"f", "e", {"e/f"}},
      {"f", "g", {"g"}},
      {"d", "missing/m", {"missing/m/d/a", "missing/m/d/sub/b"}},
      {"d", "e", {"e/d/a", "e/d/sub/b"}},
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    presetRecord(base);
    EXPECT_TRUE(base.copy(c.source, c.destination));
    EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
    for (const std::string& made : c.made) {
      EXPECT_TRUE(isFile(made)) << made;
    }
  }
  // makeTree fills a file with its own relative path, so the content tells which source a copy
  // came from.
  EXPECT_EQ(readText("g"), "f") << "a file replaces a file";
  EXPECT_EQ(readText("e/d/sub/b"), "d/sub/b");
  EXPECT_EQ(modeOf("new/deep/f2"), 0604u) << "the copy keeps the permissions";
  EXPECT_EQ(QofPath("new/deep/f2").modificationTime(), 1000000000u) << "and the time";
  // A tree copy leaves out dot names, hidden entries and links, and still reports success.
  for (const char* skipped : {"e/d/.hidden", "e/d/.git", "e/d/secret", "e/d/sub/link"}) {
    EXPECT_FALSE(isThere(skipped)) << skipped;
  }
}

TEST_F(QofPathOps, CopyRefusals) {
  makeTree({"f", "d/sub/", "d/a/", "file", "t/d/a", "other/d/"});
  struct Case {
    const char* source;
    const char* destination;
    i32 code;
    const char* subject;
  };
  // Copying merges directories, so a clash can lie deeper than the paths given; the subject is
  // then the destination entry in the way. For a source that contains its destination, or equals
  // it, the subject is the source.
  const Case cases[] = {
      {"nothing", "x", QOF_ERROR_SOURCE_MISSING, "nothing"},
      {"d", "d/sub", QOF_ERROR_SOURCE_IS_PARENT, "d"},
      {"d", "d", QOF_ERROR_SOURCE_IS_PARENT, "d"},
      {"d", "file", QOF_ERROR_FILE_BY_DIRECTORY, "file"},
      // Into t, d/a is a directory where t/d/a is a file, and the other way round.
      {"d", "t", QOF_ERROR_FILE_BY_DIRECTORY, "t/d/a"},
      {"t/d", "other", QOF_ERROR_DIRECTORY_BY_FILE, "other/d/a"},
  };
  // Makes other/d/a a directory, against the file t/d/a in the last case.
  makeTree({"other/d/a/"});
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    EXPECT_FALSE(base.copy(c.source, c.destination));
    expectRecord(base, c.code, c.subject);
  }
  // The refused directory copy has left the file in its way untouched.
  EXPECT_EQ(readText("t/d/a"), "t/d/a");
}

// Into its own subtree under texts that do not share components: the copy would never end.
TEST_F(QofPathOps, ACopyIntoItsOwnSubtreeIsRefusedUnderAnyText) {
  makeTree({"d/sub/f", "e/"});
  std::filesystem::create_directory_symlink(at("d/sub"), "into");
  std::filesystem::create_directory_symlink(at("d"), "dlink");
  struct Case {
    const char* workingDirectory;
    std::string source;
    std::string destination;
    std::string subject;
  };
  const Case cases[] = {
      {"", at("d"), "d/sub", at("d")},
      {"", "d", at("d/sub/new"), "d"},
      {"", "d", "into/new", "d"},
      {"d", at("d"), "sub", at("d")},
      {"d/sub", at("d"), "new/deeper", at("d")},
      {"d/sub", "../../d", "x", "../../d"},
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination + " in /" + c.workingDirectory);
    ASSERT_EQ(chdir(at(c.workingDirectory).c_str()), 0);
    EXPECT_FALSE(base.copy(c.source.c_str(), c.destination.c_str()));
    expectRecord(base, QOF_ERROR_SOURCE_IS_PARENT, c.subject);
    EXPECT_FALSE(base.move(c.source.c_str(), c.destination.c_str()));
    expectRecord(base, QOF_ERROR_SOURCE_IS_PARENT, c.subject);
    ASSERT_EQ(chdir(at("").c_str()), 0);
    EXPECT_TRUE(isDirectory("d/sub") && isFile("d/sub/f"));
    EXPECT_FALSE(isThere("d/sub/d") || isThere("d/sub/new") || isThere("d/sub/x"));
  }
  // A link already in the destination that leads back into the source.
  std::filesystem::create_directory_symlink(at("d/sub"), "e/d");
  EXPECT_FALSE(base.copy("d", "e"));
  expectRecord(base, QOF_ERROR_SOURCE_IS_PARENT, "d");
  EXPECT_FALSE(isThere("d/sub/sub"));
  std::filesystem::remove("e/d");
  // A link to the source copies the source; moved, only the link moves.
  EXPECT_FALSE(base.copy("dlink", "d/sub"));
  expectRecord(base, QOF_ERROR_SOURCE_IS_PARENT, "dlink");
  EXPECT_TRUE(base.move("dlink", "d/sub"));
  EXPECT_TRUE(std::filesystem::is_symlink("d/sub/dlink"));
  // Beside the source, not inside it, is no refusal.
  EXPECT_TRUE(base.copy("d/sub", "d/other"));
  EXPECT_TRUE(base.copy("d", "e"));
  EXPECT_EQ(readText("e/d/sub/f"), "d/sub/f");
}

TEST_F(QofPathOps, ACopyOntoItselfNeverEmptiesTheFile) {
  makeTree({"dir/f"});
  std::filesystem::create_hard_link("dir/f", "hard");
  std::filesystem::create_symlink(at("dir/f"), "soft");
  std::filesystem::create_directory_symlink(at("dir"), "dirlink");
  QofPath base;
  presetRecord(base);
  // Equal texts count as done before the disk is looked at, so even the record stays as it was.
  EXPECT_TRUE(base.copy("dir/f", "dir/f")) << "the same text is done at once";
  expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
  // The same file under another text is refused before anything is truncated.
  const std::pair<std::string, std::string> cases[] = {
      {at("dir/f"), at("dir/f")},
      {"hard", "hard"},
      {"soft", "soft"},
      {"dirlink/f", "dirlink/f"},
      {"dirlink", "dirlink/f"},
  };
  for (const auto& [destination, subject] : cases) {
    SCOPED_TRACE(destination);
    EXPECT_FALSE(base.copy("dir/f", destination.c_str()));
    expectOsRecord(base, QOF_ERROR_SYSTEM, EINVAL, subject);
    EXPECT_EQ(readText("dir/f"), "dir/f") << "the file is not emptied";
  }
}

TEST_F(QofPathOps, ABusyCopyIsTriedAgainForAboutASecond) {
  makeTree({"f"});
  struct Case {
    int error;
    u32 failures;
    bool copied;
    u32 left;  // failures the fault still holds afterwards
  };
  // One try and 100 retries make 101 calls. With 200 failures set, 200 - 101 = 99 are left over;
  // with 100 set, the first 100 calls fail and the last one copies. An error that does not mean
  // busy uses up one failure and leaves 199.
  const Case cases[] = {
      {EBUSY, 5, true, 0},      // busy for a while, then done
      {ETXTBSY, 100, true, 0},  // the last retry succeeds
      {EBUSY, 200, false, 99},  // one try and 100 more, then code 17
      {EACCES, 200, false, 199},  // not busy: no retry
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " x" + std::to_string(c.failures));
    qofSetOsFault(QOF_OS_COPY, c.error, c.failures, "g");
    EXPECT_EQ(base.copy("f", "g"), c.copied);
    EXPECT_EQ(qofOsFaultRemaining(QOF_OS_COPY, "g"), c.left);
    if (!c.copied) {
      expectOsRecord(base, QOF_ERROR_SYSTEM, c.error, "g");
    }
    // The next case has to start without a destination. What is left of the fault needs no
    // clearing, as setting it again for the same call and path replaces it.
    std::filesystem::remove("g");
  }
}

TEST_F(QofPathOps, MoveFilesAndDirectories) {
  makeTree({"f1", "f2", "old", "e/", "d/a", "d2/b", "keep"});
  struct Case {
    const char* source;
    const char* destination;
    const char* result;
    const char* content;
  };
  const Case cases[] = {
      {"f1", "old", "old", "f1"},
      {"f2", "e", "e/f2", "f2"},
      {"d", "e", "e/d/a", "d/a"},
      {"d2", "new/place", "new/place/d2/b", "d2/b"},
      {"e/f2", "made/for/f", "made/for/f", "f2"},
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    EXPECT_TRUE(base.move(c.source, c.destination));
    EXPECT_FALSE(isThere(c.source));
    EXPECT_EQ(readText(c.result), c.content);
  }
  // The same entry under another text is not removed before the move.
  presetRecord(base);
  EXPECT_TRUE(base.move("keep", at("keep").c_str()));
  expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
  EXPECT_EQ(readText("keep"), "keep");
}

// The source's file under another entry: removing the destination first would leave a
// link to itself, or nothing, where the file was.
TEST_F(QofPathOps, AMoveOntoTheSourcesOwnFileIsRefused) {
  makeTree({"dir/real"});
  std::filesystem::create_symlink("real", "dir/link");
  std::filesystem::create_symlink(at("dir/real"), "absolute");
  std::filesystem::create_hard_link("dir/real", "twin");
  const std::pair<const char*, const char*> cases[] = {
      {"dir/link", "dir/real"},
      {"dir/real", "dir/link"},
      {"absolute", "dir/link"},
      {"twin", "dir/real"},
      {"dir/real", "twin"},
  };
  QofPath base;
  for (const auto& [source, destination] : cases) {
    SCOPED_TRACE(std::string(source) + " -> " + destination);
    EXPECT_FALSE(base.move(source, destination));
    expectOsRecord(base, QOF_ERROR_SYSTEM, EINVAL, destination);
    EXPECT_TRUE(std::filesystem::is_symlink("dir/link") && std::filesystem::is_symlink("absolute"));
    EXPECT_EQ(readText("dir/real"), "dir/real");
    EXPECT_EQ(readText("twin"), "dir/real");
  }
}

TEST_F(QofPathOps, MoveRefusals) {
  makeTree({"f", "d/sub/", "file", "e/d/", "target"});
  struct Case {
    const char* source;
    const char* destination;
    QofOsCall faultCall;
    int fault;
    i32 code;
    const char* subject;
  };
  // A move does not merge directories as a copy does: with e/d already there, d stays where it is.
  // A destination file that cannot be removed ends the move before the source is touched, and a
  // move across file systems (EXDEV) is reported, not replaced by a copy.
  const Case cases[] = {
      {"nothing", "x", QOF_OS_CALL_COUNT, 0, QOF_ERROR_SOURCE_MISSING, "nothing"},
      {"d", "d/sub", QOF_OS_CALL_COUNT, 0, QOF_ERROR_SOURCE_IS_PARENT, "d"},
      {"d", "file", QOF_OS_CALL_COUNT, 0, QOF_ERROR_SYSTEM, "file"},
      {"d", "e", QOF_OS_CALL_COUNT, 0, QOF_ERROR_SYSTEM, "e/d"},
      {"f", "target", QOF_OS_REMOVE_FILE, EACCES, QOF_ERROR_RUNTIME, "target"},
      {"f", "elsewhere", QOF_OS_MOVE, EXDEV, QOF_ERROR_SYSTEM, "elsewhere"},
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    if (c.faultCall != QOF_OS_CALL_COUNT) {
      qofSetOsFault(c.faultCall, c.fault);
    }
    EXPECT_FALSE(base.move(c.source, c.destination));
    expectRecord(base, c.code, c.subject);
    qofClearOsFaults();
  }
  // After all refusals, sources and destinations are still there.
  EXPECT_TRUE(isFile("f") && isDirectory("d/sub") && isFile("file") && isFile("target"));
}

TEST_F(QofPathOps, SetAttributesChangesTheDirectoriesOfATreeOnly) {
  makeTree({"top/file", "top/sub/inner/file", "single"});
  chmod("top/file", 0644);
  chmod("top/sub/inner/file", 0600);
  QofPath base;
  // The recursive flag reaches directories at every depth, while the two files keep the different
  // modes set above.
  EXPECT_TRUE(base.setAttributes(0750, "top", true));
  EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
  for (const char* directory : {"top", "top/sub", "top/sub/inner"}) {
    EXPECT_EQ(modeOf(directory), 0750u) << directory;
  }
  EXPECT_EQ(modeOf("top/file"), 0644u);
  EXPECT_EQ(modeOf("top/sub/inner/file"), 0600u);

  struct Case {
    u32 word;
    u32 mode;
  };
  // Without an attribute in the upper half the mode is taken as given, apart from the last case.
  // Read-only clears the write bits: 0664 becomes 0444. Normal adds the owner's write bit: 0444
  // becomes 0644. A word without read bits counts as read-only, so 0222 loses its write bits and
  // ends as 0.
  const Case cases[] = {
      {0644, 0644},
      {(QOF_ATTRIBUTE_READONLY << 16) | 0664, 0444},  // read-only takes every write bit
      {(QOF_ATTRIBUTE_NORMAL << 16) | 0444, 0644},    // normal gives the owner write
      {0222, 0},  // no read bit asks for read-only too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_TRUE(base.setAttributes(c.word, "single"));
    EXPECT_EQ(modeOf("single"), c.mode);
  }

  EXPECT_FALSE(base.setAttributes(0644));
  expectRecord(base, QOF_ERROR_BAD_PATH, "");
  // A failure on a single path gives code 16; the same error inside a tree, below, gives code 17
  // and names the directory where it happened.
  qofSetOsFault(QOF_OS_CHANGE_MODE, EPERM);
  EXPECT_FALSE(base.setAttributes(0644, "single"));
  expectOsRecord(base, QOF_ERROR_RUNTIME, EPERM, "single");
  // This fault applies to any path, so it must be gone before the tree is changed.
  qofClearOsFaults();
  qofSetOsFault(QOF_OS_SET_ATTRIBUTES, EPERM, QO_NONE, "/inner");
  EXPECT_FALSE(base.setAttributes(0700, "top", true));
  expectOsRecord(base, QOF_ERROR_SYSTEM, EPERM, "top/sub/inner");
}

TEST_F(QofPathOps, SetOwnerNamesALocalAccount) {
  makeTree({"top/file", "top/sub/"});
  QofPath base;
  // A name without an account and a null name are both reported as EINVAL, with the target as the
  // subject.
  EXPECT_FALSE(base.setOwner("no-such-account-here", "top"));
  expectOsRecord(base, QOF_ERROR_SYSTEM, EINVAL, "top");
  EXPECT_FALSE(base.setOwner(nullptr, "top"));
  expectOsRecord(base, QOF_ERROR_SYSTEM, EINVAL, "top");
  // The refusals above are checked for every user; the rest of the test is skipped without root
  // rights.
  if (geteuid() != 0) {
    GTEST_SKIP() << "changing an owner needs root";
  }
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_TRUE(base.setOwner("nobody", "top", true));
  EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
  struct stat info;
  ASSERT_EQ(stat("top/sub", &info), 0);
  // The inner directory has changed hands, so the recursion reached it.
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  ASSERT_EQ(stat("top/file", &info), 0);
  EXPECT_EQ(info.st_uid, geteuid()) << "files inside keep their owner";
}

TEST_F(QofPathOps, SetCurrentDirectory) {
  makeTree({"sub/"});
  // An absolute base, because a relative one would mean another place once the current directory
  // has changed.
  QofPath base(mDir.c_str());
  EXPECT_TRUE(base.setCurrentDirectory("sub"));
  EXPECT_EQ(base.errorCode(), QOF_ERROR_NONE);
  EXPECT_EQ(std::filesystem::current_path(), at("sub"));
  // The record names the base alone, without the part that was missing.
  EXPECT_FALSE(base.setCurrentDirectory("missing"));
  expectRecord(base, QOF_ERROR_BAD_PATH, mDir);  // the path's own text
}

TEST_F(QofPathOps, ReadFileTakesTheFirstOrLastBytes) {
  makeTree({"ten"});
  writeText("ten", "0123456789");
  struct Case {
    i32 limit;
    const char* bytes;
  };
  // The sign of the limit picks the end of the file: 4 reads the first four bytes and -4 the last
  // four. Zero means no limit, and a limit beyond the ten bytes in either direction gives the
  // whole file.
  const Case cases[] = {
      {-4, "6789"}, {4, "0123"}, {0, "0123456789"}, {20, "0123456789"}, {-20, "0123456789"},
      {-10, "0123456789"}, {1, "0"},
  };
  QofPath base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Filled with a longer text first, so that a read which kept old bytes or the old cursor would
    // be noticed.
    QoCbuf buffer("an earlier text that is longer than the file");
    presetRecord(base);
    EXPECT_TRUE(base.readFile(buffer, "ten", c.limit));
    expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
    u32 length = static_cast<u32>(std::strlen(c.bytes));
    ASSERT_EQ(buffer.cursor(), length);
    EXPECT_EQ(std::string(buffer.buffer(), length), c.bytes);
    // Two zero bytes follow the data, neither of them counted by the cursor, so the content also
    // works as a C string.
    EXPECT_EQ(buffer.buffer()[length], 0);
    EXPECT_EQ(buffer.buffer()[length + 1], 0);
    // Appending starts right behind the bytes read, which proves that the cursor and the contents
    // agree.
    buffer << "+";
    EXPECT_EQ(std::string(buffer.buffer()), std::string(c.bytes) + "+")
        << "nothing of the earlier text is left behind";
  }
  QoCbuf empty;
  writeText("nothing", "");
  EXPECT_TRUE(base.readFile(empty, "nothing"));
  EXPECT_EQ(empty.cursor(), 0u);
}

TEST_F(QofPathOps, ReadFileFailures) {
  makeTree({"dir/", "file"});
  QofPath base;
  QoCbuf buffer;
  EXPECT_FALSE(base.readFile(buffer, "dir"));
  expectRecord(base, QOF_ERROR_READ_DIRECTORY, "dir");
  EXPECT_STREQ(base.errorText(), "Cannot read a directory like a file");
  EXPECT_FALSE(base.readFile(buffer, "missing"));
  expectOsRecord(base, QOF_ERROR_RUNTIME, ENOENT, "missing");
  QofPath aware(mDir.c_str(), QOF_ARCHIVE_AWARE);
  EXPECT_FALSE(aware.readFile(buffer, "missing"));
  expectOsRecord(aware, QOF_ERROR_RUNTIME, ENOENT, at("missing"));

  // A file beyond what a text buffer holds fails the read; a limited read still works.
  // The file is sparse: it takes no room on the disk.
  writeText("huge", "head");
  std::filesystem::resize_file("huge", u64{1} << 31);
  QoCbuf head("earlier");
  EXPECT_FALSE(base.readFile(head, "huge"));
  EXPECT_EQ(head.cursor(), 7u);
  EXPECT_TRUE(base.readFile(head, "huge", 4));
  EXPECT_STREQ(head.buffer(), "head");

  // A refused open is tried again for a while: 1 try and up to 100 more.
  struct Case {
    const char* name;
    u32 failures;
    bool read;
    u32 left;
    i32 code;
  };
  const Case cases[] = {
      {"file", 3, true, 0, QOF_ERROR_UNKNOWN},
      {"file", 200, false, 99, QOF_ERROR_RUNTIME},
      {"dir", 200, false, 199, QOF_ERROR_READ_DIRECTORY},  // a directory is not waited for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.failures));
    qofSetOsFault(QOF_OS_OPEN_READ, EACCES, c.failures);
    presetRecord(base);
    EXPECT_EQ(base.readFile(buffer, c.name), c.read);
    EXPECT_EQ(qofOsFaultRemaining(QOF_OS_OPEN_READ), c.left);
    expectRecord(base, c.code, c.read ? "preset" : c.name);
    qofClearOsFaults();
  }
}

TEST_F(QofPathOps, WriteFileReplacesOrAppends) {
  QofPath base;
  QoCbuf first("first");
  QoCbuf second("+second");
  presetRecord(base);
  // The longer text is written first, so the shorter one after it shows that the old content is
  // cut off and not merely overwritten.
  EXPECT_TRUE(base.writeFile(second, "out"));
  EXPECT_TRUE(base.writeFile(first, "out"));
  EXPECT_TRUE(base.writeFile(second, "out", true));
  expectRecord(base, QOF_ERROR_UNKNOWN, "preset");
  EXPECT_EQ(readText("out"), "first+second");

  // Unlike createFile, writing does not make missing directories.
  EXPECT_FALSE(base.writeFile(first, "missing/out"));
  expectOsRecord(base, QOF_ERROR_RUNTIME, ENOENT, "missing/out");
  EXPECT_FALSE(isThere("missing"));
  // The file can be opened here and the write itself fails, which is recorded like a failed open.
  qofSetOsFault(QOF_OS_WRITE, ENOSPC);
  EXPECT_FALSE(base.writeFile(first, "out"));
  expectOsRecord(base, QOF_ERROR_RUNTIME, ENOSPC, "out");
}

}  // namespace
