// The client's table of inodes, keyed by fid. It is at once an attribute
// cache (lookups store what servers return, usable for 2 seconds) and the
// registry of open files (opens hold references; the last release takes the
// inode out). Objects are pooled: up to 12288 are made, then the least
// recently used unreferenced one is reused (more are made only while every
// one is referenced); none is freed while the table lives.
//
// InodeRef is the one way to hold an inode beyond a call: opens, temporary
// holds, buffers and jobs all keep one, and dropping it is the one release
// path. A referenced inode is never on the reuse list, so it is never
// recycled. When the last reference goes, an inode that was opened leaves
// the table (and is unlinked first when it was marked for delete); one that
// was only held stays cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_client_ops.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class FenClient;
class InodeRef;
struct AttrFence;

class InodeTab {
 public:
  static constexpr int kBuckets = 4097;
  static constexpr int kLruSize = 12288;

  InodeTab() = default;
  InodeTab(const InodeTab&) = delete;
  InodeTab& operator=(const InodeTab&) = delete;
  // Frees every inode. The owner ends every holder of a reference first;
  // inodes still referenced (opens a program never closed) are traced and
  // freed all the same.
  ~InodeTab();

  // What the table calls of its client (deferred unlinks, table
  // attributes). Set once, before the table is used; without it a deferred
  // unlink is traced and dropped.
  void set_client_ops(InodeClientOps* ops) { ops_ = ops; }
  InodeClientOps* client_ops() const { return ops_; }

  // Finds or sets up the inode of `fid`. `attrs` or `attrMsg` (the message
  // when both are given) is stored when the inode is created here or
  // `updateIfCreated`; with `touch` it counts as fresh from now. With
  // `getRef` the result is an open reference; without, a temporary hold,
  // whose drop leaves the inode cached. Empty only when the reference count
  // would pass its largest value (the caller's ENFILE).
  // Attributes that a server sent for a `fence` taken before they were
  // asked for do not lower a size that they may predate (AttrFence).
  InodeRef CreateOrUpdate(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
                          bool getRef, bool touch, bool updateIfCreated,
                          const AttrFence* fence = nullptr) EXCLUDES(itabMtx_);
  // Caches attributes, fresh from now, without holding the inode: the form
  // of lookups and listings.
  void Cache(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
             bool updateIfCreated, const AttrFence* fence = nullptr) EXCLUDES(itabMtx_);
  // Taken before attributes are asked for of a server, and handed to the
  // stores of the answer (AttrFence); holds the inode of `fid` when given
  // and cached.
  AttrFence FenceAttrs(const FidMsg* fid) EXCLUDES(itabMtx_);
  // Counts a buffer written by an inode of the table: its write epoch.
  uint64_t NextWriteEpoch() { return writeEpoch_.fetch_add(1, std::memory_order_acq_rel) + 1; }

  // The inode of a file just made (or found existing) by a create: set up
  // from the server's attributes, fresh from now, named `file` (cut to 254
  // bytes) and referenced for the caller. Empty at the reference limit.
  InodeRef AllocateInode(const FidMsg& fid, const AttrMsg& attr, const char* file)
      EXCLUDES(itabMtx_);
  // Refreshes the cached attributes of a directory or object that a
  // namespace change touched, without holding it.
  void CacheThisInode(const FidMsg& fid, const AttrMsg& attr) EXCLUDES(itabMtx_);

  // Marks an open file to be unlinked as `name` under `parentFid` by
  // `client` at its last release; `name` is kept whole (null: the cached
  // name). The result is one more reference; empty, and nothing changed,
  // when the fid is absent or not open.
  InodeRef MarkDelete(const FidMsg& fid, const FidMsg& parentFid, const char* name,
                      FenClient* client) EXCLUDES(itabMtx_);
  bool IsMarkedForDelete(const FidMsg& fid) EXCLUDES(itabMtx_);
  // Takes the delete mark off the fid's inode, for a removal that could not
  // be completed (the file could not be hidden). False when it had none.
  bool UnmarkDelete(const FidMsg& fid) EXCLUDES(itabMtx_);
  // After a rename: an open inode of `fid` takes `parentFid` and `name` as
  // its parent and entry name, and, when marked for delete, as the name to
  // unlink. An inode that is absent or not referenced is left alone.
  void RenameInInode(const FidMsg& fid, const FidMsg& parentFid, const char* name)
      EXCLUDES(itabMtx_);
  // Whether an inode that the caller holds a reference of is still valid:
  // false once the table invalidated it (its file was removed or replaced).
  bool IsValid(const Inode* inode) EXCLUDES(itabMtx_);
  // Forgets the fid's inode when it is not open, or always with `force`; an
  // open inode so forgotten keeps its references and is freed at the last.
  void Invalidate(const FidMsg& fid, bool force) EXCLUDES(itabMtx_);
  // 0 when the fid is cached (attributes copied into `out` when given), 1
  // when not. `usable`: fresh within 2 s, or open and not asked by FUSE. A
  // stale inode that is not open is forgotten (1).
  int FillFattrFromInodeCache(const FidMsg& fid, FenClntFileAttr* out, bool isFuse, bool* usable)
      EXCLUDES(itabMtx_);
  int FillFattrFromInodeCache(const FidMsg& fid, FenClntFileAttr* out, bool isFuse)
      EXCLUDES(itabMtx_);
  // 0 and the cached size of an open file's inode, else -1.
  int FileSizeFromCache(const FidMsg& fid, uint64_t* size) EXCLUDES(itabMtx_);
  void UpdateFattrMTime(const FidMsg& fid, const AttrMsg& msg) EXCLUDES(itabMtx_);
  // Records a change of the data from min(size, cached size) on.
  void IncrementVersion(const FidMsg& fid, uint64_t size) EXCLUDES(itabMtx_);
  bool HasPendingBuffers(const FidMsg& fid) EXCLUDES(itabMtx_);
  // Sets the cached size of a truncated file, lowering allowed; false when
  // the fid is not cached.
  bool SetSizeOnTruncate(const FidMsg& fid, uint64_t size) EXCLUDES(itabMtx_);
  // Flush results (0 or the file's sticky write error); 0 when the fid is
  // not cached, ENFILE when its inode cannot be held. The inode is held, not
  // locked, while it flushes.
  int FlushBuffers(FenClient* client, const FidMsg& fid) EXCLUDES(itabMtx_);
  // Flushes below `size`, then records a change from `size` on.
  int FlushBuffers(FenClient* client, const FidMsg& fid, uint64_t size) EXCLUDES(itabMtx_);
  // 1 when the fid was cached (flushed, then the size set, lowering
  // allowed), 0 when not, ENFILE when its inode cannot be held.
  int FlushBuffersOnTruncate(FenClient* client, const FidMsg& fid, uint64_t size)
      EXCLUDES(itabMtx_);

