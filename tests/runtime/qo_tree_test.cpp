#include "libs/runtime/qo_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Renders the sibling list starting at first as "A,B(B1,B2),C", checking on the way that
// every node's parent and previous-sibling links agree with where it was reached from.
std::string render(const QoTree<char>& tree, u32 first, u32 parent) {
  std::string text;
  u32 previous = QO_NONE;
  for (u32 at = first; at != QO_NONE; at = tree.node(at).nextSibling()) {
    const QoTreeNode& node = tree.node(at);
    if (!text.empty()) {
      text += ',';
    }
    if (node.parent() != parent || node.previousSibling() != previous) {
      text += '!';
    }
    text += tree.item(at);
    if (node.firstChild() != QO_NONE) {
      text += '(' + render(tree, node.firstChild(), at) + ')';
    }
    previous = at;
  }
  return text;
}

// P(A,B(b,c),C), with the nodes' indices by label.
struct Sample {
  Sample() {
    for (char label : std::string("PABbcC")) {
      u32 node = tree.newNode(label);
      index[static_cast<unsigned char>(label)] = node;
    }
    tree.setRoot(at('P'));
    tree.appendChild(at('P'), at('A'));
    tree.appendChild(at('P'), at('B'));
    tree.appendChild(at('B'), at('b'));
    tree.appendChild(at('B'), at('c'));
    tree.appendChild(at('P'), at('C'));
  }
  u32 at(char label) const { return index[static_cast<unsigned char>(label)]; }
  std::string text() const { return render(tree, tree.root(), QO_NONE); }

  QoTree<char> tree{4};
  u32 index[256] = {};
};

TEST(QoTree, NewNodesAreUnlinkedAndFreedNodesComeBackLastInFirstOut) {
  QoTree<u32> tree(2);
  EXPECT_GE(tree.nodes().capacity(), 2u);
  EXPECT_EQ(tree.nodes().count(), 0u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(tree.newNode(100 + i), i);
  }
  const QoTreeNode& fresh = tree.node(3);
  EXPECT_EQ(fresh.firstChild(), QO_NONE);
  EXPECT_EQ(fresh.nextSibling(), QO_NONE);
  EXPECT_EQ(fresh.previousSibling(), QO_NONE);
  EXPECT_EQ(fresh.parent(), QO_NONE);
  EXPECT_FALSE(fresh.isFree());

  tree.remove(1);
  tree.remove(3);
  EXPECT_EQ(tree.freeCount(), 2u);
  EXPECT_EQ(tree.freeHead(), 3u);
  EXPECT_EQ(tree.liveCount(), 2u);
  EXPECT_TRUE(tree.node(3).isFree());
  EXPECT_EQ(tree.node(3).nextFree(), 1u);
  EXPECT_EQ(tree.item(3), 0u);

  EXPECT_EQ(tree.newNode(7), 3u);
  EXPECT_EQ(tree.newNode(8), 1u);
  EXPECT_EQ(tree.newNode(9), 4u);
  EXPECT_EQ(tree.item(1), 8u);
  EXPECT_EQ(tree.freeCount(), 0u);
  EXPECT_EQ(tree.freeHead(), QO_NONE);
  EXPECT_EQ(tree.nodes().count(), tree.items().count());
}

TEST(QoTree, RemoveSplicesChildrenIntoItsPlace) {
  struct Case {
    char mRemoved;
    const char* mAfter;
  };
  const Case cases[] = {
      {'B', "P(A,b,c,C)"},  // children between the siblings, in order
      {'A', "P(B(b,c),C)"},  // a childless first child
      {'C', "P(A,B(b,c))"},  // a childless last child
      {'b', "P(A,B(c),C)"},  // the parent's first child passes on
      {'P', "A,B(b,c),C"},   // the root's children become the top level
  };
  for (const Case& c : cases) {
    Sample sample;
    ASSERT_EQ(sample.text(), "P(A,B(b,c),C)");
    sample.tree.remove(sample.at(c.mRemoved));
    EXPECT_EQ(sample.text(), c.mAfter) << c.mRemoved;
    EXPECT_TRUE(sample.tree.node(sample.at(c.mRemoved)).isFree());
    EXPECT_EQ(sample.tree.liveCount(), 5u);
    EXPECT_TRUE(sample.tree.isValid());
  }
}

TEST(QoTree, RemovingAFirstChildWithChildrenMakesThemTheFirst) {
  Sample sample;
  sample.tree.remove(sample.at('A'));
  sample.tree.remove(sample.at('B'));
  EXPECT_EQ(sample.text(), "P(b,c,C)");
}

TEST(QoTree, UnlinkTakesANodeOutWithItsChildren) {
  Sample sample;
  u32 b = sample.at('B');
  sample.tree.unlink(b);
  EXPECT_EQ(sample.text(), "P(A,C)");
  EXPECT_EQ(render(sample.tree, b, QO_NONE), "B(b,c)");
  EXPECT_FALSE(sample.tree.node(b).isFree());

  sample.tree.unlink(sample.at('P'));  // the root passes to its next sibling: none
  EXPECT_EQ(sample.tree.root(), QO_NONE);
}

TEST(QoTree, IsValidChecksTheRoot) {
  QoTree<u32> tree;
  EXPECT_TRUE(tree.isValid());
  tree.setRoot(0);
  EXPECT_FALSE(tree.isValid());  // a root without live nodes

  u32 top = tree.newNode(1);
  u32 below = tree.newNode(2);
  tree.setRoot(top);
  tree.appendChild(top, below);
  EXPECT_TRUE(tree.isValid());
  tree.setRoot(below);
  EXPECT_FALSE(tree.isValid());  // a root with a parent
  tree.setRoot(5);
  EXPECT_FALSE(tree.isValid());  // beyond the items

  tree.setRoot(top);
  tree.remove(below);
  tree.remove(top);
  EXPECT_EQ(tree.root(), QO_NONE);
  EXPECT_TRUE(tree.isValid());
}

}  // namespace
