// The client's table of inodes, keyed by fid. It is at once an attribute
// cache (lookups store what servers return, usable for 2 seconds) and the
// registry of open files (opens hold references; the last release takes the
// inode out). Objects are pooled: up to 12288 are made, then the least
// recently used unreferenced one is reused; none is freed while the table
// lives.
//
// InodeRef is the one way to hold an inode beyond a call: opens, temporary
// holds, buffers and jobs all keep one, and dropping it is the one release
// path.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class FenClient;
class InodeRef;

class InodeTab {
 public:
  static constexpr int kBuckets = 4097;
  static constexpr int kLruSize = 12288;

  InodeTab() = default;
  InodeTab(const InodeTab&) = delete;
  InodeTab& operator=(const InodeTab&) = delete;
  // Frees every inode that holds no reference.
  ~InodeTab();

  // Finds or sets up the inode of `fid`. `attrs` or `attrMsg` (one may be
  // given) is stored when the inode is created here or `updateIfCreated`.
  // With `getRef` the result holds one more reference; it is empty only when
  // the reference count would pass its largest value (the caller's ENFILE).
  InodeRef CreateOrUpdate(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
                          bool getRef, bool touch, bool updateIfCreated) EXCLUDES(itabMtx_);
  // Caches attributes without holding the inode.
  void Cache(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
             bool updateIfCreated) EXCLUDES(itabMtx_);

  // Marks an open file to be unlinked under `parentFid` by `client` at its
  // last release; `name` is kept whole. Empty when the fid is absent or not
  // open.
  InodeRef MarkDelete(const FidMsg& fid, const FidMsg& parentFid, const char* name,
                      FenClient* client) EXCLUDES(itabMtx_);
  bool IsMarkedForDelete(const FidMsg& fid) EXCLUDES(itabMtx_);
  // Forgets the fid's inode when unreferenced, or always with `force`.
  void Invalidate(const FidMsg& fid, bool force) EXCLUDES(itabMtx_);
  // 0 when the fid is cached (attributes copied into `out` when given), 1
  // when not. `usable`: fresh within 2 s, or open and not asked by FUSE.
  int FillFattrFromInodeCache(const FidMsg& fid, FenClntFileAttr* out, bool isFuse, bool* usable)
      EXCLUDES(itabMtx_);
  // 0 and the cached size of an open file's inode, else -1.
  int FileSizeFromCache(const FidMsg& fid, uint64_t* size) EXCLUDES(itabMtx_);
  void UpdateFattrMTime(const FidMsg& fid, const AttrMsg& msg) EXCLUDES(itabMtx_);
  void IncrementVersion(const FidMsg& fid, uint64_t size) EXCLUDES(itabMtx_);
  bool HasPendingBuffers(const FidMsg& fid) EXCLUDES(itabMtx_);
  // Flush results; 0 when the fid is not cached.
  int FlushBuffers(FenClient* client, const FidMsg& fid) EXCLUDES(itabMtx_);
  int FlushBuffers(FenClient* client, const FidMsg& fid, uint64_t size) EXCLUDES(itabMtx_);
  // 1 when the fid was cached (flushed, size set), 0 when not.
  int FlushBuffersOnTruncate(FenClient* client, const FidMsg& fid, uint64_t size)
      EXCLUDES(itabMtx_);

 private:
  friend class InodeRef;

  // Another reference to an inode already held.
  void AddRef(Inode* ino) EXCLUDES(itabMtx_);
  // Drops one reference; the last one unlinks a file marked for delete, takes
  // the inode out of the table and destroys its extension outside the lock.
  void Release(Inode* ino) EXCLUDES(itabMtx_);

  static uint32_t Bucket(const FidMsg& fid);
  Inode* Find(const FidMsg& fid) REQUIRES(itabMtx_);
  Inode* LruPopHead() REQUIRES(itabMtx_);
  void LruPop(Inode* ino) REQUIRES(itabMtx_);
  void LruPushTail(Inode* ino) REQUIRES(itabMtx_);
  void LruPushHead(Inode* ino) REQUIRES(itabMtx_);
  void RemoveFromHash(Inode* ino) REQUIRES(itabMtx_);
  // Takes an inode out of the hash; its extension, if any, is moved to
  // `retired` to be destroyed once the lock is dropped.
  void Forget(Inode* ino, std::unique_ptr<InodeExtension>* retired) REQUIRES(itabMtx_);

  Mutex itabMtx_;
  int numInodes_ GUARDED_BY(itabMtx_) = 0;
  Inode* lruHead_ GUARDED_BY(itabMtx_) = nullptr;
  Inode* lruTail_ GUARDED_BY(itabMtx_) = nullptr;
  Inode* itab_[kBuckets] GUARDED_BY(itabMtx_) = {};
};

// A counted reference to an inode of a table. Copying takes a reference,
// destruction or reset drops it.
class InodeRef {
 public:
  InodeRef() = default;
  InodeRef(const InodeRef& other);
  InodeRef(InodeRef&& other) noexcept : tab_(other.tab_), ino_(other.ino_) {
    other.tab_ = nullptr;
    other.ino_ = nullptr;
  }
  InodeRef& operator=(InodeRef other) noexcept {
    std::swap(tab_, other.tab_);
    std::swap(ino_, other.ino_);
    return *this;
  }
  ~InodeRef() { reset(); }

  void reset();
  Inode* get() const { return ino_; }
  Inode* operator->() const { return ino_; }
  Inode& operator*() const { return *ino_; }
  explicit operator bool() const { return ino_ != nullptr; }

  // Gives up the reference without dropping it, for a holder across an
  // interface that keeps a plain pointer (a Java handle); Adopt takes it back.
  Inode* release();
  static InodeRef Adopt(InodeTab* tab, Inode* ino) { return InodeRef(tab, ino); }

 private:
  friend class InodeTab;
  // Takes over a reference the table already counted.
  InodeRef(InodeTab* tab, Inode* ino) : tab_(tab), ino_(ino) {}

  InodeTab* tab_ = nullptr;
  Inode* ino_ = nullptr;
};

}  // namespace tyrn::fs
