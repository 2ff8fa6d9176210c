#include "server/wbs_string_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WbsStringPool, EqualTextsShareOneCopyThatStaysInPlace) {
  WbsStringPool pool(1024);
  std::string source = "text/html";
  const char* first = pool.intern(source.c_str());
  EXPECT_NE(first, source.c_str());
  EXPECT_EQ(pool.intern("text/html", 9), first);
  EXPECT_EQ(pool.intern("text/html;", 9), first) << "a length cuts the text";
  EXPECT_NE(pool.intern("text/htm"), first);
  EXPECT_EQ(pool.intern(nullptr), nullptr);
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) {
    texts.push_back("header value number " + std::to_string(i));
    pool.intern(texts.back().c_str());
  }
  EXPECT_STREQ(first, "text/html") << "growth never moves a copy";
  EXPECT_GT(pool.chunkCount(), 1u);
}

// One pool serves request after request: a clear frees the chunks, and what the next
// request interns starts over in a single fresh chunk.
TEST(WbsStringPool, ClearStartsOver) {
  WbsStringPool pool(1024);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 500; ++i) {
      pool.intern(("round " + std::to_string(round) + " text " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(pool.count(), 500u);
    pool.clear();
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.chunkCount(), 0u);
    EXPECT_TRUE(pool.isValid());
    EXPECT_STREQ(pool.intern("again"), "again");
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.chunkCount(), 1u);
    pool.clear();
  }
}

}  // namespace
