#include "libs/datalang/dl_block_pool.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "libs/runtime/qo_mem.h"

#if DL_BLOCK_POOL_POISONS
#include <sanitizer/asan_interface.h>
#define DL_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define DL_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define DL_POISON(block, bytes) ((void)(block), (void)(bytes))
#define DL_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

constinit DlBlockPool dlBlocks;

namespace {

constexpr u32 classBytes(u32 sizeClass) { return DlBlockPool::kSmallestBlock << sizeClass; }

}  // namespace

// The smallest class of at least bytes (up to kLargestPooledBlock): 16 << class.
u32 DlBlockPool::classOf(u32 bytes) {
  constexpr u32 kSmallestBits = std::countr_zero(kSmallestBlock);
  return bytes <= kSmallestBlock ? 0 : static_cast<u32>(std::bit_width(bytes - 1)) - kSmallestBits;
}

u32 DlBlockPool::blockBytes(u32 bytes) {
  return bytes > kLargestPooledBlock ? bytes : classBytes(classOf(bytes));
}

void* DlBlockPool::allocate(u32 bytes) {
  ++mLiveBlocks;
  if (bytes > kLargestPooledBlock) {
    return qoMemAlloc(bytes);
  }
  u32 sizeClass = classOf(bytes);
  void* block = takeFree(sizeClass);
  if (block == nullptr) {
    block = cutBlock(sizeClass);
  }
  DL_UNPOISON(block, classBytes(sizeClass));
  return block;
}

void DlBlockPool::free(void* block, u32 bytes) {
  if (block == nullptr) {
    return;
  }
  --mLiveBlocks;
  if (bytes > kLargestPooledBlock) {
    qoMemFree(block);
    return;
  }
  u32 sizeClass = classOf(bytes);
  DL_POISON(block, classBytes(sizeClass));
#if DL_BLOCK_POOL_POISONS
  quarantine(block, sizeClass);
#else
  putFree(block, sizeClass);
#endif
}

void* DlBlockPool::resize(void* block, u32 oldBytes, u32 newBytes) {
  if (block == nullptr) {
    return allocate(newBytes);
  }
  if (oldBytes > kLargestPooledBlock && newBytes > kLargestPooledBlock) {
    return qoMemRealloc(block, newBytes, oldBytes);
  }
  if (oldBytes <= kLargestPooledBlock && newBytes <= kLargestPooledBlock &&
      classOf(oldBytes) == classOf(newBytes)) {
    return block;
  }
  void* moved = allocate(newBytes);
  std::memcpy(moved, block, oldBytes < newBytes ? oldBytes : newBytes);
  free(block, oldBytes);
  return moved;
}

void* DlBlockPool::growItems(void* items, u32& capacity, u32 itemBytes, u32 firstItems) {
  u64 wanted = capacity == 0 ? firstItems : u64{capacity} * 2;
  u64 bytes = wanted * itemBytes;
  if (bytes > QO_NONE) {
    qoMemAllocFailed(bytes, ENOMEM);
  }
  u32 newBytes = blockBytes(static_cast<u32>(bytes));
  void* grown = resize(items, capacity * itemBytes, newBytes);
  capacity = newBytes / itemBytes;
  return grown;
}

void* DlBlockPool::takeFree(u32 sizeClass) {
  FreeBlock* head = mFree[sizeClass];
  if (head == nullptr) {
    return nullptr;
  }
  DL_UNPOISON(head, sizeof(FreeBlock));
  mFree[sizeClass] = head->mNext;
  // Reused blocks are cold after a tree's release: fetching the next one now hides the
  // miss behind the work until this class is asked for again.
  __builtin_prefetch(head->mNext, 1);
  return head;
}

void DlBlockPool::putFree(void* block, u32 sizeClass) {
  DL_UNPOISON(block, sizeof(FreeBlock));
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->mNext = mFree[sizeClass];
  mFree[sizeClass] = freed;
  DL_POISON(block, sizeof(FreeBlock));
}

// The rest of a chunk too small for the block is left unused. Each chunk starts with
// the link to the one before, so that every chunk stays reachable from the pool (a leak
// checker at exit sees them held, whatever blocks are still in use).
void* DlBlockPool::cutBlock(u32 sizeClass) {
  u32 bytes = classBytes(sizeClass);
  if (mChunkNext == nullptr || static_cast<u32>(mChunkEnd - mChunkNext) < bytes) {
    char* chunk = static_cast<char*>(qoMemAlloc(kChunkBytes));
    reinterpret_cast<FreeBlock*>(chunk)->mNext = mChunks;
    mChunks = reinterpret_cast<FreeBlock*>(chunk);
    mChunkNext = chunk + kSmallestBlock;
    mChunkEnd = chunk + kChunkBytes;
    mChunkBytes += kChunkBytes;
    DL_POISON(mChunkNext, kChunkBytes - kSmallestBlock);
  }
  void* block = mChunkNext;
  mChunkNext += bytes;
  return block;
}

#if DL_BLOCK_POOL_POISONS
// A ring of the most recently freed blocks: a block goes on its free list only when
// kQuarantine later frees have pushed it out, so a stale pointer keeps meeting poison.
void DlBlockPool::quarantine(void* block, u32 sizeClass) {
  Waiting& slot = mWaiting[mWaitingNext];
  if (slot.mBlock != nullptr) {
    putFree(slot.mBlock, slot.mClass);
  }
  slot = Waiting{block, sizeClass};
  mWaitingNext = (mWaitingNext + 1) % kQuarantine;
}
#endif
