// QoTextHash: an interning table that gives each distinct text a dense 32-bit id.
//
// A 16-bit hash of the text picks one of N buckets (N a power of two); each bucket is a
// red-black tree, ordered by length and then by bytes, whose nodes live in the one node
// array of the QoTreeMap this table derives from, so the id of a text is its node index.
// Texts are copied into blocks that are never moved or freed before clear(), so a text
// pointer stays valid as long as the table. A new block doubles the size of the last one.
// Lookups go through an index in front of the trees, an open-addressing table of hash
// and id that grows with the texts: with tens of thousands of texts each bucket tree
// holds dozens, several levels of dependent loads, while the index answers in about
// one probe.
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

// The 64-bit product of a and b folded to 64 bits: every bit of the result depends on
// every bit of both inputs.
inline u64 qoFoldMultiply(u64 a, u64 b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<u64>(product) ^ static_cast<u64>(product >> 64);
}

// The 64-bit hash of length bytes of text. Every byte counts: the names this system
// interns are often alike in everything but a few inner characters (sound files of one
// pack share their length, their first and their last bytes), so a hash that read only
// the ends would put them all into one bucket. Sixteen bytes at a time are mixed by one
// wide multiplication; the tail is read as words that overlap the bytes before them.
// Each step also keeps its own input, so that a product of zero does not make the texts
// that lead to it all alike.
inline u64 qoTextHash64(const char* text, u32 length) {
  constexpr u64 kMixA = 0x9E3779B97F4A7C15ull;  // 2^64 divided by the golden ratio
  constexpr u64 kMixB = 0xC2B2AE3D27D4EB4Full;  // odd, with bits spread over all bytes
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
  u64 state = kMixA * (length + 1);
  u64 a = 0;
  u64 b = 0;
  if (length > 16) {
    for (u32 offset = 0; offset + 16 < length; offset += 16) {
      u64 first = word(offset);
      state = qoFoldMultiply(first ^ kMixB, word(offset + 8) ^ state) ^ first;
    }
    a = word(length - 16);
    b = word(length - 8);
  } else if (length >= 8) {
    a = word(0);
    b = word(length - 8);
  } else if (length >= 4) {
    a = half(0);
    b = half(length - 4);
  } else if (length > 0) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    a = bytes[0] | (static_cast<u64>(bytes[length / 2]) << 8) | (static_cast<u64>(bytes[length - 1]) << 16);
  }
  // A last plain multiplication carries every bit into the top ones, which pick the
  // bucket and the index slot.
  return (qoFoldMultiply(a ^ kMixB, b ^ state) ^ a ^ b) * kMixA;
}

