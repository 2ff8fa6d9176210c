#include "libs/runtime/qo_text_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libs/runtime/qo_mem.h"

namespace {

u64 allocatedBytes() {
  return qoMemReadCounters().heapTransfer;
}

// Checks every bucket tree: parent links agree, keys ascend by (length, bytes), no red
// node has a red child, every path has the same number of black nodes, the root is
// black. Returns the black height, or -1 on a fault.
template <u32 N>
int checkSubtree(const QoTextHash<N>& hash, u32 at, u32 parent, const std::string* low,
                 const std::string* high) {
  if (at == QO_NONE) {
    return 1;
  }
  const QoTreeNode& node = hash.node(at);
  std::string key(hash.text(at), hash.length(at));
  auto before = [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  if (node.parent() != parent || (low && !before(*low, key)) || (high && !before(key, *high))) {
    return -1;
  }
  bool red = node.colour() == QoTreeNode::kRed;
  for (u32 child : {node.left(), node.right()}) {
    if (red && child != QO_NONE && hash.node(child).colour() == QoTreeNode::kRed) {
      return -1;
    }
  }
  int left = checkSubtree(hash, node.left(), at, low, &key);
  int right = checkSubtree(hash, node.right(), at, &key, high);
  if (left < 0 || left != right) {
    return -1;
  }
  return left + (red ? 0 : 1);
}

template <u32 N>
bool bucketsAreRedBlackTrees(const QoTextHash<N>& hash) {
  for (u32 bucket = 0; bucket < N; ++bucket) {
    u32 root = hash.bucketRoot(bucket);
    if (root == QO_NONE) {
      continue;
    }
    if (hash.node(root).colour() != QoTreeNode::kBlack ||
        checkSubtree(hash, root, QO_NONE, nullptr, nullptr) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(QoTextHash, HashSpreadsNamesThatDifferOnlyInside) {
  // Sound files of packs: one length, the same first and last bytes.
  std::vector<u32> perBucket(2048, 0);
  for (int bot = 0; bot < 40; ++bot) {
    for (int sound = 0; sound < 100; ++sound) {
      char text[64];
      snprintf(text, sizeof text, "packs/bot_%03d/sound_%04d.wav", bot, sound);
      ++perBucket[qoTextHash16(text, static_cast<u32>(strlen(text))) & 2047];
    }
  }
  u32 used = 0;
  u32 fullest = 0;
  for (u32 count : perBucket) {
    used += count > 0;
    fullest = std::max(fullest, count);
  }
  EXPECT_GT(used, 1500u);
  EXPECT_LE(fullest, 12u);

  // Every byte counts, at every length.
  for (u32 length = 1; length <= 40; ++length) {
    std::string text(length, 'k');
    u16 hash = qoTextHash16(text.data(), length);
    for (u32 at = 0; at < length; ++at) {
      std::string changed = text;
      changed[at] = '\xE9';
      EXPECT_NE(qoTextHash16(changed.data(), length), hash) << length << " at " << at;
    }
  }
}

TEST(QoTextHash, ByteOrderIsMemcmpOrder) {
  std::mt19937 random(7);
  const char alphabet[] = {'a', 'b', '\0', '\x7F', '\x80', '\xE9', '\xFF'};
  for (int round = 0; round < 20000; ++round) {
    u32 length = random() % 41;
    std::string a(length, 'a');
    for (char& c : a) {
      c = alphabet[random() % sizeof alphabet];
    }
    std::string b = a;
    if (length > 0 && random() % 4 != 0) {
      b[random() % length] = alphabet[random() % sizeof alphabet];
    }
    int expected = std::memcmp(a.data(), b.data(), length);
    expected = expected < 0 ? -1 : (expected > 0 ? 1 : 0);
    ASSERT_EQ(qoCompareBytes(a.data(), b.data(), length), expected) << length;
  }
}

TEST(QoTextHash, EqualTextsShareAnIdAndLengthsCount) {
  QoTextHash<256> hash(256);
  u32 first = hash.intern("alpha", 5);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(hash.intern("alphabet", 5), first);
  EXPECT_EQ(hash.intern("beta", 4), 1u);
  // All ones counts the terminator, so this is a text of three bytes, not "ab".
  u32 withNul = hash.intern("ab", QO_NONE);
  EXPECT_NE(withNul, hash.intern("ab", 2));
  EXPECT_EQ(hash.length(withNul), 3u);
  EXPECT_EQ(hash.count(), 4u);
  EXPECT_STREQ(hash.text(first), "alpha");
  EXPECT_STREQ(hash.text(99), "");
  EXPECT_EQ(hash.length(99), 0u);
}

TEST(QoTextHash, CollidingTextsStayBalancedTreesWithStableTexts) {
  QoTextHash<2048> hash(256);
  std::vector<std::string> texts;
  std::vector<const char*> stored;
  // Texts picked to land in one bucket, of mixed lengths, make one deep tree.
  u32 bucket = qoTextHash16("seed", 4) & 2047;
  for (u32 i = 0; texts.size() < 600; ++i) {
    std::string text = "n" + std::to_string(i * 7919u % 10000000u);
    if ((qoTextHash16(text.data(), static_cast<u32>(text.size())) & 2047) == bucket) {
      texts.push_back(text);
      stored.push_back(hash.text(hash.intern(text.data(), static_cast<u32>(text.size()))));
    }
  }
  ASSERT_TRUE(bucketsAreRedBlackTrees(hash));
  for (size_t i = 0; i < texts.size(); ++i) {
    u32 id = hash.intern(texts[i].data(), static_cast<u32>(texts[i].size()));
    EXPECT_EQ(id, i);
    EXPECT_EQ(hash.text(id), stored[i]) << "texts never move";
    EXPECT_EQ(texts[i], stored[i]);
  }
  for (int i = 0; i < 3000; ++i) {
    std::string text = "key" + std::to_string(i * 31);
    hash.intern(text.c_str(), static_cast<u32>(text.size()));
  }
  EXPECT_EQ(hash.count(), 3600u);
  EXPECT_TRUE(bucketsAreRedBlackTrees(hash));
  EXPECT_TRUE(hash.isValid());
}

TEST(QoTextHash, TextBlocksDoubleFromTwiceTheFirstSize) {
  QoTextHash<2048> hash(256);
  struct Step {
    u32 length;
    u64 allocated;  // bytes the intern takes from the hooks
  };
  const Step steps[] = {
      {10, 512},    // the first block counts as full: 2 x 256
      {400, 0},     // fits beside the first text
      {600, 1024},  // 100 bytes left: one new block, doubled
      {3000, 4096}, // doubled twice, allocated once
      {400, 0},     // a text already present
  };
  for (const Step& step : steps) {
    std::string text(step.length, static_cast<char>('a' + step.length % 26));
    u64 before = allocatedBytes();
    hash.intern(text.c_str(), step.length);
    EXPECT_EQ(allocatedBytes() - before, step.allocated) << step.length;
  }
  EXPECT_EQ(hash.chunkCount(), 3u);

  hash.clear();
  EXPECT_EQ(hash.count(), 0u);
  EXPECT_EQ(hash.chunkCount(), 0u);
  EXPECT_TRUE(hash.isValid());
  u64 before = allocatedBytes();
  EXPECT_EQ(hash.intern("again", 5), 0u);
  EXPECT_EQ(allocatedBytes() - before, 512u);
  EXPECT_STREQ(hash.text(0), "again");
}

TEST(QoTextHash, LookupsKeepTheirAnswersWhileTheIndexGrowsAndAfterClear) {
  // Near neighbours at every length the hash and the compare treat apart: one inner
  // byte changed, a prefix, an inner NUL; and one text longer than 64 KiB.
  std::vector<std::string> texts;
  for (u32 length = 1; length <= 40; ++length) {
    for (int variant = 0; variant < 60; ++variant) {
      std::string text(length, 'm');
      text[variant % length] = static_cast<char>('A' + variant);
      if (variant % 7 == 0 && length > 2) {
        text[length / 2] = '\0';
      }
      texts.push_back(text);
    }
  }
  texts.push_back(std::string(70000, 'L'));
  texts.push_back(std::string(70000, 'L') + "x");
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

  QoTextHash<256> hash(256, 4);  // a small start, so the index doubles many times
  std::vector<const char*> stored;
  for (size_t i = 0; i < texts.size(); ++i) {
    u32 length = static_cast<u32>(texts[i].size());
    ASSERT_EQ(hash.find(texts[i].data(), length), QO_NONE);
    ASSERT_EQ(hash.intern(texts[i].data(), length), i);
    stored.push_back(hash.text(static_cast<u32>(i)));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    u32 length = static_cast<u32>(texts[i].size());
    EXPECT_EQ(hash.intern(texts[i].data(), length), i);
    EXPECT_EQ(hash.find(texts[i].data(), length), i);
    EXPECT_EQ(hash.text(static_cast<u32>(i)), stored[i]) << "texts never move";
    EXPECT_EQ(std::string(stored[i], length), texts[i]);
  }
  EXPECT_EQ(hash.find("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 30), QO_NONE);
  EXPECT_EQ(hash.count(), texts.size());
  EXPECT_TRUE(bucketsAreRedBlackTrees(hash));

  hash.clear();
  EXPECT_EQ(hash.find(texts[5].data(), static_cast<u32>(texts[5].size())), QO_NONE);
  EXPECT_EQ(hash.intern(texts[5].data(), static_cast<u32>(texts[5].size())), 0u);
  EXPECT_EQ(hash.intern(texts[9].data(), static_cast<u32>(texts[9].size())), 1u);
  EXPECT_EQ(hash.find(texts[5].data(), static_cast<u32>(texts[5].size())), 0u);

  // An index that never grew is emptied in place: no text survives the clear there.
  QoTextHash<256> small(256);
  small.intern("first", 5);
  small.intern("second", 6);
  small.clear();
  EXPECT_EQ(small.find("first", 5), QO_NONE);
  EXPECT_EQ(small.intern("second", 6), 0u);
  EXPECT_EQ(small.intern("first", 5), 1u);
}

TEST(QoTextHash, TextsWithOneHashStayQuickAndKeepTheirIds) {
  // A 32-byte text whose first word cancels the hash's mixing constant gives the same
  // 64-bit hash whatever its second word: a pack could hold any number of them. Each
  // new one used to walk the whole probe run of the others, and a crowd of
  // them took time growing with the square of their number; past the probe limit they
  // are found through their tree.
  auto colliding = [](u32 i) {
    std::string text(32, 'c');
    const u64 cancel = 0xC2B2AE3D27D4EB4Full;
    std::memcpy(text.data(), &cancel, sizeof cancel);
    std::memcpy(text.data() + 8, &i, sizeof i);
    return text;
  };
  const u64 shared = qoTextHash64(colliding(0).data(), 32);
  ASSERT_EQ(qoTextHash64(colliding(12345).data(), 32), shared) << "the fixture no longer collides";

  QoTextHash<2048> hash(256);
  ASSERT_EQ(hash.intern("before", 6), 0u);
  constexpr u32 kCount = 60000;
  for (u32 i = 0; i < kCount; ++i) {
    ASSERT_EQ(hash.intern(colliding(i).data(), 32), i + 1);
  }
  for (u32 i = 0; i < kCount; i += 97) {
    std::string text = colliding(i);
    EXPECT_EQ(hash.intern(text.data(), 32), i + 1);
    EXPECT_EQ(hash.find(text.data(), 32), i + 1);
    EXPECT_EQ(std::string(hash.text(i + 1), 32), text);
  }
  EXPECT_EQ(hash.find(colliding(kCount).data(), 32), QO_NONE);
  // Ordinary texts keep their answers beside them, new and old.
  EXPECT_EQ(hash.intern("before", 6), 0u);
  EXPECT_EQ(hash.find("after", 5), QO_NONE);
  EXPECT_EQ(hash.intern("after", 5), kCount + 1);
  EXPECT_EQ(hash.find("after", 5), kCount + 1);
  EXPECT_EQ(hash.count(), kCount + 2);
  EXPECT_TRUE(bucketsAreRedBlackTrees(hash));
}
