/*
 * Covers the wildcard matcher and the operations built around listing: files, directories, counts
 * and glob. The tests make a tree in the current directory, list it through a path and compare
 * names, order and error record. Plain listings sort by name, whereas glob sorts by symbol id, so
 * the glob tests either fix the order of interning or sort the result themselves.
 */
#include "libs/qof/src/qof_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/qof_attributes.h"
#include "libs/qof/src/qof_path.h"
#include "tests/qof/qof_test_tree.h"

namespace {

using QofListing = QofTestTree;

std::vector<std::string> textsOf(const QoVector<QoSymbol>& names) {
  std::vector<std::string> texts;
  for (QoSymbol name : names) {
    texts.emplace_back(name.text());
  }
  return texts;
}

std::vector<std::string> namesOf(const QoVector<QofDirEntry>& entries) {
  std::vector<std::string> texts;
  for (const QofDirEntry& entry : entries) {
    texts.emplace_back(entry.name().text());
  }
  return texts;
}

using Names = std::vector<std::string>;

TEST(QofWildcard, MatchTakesTheShortestStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool caseSensitive;
    bool match;
  };
  // The star stops at the first byte equal to the one after it and does not try again further on.
  // With *.wav on a.b.wav it takes "a", the dot matches, then 'w' meets 'b' and the match fails. A
  // star at the end takes the whole rest, so *b* accepts aabcc.
  const Case cases[] = {
      {"ab*c", "abxc", true, true},
      {"ab*c", "abc", true, true},
      {"ab*c", "abxcxc", true, false},  // the star stops at the first 'c'
      {"*.wav", "a.wav", true, true},
      {"*.wav", "a.b.wav", true, false},
      {"*.wav", "A.WAV", false, true},
      {"*.wav", "A.WAV", true, false},
      {"*", "anything", true, true},
      {"*", "", true, true},
      {"a*", "a", true, true},
      {"a?c", "abc", true, false},  // '?' is an ordinary byte
      {"a?c", "a?c", true, true},
      {"abc", "abcd", true, false},
      {"abcd", "abc", true, false},
      {"*b*", "aabcc", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(qofWildcardMatch(QoSymbol(c.pattern), QoSymbol(c.name), c.caseSensitive), c.match);
  }
  // Both forms count as wildcards: the component that parsing makes of a lone "*", and a symbol
  // with a star inside.
  QofPath any("*");
  EXPECT_TRUE(qofHasWildcard(any.components()[0]));
  EXPECT_TRUE(qofHasWildcard(QoSymbol("x*y")));
  EXPECT_FALSE(qofHasWildcard(QoSymbol("x?y")));
}

TEST_F(QofListing, ListingsAreSortedAndObeyTheSkipFlag) {
  makeTree({"data/b.wav", "data/B.wav", "data/a.wav", "data/_x", "data/Z", "data/ab",
            "data/.hidden", "data/.git/config", "data/sub/x.wav", "data/sub/.y",
            "data/sub/deep/z.wav", "data/secret", "data/cloak/inner"});
  // Marks entries as hidden although their names have no leading dot. The directory cloak must
  // then be neither listed nor entered, so cloak/inner is missing from every result below.
  qofSetHiddenForTest("data/secret");
  qofSetHiddenForTest("data/cloak");
  QofPath data("data");
  QoVector<QoSymbol> out;
  EXPECT_TRUE(data.listFiles(out));
  EXPECT_EQ(textsOf(out), (Names{"_x", "a.wav", "ab", "B.wav", "b.wav", "Z"}));

  out.clear();
  EXPECT_TRUE(data.listFiles(out, qofEmptyPath, true));
  // The whole relative text is the sort key, so sub/deep/z.wav comes before sub/x.wav, and both
  // before Z. Nothing from .git appears, although the directory itself is listed below.
  EXPECT_EQ(textsOf(out), (Names{"_x", "a.wav", "ab", "B.wav", "b.wav", "sub/deep/z.wav",
                                 "sub/x.wav", "Z"}));

  // A directory ".git" is listed unless it is hidden; appended to what out holds.
  out.clear();
  out.push_back(QoSymbol("before"));
  EXPECT_TRUE(data.listDirectories(out));
  EXPECT_EQ(textsOf(out), (Names{"before", ".git", "sub"}));
  out.clear();
  EXPECT_TRUE(data.listDirectories(out, qofEmptyPath, true));
  EXPECT_EQ(textsOf(out), (Names{".git", "sub", "sub/deep"}));
  // Counts one level only: .git and sub, without sub/deep and without the hidden cloak.
  EXPECT_EQ(data.countDirectories(), 2u);
  EXPECT_EQ(data.errorCode(), QOF_ERROR_NONE);
}

TEST_F(QofListing, RecursiveNamesAreRelativeToThePath) {
  makeTree({"root/top/a.wav", "root/top/sub/b.wav"});
  QofPath root("root");
  QoVector<QoSymbol> out;
  // The relative argument becomes part of the names, while the text of the path itself does not;
  // below, the same directory given as the path yields names without "top/".
  EXPECT_TRUE(root.listFiles(out, "top", true));
  EXPECT_EQ(textsOf(out), (Names{"top/a.wav", "top/sub/b.wav"}));
  out.clear();
  EXPECT_TRUE(QofPath("root/top").listFiles(out, qofEmptyPath, true));
  EXPECT_EQ(textsOf(out), (Names{"a.wav", "sub/b.wav"}));
}

TEST_F(QofListing, LinksToDirectoriesAreListedButNotEntered) {
  makeTree({"tree/sub/file"});
  // The link points back to the top of the tree, so a recursive listing that entered it would go
  // round in circles.
  std::filesystem::create_directory_symlink(at("tree"), "tree/sub/loop");
  QofPath tree("tree");
  QoVector<QoSymbol> out;
  EXPECT_TRUE(tree.listDirectories(out, qofEmptyPath, true));
  EXPECT_EQ(textsOf(out), (Names{"sub", "sub/loop"}));
  out.clear();
  EXPECT_TRUE(tree.listFiles(out, qofEmptyPath, true));
  EXPECT_EQ(textsOf(out), (Names{"sub/file"}));
}

TEST_F(QofListing, AListingThatCannotStart) {
  makeTree({"file", "dir/"});
  struct Case {
    const char* path;
    int fault;
    i32 code;
    const char* subject;
  };
  const Case cases[] = {
      {"missing", 0, QOF_ERROR_NOT_FOUND, "missing/*"},
      {"file", 0, QOF_ERROR_NOT_FOUND, "file/*"},
      {"dir", EACCES, QOF_ERROR_SYSTEM, "dir/*"},
      {"dir", EINVAL, QOF_ERROR_BAD_PATH, "dir/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.fault));
    if (c.fault != 0) {
      // QO_NONE sets no limit on the firings; each case makes three listings, the two in the loop
      // and the count after it.
      qofSetOsFault(QOF_OS_LIST, c.fault, QO_NONE, c.path);
    }
    for (bool files : {false, true}) {
      QofPath path(c.path, QOF_ARCHIVE_AWARE);
      QoVector<QoSymbol> out;
      EXPECT_FALSE(files ? path.listFiles(out) : path.listDirectories(out));
      EXPECT_EQ(path.errorCode(), c.code);
      EXPECT_STREQ(path.errorSubject(), c.subject);
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(QofPath(c.path).countDirectories(), 0u);
    // Needed after the last case too, because "dir" is listed again below and must then succeed.
    qofClearOsFaults();
  }
  QofPath here;
  QoVector<QoSymbol> out;
  EXPECT_TRUE(here.listDirectories(out)) << "the empty path lists the current directory";
  EXPECT_EQ(textsOf(out), (Names{"dir"}));
  EXPECT_TRUE(QofPath("dir").listFiles(out)) << "an empty directory lists nothing";
}

TEST_F(QofListing, GlobExpandsWildcardComponents) {
  makeTree({"packs/a/data.dl", "packs/b/data.dl", "packs/.c/data.dl", "packs/d/other.dl",
            "packs/data.dl/", "packs/x.wav", "packs/Y.WAV", "packs/z.b.wav", "packs/w.wav/"});
  QofPath packs(at("packs").c_str());
  QoVector<QofDirEntry> out;
  // The names were interned in this order, so b's entry comes before a's.
  QoSymbol first(at("packs/b/data.dl").c_str());
  QoSymbol second(at("packs/a/data.dl").c_str());
  // With the last argument true the entries carry the full path, otherwise just the final
  // component. The star skips the dot directory .c, and d has no data.dl, which leaves two
  // results.
  EXPECT_TRUE(packs.glob(out, "*/data.dl", true, true, true));
  EXPECT_EQ(namesOf(out), (Names{first.text(), second.text()}));
  ASSERT_EQ(out.count(), 2u);
  // A final component without a wildcard is looked up with stat, so the attribute sits in the
  // upper 16 bits and type and permissions in the lower ones.
  EXPECT_EQ(out[0].mAttributes, (QOF_ATTRIBUTE_NORMAL << 16) | QOF_MODE_FILE |
                                    modeOf("packs/b/data.dl"))
      << "a stat's whole word";

  struct Case {
    const char* pattern;
    bool directories;
    bool files;
    Names names;
  };
  const Case cases[] = {
      {"*.wav", false, true, {"Y.WAV", "x.wav"}},  // z.b.wav: the star stops at '.'
      {"*.wav", true, false, {"w.wav"}},
      {"a/data.dl", true, true, {"data.dl"}},
      {"a/data.dl", true, false, {}},
      {"missing/data.dl", true, true, {}},
      {"*/nothing*", true, true, {}},
      {"nowhere/*", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    out.clear();
    // Preset to an error so that the check below proves that glob resets the record, even when
    // nothing matches.
    packs.setError(QOF_HERE, QOF_ERROR_UNKNOWN, QoSymbol());
    EXPECT_TRUE(packs.glob(out, c.pattern, c.directories, c.files));
    EXPECT_EQ(packs.errorCode(), QOF_ERROR_NONE);
    Names found = namesOf(out);
    // Sorted by bytes because symbol ids depend on what was interned earlier; this puts Y.WAV
    // before x.wav in the table.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.names);
  }
  out.clear();
  EXPECT_TRUE(packs.glob(out, "*.WAV", true, true));
  for (const QofDirEntry& entry : out) {
    SCOPED_TRACE(entry.name().text());
    u32 expected = std::string(entry.name().text()) == "w.wav" ? QOF_ATTRIBUTE_DIRECTORY
                                                               : QOF_ATTRIBUTE_NORMAL;
    EXPECT_EQ(entry.mAttributes, expected) << "a listing's find attribute, unshifted";
  }
}

TEST_F(QofListing, GlobOfTheCurrentDirectoryAndOfARoot) {
  QoVector<QofDirEntry> out;
  QofPath here;
  // Both kinds are switched off, yet the current directory itself is returned.
  EXPECT_TRUE(here.glob(out, qofEmptyPath, false, false));
  ASSERT_EQ(out.count(), 1u);
  EXPECT_STREQ(out[0].name().text(), ".");
  EXPECT_EQ(out[0].mAttributes >> 16, QOF_ATTRIBUTE_DIRECTORY);

  out.clear();
  QofPath root("/");
  EXPECT_TRUE(root.glob(out, qofEmptyPath, false, true));
  EXPECT_TRUE(out.empty()) << "a root is a directory";
  // The next two calls append to the same vector; one adds "/" and the other the root component.
  EXPECT_TRUE(root.glob(out));
  EXPECT_TRUE(root.glob(out, qofEmptyPath, true, true, true));
  ASSERT_EQ(out.count(), 2u);
  // Which of the two symbols was interned first depends on earlier code, so the expected order is
  // worked out from the ids.
  Names byId = QoSymbol("/").id() < qofRootSymbol.id() ? Names{"/", "/^root^/"}
                                                        : Names{"/^root^/", "/"};
  EXPECT_EQ(namesOf(out), byId) << "the whole vector is sorted by symbol id";

  EXPECT_FALSE(root.glob(out, ".."));
  EXPECT_EQ(root.errorCode(), QOF_ERROR_BAD_PATH);
  EXPECT_STREQ(root.errorSubject(), "..");
}

}  // namespace
