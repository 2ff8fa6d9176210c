/*
 * Checks that the tree maps stay valid red-black trees, and that their node indices stay stable,
 * through inserts, erases and reuse of freed nodes. RedBlackCheck walks a tree independently of
 * the map's own isValid and collects the keys in order; the random test runs it after each step
 * and compares the result with a std::map. Nodes live in one array and are named by index, with
 * QO_NONE for no node, so several trees can share the array as long as each call is given the
 * right root.
 */
#include "libs/runtime/qo_tree_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the search-tree and red-black properties of the tree below root: parent links
// agree, keys ascend in order, no red node has a red child, every path from the root
// down has the same number of black nodes, and the root is black. The in-order keys
// are appended to keys.
template <typename T>
class RedBlackCheck {
 public:
  // keys is expected to be empty: entries left from an earlier walk would be taken for smaller
  // neighbours and reported as out of order.
  RedBlackCheck(const QoTreeMap<T>& map, std::vector<u32>& keys) : mMap(map), mKeys(keys) {}

  testing::AssertionResult operator()(u32 root) {
    if (root != QO_NONE && mMap.node(root).colour() != QoTreeNode::kBlack) {
      return testing::AssertionFailure() << "red root " << root;
    }
    blackHeight(root, QO_NONE);
    if (!mFault.empty()) {
      return testing::AssertionFailure() << mFault;
    }
    return testing::AssertionSuccess();
  }

 private:
  // Walks in order (left, node, right) and returns the number of black nodes on any path down,
  // counting the empty end as 1. A black node with two red leaves gives 2: each leaf returns 1,
  // and the black node adds one.
  int blackHeight(u32 at, u32 parent) {
    // After a fault the returned heights mean nothing; the walk just unwinds, and mFault alone
    // decides the verdict.
    if (at == QO_NONE || !mFault.empty()) {
      return 1;
    }
    const QoTreeNode& node = mMap.node(at);
    bool red = node.colour() == QoTreeNode::kRed;
    if (node.parent() != parent) {
      return fail(at, "parent link");
    }
    if (!red && node.colour() != QoTreeNode::kBlack) {
      return fail(at, "colour neither red nor black");
    }
    // Looking up from the child is enough, since every node except the root is visited as
    // somebody's child.
    if (red && parent != QO_NONE && mMap.node(parent).colour() == QoTreeNode::kRed) {
      return fail(at, "red child of a red node");
    }
    int left = blackHeight(node.left(), at);
    u32 key = mMap.keyAt(at);
    // Equal keys fail as well, so a duplicate in the tree is caught here.
    if (!mKeys.empty() && mKeys.back() >= key) {
      return fail(at, "keys out of order");
    }
    mKeys.push_back(key);
    int right = blackHeight(node.right(), at);
    if (left != right) {
      return fail(at, "black heights differ");
    }
    return left + (red ? 0 : 1);
  }

  int fail(u32 at, const char* what) {
    // The first fault is kept. Its return value of 0 usually makes the callers see unequal
    // heights, and their messages would hide the real cause.
    if (mFault.empty()) {
      mFault = std::string(what) + " at node " + std::to_string(at);
    }
    return 0;
  }

  const QoTreeMap<T>& mMap;
  std::vector<u32>& mKeys;
  std::string mFault;
};

// The root is passed separately because one map can hold trees that its own root does not reach.
// Callers that do not need the keys leave the pointer null, and a local list takes them.
template <typename T>
testing::AssertionResult isRedBlack(const QoTreeMap<T>& map, u32 root, std::vector<u32>* keys = nullptr) {
  std::vector<u32> own;
  return RedBlackCheck<T>(map, keys != nullptr ? *keys : own)(root);
}

