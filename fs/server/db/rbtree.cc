#include "fs/server/db/rbtree.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "fs/common/check.h"

namespace tyrn::fs {

namespace {

constexpr int kRed = 1;
constexpr int kBlack = 0;
constexpr int kLeft = 0;
constexpr int kRight = 1;

bool IsRed(const RBNode* n) { return n != nullptr && n->color == kRed; }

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

// A node's key for comparing: its copy lies right after the node.
inline StringRef NodeKey(const RBNode* n) {
  return StringRef(reinterpret_cast<const char*>(n + 1), n->keySize);
}

// A node's key area holds at least kHeadBytes bytes, zero after the key, so
// that a walk can compare the heads of two keys as two words each.
constexpr size_t kHeadBytes = 16;

inline uint64_t LoadBigEndian(const char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// The first kHeadBytes bytes of a key, zero after its end, as two
// big-endian words. Where the heads of two keys differ they order as the
// keys do: a key that ends inside the head has zeros where a longer key has
// bytes, and equal bytes with zeros after them order by length anyway.
struct KeyHead {
  uint64_t hi;
  uint64_t lo;
};

inline KeyHead NodeHead(const RBNode* n) {
  const char* k = reinterpret_cast<const char*>(n + 1);
  return {LoadBigEndian(k), LoadBigEndian(k + 8)};
}

inline uint32_t LoadBigEndian32(const char* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

// The n < 8 bytes at p as the high-order bytes of a big-endian word, zeros
// below them; reads no byte past p + n. Overlapping reads give equal bytes.
inline uint64_t LoadShortBigEndian(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (n >= 4) {
    return static_cast<uint64_t>(LoadBigEndian32(p)) << 32 |
           static_cast<uint64_t>(LoadBigEndian32(p + n - 4)) << (64 - 8 * n);
  }
  if (n == 0) return 0;
  return static_cast<uint64_t>(u[0]) << 56 | static_cast<uint64_t>(u[n / 2]) << (56 - 8 * (n / 2)) |
         static_cast<uint64_t>(u[n - 1]) << (56 - 8 * (n - 1));
}

// A search key with its head, made once for a walk; reads no byte past the
// key.
struct Probe {
  explicit Probe(StringRef k) : key(k) {
    const size_t n = k.size_ < kHeadBytes ? k.size_ : kHeadBytes;
    if (n < 8) {
      head = {LoadShortBigEndian(k.data_, n), 0};
    } else if (n == 8) {
      head = {LoadBigEndian(k.data_), 0};
    } else {
      // Bytes 8 to n - 1, read as the word that ends at byte n - 1.
      head = {LoadBigEndian(k.data_), LoadBigEndian(k.data_ + n - 8) << (8 * (kHeadBytes - n))};
    }
  }
  StringRef key;
  KeyHead head;
};

// Where a walk for the probe goes at node n: kRight when the probe's key is
// above n's, kLeft when below, -1 when they are equal. The heads decide
// without a branch unless they are equal.
inline int Side(const Probe& p, const RBNode* n) {
  const KeyHead h = NodeHead(n);
  if (__builtin_expect(h.hi == p.head.hi && h.lo == p.head.lo, 0)) {
    const int c = Cmp(p.key, NodeKey(n));
    return c == 0 ? -1 : c > 0 ? kRight : kLeft;
  }
  return (p.head.hi > h.hi) | ((p.head.hi == h.hi) & (p.head.lo > h.lo));
}

// Bytes of a node's key area: the key, its zero byte, and zeros up to
// kHeadBytes.
inline size_t KeyAreaBytes(size_t keySize) {
  return keySize + 1 > kHeadBytes ? keySize + 1 : kHeadBytes;
}

// Blocks start on a cache line: a node and the head of its key then share
// one line.
constexpr std::align_val_t kBlockAlign{64};

// Where a node's record starts in its block: after the key copy, aligned
// for any type.
inline size_t RecordOffset(size_t keyBytes) {
  constexpr size_t a = alignof(std::max_align_t);
  return (sizeof(RBNode) + keyBytes + a - 1) / a * a;
}

// Asks for the lines of both children while the current key is compared:
// whichever way the walk goes, its next node is on its way.
inline void Prefetch(const RBNode* left, const RBNode* right) {
  __builtin_prefetch(left);
  __builtin_prefetch(right);
}

}  // namespace

RBTree::~RBTree() {
  // Post-order, iteratively: each node is freed after its children.
  RBNode* n = head_;
  while (n != nullptr) {
    if (n->left != nullptr) {
      n = n->left;
    } else if (n->right != nullptr) {
      n = n->right;
    } else {
      RBNode* parent = n->parent;
      if (parent != nullptr) (parent->left == n ? parent->left : parent->right) = nullptr;
      FreeNode(n);
      n = parent;
    }
  }
  head_ = nullptr;
}

RBNode* RBTree::Walk(StringRef key, int remember) const {
  const Probe probe(key);
  RBNode* n = head_;
  RBNode* kept = nullptr;
  while (n != nullptr) {
    RBNode* const left = n->left;
    RBNode* const right = n->right;
    Prefetch(left, right);
    const int side = Side(probe, n);
    if (side < 0) return n;
    // Both ways are loaded: conditional moves, as the turn is as good as
    // random and a mispredicted branch per level costs more than the
    // comparison.
    kept = side == remember ? n : kept;
    n = side == kRight ? right : left;
  }
  return kept;
}

RBNode* RBTree::FindExact(StringRef key) const { return Walk(key, -1); }

RBNode* RBTree::FindNotBelow(StringRef key) const { return Walk(key, kLeft); }

RBNode* RBTree::FindNotAbove(StringRef key) const { return Walk(key, kRight); }

void* RBTree::Get(StringRef key) const {
  RBNode* n = FindExact(key);
  return n != nullptr ? n->value : nullptr;
}

void* RBTree::NGet(StringRef* key) const {
  RBNode* n = FindNotBelow(*key);
  if (n == nullptr) return nullptr;
  *key = n->Key();
  return n->value;
}

void* RBTree::PGet(StringRef* key) const {
  RBNode* n = FindNotAbove(*key);
  if (n == nullptr) return nullptr;
  *key = n->Key();
  return n->value;
}

StringRef RBTree::Min() const { return head_ != nullptr ? Leftmost(head_)->Key() : StringRef(); }

RBNode* RBTree::AllocateBlock(StringRef key, size_t recordBytes) {
  // Keys come from server replies and callers' rows, far below 4 GiB.
  TYRN_CHECK(key.size() <= UINT32_MAX);
  const size_t keyBytes = KeyAreaBytes(key.size());
  const size_t blockBytes =
      recordBytes != 0 ? RecordOffset(keyBytes) + recordBytes : sizeof(RBNode) + keyBytes;
  void* block = ::operator new(blockBytes, kBlockAlign);
  auto* node = new (block) RBNode;
  char* copy = reinterpret_cast<char*>(node + 1);
  if (key.size() != 0) memcpy(copy, key.data(), key.size());
  memset(copy + key.size(), 0, keyBytes - key.size());
  node->keySize = static_cast<uint32_t>(key.size());
  if (recordBytes != 0) node->value = static_cast<char*>(block) + RecordOffset(keyBytes);
  memUsage += key.size() + sizeof(RBNode);
  return node;
}

void RBTree::FreeNode(RBNode* node) {
  memUsage -= node->keySize + sizeof(RBNode);
  node->~RBNode();
  ::operator delete(node, kBlockAlign);
}

RBNode* RBTree::FindOrInsert(StringRef key, size_t recordBytes, bool* made) {
  const Probe probe(key);
  RBNode* parent = nullptr;
  bool left = false;
  for (RBNode* n = head_; n != nullptr;) {
    const int side = Side(probe, n);
    if (side < 0) {
      *made = false;
      return n;
    }
    parent = n;
    left = side == kLeft;
    n = left ? n->left : n->right;
  }
  RBNode* node = AllocateBlock(key, recordBytes);
  Link(node, parent, left);
  *made = true;
  return node;
}

void** RBTree::GetOrInsert(StringRef key) {
  bool made;
  return &FindOrInsert(key, 0, &made)->value;
}

void RBTree::Put(StringRef key, void* value) {
  bool made;
  RBNode* node = FindOrInsert(key, 0, &made);
  if (made) node->value = value;
}

void* RBTree::PutRecord(StringRef key, size_t recordBytes) {
  bool made;
  RBNode* node = FindOrInsert(key, recordBytes != 0 ? recordBytes : 1, &made);
  return made ? node->value : nullptr;
}

void RBTree::Link(RBNode* node, RBNode* parent, bool left) {
  node->parent = parent;
  node->color = kRed;
  if (parent == nullptr) {
    head_ = node;
  } else {
    (left ? parent->left : parent->right) = node;
  }
  InsertFixup(node);
}

void RBTree::RotateLeft(RBNode* x) {
  RBNode* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  Transplant(x, y);
  y->left = x;
  x->parent = y;
}

void RBTree::RotateRight(RBNode* x) {
  RBNode* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  Transplant(x, y);
  y->right = x;
  x->parent = y;
}

void RBTree::Transplant(RBNode* u, RBNode* v) {
  RBNode* p = u->parent;
  if (p == nullptr) {
    head_ = v;
  } else if (p->left == u) {
    p->left = v;
  } else {
    p->right = v;
  }
  if (v != nullptr) v->parent = p;
}

void RBTree::InsertFixup(RBNode* z) {
  while (IsRed(z->parent)) {
    RBNode* p = z->parent;
    RBNode* g = p->parent;  // a red node is never the root
    bool pLeft = g->left == p;
    RBNode* uncle = pLeft ? g->right : g->left;
    if (IsRed(uncle)) {
      p->color = kBlack;
      uncle->color = kBlack;
      g->color = kRed;
      z = g;
      continue;
    }
    if (pLeft) {
      if (z == p->right) {
        RotateLeft(p);
        z = p;
        p = z->parent;
      }
      RotateRight(g);
    } else {
      if (z == p->left) {
        RotateRight(p);
        z = p;
        p = z->parent;
      }
      RotateLeft(g);
    }
    p->color = kBlack;
    g->color = kRed;
  }
  head_->color = kBlack;
}

void RBTree::Remove(StringRef key) {
  RBNode* z = FindExact(key);
  if (z == nullptr) return;
  RBNode* x;
  RBNode* xParent;
  int removedColor = z->color;
  if (z->left == nullptr) {
    x = z->right;
    xParent = z->parent;
    Transplant(z, x);
  } else if (z->right == nullptr) {
    x = z->left;
    xParent = z->parent;
    Transplant(z, x);
  } else {
    // The successor node itself moves into z's place and takes its colour.
    RBNode* y = Leftmost(z->right);
    removedColor = y->color;
    x = y->right;
    if (y->parent == z) {
      xParent = y;
    } else {
      xParent = y->parent;
      Transplant(y, x);
      y->right = z->right;
      y->right->parent = y;
    }
    Transplant(z, y);
    y->left = z->left;
    y->left->parent = y;
    y->color = z->color;
  }
  if (removedColor == kBlack) RemoveFixup(x, xParent);
  FreeNode(z);
}

void RBTree::RemoveFixup(RBNode* x, RBNode* parent) {
  while (x != head_ && !IsRed(x)) {
    if (x == parent->left) {
      RBNode* w = parent->right;
      if (IsRed(w)) {
        w->color = kBlack;
        parent->color = kRed;
        RotateLeft(parent);
        w = parent->right;
      }
      if (!IsRed(w->left) && !IsRed(w->right)) {
        w->color = kRed;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (!IsRed(w->right)) {
        w->left->color = kBlack;
        w->color = kRed;
        RotateRight(w);
        w = parent->right;
      }
      w->color = parent->color;
      parent->color = kBlack;
      w->right->color = kBlack;
      RotateLeft(parent);
    } else {
      RBNode* w = parent->left;
      if (IsRed(w)) {
        w->color = kBlack;
        parent->color = kRed;
        RotateRight(parent);
        w = parent->left;
      }
      if (!IsRed(w->left) && !IsRed(w->right)) {
        w->color = kRed;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (!IsRed(w->left)) {
        w->right->color = kBlack;
        w->color = kRed;
        RotateLeft(w);
        w = parent->left;
      }
      w->color = parent->color;
      parent->color = kBlack;
      w->left->color = kBlack;
      RotateRight(parent);
    }
    x = head_;
  }
  if (x != nullptr) x->color = kBlack;
}

RBNode* RBTree::Leftmost(RBNode* n) {
  while (n->left != nullptr) n = n->left;
  return n;
}

RBNode* RBTree::Rightmost(RBNode* n) {
  while (n->right != nullptr) n = n->right;
  return n;
}

RBNode* RBTree::Successor(RBNode* n) {
  if (n->right != nullptr) return Leftmost(n->right);
  RBNode* p = n->parent;
  while (p != nullptr && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

RBNode* RBTree::Predecessor(RBNode* n) {
  if (n->left != nullptr) return Rightmost(n->left);
  RBNode* p = n->parent;
  while (p != nullptr && n == p->left) {
    n = p;
    p = p->parent;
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