  // Inode objects made so far.
  int numInodes() EXCLUDES(itabMtx_);
  // Tests only: counts `delta` more references of a referenced inode (a
  // count near the limit cannot be reached by opening); the new count.
  uint32_t AddRefsForTesting(Inode* ino, int64_t delta) EXCLUDES(itabMtx_);

 private:
  friend class Inode;
  friend class InodeRef;

  // What the last release does outside the lock.
  struct Retired {
    std::unique_ptr<InodeExtension> ext;
    FenClient* unlinkClient = nullptr;
    FidMsg unlinkParent;
    std::string unlinkName;
  };

  // Another reference to an inode already held.
  void AddRef(Inode* ino) EXCLUDES(itabMtx_);
  // Drops one reference. The last one of an opened inode unlinks a file
  // marked for delete and takes the inode out of the table; the last hold
  // of an inode nobody opened returns it to the cache. The extension of an
  // inode that leaves is destroyed outside the lock.
  void Release(Inode* ino) EXCLUDES(itabMtx_);
  void FinishRelease(Retired* r) EXCLUDES(itabMtx_);
  // A temporary hold on the fid's inode; empty with `*found` false when
  // absent, with `*found` true at the reference limit.
  InodeRef Hold(const FidMsg& fid, bool* found) EXCLUDES(itabMtx_);

  // Finds the fid's inode or sets one up for it, off the reuse list, and
  // stores the attributes as CreateOrUpdate says.
  Inode* Upsert(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg, bool touch,
                bool updateIfCreated, const AttrFence* fence,
                std::unique_ptr<InodeExtension>* retired) REQUIRES(itabMtx_);
  static uint32_t Bucket(const FidMsg& fid);
  Inode* Find(const FidMsg& fid) REQUIRES(itabMtx_);
  // An object to set up: a free one, a new one while fewer than kLruSize
  // exist, the least recently used cached one, or (all referenced) a new
  // one.
  Inode* LruPopHead() REQUIRES(itabMtx_);
  void LruPop(Inode* ino) REQUIRES(itabMtx_);
  // Valid inodes enter at the tail, free ones at the head (reused first).
  void LruPush(Inode* ino, bool atHead) REQUIRES(itabMtx_);
  void RemoveFromHash(Inode* ino) REQUIRES(itabMtx_);
  // Takes a cached inode out of the hash. Unreferenced, it goes to the head
  // of the reuse list and its extension to `retired`; referenced, its
  // extension is reset and the last release frees it.
  void Forget(Inode* ino, std::unique_ptr<InodeExtension>* retired) REQUIRES(itabMtx_);
  InodeExtension* InstallExtension(Inode* ino, std::unique_ptr<InodeExtension> ext)
      EXCLUDES(itabMtx_);

  InodeClientOps* ops_ = nullptr;
  Mutex itabMtx_;
  std::atomic<uint64_t> writeEpoch_{0};
  // Every object ever made, in the order made.
  std::vector<std::unique_ptr<Inode>> inodes_ GUARDED_BY(itabMtx_);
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

// A server answers a request for a file's attributes with the size it has
// then; buffers of this client still pending, or written while the answer
// travels, may be missing from it. The fence, taken before the request
// goes out, notes the table's write epoch: an answer stored with it does
// not lower the cached size of a file with a buffer written since. When
// the file is known it also holds its inode (when cached), so that the
// inode, and what it knows of its writes, stays in the table meanwhile.
struct AttrFence {
  InodeRef hold;
  uint64_t epoch = 0;
};

}  // namespace tyrn::fs
