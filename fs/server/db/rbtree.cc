#include "fs/server/db/rbtree.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace tyrn::fs {

namespace {

constexpr int kRed = 1;
constexpr int kBlack = 0;

bool IsRed(const RBNode* n) { return n != nullptr && n->entry.color == kRed; }

// StringRef::cmp, here where the walks can inline it: the sign of the first
// differing byte (unsigned), else the shorter key first.
inline int Cmp(StringRef a, StringRef b) {
  const size_t common = a.size_ < b.size_ ? a.size_ : b.size_;
  const auto* x = reinterpret_cast<const unsigned char*>(a.data_);
  const auto* y = reinterpret_cast<const unsigned char*>(b.data_);
  size_t i = 0;
  // Eight bytes at a time: keys of one table share long prefixes.
  for (; i + 8 <= common; i += 8) {
    uint64_t wx, wy;
    memcpy(&wx, x + i, 8);
    memcpy(&wy, y + i, 8);
    if (wx != wy) {
      wx = __builtin_bswap64(wx);
      wy = __builtin_bswap64(wy);
      return wx < wy ? -1 : 1;
    }
  }
  for (; i < common; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  if (a.size_ == b.size_) return 0;
  return a.size_ < b.size_ ? -1 : 1;
}

// A node's key: its copy lies right after the node (an empty key has no
// bytes), so a walk reads it without first loading the key's pointer.
inline StringRef NodeKey(const RBNode* n) {
  return StringRef(reinterpret_cast<const char*>(n + 1), n->key.size_);
}

}  // namespace

RBTree::~RBTree() {
  // Post-order, iteratively: each node is freed after its children.
  RBNode* n = head_;
  while (n != nullptr) {
    if (n->entry.left != nullptr) {
      n = n->entry.left;
    } else if (n->entry.right != nullptr) {
      n = n->entry.right;
    } else {
      RBNode* parent = n->entry.parent;
      if (parent != nullptr)
        (parent->entry.left == n ? parent->entry.left : parent->entry.right) = nullptr;
      FreeNode(n);
      n = parent;
    }
  }
  head_ = nullptr;
}

RBNode* RBTree::FindExact(StringRef key) const {
  RBNode* n = head_;
  while (n != nullptr) {
    int c = Cmp(key, NodeKey(n));
    if (c == 0) return n;
    n = c < 0 ? n->entry.left : n->entry.right;
  }
  return nullptr;
}

RBNode* RBTree::FindNotBelow(StringRef key) const {
  RBNode* n = head_;
  RBNode* wentLeft = nullptr;
  while (n != nullptr) {
    int c = Cmp(key, NodeKey(n));
    if (c == 0) return n;
    const bool left = c < 0;
    wentLeft = left ? n : wentLeft;
    n = left ? n->entry.left : n->entry.right;
  }
  return wentLeft;
}

RBNode* RBTree::FindNotAbove(StringRef key) const {
  RBNode* n = head_;
  RBNode* wentRight = nullptr;
  while (n != nullptr) {
    int c = Cmp(key, NodeKey(n));
    if (c == 0) return n;
    // Written for conditional moves: the direction is unpredictable.
    const bool right = c > 0;
    wentRight = right ? n : wentRight;
    n = right ? n->entry.right : n->entry.left;
  }
  return wentRight;
}

void* RBTree::Get(StringRef key) const {
  RBNode* n = FindExact(key);
  return n != nullptr ? n->value : nullptr;
}

void* RBTree::NGet(StringRef* key) const {
  RBNode* n = FindNotBelow(*key);
  if (n == nullptr) return nullptr;
  *key = n->key;
  return n->value;
}

void* RBTree::PGet(StringRef* key) const {
  RBNode* n = FindNotAbove(*key);
  if (n == nullptr) return nullptr;
  *key = n->key;
  return n->value;
}

StringRef RBTree::Min() const { return head_ != nullptr ? Leftmost(head_)->key : StringRef(); }

RBNode* RBTree::AllocateRBNode(StringRef key) {
  // The key copy lives in the node's own block: a walk down the tree then
  // touches one block per level.
  const size_t keyBytes = key.size() != 0 ? key.size() + 1 : 0;
  void* block = ::operator new(sizeof(RBNode) + keyBytes);
  auto* node = new (block) RBNode;
  if (keyBytes != 0) {
    char* copy = reinterpret_cast<char*>(node + 1);
    memcpy(copy, key.data(), key.size());
    copy[key.size()] = '\0';
    node->key = StringRef(copy, key.size());
  }
  memUsage += key.size() + sizeof(RBNode);
  return node;
}

void RBTree::FreeNode(RBNode* node) {
  memUsage -= node->key.size() + sizeof(RBNode);
  node->~RBNode();
  ::operator delete(node);
}

void** RBTree::GetOrInsert(StringRef key) {
  RBNode* parent = nullptr;
  bool left = false;
  for (RBNode* n = head_; n != nullptr;) {
    int c = Cmp(key, NodeKey(n));
    if (c == 0) return &n->value;
    parent = n;
    left = c < 0;
    n = left ? n->entry.left : n->entry.right;
  }
  RBNode* node = AllocateRBNode(key);
  Link(node, parent, left);
  return &node->value;
}

void RBTree::Put(StringRef key, void* value) {
  RBNode* parent = nullptr;
  bool left = false;
  for (RBNode* n = head_; n != nullptr;) {
    int c = Cmp(key, NodeKey(n));
    if (c == 0) return;
    parent = n;
    left = c < 0;
    n = left ? n->entry.left : n->entry.right;
  }
  RBNode* node = AllocateRBNode(key);
  node->value = value;
  Link(node, parent, left);
}

void RBTree::Link(RBNode* node, RBNode* parent, bool left) {
  node->entry.parent = parent;
  node->entry.color = kRed;
  if (parent == nullptr) {
    head_ = node;
  } else {
    (left ? parent->entry.left : parent->entry.right) = node;
  }
  InsertFixup(node);
}

void RBTree::RotateLeft(RBNode* x) {
  RBNode* y = x->entry.right;
  x->entry.right = y->entry.left;
  if (y->entry.left != nullptr) y->entry.left->entry.parent = x;
  Transplant(x, y);
  y->entry.left = x;
  x->entry.parent = y;
}

void RBTree::RotateRight(RBNode* x) {
  RBNode* y = x->entry.left;
  x->entry.left = y->entry.right;
  if (y->entry.right != nullptr) y->entry.right->entry.parent = x;
  Transplant(x, y);
  y->entry.right = x;
  x->entry.parent = y;
}

void RBTree::Transplant(RBNode* u, RBNode* v) {
  RBNode* p = u->entry.parent;
  if (p == nullptr) {
    head_ = v;
  } else if (p->entry.left == u) {
    p->entry.left = v;
  } else {
    p->entry.right = v;
  }
  if (v != nullptr) v->entry.parent = p;
}

void RBTree::InsertFixup(RBNode* z) {
  while (IsRed(z->entry.parent)) {
    RBNode* p = z->entry.parent;
    RBNode* g = p->entry.parent;  // a red node is never the root
    bool pLeft = g->entry.left == p;
    RBNode* uncle = pLeft ? g->entry.right : g->entry.left;
    if (IsRed(uncle)) {
      p->entry.color = kBlack;
      uncle->entry.color = kBlack;
      g->entry.color = kRed;
      z = g;
      continue;
    }
    if (pLeft) {
      if (z == p->entry.right) {
        RotateLeft(p);
        z = p;
        p = z->entry.parent;
      }
      RotateRight(g);
    } else {
      if (z == p->entry.left) {
        RotateRight(p);
        z = p;
        p = z->entry.parent;
      }
      RotateLeft(g);
    }
    p->entry.color = kBlack;
    g->entry.color = kRed;
  }
  head_->entry.color = kBlack;
}

void RBTree::Remove(StringRef key) {
  RBNode* z = FindExact(key);
  if (z == nullptr) return;
  RBNode* x;
  RBNode* xParent;
  int removedColor = z->entry.color;
  if (z->entry.left == nullptr) {
    x = z->entry.right;
    xParent = z->entry.parent;
    Transplant(z, x);
  } else if (z->entry.right == nullptr) {
    x = z->entry.left;
    xParent = z->entry.parent;
    Transplant(z, x);
  } else {
    // The successor node itself moves into z's place and takes its colour.
    RBNode* y = Leftmost(z->entry.right);
    removedColor = y->entry.color;
    x = y->entry.right;
    if (y->entry.parent == z) {
      xParent = y;
    } else {
      xParent = y->entry.parent;
      Transplant(y, x);
      y->entry.right = z->entry.right;
      y->entry.right->entry.parent = y;
    }
    Transplant(z, y);
    y->entry.left = z->entry.left;
    y->entry.left->entry.parent = y;
    y->entry.color = z->entry.color;
  }
  if (removedColor == kBlack) RemoveFixup(x, xParent);
  FreeNode(z);
}

void RBTree::RemoveFixup(RBNode* x, RBNode* parent) {
  while (x != head_ && !IsRed(x)) {
    if (x == parent->entry.left) {
      RBNode* w = parent->entry.right;
      if (IsRed(w)) {
        w->entry.color = kBlack;
        parent->entry.color = kRed;
        RotateLeft(parent);
        w = parent->entry.right;
      }
      if (!IsRed(w->entry.left) && !IsRed(w->entry.right)) {
        w->entry.color = kRed;
        x = parent;
        parent = x->entry.parent;
        continue;
      }
      if (!IsRed(w->entry.right)) {
        w->entry.left->entry.color = kBlack;
        w->entry.color = kRed;
        RotateRight(w);
        w = parent->entry.right;
      }
      w->entry.color = parent->entry.color;
      parent->entry.color = kBlack;
      w->entry.right->entry.color = kBlack;
      RotateLeft(parent);
    } else {
      RBNode* w = parent->entry.left;
      if (IsRed(w)) {
        w->entry.color = kBlack;
        parent->entry.color = kRed;
        RotateRight(parent);
        w = parent->entry.left;
      }
      if (!IsRed(w->entry.left) && !IsRed(w->entry.right)) {
        w->entry.color = kRed;
        x = parent;
        parent = x->entry.parent;
        continue;
      }
      if (!IsRed(w->entry.left)) {
        w->entry.right->entry.color = kBlack;
        w->entry.color = kRed;
        RotateLeft(w);
        w = parent->entry.left;
      }
      w->entry.color = parent->entry.color;
      parent->entry.color = kBlack;
      w->entry.left->entry.color = kBlack;
      RotateRight(parent);
    }
    x = head_;
  }
  if (x != nullptr) x->entry.color = kBlack;
}

RBNode* RBTree::Leftmost(RBNode* n) {
  while (n->entry.left != nullptr) n = n->entry.left;
  return n;
}

RBNode* RBTree::Rightmost(RBNode* n) {
  while (n->entry.right != nullptr) n = n->entry.right;
  return n;
}

RBNode* RBTree::Successor(RBNode* n) {
  if (n->entry.right != nullptr) return Leftmost(n->entry.right);
  RBNode* p = n->entry.parent;
  while (p != nullptr && n == p->entry.right) {
    n = p;
    p = p->entry.parent;
  }
  return p;
}

RBNode* RBTree::Predecessor(RBNode* n) {
  if (n->entry.left != nullptr) return Rightmost(n->entry.left);
  RBNode* p = n->entry.parent;
  while (p != nullptr && n == p->entry.left) {
    n = p;
    p = p->entry.parent;
  }
  return p;
}

void RBTree::RBTreeIterator::MinSeek() {
  treenode_ = *head_ != nullptr ? Leftmost(*head_) : nullptr;
}

void RBTree::RBTreeIterator::MaxSeek() {
  treenode_ = *head_ != nullptr ? Rightmost(*head_) : nullptr;
}

void* RBTree::RBTreeIterator::Next() {
  treenode_ = Successor(treenode_);
  return treenode_ != nullptr ? treenode_->value : nullptr;
}

void* RBTree::RBTreeIterator::Prev() {
  treenode_ = Predecessor(treenode_);
  return treenode_ != nullptr ? treenode_->value : nullptr;
}

}  // namespace tyrn::fs
