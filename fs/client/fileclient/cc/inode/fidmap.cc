#include "fs/client/fileclient/cc/inode/fidmap.h"

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FIDMAP_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

bool SamePrimary(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

time_t NowSeconds() { return static_cast<time_t>(Clock::Get()->NowSeconds()); }

uint64_t ChunkSizeOf(Inode* inode) {
  FenClntFileAttr attr;
  inode->CopyAttrs(&attr);
  return attr.chunkSize;
}

}  // namespace

Fidmap::Fidmap() = default;

Fidmap::~Fidmap() {
  MutexLock l(&mtx_);
  for (FidEntry*& head : map_) head = nullptr;
  while (FidEntry* e = lruHead_) {
    lruHead_ = e->lruNext;
    delete e;
  }
  lruTail_ = nullptr;
}

uint32_t Fidmap::Bucket(const FidMsg& pfid, uint64_t group) {
  uint32_t salt = pfid.uniq() + pfid.cinum();
  return static_cast<uint32_t>((group + salt) % FidTabSz);
}

Fidmap::FidEntry* Fidmap::Find(const FidMsg& pfid, uint64_t group) {
  for (FidEntry* e = map_[Bucket(pfid, group)]; e != nullptr; e = e->hashNext) {
    if (e->feId == group && SamePrimary(e->pfid, pfid)) return e;
  }
  return nullptr;
}

void Fidmap::Unhash(FidEntry* e) {
  if (!e->inhash) return;
  FidEntry** p = &map_[Bucket(e->pfid, e->feId)];
  while (*p != nullptr && *p != e) p = &(*p)->hashNext;
  if (*p == e) *p = e->hashNext;
  e->hashNext = nullptr;
  e->inhash = 0;
}

void Fidmap::LruUnlink(FidEntry* e) {
  if (!e->inlru) return;
  (e->lruPrev ? e->lruPrev->lruNext : lruHead_) = e->lruNext;
  (e->lruNext ? e->lruNext->lruPrev : lruTail_) = e->lruPrev;
  e->lruNext = e->lruPrev = nullptr;
  e->inlru = 0;
}

void Fidmap::LruPushTail(FidEntry* e) {
  LruUnlink(e);
  e->lruPrev = lruTail_;
  e->lruNext = nullptr;
  (lruTail_ ? lruTail_->lruNext : lruHead_) = e;
  lruTail_ = e;
  e->inlru = 1;
}

void Fidmap::LruPushHead(FidEntry* e) {
  LruUnlink(e);
  e->lruNext = lruHead_;
  e->lruPrev = nullptr;
  (lruHead_ ? lruHead_->lruPrev : lruTail_) = e;
  lruHead_ = e;
  e->inlru = 1;
}

Fidmap::FidEntry* Fidmap::TakeEntry() {
  if (lruLen_ > FidLruSz && lruHead_ != nullptr) {
    FidEntry* e = lruHead_;
    LruUnlink(e);
    Unhash(e);
    return e;
  }
  lruLen_++;
  return new FidEntry();
}