TEST(QoTreeMap, OneTwoThreeGiveABlackRootWithRedChildren) {
  QoTreeMap<> map;
  u32 one = map.insert(1);
  u32 two = map.insert(2);
  // Inserted in rising order, 3 lands red below red 2, so the tree must rotate to bring 2 above 1
  // and 3.
  u32 three = map.insert(3);
  u32 root = map.root();
  EXPECT_EQ(root, two);
  EXPECT_EQ(map.node(root).colour(), QoTreeNode::kBlack);
  EXPECT_EQ(map.node(root).left(), one);
  EXPECT_EQ(map.node(root).right(), three);
  EXPECT_EQ(map.node(one).colour(), QoTreeNode::kRed);
  EXPECT_EQ(map.node(three).colour(), QoTreeNode::kRed);
  EXPECT_EQ(map.minimum(), one);
  EXPECT_EQ(map.maximum(), three);
  EXPECT_TRUE(map.isValid());
}

struct Entry {
  u32 mKey;
  u32 mValue;
};

TEST(QoTreeMap, InsertingAPresentKeyReturnsItsNodeAndChangesNothing) {
  QoTreeMap<Entry> map;
  u32 node = map.insert({5, 50});
  map.insert({9, 90});
  EXPECT_EQ(map.insert({5, 51}), node);
  // The second insert offered 51, but the stored item keeps 50; insert never serves as an update.
  EXPECT_EQ(map.item(node).mValue, 50u);
  EXPECT_EQ(map.nodes().count(), 2u);
  EXPECT_EQ(map.liveCount(), 2u);
}

TEST(QoTreeMap, FindAnswersNoneOutsideTheKeysAndOnAnEmptyMap) {
  QoTreeMap<> map;
  EXPECT_EQ(map.find(0), QO_NONE);
  EXPECT_FALSE(map.contains(0));
  for (u32 key : {10u, 20u, 30u, 40u}) {
    map.insert(key);
  }
  struct Case {
    u32 mKey;
    bool mPresent;
  };
  const Case cases[] = {{0, false}, {9, false}, {10, true}, {25, false},
                        {30, true}, {40, true},  {41, false}, {QO_NONE, false}};
  for (const Case& c : cases) {
    u32 node = map.find(c.mKey);
    EXPECT_EQ(map.contains(c.mKey), c.mPresent) << c.mKey;
    if (c.mPresent) {
      EXPECT_EQ(map.keyAt(node), c.mKey);
    } else {
      EXPECT_EQ(node, QO_NONE) << c.mKey;
    }
  }
  u32 thirty = map.find(30);
  // With a second argument the search starts at that node instead of the root, so it sees just the
  // subtree under 30.
  EXPECT_EQ(map.find(40, thirty), map.find(40));
  EXPECT_EQ(map.find(10, thirty), QO_NONE);  // not below 30
}

TEST(QoTreeMap, IsLiveTellsNodesInUse) {
  QoTreeMap<> map;
  u32 node = map.insert(3);
  EXPECT_TRUE(map.isLive(node));
  EXPECT_FALSE(map.isLive(QO_NONE));
  EXPECT_FALSE(map.isLive(node + 1));
  map.erase(node);
  EXPECT_FALSE(map.isLive(node));
}

TEST(QoTreeMap, EraseKeepsTheEndsAndReusesTheNode) {
  QoTreeMap<> map;
  for (u32 key : {4u, 2u, 6u, 1u, 9u}) {
    map.insert(key);
  }
  u32 one = map.find(1);
  map.erase(one);
  EXPECT_EQ(map.keyAt(map.minimum()), 2u);
  map.erase(map.maximum());
  EXPECT_EQ(map.keyAt(map.maximum()), 6u);
  // Indices are handed out in insertion order, so keys 4, 2, 6, 1, 9 sit at 0 to 4, and the freed
  // node of 9 heads the free list.
  EXPECT_EQ(map.freeHead(), 4u);  // the node of 9

  // Last freed first: the node of 9, then the node of 1.
  EXPECT_EQ(map.insert(7), 4u);
  EXPECT_EQ(map.insert(0), one);
  EXPECT_EQ(map.minimum(), one);
  // Both inserts took freed nodes, so the array has not grown past the first five.
  EXPECT_EQ(map.nodes().count(), 5u);
  EXPECT_TRUE(isRedBlack(map, map.root()));
}

