#include "libs/qof/src/qof_regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/qof/src/qof_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

struct Entry {
  const char* what;
  void (*make)(const std::string& file);
  i32 code;  // 0: read whole
  const char* text;
};

// Every kind of name a read or a copy may meet, with a bound of 10 bytes. None of them
// may block or read past the bound.
const Entry kEntries[] = {
    {"a regular file at the bound", [](const std::string& file) { writeFile(file, "0123456789"); }, 0, ""},
    {"a regular file past the bound", [](const std::string& file) { writeFile(file, "0123456789A"); },
     QOF_ERROR_RUNTIME, "File too large"},
    {"a link to a regular file",
     [](const std::string& file) {
       writeFile(file + ".real", "x");
       fs::create_symlink(file + ".real", file);
     },
     QOF_ERROR_NOT_A_FILE, "Not a file"},
    {"a link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
     QOF_ERROR_NOT_A_FILE, "Not a file"},
    {"a FIFO", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }, QOF_ERROR_NOT_A_FILE,
     "Not a file"},
    {"a directory", [](const std::string& file) { fs::create_directory(file); }, QOF_ERROR_READ_DIRECTORY,
     "Cannot read a directory like a file"},
    {"nothing", [](const std::string&) {}, QOF_ERROR_RUNTIME, "No such file or directory"},
};

// The entry made as "in" in dir; its name.
std::string makeEntry(const Entry& entry, const TempDir& dir) {
  std::string name = dir.file("in");
  entry.make(name);
  return name;
}

TEST(QofRegularFile, ReadsAndCopiesOnlyRegularFilesWithinTheBound) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.what);
    TempDir dir;
    std::string name = makeEntry(entry, dir);
    QofPath in(name.c_str());
    QoCbuf text;
    EXPECT_EQ(qofReadRegularFile(in, text, 10), entry.code == 0);
    EXPECT_EQ(in.errorCode(), entry.code);
    EXPECT_STREQ(in.errorText(), entry.code == 0 ? "No Error" : entry.text);
    if (entry.code == 0) {
      EXPECT_STREQ(text.buffer(), "0123456789");
    } else {
      EXPECT_STREQ(in.errorSubject(), name.c_str());
    }

    QofPath out(dir.file("out").c_str());
    EXPECT_EQ(qofCopyRegularFile(QofPath(name.c_str()), out, 10), entry.code == 0);
    EXPECT_EQ(out.errorCode(), entry.code);
    if (entry.code == 0) {
      EXPECT_EQ(readWholeFile(dir.file("out")), "0123456789");
    } else {
      EXPECT_STREQ(out.errorSubject(), name.c_str());
    }
  }
}

// A new file replaces whatever stands under its name, never writing through a link or
// into a FIFO; a directory stays.
TEST(QofRegularFile, AWriteMakesANewRegularFile) {
  TempDir dir;
  std::string name = dir.file("out");
  QoCbuf text;
  text << "new";
  const Entry* link = &kEntries[2];
  const Entry* fifo = &kEntries[4];
  for (const Entry* entry : {link, fifo}) {
    SCOPED_TRACE(entry->what);
    fs::remove(name);
    entry->make(name);
    QofPath out(name.c_str());
    EXPECT_TRUE(qofWriteRegularFile(out, text));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(readWholeFile(name), "new");
  }
  EXPECT_EQ(readWholeFile(name + ".real"), "x");

  fs::remove(name);
  fs::create_directory(name);
  QofPath out(name.c_str());
  EXPECT_FALSE(qofWriteRegularFile(out, text));
  EXPECT_STREQ(out.errorText(), "File exists");
  EXPECT_TRUE(fs::is_directory(name));
}

TEST(QofRegularFile, SpecialEntriesAreTold) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.what);
    TempDir dir;
    QofPath path(makeEntry(entry, dir).c_str());
    EXPECT_EQ(qofIsSpecialEntry(path), entry.code == QOF_ERROR_NOT_A_FILE);
  }
}

}  // namespace