int Fidmap::GetFidForOffset(ChunkFidSource* client, Inode* inode, uint64_t offset, bool isUpdate,
                            FidMsg* fid, SecondaryFid* sfid, bool* eof) {
  std::string name = inode->Name();
  TRACE(Client, Debug, "GetFidForOffset: File %s, Looking for fid at offset %lu", name.c_str(),
        static_cast<unsigned long>(offset));
  if (eof) *eof = false;
  uint64_t cs = ChunkSizeOf(inode);
  const FidMsg& pfid = inode->primaryFid();
  if (offset < kPrimaryBytes || cs == 0) {
    *fid = pfid;
    TRACE(Client, Debug, "GetFidForOffset: File %s, Copying from primaryFid for offset ",
          name.c_str());
    return 0;
  }
  uint64_t chunk = offset / cs;
  int i = static_cast<int>(chunk % MaxFids);
  uint64_t group = chunk / MaxFids;
  if (sfid != nullptr && sfid->chunkIdx == chunk) {
    fid->Clear();
    fid->set_cid(sfid->cid);
    fid->set_cinum(sfid->cinum);
    fid->set_uniq(sfid->uniq);
    TRACE(Client, Debug, "GetFidForOffset: File %s, Copying from sfid for offset ", name.c_str());
    return 0;
  }

  FidEntry* e = nullptr;
  bool fetch = false;
  {
    MutexLock l(&mtx_);
    for (;;) {
      e = Find(pfid, group);
      if (e == nullptr) {
        TRACE(Client, Debug,
              "GetFidForOffset: File %s, reusing an LRU FidEntry in cache for off %llu",
              name.c_str(), static_cast<ull>(offset));
        e = TakeEntry();
        e->pfid = pfid;
        e->feId = group;
        e->valid = 0;
        e->filling = 1;
        e->waiters = nullptr;
        uint32_t b = Bucket(pfid, group);
        e->hashNext = map_[b];
        map_[b] = e;
        e->inhash = 1;
        fetch = !isUpdate;
        break;
      }
      if (e->filling) {
        FidWaiter w;
        w.next = e->waiters;
        e->waiters = &w;
        while (!w.woken) w.cv.Wait(&mtx_);
        continue;
      }
      bool fresh = e->entryCTime >= NowSeconds() - (FidEntryTimeout - 1);
      if (fresh && (e->valid >> i & 1) && (!isUpdate || e->fids[i].cid() != 0)) {
        *fid = e->fids[i];
        LruPushTail(e);
        TRACE(Client, Debug,
              "GetFidForOffset: File %s, Found valid fid in cache for off %llu, idx %lld",
              name.c_str(), static_cast<ull>(offset), static_cast<long long>(i));
        // A hint names real storage only: a hole's chunk may be written
        // meanwhile, and its new fid must then be asked for.
        if (sfid != nullptr && fid->cid() != 0) {
          *sfid = SecondaryFid{chunk, fid->cid(), fid->cinum(), fid->uniq()};
        }
        return 0;
      }
      LruUnlink(e);
      e->filling = 1;
      e->waiters = nullptr;
      if (!isUpdate) e->valid = 0;
      fetch = !isUpdate;
      break;
    }
  }

  // Filled with the lock released; the entry is off the LRU, so nobody
  // reuses it meanwhile.
  int err;
  uint64_t mask = 0;
  if (fetch) {
    TRACE(Client, Debug, "GetFidForOffset: File %s, FetchFids for off %llu, idx %lld", name.c_str(),
          static_cast<ull>(offset), static_cast<long long>(i));
    err = client->FetchFidsForChunks(inode, group * MaxFids, MaxFids, e->fids, &mask);
  } else {
    TRACE(Client, Debug,
          "GetFidForOffset: File %s, AllocateFid for %llu.%llu.%llu, off %llu, idx %lld",
          name.c_str(), static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()),
          static_cast<ull>(pfid.uniq()), static_cast<ull>(offset), static_cast<long long>(i));
    err = client->AllocateFid(inode, chunk, &e->fids[i]);
  }

  MutexLock l(&mtx_);
  FidWaiter* waiters = e->waiters;
  e->waiters = nullptr;
  e->filling = 0;
  if (err != 0) {
    Unhash(e);
    e->valid = 0;
    LruPushHead(e);
  } else {
    if (fetch) {
      e->valid = mask;
    } else {
      e->valid |= uint64_t{1} << i;
    }
    if (e->valid >> i & 1) {
      *fid = e->fids[i];
      if (sfid != nullptr && fid->cid() != 0) {
        *sfid = SecondaryFid{chunk, fid->cid(), fid->cinum(), fid->uniq()};
      }
    } else if (eof) {
      *eof = true;
    }
    e->entryCTime = NowSeconds();
    LruPushTail(e);
  }
  for (FidWaiter* w = waiters; w != nullptr;) {
    FidWaiter* next = w->next;
    w->woken = true;
    w->cv.Signal();
    w = next;
  }
  return err;
}

void Fidmap::ClearEntryForOffset(Inode* inode, uint64_t offset) {
  uint64_t cs = ChunkSizeOf(inode);
  if (cs == 0 || offset < kPrimaryBytes) return;
  uint64_t chunk = offset / cs;
  MutexLock l(&mtx_);
  if (FidEntry* e = Find(inode->primaryFid(), chunk / MaxFids)) {
    e->valid &= ~(uint64_t{1} << (chunk % MaxFids));
    TRACE(Client, Debug, "ClearEntryForOffset: File %s, invalidating fid for offset %llu",
          inode->Name().c_str(), static_cast<ull>(offset));
  }
}

void Fidmap::ClearAllEntriesForFid(const FidMsg& fid) {
  MutexLock l(&mtx_);
  for (FidEntry* head : map_) {
    for (FidEntry* e = head; e != nullptr; e = e->hashNext) {
      if (SamePrimary(e->pfid, fid)) e->valid = 0;
    }
  }
}

int Fidmap::entriesAllocated() {
  MutexLock l(&mtx_);
  return lruLen_;
}

}  // namespace tyrn::fs
