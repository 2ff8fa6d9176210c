// QoTreeMap: an ordered set of items kept as a red-black tree in a QoTree's node array.
// The key of an item is its first u32 (usually a QoSymbol), compared unsigned; keys are
// unique. The nodes of the smallest and largest keys are cached, so lookups outside the
// key range and at either end, and appends of ascending keys (the common case for ids),
// finish without a descent.
//
// QoTreeValueMap<V> pairs a map of u32 keys with a parallel array of values (value i
// belongs to node i), filled with a value of the owner's choice for keys without one.
//
//   QoTreeMap<> ids(32);
//   u32 node = ids.insert(42);         // the node of 42, new or existing
//   if (ids.find(42) == node) ids.erase(node);
//
//   QoTreeValueMap<u32> members(16, QO_NONE);   // absent values read all ones
//   members.set(key, atom);
//
// Insert and erase take the root by reference: the map's own root, or the root of one
// of several trees that share the node array (the per-bucket trees of a text hash).
// The cached minimum and maximum belong to the map's own root and are kept only when
// that is the root passed. A map belongs to one thread at a time.
#pragma once

#include <cstring>
#include <type_traits>

#include "libs/runtime/qo_tree.h"

template <typename T = u32>
class QoTreeMap : public QoTree<T> {
  static_assert(sizeof(T) >= sizeof(u32) && std::is_trivially_copyable_v<T>,
                "a map item starts with its u32 key");
  using Base = QoTree<T>;

 public:
  explicit QoTreeMap(u32 capacity = QoVector<T>::kInitialCapacity) : Base(capacity) {}

  static u32 keyOf(const T& item) {
    u32 key;
    std::memcpy(&key, &item, sizeof key);
    return key;
  }
  u32 keyAt(u32 node) const { return keyOf(this->mItems[node]); }

  // The node of key in the tree below start (QO_NONE: the map's own root), or QO_NONE.
  u32 find(u32 key, u32 start = QO_NONE) const {
    bool fromRoot = start == QO_NONE || start == this->mRoot;
    u32 at = start == QO_NONE ? this->mRoot : start;
    if (at == QO_NONE) {
      return QO_NONE;
    }
    if (fromRoot && mMinimum != QO_NONE) {
      u32 lowest = keyAt(mMinimum);
      u32 highest = keyAt(mMaximum);
      if (key < lowest || key > highest) {
        return QO_NONE;
      }
      if (key == lowest) {
        return mMinimum;
      }
      if (key == highest) {
        return mMaximum;
      }
    }
    while (at != QO_NONE) {
      u32 here = keyAt(at);
      if (key == here) {
        return at;
      }
      at = key < here ? this->mNodes[at].left() : this->mNodes[at].right();
    }
    return QO_NONE;
  }

  bool contains(u32 key) const { return isLive(find(key)); }

  // True when node is an index of a node in use (not free, not QO_NONE).
  bool isLive(u32 node) const {
    return node != QO_NONE && node < this->mNodes.count() && !this->mNodes[node].isFree();
  }

  // The node of item's key below root: the existing node when the key is present (its
  // item unchanged), else a new node holding item. QO_NONE only when no node is left.
  u32 insert(const T& item, u32& root) {
    bool own = &root == &this->mRoot && mMinimum != QO_NONE;
    u32 key = keyOf(item);
    u32 parent = QO_NONE;
    bool asLeft = false;
    if (own && key < keyAt(mMinimum)) {
      parent = mMinimum;
      asLeft = true;
    } else if (own && key > keyAt(mMaximum)) {
      parent = mMaximum;
    } else {
      for (u32 at = root; at != QO_NONE;) {
        u32 here = keyAt(at);
        if (key == here) {
          return at;
        }
        parent = at;
        asLeft = key < here;
        at = asLeft ? this->mNodes[at].left() : this->mNodes[at].right();
      }
    }
    u32 node = this->newNode(item);
    if (node == QO_NONE) {
      return QO_NONE;
    }
    attach(node, parent, asLeft, root);
    rebalanceAfterInsert(node, root);
    if (&root == &this->mRoot) {
      if (mMinimum == QO_NONE || key < keyAt(mMinimum)) {
        mMinimum = node;
      }
      if (mMaximum == QO_NONE || key > keyAt(mMaximum)) {
        mMaximum = node;
      }
    }
    return node;
  }
  u32 insert(const T& item) { return insert(item, this->mRoot); }

  // Removes node (ignored unless live) from the tree below root, restores the red-black
  // properties and puts the node on the free list. Every other node keeps its index
  // and item.
  void erase(u32 node, u32& root) {
    if (!isLive(node)) {
      return;
    }
    bool own = &root == &this->mRoot;
    bool lostMinimum = own && node == mMinimum;
    bool lostMaximum = own && node == mMaximum;
    unlinkFromSearchTree(node, root);
    this->release(node);
    if (!own) {
      return;
    }
    if (root == QO_NONE) {
      mMinimum = mMaximum = QO_NONE;
      return;
    }
    if (lostMinimum) {
      mMinimum = extreme(root, true);
    }
    if (lostMaximum) {
      mMaximum = extreme(root, false);
    }
  }
  void erase(u32 node) { erase(node, this->mRoot); }

