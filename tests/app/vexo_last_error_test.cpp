/*
 * Sets errno to known and unknown codes and compares the whole line that printLastError writes,
 * with and without a context.
 */
#include "app/vexo_last_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/qo_capture_sink.h"

namespace {

TEST(VexoLastError, ReportsTheCodeInHexAndTheSystemText) {
  struct Case {
    int code;
    const char* context;
    const char* expected;
  };
  const Case cases[] = {
      {ENOENT, "opening", "Error: opening, 0x2. No such file or directory\n"},
      {EACCES, nullptr, "Error: 0xd. Permission denied\n"},
      {9999, "ctx", "Unkown Error: ctx, 0x270f\n"},
      {9999, nullptr, "Unkown Error: 0x270f\n"},
  };
  for (const Case& c : cases) {
    QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
    // Set after the sink is built, so that nothing done there can change errno before
    // printLastError reads it.
    errno = c.code;
    printLastError(c.context);
    // The base goes back to decimal for whoever writes next.
    qoErr << 26u << "\n";
    EXPECT_EQ(err.text(), std::string(c.expected) + "26\n") << c.code;
  }
}

}  // namespace
