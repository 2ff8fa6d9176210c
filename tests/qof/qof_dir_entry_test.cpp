/*
 * Checks the text dump of directory entries, alone and in a vector, and the order that their
 * comparison gives.
 */
#include "libs/qof/src/qof_dir_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_time.h"

namespace {

TEST(QofDirEntry, DumpLinesPadTheirColumnsAndKeepTheFormat) {
  // Only a short time text ("invalid time") leaves room before column 45.
  QofDirEntry entry{QoTime::kInvalid, QoSymbol("hello.wav"), 0x80};
  QoCbuf out;
  // The 26 shows that the hexadecimal output of the attributes does not leak into later numbers;
  // it would print as 1a.
  out << entry << 26;
  // The name has 9 characters, so 11 spaces fill its column of 20.
  std::string expected = std::string("hello.wav") + std::string(11, ' ') + " time: " +
                         QoTime(QoTime::kInvalid).toString();
  ASSERT_LT(expected.size(), 45u);
  expected += std::string(45 - expected.size(), ' ') + " attrib: 0x80\n26";
  EXPECT_EQ(std::string(out.buffer()), expected) << "decimal again after the dump";

  // A name or a time beyond its column is not cut.
  QofDirEntry late{1346753472, QoSymbol("a-name-longer-than-twenty"), 0x10};
  QoVector<QofDirEntry> entries;
  entries.push_back(late);
  QoCbuf list;
  list << entries;
  std::string line =
      std::string("a-name-longer-than-twenty time: ") + QoTime(1346753472).toString();
  EXPECT_EQ(std::string(list.buffer()), "QoVector(1/16):\n" + line + " attrib: 0x10\n");
}

TEST(QofDirEntry, CompareFollowsTheSymbolIds) {
  // The times run against the expected order, 5 before 1, so a comparison by time would fail. The
  // first name must be interned first to get the lower id.
  QofDirEntry first{5, QoSymbol("qof_dir_entry_test_first"), 0};
  QofDirEntry second{1, QoSymbol("qof_dir_entry_test_second"), 0};
  EXPECT_LT(qofDirEntryCompare(first, second), 0);
  EXPECT_GT(qofDirEntryCompare(second, first), 0);
  EXPECT_EQ(qofDirEntryCompare(first, first), 0);
}

}  // namespace
