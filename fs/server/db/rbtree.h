// An ordered map from byte-string keys to untyped values, as a red-black
// tree whose nodes own a copy of their key. Keys order by StringRef::cmp;
// the empty key is the smallest. Nothing here locks: the owner of a tree
// serialises every access to it.
//
// Removal relinks nodes rather than moving keys and values between them, so
// an iterator or a kept node on any node other than the removed one stays
// valid; owners rely on that to remove while they walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

// The ordered-tree interface.
class GTree {
 public:
  virtual ~GTree() = default;
  // The address of the root holder, from which walks start.
  virtual const void* Head() const = 0;
  // The value of the key, or null.
  virtual void* Get(StringRef key) const = 0;
  // The value of the smallest key not below (NGet) or largest not above
  // (PGet) *key, which is then rewritten to that node's key copy; null with
  // *key unchanged when there is none.
  virtual void* NGet(StringRef* key) const = 0;
  virtual void* PGet(StringRef* key) const = 0;
  // The value slot of the key, inserted with a null value when absent.
  virtual void** GetOrInsert(StringRef key) = 0;
  // The smallest key (a node's copy); the empty key for an empty tree.
  virtual StringRef Min() const = 0;
  // Inserts a copy of the key with the value; a key already present keeps
  // its value and nothing is allocated.
  virtual void Put(StringRef key, void* value) = 0;
  // Removes the key's node; an absent key changes nothing. The value is
  // the caller's and is not freed.
  virtual void Remove(StringRef key) = 0;

  class GTreeIterator {
   public:
    virtual ~GTreeIterator() = default;
    // On the node of the key; invalid when there is none.
    virtual void Begin(StringRef key) = 0;
    virtual void Seek(StringRef key) = 0;
    // On the smallest key not below `key`.
    virtual void NSeek(StringRef key) = 0;
    virtual void MinSeek() = 0;
    virtual void MaxSeek() = 0;
    // To the following or preceding node, returning its value; null and
    // invalid past the end. Require a valid position.
    virtual void* Next() = 0;
    virtual void* Prev() = 0;
    virtual StringRef Key() const = 0;
    virtual void* Value() const = 0;
    virtual bool IsValid() const = 0;
  };
};

// One node. Its block holds, after the node, the key copy (keySize bytes,
// then zeros to at least 16 bytes) and, for nodes made by PutRecord, the
// owner's record. Blocks start on a cache line and the fields a search reads
// come first: a walk deciding on the first 16 bytes of keys reads one line
// per level.
struct RBNode {
  RBNode* left = nullptr;
  RBNode* right = nullptr;
  RBNode* parent = nullptr;
  int color = 1;  // 1 red, 0 black
  uint32_t keySize = 0;
  void* value = nullptr;

  StringRef Key() const {
    return keySize != 0 ? StringRef(reinterpret_cast<const char*>(this + 1), keySize) : StringRef();
  }
};

class RBTree final : public GTree {
 public:
  RBTree() = default;
  RBTree(const RBTree&) = delete;
  RBTree& operator=(const RBTree&) = delete;
  // Frees every node and key copy; the values are the caller's.
  ~RBTree() override;

  const void* Head() const override { return &head_; }
  void* Get(StringRef key) const override;
  void* NGet(StringRef* key) const override;
  void* PGet(StringRef* key) const override;
  void** GetOrInsert(StringRef key) override;
  StringRef Min() const override;
  void Put(StringRef key, void* value) override;
  void Remove(StringRef key) override;

  // Inserts a node for `key` whose block also holds `recordBytes` bytes for
  // the caller, aligned for any type, and makes their address the node's
  // value: a lookup then finds the record in the block it compared last.
  // The record lives as long as the node; the caller ends its lifetime
  // before it removes the key. Null, with nothing allocated, when the key is
  // present.
  void* PutRecord(StringRef key, size_t recordBytes);

  // A node holding a copy of `key`, counted in memUsage and not yet linked.
  RBNode* AllocateRBNode(StringRef key) { return AllocateBlock(key, 0); }

  // Bytes held by nodes and key copies: each node counts its key length and
  // the node's size.
  size_t memUsage = 0;

  class RBTreeIterator final : public GTree::GTreeIterator {
   public:
    explicit RBTreeIterator(const RBTree* tree) : tree_(tree), head_(&tree->head_) {}
    void Begin(StringRef key) override { treenode_ = tree_->FindExact(key); }
    void Seek(StringRef key) override { treenode_ = tree_->FindExact(key); }
    void NSeek(StringRef key) override { treenode_ = tree_->FindNotBelow(key); }
    void MinSeek() override;
    void MaxSeek() override;
    void* Next() override;
    void* Prev() override;
    StringRef Key() const override { return treenode_->Key(); }
    void* Value() const override { return treenode_->value; }
    bool IsValid() const override { return treenode_ != nullptr; }

   private:
    const RBTree* tree_;
    RBNode* treenode_ = nullptr;
    RBNode* const* head_;
  };

 private:
  // The node of `key`, else the last node at which the walk went to the
  // `remember` side (0 left, 1 right; -1: none).
  RBNode* Walk(StringRef key, int remember) const;
  RBNode* FindExact(StringRef key) const;
  RBNode* FindNotBelow(StringRef key) const;
  RBNode* FindNotAbove(StringRef key) const;
  // The node for `key`, made with `recordBytes` of record space and linked
  // when absent; *made tells which.
  RBNode* FindOrInsert(StringRef key, size_t recordBytes, bool* made);
  RBNode* AllocateBlock(StringRef key, size_t recordBytes);
  // Links `node` under `parent` (null: as the root) on the given side and
  // restores the colours.
  void Link(RBNode* node, RBNode* parent, bool left);
  void InsertFixup(RBNode* node);
  void RemoveFixup(RBNode* node, RBNode* parent);
  void RotateLeft(RBNode* x);
  void RotateRight(RBNode* x);
  // Puts `v` where `u` hangs from its parent.
  void Transplant(RBNode* u, RBNode* v);
  void FreeNode(RBNode* node);
  static RBNode* Leftmost(RBNode* n);
  static RBNode* Rightmost(RBNode* n);
  static RBNode* Successor(RBNode* n);
  static RBNode* Predecessor(RBNode* n);

  RBNode* head_ = nullptr;
};

}  // namespace tyrn::fs
