// QoTextHash: an interning table that gives each distinct text a dense 32-bit id.
//
// A 16-bit hash of the text picks one of N buckets (N a power of two); each bucket is a
// red-black tree, ordered by length and then by bytes, whose nodes live in the one node
// array of the QoTreeMap this table derives from, so the id of a text is its node index.
// Texts are copied into blocks that are never moved or freed before clear(), so a text
// pointer stays valid as long as the table. A new block doubles the size of the last one.
//
//   QoTextHash<1024> names(256);
//   u32 id = names.intern("title", 5);
//   const char* text = names.text(id);   // a copy owned by the table
//
// Instances: the symbol table (2048 buckets, first block size 256), the template
// generator's name table (1024) and the web server's per-request string pool (256).
// A text hash takes no lock: it belongs to one thread at a time (the symbol table adds
// its own locking).
#pragma once

#include <cerrno>
#include <cstring>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

// One interned text. The length comes first: it is the item's key for the tree part.
struct QoTextHashItem {
  u32 length;
  const char* text;
};

// The 16-bit hash of length bytes of text. It reads at most four bytes (the first pair
// and the last whole pair) and mixes in the length by a rotation, which keeps it cheap;
// the bucket trees absorb the collisions of similar keys. Bytes are taken unsigned and
// pairs little-endian.
inline u16 qoTextHash16(const char* text, u32 length) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  auto pairAt = [s](u32 offset) { return static_cast<u16>(s[offset] | (s[offset + 1] << 8)); };
  switch (length) {
    case 0:
      return 0;
    case 1:
      return s[0];
    case 2:
      return pairAt(0);
    case 3:
      return static_cast<u16>(~static_cast<u16>(s[2]) ^ pairAt(0));
    default: {
      u16 mixed = static_cast<u16>(~pairAt((length / 2) * 2 - 2) ^ pairAt(0));
      u32 turn = length % 16;
      return static_cast<u16>((mixed << turn) | (mixed >> ((16 - turn) % 16)));
    }
  }
}

template <u32 N>
class QoTextHash : public QoTreeMap<QoTextHashItem> {
  static_assert(N > 0 && N <= 65536 && (N & (N - 1)) == 0, "N is a power of two up to 65536");
  using Base = QoTreeMap<QoTextHashItem>;

 public:
  // The node arrays start with room for 32 texts. The first block of text storage
  // counts as full, so the first text allocates a block of twice firstChunkSize.
  explicit QoTextHash(u32 firstChunkSize, u32 nodeCapacity = 32)
      : Base(nodeCapacity),
        mChunkSize(firstChunkSize),
        mUsed(firstChunkSize),
        mFirstChunkSize(firstChunkSize) {
    resetBuckets();
  }
  ~QoTextHash() override { freeChunks(); }
  QoTextHash(const QoTextHash&) = delete;
  QoTextHash& operator=(const QoTextHash&) = delete;

  // The id of length bytes of text, interning a copy when the text is new. A length of
  // all ones (QO_NONE) means the text up to its NUL plus the NUL itself. QO_NONE only
  // when the id range is exhausted.
  u32 intern(const char* text, u32 length) {
    if (length == QO_NONE) {
      length = static_cast<u32>(std::strlen(text)) + 1;
    }
    u32& root = mRoots[qoTextHash16(text, length) & kMask];
    u32 parent = QO_NONE;
    bool asLeft = false;
    for (u32 at = root; at != QO_NONE;) {
      int order = compare(text, length, mItems[at]);
      if (order == 0) {
        return at;
      }
      parent = at;
      asLeft = order < 0;
      at = asLeft ? mNodes[at].left() : mNodes[at].right();
    }
    u32 node = newNode(QoTextHashItem{length, text});
    if (node == QO_NONE) {
      return QO_NONE;
    }
    attach(node, parent, asLeft, root);
    rebalanceAfterInsert(node, root);
    mItems[node].text = store(text, length);
    return node;
  }

  // The NUL-terminated text of id; "" for an id never handed out.
  const char* text(u32 id) const { return id < mItems.count() ? mItems[id].text : ""; }
  // The length of id's text; 0 for an id never handed out.
  u32 length(u32 id) const { return id < mItems.count() ? mItems[id].length : 0; }
  // The number of texts interned.
  u32 count() const { return liveCount(); }

  // Frees every text block and forgets every text; ids start again from 0 and the next
  // block again has twice the first block size.
  void clear() {
    freeChunks();
    mChunkSize = mFirstChunkSize;
    mUsed = mFirstChunkSize;
    resetBuckets();
    Base::clear();
  }

  // True with texts; without, true only when every bucket is empty.
  bool isValid() const override {
    if (liveCount() > 0) {
      return true;
    }
    for (u32 root : mRoots) {
      if (root != QO_NONE) {
        return false;
      }
    }
    return true;
  }

  u32 bucketCount() const { return N; }
  u32 bucketRoot(u32 bucket) const { return mRoots[bucket]; }
  u32 chunkCount() const { return mChunks.count(); }

 private:
  static constexpr u32 kMask = N - 1;

  // Length first, then bytes: lengths usually differ, which spares reading the text.
  static int compare(const char* text, u32 length, const QoTextHashItem& item) {
    if (length != item.length) {
      return length < item.length ? -1 : 1;
    }
    return std::memcmp(text, item.text, length);
  }

  // Copies length bytes and a NUL into the newest block. When they do not fit, one new
  // block is allocated whose size is the last size doubled as often as needed.
  const char* store(const char* text, u32 length) {
    if (mChunkSize - mUsed <= length) {
      u64 size = mChunkSize == 0 ? 1 : mChunkSize;
      do {
        size *= 2;
      } while (size <= length);
      if (size > 0xFFFFFFFFull) {
        qoMemAllocFailed(size, ENOMEM);
      }
      mChunks.push_back(static_cast<char*>(qoMemAlloc(static_cast<u32>(size))));
      mChunkSize = static_cast<u32>(size);
      mUsed = 0;
    }
    char* copy = mChunks.back() + mUsed;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    mUsed += length + 1;
    return copy;
  }

  void resetBuckets() {
    for (u32& root : mRoots) {
      root = QO_NONE;
    }
  }

  void freeChunks() {
    for (char* chunk : mChunks) {
      qoMemFree(chunk);
    }
    mChunks.clear();
  }

  u32 mRoots[N];
  QoVector<char*> mChunks;
  u32 mChunkSize;
  u32 mUsed;
  u32 mFirstChunkSize;
};
