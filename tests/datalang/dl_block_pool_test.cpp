#include "libs/datalang/dl_block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/datalang/dl_leak_check.h"

#if DL_BLOCK_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace {

using DlBlockPoolTest = DlLeakCheck;

TEST(DlBlockPoolSizes, BlocksAreRoundedUpToTheirClassUpToTheLargestPooledOne) {
  const u32 cases[][2] = {{1, 16}, {16, 16}, {17, 32}, {48, 64}, {4095, 4096}, {4096, 4096}, {4097, 4097}};
  for (const auto& c : cases) {
    EXPECT_EQ(DlBlockPool::blockBytes(c[0]), c[1]) << c[0];
  }
}

// Growing and shrinking within a class, between classes and into and out of the large
// blocks that come from the allocation hooks keeps the leading bytes.
TEST(DlBlockPoolSizes, ResizeKeepsTheContents) {
  const u32 cases[][2] = {{16, 24}, {48, 16}, {100, 5000}, {5000, 20000}, {20000, 100}, {4096, 4097}};
  for (const auto& c : cases) {
    u32 before = dlBlocks.liveBlocks();
    auto* block = static_cast<unsigned char*>(dlBlocks.allocate(c[0]));
    for (u32 i = 0; i < c[0]; ++i) {
      block[i] = static_cast<unsigned char>(i * 7);
    }
    block = static_cast<unsigned char*>(dlBlocks.resize(block, c[0], c[1]));
    for (u32 i = 0; i < c[0] && i < c[1]; ++i) {
      ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << c[0] << " to " << c[1] << " at " << i;
    }
    dlBlocks.free(block, c[1]);
    EXPECT_EQ(dlBlocks.liveBlocks(), before);
  }
}

std::string text(const char* prefix, u32 i) { return prefix + std::to_string(i); }

// A tree of aggregates (small members under a root past the scan limit) and arrays of
// several sizes, built and released whole.
void buildAndRelease(u32 members) {
  DlAtom root(DL_AGGREGATE);
  for (u32 m = 0; m < members; ++m) {
    DlAtom member(DL_AGGREGATE);
    dlTestPut(member, "id", DlAtom(static_cast<int>(m)));
    DlAtom list(DL_ARRAY);
    for (u32 i = 0; i < m % 40; ++i) {
      DlAtom element(static_cast<int>(i));
      list.array()->set(QO_NONE, element);
      element.release();
    }
    dlTestPut(member, "list", list);
    dlTestPut(root, text("member", m).c_str(), member);
  }
  root.release();
}

// Every block a tree took goes back to the pool when the tree is released.
TEST_F(DlBlockPoolTest, ReleasingATreeReturnsEveryBlock) {
  u32 before = dlBlocks.liveBlocks();
  buildAndRelease(300);
  EXPECT_EQ(dlBlocks.liveBlocks(), before);
}

#if DL_BLOCK_POOL_POISONS
// The sanitizer build poisons a freed block, so a stale pointer into a freed container
// is reported as a use after free.
TEST(DlBlockPoolSanitizer, AFreedBlockIsPoisoned) {
  for (u32 bytes : {16u, 200u, 4096u}) {
    void* block = dlBlocks.allocate(bytes);
    std::memset(block, 1, bytes);
    EXPECT_FALSE(__asan_region_is_poisoned(block, bytes));
    dlBlocks.free(block, bytes);
    EXPECT_TRUE(__asan_address_is_poisoned(block)) << bytes;
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(block) + bytes - 1)) << bytes;
  }
}
#else
// Freed blocks are handed out again: a second tree of the same shape takes no new chunk.
TEST_F(DlBlockPoolTest, ASecondTreeReusesTheFirstTreesBlocks) {
  buildAndRelease(300);
  u64 chunks = dlBlocks.chunkBytes();
  buildAndRelease(300);
  EXPECT_EQ(dlBlocks.chunkBytes(), chunks);
  void* block = dlBlocks.allocate(40);
  dlBlocks.free(block, 40);
  EXPECT_EQ(dlBlocks.allocate(33), block);
  dlBlocks.free(block, 33);
}
#endif

}  // namespace