  // The standard rotations about node (a no-op when the child that would rise is none).
  void rotateLeft(u32 node, u32& root) {
    QoTreeNode* nodes = this->mNodes.data();
    u32 up = nodes[node].right();
    if (up == QO_NONE) {
      return;
    }
    nodes[node].right() = nodes[up].left();
    if (nodes[up].left() != QO_NONE) {
      nodes[nodes[up].left()].parent() = node;
    }
    nodes[up].parent() = nodes[node].parent();
    replaceChild(nodes[node].parent(), node, up, root);
    nodes[up].left() = node;
    nodes[node].parent() = up;
  }
  void rotateRight(u32 node, u32& root) {
    QoTreeNode* nodes = this->mNodes.data();
    u32 up = nodes[node].left();
    if (up == QO_NONE) {
      return;
    }
    nodes[node].left() = nodes[up].right();
    if (nodes[up].right() != QO_NONE) {
      nodes[nodes[up].right()].parent() = node;
    }
    nodes[up].parent() = nodes[node].parent();
    replaceChild(nodes[node].parent(), node, up, root);
    nodes[up].right() = node;
    nodes[node].parent() = up;
  }

  // The nodes of the smallest and largest keys of the map's own tree, or QO_NONE.
  u32 minimum() const { return mMinimum; }
  u32 maximum() const { return mMaximum; }

  // Forgets every node; the storage stays.
  void clear() {
    Base::clear();
    mMinimum = mMaximum = QO_NONE;
  }

 protected:
  // Links a fresh node below parent (as its left or right child), or makes it the root
  // when parent is QO_NONE. For owners that find the place by their own ordering.
  void attach(u32 node, u32 parent, bool asLeft, u32& root) {
    this->mNodes[node].parent() = parent;
    if (parent == QO_NONE) {
      root = node;
    } else if (asLeft) {
      this->mNodes[parent].left() = node;
    } else {
      this->mNodes[parent].right() = node;
    }
  }

  // The red-black insertion fix-up for a red node just attached below root.
  void rebalanceAfterInsert(u32 node, u32& root) {
    QoTreeNode* nodes = this->mNodes.data();
    while (isRed(nodes[node].parent())) {
      u32 parent = nodes[node].parent();
      u32 grand = nodes[parent].parent();
      if (grand == QO_NONE) {
        break;
      }
      bool parentIsLeft = nodes[grand].left() == parent;
      u32 uncle = parentIsLeft ? nodes[grand].right() : nodes[grand].left();
      if (isRed(uncle)) {
        nodes[parent].colour() = QoTreeNode::kBlack;
        nodes[uncle].colour() = QoTreeNode::kBlack;
        nodes[grand].colour() = QoTreeNode::kRed;
        node = grand;
        continue;
      }
      if (parentIsLeft && node == nodes[parent].right()) {
        node = parent;
        rotateLeft(node, root);
      } else if (!parentIsLeft && node == nodes[parent].left()) {
        node = parent;
        rotateRight(node, root);
      }
      parent = nodes[node].parent();
      nodes[parent].colour() = QoTreeNode::kBlack;
      nodes[grand].colour() = QoTreeNode::kRed;
      if (parentIsLeft) {
        rotateRight(grand, root);
      } else {
        rotateLeft(grand, root);
      }
    }
    nodes[root].colour() = QoTreeNode::kBlack;
  }

  u32 mMinimum = QO_NONE;
  u32 mMaximum = QO_NONE;

 private:
  bool isRed(u32 node) const {
    return node != QO_NONE && this->mNodes[node].colour() == QoTreeNode::kRed;
  }

  void replaceChild(u32 parent, u32 from, u32 to, u32& root) {
    if (parent == QO_NONE) {
      root = to;
    } else if (this->mNodes[parent].left() == from) {
      this->mNodes[parent].left() = to;
    } else {
      this->mNodes[parent].right() = to;
    }
  }

  u32 extreme(u32 at, bool leftmost) const {
    for (;;) {
      u32 next = leftmost ? this->mNodes[at].left() : this->mNodes[at].right();
      if (next == QO_NONE) {
        return at;
      }
      at = next;
    }
  }

  // Takes node out of the tree. A node with two children is replaced by its successor,
  // which is relinked into its place (never copied), so indices stay stable.
  void unlinkFromSearchTree(u32 node, u32& root) {
    QoTreeNode* nodes = this->mNodes.data();
    bool twoChildren = nodes[node].left() != QO_NONE && nodes[node].right() != QO_NONE;
    u32 spliced = twoChildren ? extreme(nodes[node].right(), true) : node;
    u32 child = nodes[spliced].left() != QO_NONE ? nodes[spliced].left() : nodes[spliced].right();
    u32 childParent = nodes[spliced].parent();
    bool childIsLeft = childParent != QO_NONE && nodes[childParent].left() == spliced;
    bool splicedWasBlack = nodes[spliced].colour() == QoTreeNode::kBlack;
    if (child != QO_NONE) {
      nodes[child].parent() = childParent;
    }
    replaceChild(childParent, spliced, child, root);
    if (spliced != node) {
      if (childParent == node) {
        childParent = spliced;
      }
      nodes[spliced].colour() = nodes[node].colour();
      nodes[spliced].parent() = nodes[node].parent();
      replaceChild(nodes[node].parent(), node, spliced, root);
      nodes[spliced].left() = nodes[node].left();
      nodes[spliced].right() = nodes[node].right();
      if (nodes[spliced].left() != QO_NONE) {
        nodes[nodes[spliced].left()].parent() = spliced;
      }
      if (nodes[spliced].right() != QO_NONE) {
        nodes[nodes[spliced].right()].parent() = spliced;
      }
    }
    if (splicedWasBlack) {
      rebalanceAfterErase(child, childParent, childIsLeft, root);
    }
  }

