#include "fs/client/fileclient/cc/support/page_cache.h"

#include <algorithm>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/common/check.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

}  // namespace

void Page::wait(std::unique_lock<std::mutex>& lk) {
  while (state_ == Filling) pageCond_.wait(lk);
}

void Page::decrRef() {
  ref_--;
  TYRN_CHECK(ref_ >= 0);
}

PageCache::PageCache(int buckets)
    : hTable_(std::max(buckets, 1), nullptr), buckets_(std::max(buckets, 1)) {}

PageCache::~PageCache() {
  std::lock_guard<std::mutex> lk(cacheMtx_);
  while (Page* p = removeTail()) {
    if (p->inShm_) {
      ProcessShmem()->FreePage(p->base_, false);
    } else {
      FreeOnePage(p->base_);
    }
    delete p;
  }
}

void PageCache::insert(Page* p) {
  Page*& bucket = hTable_[hash(p->pageId_)];
  p->hPrev_ = nullptr;
  p->hNext_ = bucket;
  if (bucket != nullptr) bucket->hPrev_ = p;
  bucket = p;
}

void PageCache::remove(Page* p) {
  if (p->hPrev_ != nullptr) {
    p->hPrev_->hNext_ = p->hNext_;
  } else if (hTable_[hash(p->pageId_)] == p) {
    hTable_[hash(p->pageId_)] = p->hNext_;
  }
  if (p->hNext_ != nullptr) p->hNext_->hPrev_ = p->hPrev_;
  p->hPrev_ = p->hNext_ = nullptr;
}

Page* PageCache::isPresent(const FidMsg& fid, uint64_t pageId) {
  for (Page* p = hTable_[hash(pageId)]; p != nullptr; p = p->hNext_) {
    if (p->state_ == Page::Invalid) continue;
    if (p->pageId_ == pageId && SameFid(p->pageFid_, fid)) return p;
  }
  return nullptr;
}

void PageCache::invalidateRange(const FidMsg& fid, uint64_t startPageId, uint64_t lastPageId) {
  for (Page* p = lruHead_; p != nullptr; p = p->lruNext_) {
    if (p->state_ != Page::Invalid && SameFid(p->pageFid_, fid) && p->pageId_ >= startPageId &&
        p->pageId_ <= lastPageId) {
      p->state_ = Page::Invalid;
    }
  }
}

void PageCache::linkLru(Page* p, bool atHead) {
  if (p->inlru_) return;
  if (atHead) {
    p->lruPrev_ = nullptr;
    p->lruNext_ = lruHead_;
    if (lruHead_ != nullptr) lruHead_->lruPrev_ = p;
    lruHead_ = p;
    if (lruTail_ == nullptr) lruTail_ = p;
  } else {
    p->lruNext_ = nullptr;
    p->lruPrev_ = lruTail_;
    if (lruTail_ != nullptr) lruTail_->lruNext_ = p;
    lruTail_ = p;
    if (lruHead_ == nullptr) lruHead_ = p;
  }
  p->inlru_ = true;
  availPages_++;
  // Every waiter: a fill may wait for several pages, and a page that one
  // waiter cannot use yet may complete the count of another.
  cacheCond_.notify_all();
}

void PageCache::push(Page* p) { linkLru(p, true); }
void PageCache::pushOldest(Page* p) { linkLru(p, false); }

Page* PageCache::pop(Page* p) {
  if (!p->inlru_) return p;
  if (p->lruPrev_ != nullptr) p->lruPrev_->lruNext_ = p->lruNext_;
  if (p->lruNext_ != nullptr) p->lruNext_->lruPrev_ = p->lruPrev_;
  if (lruHead_ == p) lruHead_ = p->lruNext_;
  if (lruTail_ == p) lruTail_ = p->lruPrev_;
  p->lruPrev_ = p->lruNext_ = nullptr;
  p->inlru_ = false;
  availPages_--;
  return p;
}

Page* PageCache::popOldest() { return lruTail_ == nullptr ? nullptr : pop(lruTail_); }

Page* PageCache::removeTail() {
  Page* p = tail_;
  if (p == nullptr) return nullptr;
  pop(p);
  remove(p);
  tail_ = p->prev_;
  if (tail_ != nullptr) tail_->next_ = nullptr;
  if (head_ == p) head_ = nullptr;
  p->prev_ = p->next_ = nullptr;
  numPages_--;
  return p;
}

void PageCache::addPage(Page* p) {
  std::lock_guard<std::mutex> lk(cacheMtx_);
  p->prev_ = tail_;
  p->next_ = nullptr;
  if (tail_ != nullptr) tail_->next_ = p;
  tail_ = p;
  if (head_ == nullptr) head_ = p;
  push(p);
  insert(p);
  numPages_++;
}

std::vector<Page*> PageCache::allocatePages(std::unique_lock<std::mutex>& lk, uint64_t position,
                                            uint64_t len, bool wait, const FidMsg& fid) {
  const uint64_t first = position >> kCachePageShift;
  uint64_t n = PagesTouched(position, std::max<uint64_t>(len, 1));
  if (wait) {
    // No more than the cache owns: a larger request could never be met.
    n = std::min<uint64_t>(n, static_cast<uint64_t>(std::max(numPages_, 0)));
    cacheCond_.wait(lk, [&] { return static_cast<uint64_t>(availPages_) >= n; });
  }
  std::vector<Page*> pages;
  pages.reserve(n);
  for (uint64_t i = 0; i < n; i++) {
    const uint64_t id = first + i;
    if (Page* old = lookup(fid, id)) old->state_ = Page::Invalid;
    Page* p = popOldest();
    if (p == nullptr) break;
    remove(p);
    p->waiting_ = false;
    p->error_ = 0;
    p->pageId_ = id;
    p->state_ = Page::Filling;
    p->pageFid_ = fid;
    p->ref_++;
    pages.push_back(p);
    insert(p);
  }
  TRACE(ReadAhead, Debug,
        "Page Cache allocated for %u.%u.%u, total pages %d, avail pages %d, num pages %d",
        fid.cid(), fid.cinum(), fid.uniq(), numPages_, availPages_, static_cast<int>(n));
  return pages;
}

}  // namespace tyrn::fs
