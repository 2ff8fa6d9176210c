/*
 * Checks the table of error texts and the record that a path keeps of its last error: code,
 * subject, source position and message. Codes 16 and 17 are the special ones, because their
 * message is taken from errno when the error is recorded and not from the table.
 */
#include "libs/qof/src/qof_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "libs/qof/src/qof_path.h"

namespace {

TEST(QofError, EveryCodeHasItsText) {
  // The index is the code, so the order matters. Entries 16 and 17 are empty because their text
  // comes from the operating system.
  const char* const texts[] = {
      "No Error",
      "Bad path",
      "Path not found",
      "Cannot create a directory which already exists",
      "Cannot remove a file or directory which does not exist",
      "Cannot remove non-empty directory",
      "Cannot remove a file or directory which is locked or busy",
      "Access denied",
      "Not a file",
      "Source file or directory not found",
      "Source directory is a parent of the destination",
      "Cannot replace an existing file with a directory",
      "Cannot replace an existing directory with a file",
      "Cannot move source onto existing destination file",
      "Wildcards not supported for this operation",
      "Cannot read a directory like a file",
      "",
      "",
      "Operation failed for unknown reason",
  };
  for (i32 code = 0; code < 19; ++code) {
    EXPECT_STREQ(qofErrorCodeText(code), texts[code]) << code;
  }
  // Codes outside the table, negative ones included, share the text of code 18.
  for (i32 code : {25, 1000, -1}) {
    EXPECT_STREQ(qofErrorCodeText(code), "Operation failed for unknown reason") << code;
  }
  EXPECT_EQ(QOF_ERROR_EXISTS, 3);
  EXPECT_EQ(QOF_ERROR_RUNTIME, 16);
  EXPECT_EQ(QOF_ERROR_SYSTEM, 17);
}

TEST(QofError, RecordsCodeSubjectAndPosition) {
  QofPath path("a/b");
  // Recording "no error" returns true and the errors below return false.
  EXPECT_TRUE(path.setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol()));
  // Must stay directly above the setError call: QOF_HERE takes the position of its own line, which
  // this computes as the next one.
  u32 line = __LINE__ + 1;
  EXPECT_FALSE(path.setError(QOF_HERE, QOF_ERROR_EXISTS, path.symbol()));
  EXPECT_EQ(path.errorCode(), 3);
  EXPECT_STREQ(path.errorSubject(), "a/b");
  EXPECT_STREQ(path.errorText(), "Cannot create a directory which already exists");
  EXPECT_STREQ(path.error().sourceFile(), __FILE__);
  EXPECT_EQ(path.error().sourceLine(), line);
  path.setError(QOF_HERE, 25, QoSymbol("x"));
  EXPECT_STREQ(path.errorText(), "Operation failed for unknown reason");
}

// Codes 16 and 17 take their text from errno at the moment of recording; recording
// leaves errno alone, and other codes keep the last OS text.
TEST(QofError, OperatingSystemCodesTakeTheMessageOfTheMoment) {
  struct Case {
    i32 code;
    int error;
    const char* text;
  };
  // For a number without a system message the two codes differ: 16 falls back to a fixed text and
  // 17 to an empty one.
  const Case cases[] = {
      {QOF_ERROR_RUNTIME, ENOENT, strerrordesc_np(ENOENT)},
      {QOF_ERROR_RUNTIME, EACCES, strerrordesc_np(EACCES)},
      {QOF_ERROR_RUNTIME, 9999, "unknown posix OS error"},
      {QOF_ERROR_SYSTEM, EBADF, strerrordesc_np(EBADF)},
      {QOF_ERROR_SYSTEM, 9999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    QofPath path("f");
    // Set after the path is built, so nothing comes between this value and the recording that
    // reads it.
    errno = c.error;
    EXPECT_FALSE(path.setError(QOF_HERE, c.code, path.symbol()));
    EXPECT_EQ(errno, c.error);
    EXPECT_STREQ(path.errorText(), c.text);
    EXPECT_EQ(path.error().osText(), QoSymbol(c.text));

    // A table code changes the text shown, but the stored system text stays behind it.
    path.setError(QOF_HERE, QOF_ERROR_BAD_PATH, QoSymbol());
    EXPECT_STREQ(path.errorText(), "Bad path");
    EXPECT_EQ(path.error().osText(), QoSymbol(c.text)) << "kept for later codes";
  }
}

}  // namespace
