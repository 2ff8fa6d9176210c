#include "libs/runtime/qou_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FileNameCase {
  const char* path;
  const char* dir;
  const char* base;
  const char* stem;
  const char* extension;
};

// A dot in the directory does not count, so a.b/c has no extension. In .bashrc the only dot comes
// first, which leaves the stem empty.
const FileNameCase kCases[] = {
    {"a/b\\c", "a/b", "c", "c", ""},
    {"a\\b/c", "a\\b", "c", "c", ""},
    {"c", "", "c", "c", ""},
    {"a/", "a", "", "", ""},
    {"/a", "", "a", "a", ""},
    {"x.", "", "x.", "x", "."},
    {"a.b/c", "a.b", "c", "c", ""},
    {"a.b\\c", "a.b", "c", "c", ""},
    {".bashrc", "", ".bashrc", "", ".bashrc"},
    {"dir/name.tar.gz", "dir", "name.tar.gz", "name.tar", ".gz"},
    {"C:\\packs\\base.frk", "C:\\packs", "base.frk", "base", ".frk"},
    {"", "", "", "", ""},
};

TEST(QouFileName, SplitsPathsAtEitherSeparator) {
  for (const FileNameCase& c : kCases) {
    SCOPED_TRACE(c.path);
    QoSymbol path(c.path);
    EXPECT_STREQ(qouDirName(path).text(), c.dir);
    EXPECT_STREQ(qouBaseName(path).text(), c.base);
    EXPECT_STREQ(qouStemName(path).text(), c.stem);
    EXPECT_STREQ(qouExtension(path).text(), c.extension);
    EXPECT_STREQ(path.text(), c.path);
  }
}

// The in-place test agrees with qouExtension on every case and adds no symbol; it
// matches the whole extension exactly, letter case included.
TEST(QouFileName, HasExtensionComparesTheWholeExtensionInPlace) {
  for (const FileNameCase& c : kCases) {
    SCOPED_TRACE(c.path);
    QoSymbol path(c.path);
    u32 symbols = qoSymbolTablePtr->count();
    EXPECT_TRUE(qouHasExtension(path, c.extension));
    EXPECT_EQ(qoSymbolTablePtr->count(), symbols);
  }
  struct Mismatch {
    const char* path;
    const char* extension;
  };
  const Mismatch kMismatches[] = {
      {"base.FRK", ".frk"}, {"base.frk", "frk"}, {"a.tar.gz", ".tar.gz"}, {"a.b/c", ".b/c"},
      {"x.", ""},           {"x", "."},          {"a.dl", ".dlx"},        {"a.dlx", ".dl"},
  };
  for (const Mismatch& m : kMismatches) {
    SCOPED_TRACE(m.path);
    EXPECT_FALSE(qouHasExtension(QoSymbol(m.path), m.extension));
  }
}

// Results are interned: they compare equal, as symbols, to the same text interned directly.
TEST(QouFileName, ResultsAreInternedSymbols) {
  QoSymbol path("sounds/hello.wav");
  EXPECT_EQ(qouBaseName(path), QoSymbol("hello.wav"));
  EXPECT_EQ(qouDirName(QoSymbol("/a")), QoSymbol(""));
  // The extension keeps its dot, so joining needs none: hello and .wav give hello.wav.
  EXPECT_EQ(qouStemName(path) + qouExtension(path), qouBaseName(path));
}

}  // namespace