TEST(QoTreeMap, ErasingTheOnlyNodeEmptiesTheMap) {
  QoTreeMap<> map;
  map.erase(map.insert(8));
  EXPECT_EQ(map.root(), QO_NONE);
  EXPECT_EQ(map.minimum(), QO_NONE);
  EXPECT_EQ(map.maximum(), QO_NONE);
  EXPECT_EQ(map.liveCount(), 0u);
  EXPECT_TRUE(map.isValid());
  EXPECT_EQ(map.insert(8), 0u);
}

TEST(QoTreeMap, ErasingABlackLeafRestoresTheBlackHeights) {
  QoTreeMap<> map;
  for (u32 key : {1u, 2u, 3u, 4u}) {  // 2 black over black 1 and black 3, 4 red below 3
    map.insert(key);
  }
  ASSERT_EQ(map.node(map.find(1)).colour(), QoTreeNode::kBlack);
  // Removing a black leaf leaves its side one black node short, which a plain unlink would not
  // repair.
  map.erase(map.find(1));
  std::vector<u32> keys;
  EXPECT_TRUE(isRedBlack(map, map.root(), &keys));
  EXPECT_EQ(keys, (std::vector<u32>{2, 3, 4}));
}

TEST(QoTreeMap, ErasedItemsAreCleared) {
  QoTreeMap<Entry> map;
  u32 node = map.insert({5, 50});
  map.erase(node);
  EXPECT_EQ(map.item(node).mKey, 0u);
  EXPECT_EQ(map.item(node).mValue, 0u);
  map.erase(node);  // a free node is left alone
  // One and not two: entering the node in the free list again would let two later inserts share
  // it.
  EXPECT_EQ(map.freeCount(), 1u);
}

// Random inserts and erases against std::map, checking the whole tree after each step.
TEST(QoTreeMap, RandomChurnKeepsEveryPropertyAgainstStdMap) {
  struct Run {
    u32 mSeed;
    u32 mKeyRange;
    u32 mSteps;
    int mInsertPercent;
  };
  const Run runs[] = {
      {1, 64, 3000, 50},      // a small range: duplicates and erases of present keys
      {2, 100000, 3000, 70},  // mostly new keys: a tree that grows deep
      {3, 1000, 4000, 35},    // shrinking down to empty and back
  };
  for (const Run& run : runs) {
    // Seeds are fixed, so a failure comes back with the same run and step numbers.
    std::mt19937 random(run.mSeed);
    QoTreeMap<> map(4);
    std::map<u32, u32> model;  // key -> node index, which must never change
    for (u32 step = 0; step < run.mSteps; ++step) {
      u32 key = random() % run.mKeyRange;
      if (static_cast<int>(random() % 100) < run.mInsertPercent) {
        u32 node = map.insert(key);
        // emplace leaves an existing entry untouched, so for a duplicate key at->second is the
        // node from the first insert, and the comparison shows that the map returned it again.
        auto [at, added] = model.emplace(key, node);
        ASSERT_EQ(at->second, node) << "step " << step;
        (void)added;
      } else if (!model.empty()) {
        // Picks the first present key at or above the random one, wrapping to the smallest, so an
        // erase step removes something whenever the map is not empty.
        auto at = model.lower_bound(key);
        if (at == model.end()) {
          at = model.begin();
        }
        map.erase(at->second);
        model.erase(at);
      }

      std::vector<u32> keys;
      ASSERT_TRUE(isRedBlack(map, map.root(), &keys)) << "run " << run.mSeed << " step " << step;
      ASSERT_EQ(keys.size(), model.size());
      ASSERT_EQ(map.liveCount(), model.size());
      // std::map iterates in ascending key order, so position i of the in-order walk must hold the
      // same key.
      u32 i = 0;
      for (const auto& [modelKey, modelNode] : model) {
        ASSERT_EQ(keys[i++], modelKey);
        ASSERT_EQ(map.find(modelKey), modelNode);
      }
      // After an insert step key is present; after an erase step it is absent, either just removed
      // or never there. The count test keeps model[key] from adding an entry.
      ASSERT_EQ(map.find(key), model.count(key) ? model[key] : QO_NONE);
      ASSERT_EQ(map.minimum(), model.empty() ? QO_NONE : model.begin()->second);
      ASSERT_EQ(map.maximum(), model.empty() ? QO_NONE : model.rbegin()->second);
      ASSERT_TRUE(map.isValid());
    }
  }
}

