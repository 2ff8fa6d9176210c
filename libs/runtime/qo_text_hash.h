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

// The 16-bit hash of length bytes of text. Every byte counts: the names this system
// interns are often alike in everything but a few inner characters (sound files of one
// pack share their length, their first and their last bytes), so a hash that read only
// the ends would put them all into one bucket. Eight bytes at a time are mixed by a
// multiplication; the tail is read as one word that overlaps the bytes before it.
inline u16 qoTextHash16(const char* text, u32 length) {
  constexpr u64 kMultiplier = 0x9E3779B97F4A7C15ull;  // 2^64 divided by the golden ratio
  auto word = [text](u32 offset) {
    u64 value;
    std::memcpy(&value, text + offset, sizeof value);
    return value;
  };
  auto half = [text](u32 offset) {
    u32 value;
    std::memcpy(&value, text + offset, sizeof value);
    return static_cast<u64>(value);
  };
  u64 mixed = kMultiplier * (length + 1);
  if (length >= 8) {
    u32 offset = 0;
    for (; offset + 8 < length; offset += 8) {
      mixed = (mixed ^ word(offset)) * kMultiplier;
      mixed ^= mixed >> 32;
    }
    mixed ^= word(length - 8);
  } else if (length >= 4) {
    mixed ^= half(0) | (half(length - 4) << 32);
  } else if (length > 0) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    mixed ^= bytes[0] | (static_cast<u64>(bytes[length / 2]) << 8) | (static_cast<u64>(bytes[length - 1]) << 16);
  }
  mixed *= kMultiplier;
  mixed ^= mixed >> 29;
  mixed *= kMultiplier;
  return static_cast<u16>(mixed >> 48);
}

// memcmp's order of length bytes of a and b (-1, 0 or 1), inline: most compares of a
// lookup are of short texts, and the last one of a hit is a match. Words are compared
// as big-endian numbers, which orders them by their first differing byte; the last
// word overlaps the one before, whose bytes are equal by then.
inline int qoCompareBytes(const char* a, const char* b, u32 length) {
  auto order = [](u64 x, u64 y) { return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1; };
  if (length >= 8) {
    u64 x;
    u64 y;
    for (u32 offset = 0; offset + 8 < length; offset += 8) {
      std::memcpy(&x, a + offset, 8);
      std::memcpy(&y, b + offset, 8);
      if (x != y) {
        return order(x, y);
      }
    }
    std::memcpy(&x, a + length - 8, 8);
    std::memcpy(&y, b + length - 8, 8);
    return x == y ? 0 : order(x, y);
  }
  if (length >= 4) {
    auto order32 = [](u32 x, u32 y) { return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1; };
    u32 x;
    u32 y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) {
      return order32(x, y);
    }
    std::memcpy(&x, a + length - 4, 4);
    std::memcpy(&y, b + length - 4, 4);
    return x == y ? 0 : order32(x, y);
  }
  for (u32 i = 0; i < length; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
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

  // The id of length bytes of text when they are interned, else QO_NONE; nothing is
  // added.
  u32 find(const char* text, u32 length) const {
    for (u32 at = mRoots[qoTextHash16(text, length) & kMask]; at != QO_NONE;) {
      int order = compare(text, length, mItems[at]);
      if (order == 0) {
        return at;
      }
      at = order < 0 ? mNodes[at].left() : mNodes[at].right();
    }
    return QO_NONE;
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
    return qoCompareBytes(text, item.text, length);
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
