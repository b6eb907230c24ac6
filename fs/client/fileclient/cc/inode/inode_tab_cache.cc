// The table as an attribute cache and a registry of open files: what
// lookups, getattr and removals ask of it.
#include <algorithm>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC);

namespace tyrn::fs {

InodeRef InodeTab::MarkDelete(const FidMsg& fid, const FidMsg& parentFid, const char* name,
                              FenClient* client) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  for (Inode* other = itab_[Bucket(fid)]; other != nullptr; other = other->hashNext_) {
    if (other != ino) {
      TRACE(Inode, Debug, "markdelete:: exists %llu.%llu.%llu", fid.cid(), fid.cinum(), fid.uniq());
    }
  }
  if (ino == nullptr || !ino->opened_) return InodeRef();
  if (ino->ref() == Inode::kMaxRefs) return InodeRef();
  ino->word_++;
  ino->set(Inode::kMarkDeleted, true);
  ino->set_client(client);
  ino->parentFid_ = parentFid;
  ino->unlinkName_ = name != nullptr ? name : ino->Name();
  {
    SpinLockGuard g(&ino->sizeLock_);
    ino->fattr_.parentFid = parentFid;
  }
  return InodeRef(this, ino);
}

bool InodeTab::IsMarkedForDelete(const FidMsg& fid) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  return ino != nullptr && ino->is(Inode::kMarkDeleted);
}

void InodeTab::Invalidate(const FidMsg& fid, bool force) {
  std::unique_ptr<InodeExtension> retired;
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr || (ino->opened_ && !force)) return;
  Forget(ino, &retired);
  if (ino->ref() == 0) {
    TRACE(Inode, Debug, "itab:inval >%llu.%llu.%llu back to lru %p", fid.cid(), fid.cinum(),
          fid.uniq(), ino);
  }
}

int InodeTab::FillFattrFromInodeCache(const FidMsg& fid, FenClntFileAttr* out, bool isFuse,
                                      bool* usable) {
  TRACE(Inode, Debug, "itab:fill >%llu.%llu.%llu", fid.cid(), fid.cinum(), fid.uniq());
  *usable = false;
  std::unique_ptr<InodeExtension> retired;
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr) return 1;
  bool fresh;
  {
    SpinLockGuard g(&ino->sizeLock_);
    if (out != nullptr && out != &ino->fattr_) *out = ino->fattr_;
    fresh = ino->Fresh();
  }
  if (fresh) {
    TRACE(Inode, Debug, "itab:fill  %llu.%llu.%llu cache hit, copied fattrs from %p ", fid.cid(),
          fid.cinum(), fid.uniq(), ino);
    *usable = true;
    return 0;
  }
  if (ino->opened_) {
    // An open file's attributes are kept current by this client; FUSE asks
    // the server all the same.
    *usable = !isFuse;
    return 0;
  }
  TRACE(Inode, Debug, "itab:fill  %llu.%llu.%llu cache hit, but stale, recyc %p", fid.cid(),
        fid.cinum(), fid.uniq(), ino);
  Forget(ino, &retired);
  return 1;
}

int InodeTab::FillFattrFromInodeCache(const FidMsg& fid, FenClntFileAttr* out, bool isFuse) {
  bool usable;
  return FillFattrFromInodeCache(fid, out, isFuse, &usable);
}

int InodeTab::FileSizeFromCache(const FidMsg& fid, uint64_t* size) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr || !ino->opened_) return -1;
  *size = ino->FileSize();
  return 0;
}

void InodeTab::UpdateFattrMTime(const FidMsg& fid, const AttrMsg& msg) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino != nullptr) ino->UpdateFattrMTime(msg);
}

void InodeTab::IncrementVersion(const FidMsg& fid, uint64_t size) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr) return;
  SpinLockGuard g(&ino->sizeLock_);
  ino->minSeen_ = std::min({ino->minSeen_, size, ino->fattr_.fileSize});
  ino->version_.fetch_add(1, std::memory_order_acq_rel);
}

bool InodeTab::SetSizeOnTruncate(const FidMsg& fid, uint64_t size) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr) return false;
  ino->SetFileSizeOnTruncate(size);
  return true;
}

bool InodeTab::HasPendingBuffers(const FidMsg& fid) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  return ino != nullptr && ino->HasPendingBuffers();
}

}  // namespace tyrn::fs