// The 16-bit hash of length bytes of text that picks a text's bucket: the top bits of
// the 64-bit hash.
inline u16 qoTextHash16(const char* text, u32 length) {
  return static_cast<u16>(qoTextHash64(text, length) >> 48);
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
  // The node arrays start with room for nodeCapacity texts, the index with twice as many
  // slots. The first block of text storage counts as full, so the first text allocates a
  // block of twice firstChunkSize.
  explicit QoTextHash(u32 firstChunkSize, u32 nodeCapacity = 32)
      : Base(nodeCapacity),
        mChunkSize(firstChunkSize),
        mUsed(firstChunkSize),
        mFirstChunkSize(firstChunkSize),
        mFirstSlotBits(slotBitsFor(nodeCapacity)) {
    resetBuckets();
    allocateSlots(mFirstSlotBits);
  }
  ~QoTextHash() override {
    freeChunks();
    qoMemFree(mSlots);
  }
  QoTextHash(const QoTextHash&) = delete;
  QoTextHash& operator=(const QoTextHash&) = delete;

  // The id of length bytes of text, interning a copy when the text is new. A length of
  // all ones (QO_NONE) means the text up to its NUL plus the NUL itself. QO_NONE only
  // when the id range is exhausted.
  u32 intern(const char* text, u32 length) {
    if (length == QO_NONE) {
      length = static_cast<u32>(std::strlen(text)) + 1;
    }
    u64 hash = qoTextHash64(text, length);
    u32 slot = slotOf(text, length, hash);
    if (slot != kNoSlot && mSlots[slot].id != QO_NONE) {
      return mSlots[slot].id;
    }
    return add(text, length, hash, slot);
  }

  // The id of length bytes of text when they are interned, else QO_NONE; nothing is
  // added.
  u32 find(const char* text, u32 length) const {
    u64 hash = qoTextHash64(text, length);
    u32 slot = slotOf(text, length, hash);
    if (slot != kNoSlot && (mSlots[slot].id != QO_NONE || mTreeOnlyCount == 0)) {
      return mSlots[slot].id;
    }
    return findInTree(text, length, hash);
  }

  // The NUL-terminated text of id; "" for an id never handed out.
  const char* text(u32 id) const { return id < mItems.count() ? mItems[id].text : ""; }
  // The length of id's text; 0 for an id never handed out.
  u32 length(u32 id) const { return id < mItems.count() ? mItems[id].length : 0; }
  // The number of texts interned.
  u32 count() const { return liveCount(); }

  // Frees every text block and forgets every text; ids start again from 0 and the next
  // block again has twice the first block size. An index that grew goes back to its
  // first size.
  void clear() {
    freeChunks();
    mChunkSize = mFirstChunkSize;
    mUsed = mFirstChunkSize;
    resetBuckets();
    Base::clear();
    mTreeOnlyCount = 0;
    if (mSlotBits != mFirstSlotBits) {
      qoMemFree(mSlots);
      allocateSlots(mFirstSlotBits);
    } else {
      emptySlots();
    }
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
  // The index in front of the bucket trees: open addressing with linear probing, at
  // most half full. A slot holds the top 32 bits of the text's 64-bit hash, its id and
  // its stored copy, so that a hit reads the copy and its length side by side rather
  // than one after the other. The hash's top bits also give the slot a probe starts
  // from, so growing the index needs no text. A hit costs one hash, about one slot and
  // one compare of the text; the trees are walked only to add a text.
  //
  // The trees hold every text, the index only those it can answer within
  // kProbeLimit slots. Texts whose hashes agree (a pack could be made of them) would
  // otherwise make one probe run that every new text walks to its end; past the limit
  // a text lives in its tree alone, which a lookup then walks, as it walks the tree for
  // every miss once such a text exists.
  struct Slot {
    u32 tag;
    u32 id;  // QO_NONE for an empty slot
    const char* text;
  };
  static constexpr u32 kMaxSlotBits = 27;  // 2^27 slots of 16 bytes: the u32 byte range
  static constexpr u32 kProbeLimit = 32;
  static constexpr u32 kNoSlot = QO_NONE;

  static u32 slotBitsFor(u32 nodeCapacity) {
    u32 bits = 4;
    while (bits < kMaxSlotBits && (u64{1} << bits) < u64{nodeCapacity} * 2) {
      ++bits;
    }
    return bits;
  }

  // The slot that holds the text, or the empty slot where it would go; kNoSlot when
  // neither lies within kProbeLimit slots of the probe's start.
  u32 slotOf(const char* text, u32 length, u64 hash) const {
    u32 tag = static_cast<u32>(hash >> 32);
    u32 mask = (1u << mSlotBits) - 1;
    u32 slot = tag >> (32 - mSlotBits);
    for (u32 probes = 0; probes < kProbeLimit; ++probes, slot = (slot + 1) & mask) {
      const Slot& entry = mSlots[slot];
      if (entry.id == QO_NONE) {
        return slot;
      }
      if (entry.tag == tag && mItems[entry.id].length == length && qoCompareBytes(text, entry.text, length) == 0) {
        return slot;
      }
    }
    return kNoSlot;
  }

  // The id of the text from its bucket's tree, else QO_NONE.
  u32 findInTree(const char* text, u32 length, u64 hash) const {
    for (u32 at = mRoots[static_cast<u16>(hash >> 48) & kMask]; at != QO_NONE;) {
      int order = compare(text, length, mItems[at]);
      if (order == 0) {
        return at;
      }
      at = order < 0 ? mNodes[at].left() : mNodes[at].right();
    }
    return QO_NONE;
  }

  // A text the index does not hold: found in its bucket's tree when it lives there
  // alone, else new: a node in the tree, a copy in the text store and an entry in the
  // index at the empty slot where its probe ended, when it ended within the limit.
  [[gnu::noinline]] u32 add(const char* text, u32 length, u64 hash, u32 slot) {
    u32& root = mRoots[static_cast<u16>(hash >> 48) & kMask];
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
    if (liveCount() + 1 > (1u << mSlotBits) / 2) {
      growSlots();
      slot = slotOf(text, length, hash);
    }
    u32 node = newNode(QoTextHashItem{length, text});
    if (node == QO_NONE) {
      return QO_NONE;
    }
    attach(node, parent, asLeft, root);
    rebalanceAfterInsert(node, root);
    mItems[node].text = store(text, length);
    if (slot == kNoSlot) {
      ++mTreeOnlyCount;
    } else {
      mSlots[slot] = Slot{static_cast<u32>(hash >> 32), node, mItems[node].text};
    }
    return node;
  }

  void allocateSlots(u32 bits) {
    mSlotBits = bits;
    mSlots = static_cast<Slot*>(qoMemAlloc(static_cast<u32>(sizeof(Slot) << bits)));
    emptySlots();
  }

  void emptySlots() {
    for (u32 i = 0; i < (1u << mSlotBits); ++i) {
      mSlots[i] = Slot{0, QO_NONE, nullptr};
    }
  }

  // Doubles the index; each entry moves to the first empty slot from its new start.
  // Beyond the u32 byte range the program ends, as a vector's growth does.
  void growSlots() {
    if (mSlotBits == kMaxSlotBits) {
      qoMemAllocFailed(u64{sizeof(Slot)} << (kMaxSlotBits + 1), ENOMEM);
    }
    Slot* old = mSlots;
    u32 oldCount = 1u << mSlotBits;
    allocateSlots(mSlotBits + 1);
    u32 mask = (1u << mSlotBits) - 1;
    for (u32 i = 0; i < oldCount; ++i) {
      if (old[i].id != QO_NONE) {
        u32 slot = old[i].tag >> (32 - mSlotBits);
        while (mSlots[slot].id != QO_NONE) {
          slot = (slot + 1) & mask;
        }
        mSlots[slot] = old[i];
      }
    }
    qoMemFree(old);
  }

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
  u32 mFirstSlotBits;
  u32 mSlotBits = 0;
  Slot* mSlots = nullptr;
  u32 mTreeOnlyCount = 0;  // texts the index does not hold
};
