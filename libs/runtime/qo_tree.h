// QoTree: nodes kept in one growable array and linked by 32-bit indices instead of
// pointers, with a parallel array of items (item i belongs to node i) and a free list
// of removed nodes. Nodes never move, so a node index is a stable handle until the
// node is removed; removed nodes are reused last-in-first-out, so the arrays grow only
// beyond their peak size.
//
// The same storage serves two shapes: the red-black search trees of QoTreeMap
// (qo_tree_map.h) and plain n-ary trees (an archive's name tree, a compiled regular
// expression), for which this class has the sibling-list operations.
//
//   QoTree<u32> names(32);
//   u32 top = names.newNode(7);
//   names.setRoot(top);
//   names.appendChild(top, names.newNode(8));
#pragma once


#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

// Four links; QO_NONE (all ones) means none. A node made by the element constructor,
// and every removed node, has both child links 0, which no node in use ever has: that
// is how a free node is told from a live one.
struct QoTreeNode {
  static constexpr u32 kRed = QO_NONE;
  static constexpr u32 kBlack = 0;

  // Link 1: colour in a search tree, next free node on the free list, first child in an n-ary tree.
  u32& colour() { return mLink1; }
  u32& nextFree() { return mLink1; }
  u32& firstChild() { return mLink1; }
  // Link 2: right child (greater key), next sibling.
  u32& right() { return mLink2; }
  u32& nextSibling() { return mLink2; }
  // Link 3: left child (smaller key), previous sibling.
  u32& left() { return mLink3; }
  u32& previousSibling() { return mLink3; }
  // Link 4: parent in both shapes.
  u32& parent() { return mLink4; }

  u32 colour() const { return mLink1; }
  u32 nextFree() const { return mLink1; }
  u32 firstChild() const { return mLink1; }
  u32 right() const { return mLink2; }
  u32 nextSibling() const { return mLink2; }
  u32 left() const { return mLink3; }
  u32 previousSibling() const { return mLink3; }
  u32 parent() const { return mLink4; }

  bool isFree() const { return mLink2 == 0 && mLink3 == 0; }

  u32 mLink1 = QO_NONE;
  u32 mLink2 = 0;
  u32 mLink3 = 0;
  u32 mLink4 = QO_NONE;
};

template <typename T>
class QoTree {
 public:
  // Both arrays start empty with room for capacity nodes.
  explicit QoTree(u32 capacity = QoVector<T>::kInitialCapacity) {
    reserve(mNodes, capacity);
    reserve(mItems, capacity);
  }
  virtual ~QoTree() = default;
  QoTree(const QoTree&) = default;
  QoTree& operator=(const QoTree&) = default;

  // With live nodes: the root is a node and has no parent. Without: there is no root.
  virtual bool isValid() const {
    if (liveCount() == 0) {
      return mRoot == QO_NONE;
    }
    return mRoot < mItems.count() && mNodes[mRoot].parent() == QO_NONE;
  }

  // A node holding item with all four links none (a red leaf, or an n-ary node outside
  // any list): the most recently removed node when there is one, else a new one at the
  // end of both arrays. QO_NONE only when the index range is exhausted.
  u32 newNode(const T& item) {
    u32 node = mFreeHead;
    if (node != QO_NONE) {
      mFreeHead = mNodes[node].nextFree();
      --mFreeCount;
      mItems[node] = item;
    } else {
      if (mNodes.count() == QO_NONE) {
        return QO_NONE;
      }
      node = mNodes.push_back(QoTreeNode{});
      mItems.push_back(item);
    }
    mNodes[node] = QoTreeNode{QO_NONE, QO_NONE, QO_NONE, QO_NONE};
    return node;
  }

  // N-ary: makes child (outside any list) the last child of parent, or the last node
  // of the top-level list that starts at the root when parent is QO_NONE.
  void appendChild(u32 parent, u32 child) {
    u32 first = parent == QO_NONE ? mRoot : mNodes[parent].firstChild();
    mNodes[child].parent() = parent;
    mNodes[child].nextSibling() = QO_NONE;
    if (first == QO_NONE) {
      mNodes[child].previousSibling() = QO_NONE;
      setFirst(parent, child);
      return;
    }
    u32 last = first;
    while (mNodes[last].nextSibling() != QO_NONE) {
      last = mNodes[last].nextSibling();
    }
    mNodes[last].nextSibling() = child;
    mNodes[child].previousSibling() = last;
  }