TEST(QoTreeMap, TreesWithOwnRootsShareOneNodeArray) {
  QoTreeMap<> map;
  u32 roots[2] = {QO_NONE, QO_NONE};
  std::map<u32, u32> models[2];
  for (u32 key = 0; key < 200; ++key) {
    u32 bucket = key % 3 == 0 ? 0 : 1;
    // 7919 shares no factor with 200, so each value from 0 to 199 occurs exactly once but in mixed
    // order: keys 0, 1, 2 give 0, 119, 38.
    u32 spread = (key * 7919) % 200;
    // The call updates the root the test holds, since inserting can put another node on top.
    models[bucket][spread] = map.insert(spread, roots[bucket]);
  }
  for (u32 spread = 0; spread < 200; spread += 5) {
    // A value lives in exactly one of the two trees, and erase must be given the root of that tree
    // to relink it correctly.
    u32 bucket = models[0].count(spread) ? 0 : 1;
    map.erase(models[bucket][spread], roots[bucket]);
    models[bucket].erase(spread);
  }
  EXPECT_EQ(map.root(), QO_NONE);
  EXPECT_EQ(map.minimum(), QO_NONE);  // the ends belong to the map's own root only
  EXPECT_EQ(map.maximum(), QO_NONE);
  for (u32 bucket = 0; bucket < 2; ++bucket) {
    std::vector<u32> keys;
    EXPECT_TRUE(isRedBlack(map, roots[bucket], &keys));
    EXPECT_EQ(keys.size(), models[bucket].size());
    for (const auto& [key, node] : models[bucket]) {
      EXPECT_EQ(map.find(key, roots[bucket]), node);
    }
  }
}

TEST(QoTreeValueMap, SetInsertsWithTheFillValueAndReplacesOnlyTheValue) {
  // Two different fills show that an unset value comes from the constructor argument and not from
  // cleared memory.
  for (u32 fill : {0u, QO_NONE}) {
    QoTreeValueMap<u32> map(4, fill);
    u32 five = map.set(5, 50);
    u32 three = map.insert(3);
    u32 eight = map.set(8, 80);
    EXPECT_EQ(map.value(five), 50u);
    EXPECT_EQ(map.value(three), fill);
    EXPECT_EQ(map.valueOf(8), 80u);
    EXPECT_EQ(map.valueOf(4), fill);
    // There is one value per node, including the node that insert added without a value.
    EXPECT_EQ(map.values().count(), 3u);

    // Setting a present key keeps its node, so an index held by a caller stays good while the
    // value changes.
    EXPECT_EQ(map.set(5, 55), five);
    EXPECT_EQ(map.valueOf(5), 55u);
    EXPECT_EQ(map.liveCount(), 3u);

    map.erase(eight);
    EXPECT_EQ(map.insert(9), eight);  // the reused node does not keep the old value
    EXPECT_EQ(map.value(eight), fill);
  }
}

TEST(QoTreeValueMap, ValuesMayBePointers) {
  static const char kHello[] = "hello";
  QoTreeValueMap<const char*> map;
  map.set(1, kHello);
  // The map stores the pointer itself, so the same address comes back; an absent key gives
  // nullptr, the fill when none is passed.
  EXPECT_EQ(map.valueOf(1), kHello);
  EXPECT_EQ(map.valueOf(2), nullptr);
  map.clear();
  EXPECT_EQ(map.liveCount(), 0u);
  EXPECT_EQ(map.valueOf(1), nullptr);
}

}  // namespace
