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

struct RBNode {
  struct Links {
    RBNode* left = nullptr;
    RBNode* right = nullptr;
    RBNode* parent = nullptr;
    int color = 1;  // 1 red, 0 black
  };
  Links entry;
  // size_ bytes and a zero byte; an empty key has no data.
  StringRef key;
  void* value = nullptr;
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

  // A node holding a copy of `key`, counted in memUsage and not yet linked.
  RBNode* AllocateRBNode(StringRef key);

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
    StringRef Key() const override { return treenode_->key; }
    void* Value() const override { return treenode_->value; }
    bool IsValid() const override { return treenode_ != nullptr; }

   private:
    const RBTree* tree_;
    RBNode* treenode_ = nullptr;
    RBNode* const* head_;
  };

 private:
  RBNode* FindExact(StringRef key) const;
  RBNode* FindNotBelow(StringRef key) const;
  RBNode* FindNotAbove(StringRef key) const;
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