  // N-ary: takes node out of its sibling list and away from its parent (the root
  // passes to its next sibling); its own children stay with it.
  void unlink(u32 node) {
    QoTreeNode& n = mNodes[node];
    if (n.previousSibling() != QO_NONE) {
      mNodes[n.previousSibling()].nextSibling() = n.nextSibling();
    }
    if (n.nextSibling() != QO_NONE) {
      mNodes[n.nextSibling()].previousSibling() = n.previousSibling();
    }
    if (n.parent() != QO_NONE && mNodes[n.parent()].firstChild() == node) {
      mNodes[n.parent()].firstChild() = n.nextSibling();
    }
    if (mRoot == node) {
      mRoot = n.nextSibling();
    }
    n.parent() = QO_NONE;
    n.nextSibling() = QO_NONE;
    n.previousSibling() = QO_NONE;
  }

  // N-ary: removes node; its children, in order, take its place among its siblings.
  // The node goes to the free list.
  void remove(u32 node) {
    u32 next = mNodes[node].nextSibling();
    u32 previous = mNodes[node].previousSibling();
    u32 parent = mNodes[node].parent();
    bool wasFirst = previous == QO_NONE && (parent != QO_NONE || mRoot == node);
    unlink(node);
    u32 child = mNodes[node].firstChild();
    if (child != QO_NONE) {
      mNodes[child].previousSibling() = previous;
      if (previous != QO_NONE) {
        mNodes[previous].nextSibling() = child;
      } else if (wasFirst) {
        setFirst(parent, child);
      }
      u32 last = child;
      for (u32 at = child; at != QO_NONE; at = mNodes[at].nextSibling()) {
        mNodes[at].parent() = parent;
        last = at;
      }
      mNodes[last].nextSibling() = next;
      if (next != QO_NONE) {
        mNodes[next].previousSibling() = last;
      }
    }
    release(node);
  }

  // Forgets every node; the storage stays.
  void clear() {
    mNodes.clear();
    mItems.clear();
    mFreeCount = 0;
    mFreeHead = QO_NONE;
    mRoot = QO_NONE;
  }

  QoTreeNode& node(u32 index) { return mNodes[index]; }
  const QoTreeNode& node(u32 index) const { return mNodes[index]; }
  T& item(u32 index) { return mItems[index]; }
  const T& item(u32 index) const { return mItems[index]; }
  QoVector<QoTreeNode>& nodes() { return mNodes; }
  const QoVector<QoTreeNode>& nodes() const { return mNodes; }
  const QoVector<T>& items() const { return mItems; }

  u32 root() const { return mRoot; }
  void setRoot(u32 node) { mRoot = node; }
  u32 liveCount() const { return mNodes.count() - mFreeCount; }
  u32 freeCount() const { return mFreeCount; }
  u32 freeHead() const { return mFreeHead; }

 protected:
  // Puts node on the free list: {next free, 0, 0, none}, its item back to T{}.
  void release(u32 node) {
    mNodes[node] = QoTreeNode{mFreeHead, 0, 0, QO_NONE};
    mItems[node] = T{};
    ++mFreeCount;
    mFreeHead = node;
  }

  QoVector<QoTreeNode> mNodes;
  QoVector<T> mItems;
  u32 mFreeCount = 0;
  u32 mFreeHead = QO_NONE;
  u32 mRoot = QO_NONE;

 private:
  template <typename E>
  static void reserve(QoVector<E>& vector, u32 capacity) {
    if (capacity > vector.capacity()) {
      vector.resize(capacity);
      vector.clear();
    }
  }

  void setFirst(u32 parent, u32 node) {
    if (parent == QO_NONE) {
      mRoot = node;
    } else {
      mNodes[parent].firstChild() = node;
    }
  }
};
