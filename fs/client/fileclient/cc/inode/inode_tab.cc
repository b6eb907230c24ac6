#include "fs/client/fileclient/cc/inode/inode_tab.h"

#include "fs/common/check.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC);

namespace tyrn::fs {

InodeTab::~InodeTab() {
  std::vector<std::unique_ptr<Inode>> inodes;
  {
    MutexLock l(&itabMtx_);
    int referenced = 0;
    for (const auto& ino : inodes_) referenced += ino->ref() != 0 ? 1 : 0;
    if (referenced != 0) {
      TRACE(Inode, Err, "itab: destroyed with %lld of %lld inodes still referenced", referenced,
            inodes_.size());
    }
    inodes.swap(inodes_);
    lruHead_ = lruTail_ = nullptr;
    for (Inode*& head : itab_) head = nullptr;
  }
}

uint32_t InodeTab::Bucket(const FidMsg& fid) {
  return (fid.cinum() + fid.uniq() + 2 * fid.cid()) % kBuckets;
}

Inode* InodeTab::Find(const FidMsg& fid) {
  for (Inode* ino = itab_[Bucket(fid)]; ino != nullptr; ino = ino->hashNext_) {
    const FidMsg& f = ino->primaryFid_;
    if (f.cinum() == fid.cinum() && f.uniq() == fid.uniq() && f.cid() == fid.cid()) return ino;
  }
  return nullptr;
}

void InodeTab::RemoveFromHash(Inode* ino) {
  for (Inode** p = &itab_[Bucket(ino->primaryFid_)]; *p != nullptr; p = &(*p)->hashNext_) {
    if (*p == ino) {
      *p = ino->hashNext_;
      ino->hashNext_ = nullptr;
      return;
    }
  }
}

void InodeTab::LruPop(Inode* ino) {
  if (!ino->is(Inode::kInLru)) return;
  (ino->lruPrev_ != nullptr ? ino->lruPrev_->lruNext_ : lruHead_) = ino->lruNext_;
  (ino->lruNext_ != nullptr ? ino->lruNext_->lruPrev_ : lruTail_) = ino->lruPrev_;
  ino->lruPrev_ = ino->lruNext_ = nullptr;
  ino->set(Inode::kInLru, false);
}

void InodeTab::LruPush(Inode* ino, bool atHead) {
  TYRN_CHECK(!ino->is(Inode::kInLru) && ino->ref() == 0);
  Inode* prev = atHead ? nullptr : lruTail_;
  Inode* next = atHead ? lruHead_ : nullptr;
  ino->lruPrev_ = prev;
  ino->lruNext_ = next;
  (prev != nullptr ? prev->lruNext_ : lruHead_) = ino;
  (next != nullptr ? next->lruPrev_ : lruTail_) = ino;
  ino->set(Inode::kInLru, true);
}

void InodeTab::Forget(Inode* ino, std::unique_ptr<InodeExtension>* retired) {
  RemoveFromHash(ino);
  ino->set(Inode::kValid, false);
  LruPop(ino);
  if (ino->ref() != 0) {
    if (InodeExtension* ext = ino->ext_.get()) ext->Reset();
    return;
  }
  *retired = ino->ext_.Take();
  LruPush(ino, true);
}

Inode* InodeTab::LruPopHead() {
  Inode* ino = lruHead_;
  if (ino != nullptr && !ino->is(Inode::kValid)) {
    LruPop(ino);
    return ino;
  }
  if (inodes_.size() < kLruSize || ino == nullptr) {
    inodes_.push_back(std::unique_ptr<Inode>(new Inode(this)));
    return inodes_.back().get();
  }
  TYRN_CHECK(ino->ref() == 0);
  LruPop(ino);
  RemoveFromHash(ino);
  return ino;
}

Inode* InodeTab::Upsert(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
                        bool touch, bool updateIfCreated, const AttrFence* fence,
                        std::unique_ptr<InodeExtension>* retired) {
  Inode* ino = Find(fid);
  bool created = ino == nullptr;
  if (!created) {
    TRACE(Inode, Debug, "itab::upd %llu.%llu.%llu cache hit, %p", fid.cid(), fid.cinum(),
          fid.uniq(), ino);
    LruPop(ino);
  } else {
    ino = LruPopHead();
    TRACE(Inode, Debug, "itab::upd %s %llu.%llu.%llu create %p, #ino %lld", ino->Name(), fid.cid(),
          fid.cinum(), fid.uniq(), ino, inodes_.size());
    if (ino->is(Inode::kValid)) {
      const FidMsg& prev = ino->primaryFid_;
      TRACE(Inode, Debug, "itab::upd  %llu.%llu.%llu recycle %p, prev %llu.%llu.%llu", fid.cid(),
            fid.cinum(), fid.uniq(), ino, prev.cid(), prev.cinum(), prev.uniq());
    }
    ino->SetUp(fid, retired);
    Inode*& head = itab_[Bucket(fid)];
    ino->hashNext_ = head;
    head = ino;
  }
  if (created || updateIfCreated) {
    const uint64_t askedAt = fence != nullptr ? fence->epoch : Inode::kUnfenced;
    if (attrMsg != nullptr) {
      ino->SetAttrsFromMsg(*attrMsg, touch, askedAt);
    } else if (attrs != nullptr) {
      ino->SetAttrs(*attrs, touch, askedAt);
    }
  }
  return ino;
}

InodeRef InodeTab::CreateOrUpdate(const FidMsg& fid, const FenClntFileAttr* attrs,
                                  const AttrMsg* attrMsg, bool getRef, bool touch,
                                  bool updateIfCreated, const AttrFence* fence) {
  TRACE(Inode, Debug, "itab::upd >%llu.%llu.%llu getRef %lld", fid.cid(), fid.cinum(), fid.uniq(),
        getRef);
  std::unique_ptr<InodeExtension> retired;
  MutexLock l(&itabMtx_);
  Inode* ino = Upsert(fid, attrs, attrMsg, touch, updateIfCreated, fence, &retired);
  if (ino->ref() == Inode::kMaxRefs) {
    TRACE(Inode, Err,
          "itab::upd File already opened maximum number of times, failing CreateOrUpdate of fid "
          "%llu.%llu.%llu",
          fid.cid(), fid.cinum(), fid.uniq());
    return InodeRef();
  }
  ino->word_++;
  if (getRef) ino->opened_ = true;
  return InodeRef(this, ino);
}

void InodeTab::Cache(const FidMsg& fid, const FenClntFileAttr* attrs, const AttrMsg* attrMsg,
                     bool updateIfCreated, const AttrFence* fence) {
  std::unique_ptr<InodeExtension> retired;
  MutexLock l(&itabMtx_);
  Inode* ino = Upsert(fid, attrs, attrMsg, true, updateIfCreated, fence, &retired);
  if (ino->ref() == 0) {
    TRACE(Inode, Debug, "itab::upd  %llu.%llu.%llu return %p to lru", fid.cid(), fid.cinum(),
          fid.uniq(), ino);
    LruPush(ino, false);
  }
}

AttrFence InodeTab::FenceAttrs(const FidMsg* fid) {
  AttrFence f;
  bool found;
  if (fid != nullptr) f.hold = Hold(*fid, &found);
  // A buffer counted by now has been answered by its server: the request
  // that follows sees its data.
  f.epoch = writeEpoch_.load(std::memory_order_acquire);
  return f;
}

void InodeTab::AddRef(Inode* ino) {
  MutexLock l(&itabMtx_);
  TYRN_CHECK(ino->ref() != 0 && ino->ref() != Inode::kMaxRefs);
  ino->word_++;
}

void InodeTab::Release(Inode* ino) {
  Retired r;
  {
    MutexLock l(&itabMtx_);
    TYRN_CHECK(ino->ref() != 0 && !ino->is(Inode::kInLru));
    ino->word_--;
    if (ino->ref() != 0) return;
    if (!ino->is(Inode::kValid)) {
      r.ext = ino->ext_.Take();
      LruPush(ino, true);
    } else if (!ino->opened_) {
      LruPush(ino, false);
    } else {
      if (ino->is(Inode::kMarkDeleted) && ino->primary()) {
        r.unlinkClient = ino->client();
        r.unlinkParent = ino->parentFid_;
        r.unlinkName.swap(ino->unlinkName_);
      }
      Forget(ino, &r.ext);
    }
  }
  FinishRelease(&r);
}

void InodeTab::FinishRelease(Retired* r) {
  r->ext.reset();
  if (r->unlinkName.empty()) return;
  int err = ops_ != nullptr ? ops_->Unlink(r->unlinkClient, r->unlinkParent, r->unlinkName.c_str())
                            : ENOSYS;
  if (err != 0) {
    TRACE(Inode, Err, "Unlink failed on file %s with error %d \n", r->unlinkName, err);
  }
}

InodeExtension* InodeTab::InstallExtension(Inode* ino, std::unique_ptr<InodeExtension> ext) {
  // Declared first: a refused extension goes after the lock is dropped.
  std::unique_ptr<InodeExtension> refused = std::move(ext);
  MutexLock l(&itabMtx_);
  return ino->ext_.InstallIfAbsent(&refused);
}

InodeExtension* Inode::InstallExtension(std::unique_ptr<InodeExtension> ext) {
  return tab_->InstallExtension(this, std::move(ext));
}

int InodeTab::numInodes() {
  MutexLock l(&itabMtx_);
  return static_cast<int>(inodes_.size());
}

uint32_t InodeTab::AddRefsForTesting(Inode* ino, int64_t delta) {
  MutexLock l(&itabMtx_);
  int64_t n = ino->ref() + delta;
  TYRN_CHECK(ino->ref() != 0 && n > 0 && n <= Inode::kMaxRefs);
  ino->word_ = (ino->word_ & ~Inode::kMaxRefs) | static_cast<uint32_t>(n);
  return ino->ref();
}

InodeRef::InodeRef(const InodeRef& other) : tab_(other.tab_), ino_(other.ino_) {
  if (ino_ != nullptr) tab_->AddRef(ino_);
}

void InodeRef::reset() {
  if (ino_ == nullptr) return;
  Inode* ino = ino_;
  ino_ = nullptr;
  tab_->Release(ino);
  tab_ = nullptr;
}

Inode* InodeRef::release() {
  Inode* ino = ino_;
  ino_ = nullptr;
  tab_ = nullptr;
  return ino;
}

}  // namespace tyrn::fs