  // The red-black deletion fix-up. The spot that lost a black node (child, possibly
  // QO_NONE, below parent on the given side) is one black short; the fix-up tracks
  // the parent itself, so a removed black leaf is repaired too.
  void rebalanceAfterErase(u32 at, u32 parent, bool atIsLeft, u32& root) {
    QoTreeNode* nodes = this->mNodes.data();
    while (at != root && !isRed(at) && parent != QO_NONE) {
      u32 sibling = atIsLeft ? nodes[parent].right() : nodes[parent].left();
      if (sibling == QO_NONE) {
        break;
      }
      if (isRed(sibling)) {
        nodes[sibling].colour() = QoTreeNode::kBlack;
        nodes[parent].colour() = QoTreeNode::kRed;
        rotateToward(parent, atIsLeft, root);
        sibling = atIsLeft ? nodes[parent].right() : nodes[parent].left();
      }
      u32 nearNephew = atIsLeft ? nodes[sibling].left() : nodes[sibling].right();
      u32 farNephew = atIsLeft ? nodes[sibling].right() : nodes[sibling].left();
      if (!isRed(nearNephew) && !isRed(farNephew)) {
        nodes[sibling].colour() = QoTreeNode::kRed;
        at = parent;
        parent = nodes[at].parent();
        atIsLeft = parent != QO_NONE && nodes[parent].left() == at;
        continue;
      }
      if (!isRed(farNephew)) {
        nodes[nearNephew].colour() = QoTreeNode::kBlack;
        nodes[sibling].colour() = QoTreeNode::kRed;
        rotateToward(sibling, !atIsLeft, root);
        sibling = atIsLeft ? nodes[parent].right() : nodes[parent].left();
        farNephew = atIsLeft ? nodes[sibling].right() : nodes[sibling].left();
      }
      nodes[sibling].colour() = nodes[parent].colour();
      nodes[parent].colour() = QoTreeNode::kBlack;
      nodes[farNephew].colour() = QoTreeNode::kBlack;
      rotateToward(parent, atIsLeft, root);
      at = root;
      break;
    }
    if (at != QO_NONE) {
      nodes[at].colour() = QoTreeNode::kBlack;
    }
  }

  // Rotates about node so that it moves down to the given side.
  void rotateToward(u32 node, bool left, u32& root) {
    if (left) {
      rotateLeft(node, root);
    } else {
      rotateRight(node, root);
    }
  }
};

template <typename V = u32>
class QoTreeValueMap : public QoTreeMap<u32> {
  using Base = QoTreeMap<u32>;

 public:
  // Keys and values start with room for capacity nodes; a key without a stored value
  // reads fill (0 for counts, QO_NONE where all ones means "nothing", null pointers).
  explicit QoTreeValueMap(u32 capacity = QoVector<V>::kInitialCapacity, V fill = V{})
      : Base(capacity), mFill(fill) {
    if (capacity > mValues.capacity()) {
      mValues.resize(capacity);
      mValues.clear();
    }
  }

  // Stores value under key, inserting key when absent; returns key's node.
  u32 set(u32 key, const V& value) {
    u32 node = find(key);
    if (!isLive(node)) {
      node = insert(key);
      if (node == QO_NONE) {
        return QO_NONE;
      }
    }
    mValues[node] = value;
    return node;
  }

  // The node of key, new or existing; a new node's value is the fill value.
  u32 insert(u32 key) {
    u32 live = liveCount();
    u32 node = Base::insert(key);
    if (node != QO_NONE && liveCount() != live) {
      while (mValues.count() <= node) {
        mValues.push_back(mFill);
      }
      mValues[node] = mFill;
    }
    return node;
  }

  // Removes node (ignored unless live) with its value.
  void erase(u32 node) {
    if (isLive(node)) {
      mValues[node] = mFill;
      Base::erase(node);
    }
  }

  // The value of a live node.
  V& value(u32 node) { return mValues[node]; }
  const V& value(u32 node) const { return mValues[node]; }
  // The value stored under key, or the fill value when key is absent.
  V valueOf(u32 key) const {
    u32 node = find(key);
    return isLive(node) ? mValues[node] : mFill;
  }
  const QoVector<V>& values() const { return mValues; }

  void clear() {
    Base::clear();
    mValues.clear();
  }

 private:
  QoVector<V> mValues;
  V mFill;
};
