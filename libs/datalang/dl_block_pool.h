// DlBlockPool: the storage of the DL containers. A parse makes hundreds of thousands of
// small aggregates and arrays, and one heap block for each object and each of its
// tables cost about a quarter of the parse; here blocks of a few size classes (16 bytes
// to 4 KiB, powers of two) are cut from large chunks, and a freed block goes on the free
// list of its class to be handed out again, most recently freed first. Larger blocks
// come from the allocation hooks directly, so a huge array is returned to the system
// when it is freed.
//
//   void* slots = dlBlocks.allocate(96);            // a block of 128 bytes
//   slots = dlBlocks.resize(slots, 128, 256);       // the class above, contents copied
//   dlBlocks.free(slots, 256);
//   DlArray* array = dlBlocks.make<DlArray>(index); // an object in a block
//   dlBlocks.destroy(array);
//
// The callers pass a block's size back (the capacity they asked for), so blocks carry no
// header. Chunks are kept to the end of the process, like the peak of the DL tables. In
// an address-sanitizer build a free block is poisoned, so a use after free is still
// reported, and blocks are not reused until a quarantine of freed bytes has passed.
//
// Main thread only, like the atom database: nothing here takes a lock.
#pragma once

#include <new>
#include <utility>

#include "libs/runtime/qo_types.h"

#if defined(__SANITIZE_ADDRESS__)
#define DL_BLOCK_POOL_POISONS 1
#else
#define DL_BLOCK_POOL_POISONS 0
#endif

class DlBlockPool {
 public:
  static constexpr u32 kSmallestBlock = 16;
  static constexpr u32 kLargestPooledBlock = 4096;
  static constexpr u32 kChunkBytes = 64 * 1024;

  constexpr DlBlockPool() = default;
  DlBlockPool(const DlBlockPool&) = delete;
  DlBlockPool& operator=(const DlBlockPool&) = delete;

  // The bytes a block of bytes really holds: the size class, or bytes itself beyond the
  // largest class.
  static u32 blockBytes(u32 bytes);

  // A block of at least bytes (at least 1), 16-byte aligned, not zeroed.
  void* allocate(u32 bytes);
  // Returns a block of the size it was asked with; null is ignored.
  void free(void* block, u32 bytes);
  // A block of newBytes holding the first min(oldBytes, newBytes) bytes of block (null:
  // a new block); the old block is given back. Within one size class the block stays.
  void* resize(void* block, u32 oldBytes, u32 newBytes);
  // The storage of a growable array of capacity items of itemBytes each, grown to
  // firstItems (when it had none) or twice as many, and rounded up to fill its block;
  // capacity is updated. Growth beyond the 32-bit byte range ends the program like a
  // failed allocation.
  void* growItems(void* items, u32& capacity, u32 itemBytes, u32 firstItems);

  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= kSmallestBlock, "pooled objects need no more than 16-byte alignment");
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }
  template <typename T>
  void destroy(T* object) {
    if (object != nullptr) {
      object->~T();
      free(object, sizeof(T));
    }
  }

  // Blocks handed out and not yet freed, of every size.
  u32 liveBlocks() const { return mLiveBlocks; }
  // Bytes taken from the allocation hooks for chunks so far.
  u64 chunkBytes() const { return mChunkBytes; }

 private:
  static constexpr u32 kClasses = 9;  // 16, 32, ..., 4096

  struct FreeBlock {
    FreeBlock* mNext;
  };

  static u32 classOf(u32 bytes);
  void* cutBlock(u32 sizeClass);
  void* takeFree(u32 sizeClass);
  void putFree(void* block, u32 sizeClass);

  FreeBlock* mFree[kClasses] = {};
  // The chunks, newest first, linked through their first bytes.
  FreeBlock* mChunks = nullptr;
  // The unused end of the current chunk.
  char* mChunkNext = nullptr;
  char* mChunkEnd = nullptr;
  u32 mLiveBlocks = 0;
  u64 mChunkBytes = 0;
#if DL_BLOCK_POOL_POISONS
  // Freed blocks waiting, oldest first, to be put on their free lists.
  struct Waiting {
    void* mBlock;
    u32 mClass;
  };
  static constexpr u32 kQuarantine = 1u << 14;
  void quarantine(void* block, u32 sizeClass);
  Waiting mWaiting[kQuarantine] = {};
  u32 mWaitingNext = 0;
#endif
};

// The one pool of the DL containers; constant-initialised, so usable from any static
// initialiser, and never destroyed.
extern constinit DlBlockPool dlBlocks;
