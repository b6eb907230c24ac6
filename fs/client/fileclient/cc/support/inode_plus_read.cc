// The cached read paths of a stream: the sequential read with read-ahead,
// the positional cached read, and the page layer beneath them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/read_ahead.h"
#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

// One request carries at most this many pages (512 KiB).
constexpr size_t kMaxPagesPerRequest = 64;

int64_t NowSeconds() { return Clock::Get()->NowSeconds(); }

}  // namespace

int InodePlus::read(FenClient* /*fenClient*/, void* buf, uint64_t position, int64_t length) {
  InProgress counted(this);
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lk(streamMtx_);
  const uint64_t before = curPos_;
  curPos_ = position;
  if (length <= 0) return 0;
  const int n = cachedRead(&curPage_, static_cast<uint8_t*>(buf), &curPos_, length, true, false);
  // A failed read leaves the position where it was before the call.
  if (n < 0) curPos_ = before;
  return n;
}

int InodePlus::readll(FenClient* /*fenClient*/, void* buf, uint64_t position, int64_t length) {
  InProgress counted(this);
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (length <= 0) return 0;
  Page* page = nullptr;
  uint64_t pos = position;
  return cachedRead(&page, static_cast<uint8_t*>(buf), &pos, length, false, true);
}

int InodePlus::cachedRead(Page** page, uint8_t* out, uint64_t* pos, int64_t length, bool triggerRA,
                          bool errorTrace) {
  if (pageCache_ == nullptr) {  // a stream opened for writing only
    errno = EBADF;
    return -1;
  }
  const uint64_t endpos = *pos + length - 1;
  int64_t copied = 0;
  uint64_t local = 0;
  int result = 0;
  for (;;) {
    // The sequential reader keeps its page while it serves; every page of a
    // positional read is fetched anew (a fresh cached page is reused).
    const bool refetch = !triggerRA || *page == nullptr || outsideCurrentPage() ||
                         (*page)->fetchTime_ + kPageFreshSeconds < NowSeconds();
    if (refetch) dropAndRefillPage(page, *pos, endpos, true, triggerRA);
    Page* p = *page;
    if (p == nullptr) {
      if (errorTrace) {
        TRACE(LibHdfsApiSupport, Err, "Could not fetch page %llu of file %s\n",
              static_cast<unsigned long long>(*pos >> kCachePageShift), fileName().c_str());
      } else {
        TRACE(LibHdfsApiSupport, Debug, "Could not fetch page %llu of file %s\n",
              static_cast<unsigned long long>(*pos >> kCachePageShift), fileName().c_str());
      }
      // Not an end of file: the caller learns that nothing could be read.
      errno = ENOMEM;
      result = -1;
      break;
    }
    if (p->error_ < 0) {
      TRACE(LibHdfsApiSupport, Err, "Read on file %s for page %llu failed with error %lld",
            fileName().c_str(), static_cast<unsigned long long>(p->pageId_),
            static_cast<long long>(-p->error_));
      errno = static_cast<int>(-p->error_);
      result = -1;
      break;
    }
    const int64_t avail =
        static_cast<int64_t>(p->validLen_) - static_cast<int64_t>(*pos % kCachePageSize);
    if (avail <= 0) break;  // the end of the file
    const int64_t n = std::min(avail, length - copied);
    std::memcpy(out + copied, p->base_ + *pos % kCachePageSize, n);
    if (p->local_) local += n;
    *pos += n;
    copied += n;
    if (copied == length) break;
  }
  dropPage(page);
  if (result < 0) return -1;
  totalBytesRead_.fetch_add(copied, std::memory_order_relaxed);
  localBytesRead_.fetch_add(local, std::memory_order_relaxed);
  return static_cast<int>(copied);
}

int InodePlus::dropAndRefillPage(Page** p, uint64_t position, uint64_t endpos, bool wait,
                                 bool triggerRA) {
  dropPage(p);
  return refillPage(p, position, endpos, wait, triggerRA);
}

int InodePlus::refillPage(Page** p, uint64_t position, uint64_t endpos, bool waitForPages,
                          bool triggerRA) {
  uint64_t size = RA_SIZE;
  if (triggerRA) {
    updateReadAhead();
    size = READ_SIZE;
  }
  size = std::min(size, endpos - position + 1);
  return getDataIntoCache(inode_->primaryFid(), p, position, size, waitForPages);
}

int InodePlus::dropPage(Page** p) {
  if (*p == nullptr) return 0;
  std::lock_guard<std::mutex> lk(pageCache_->mutex());
  Page* page = *p;
  page->decrRef();
  if (page->ref_ <= 0 && !page->inlru_) pageCache_->pushOldest(page);
  *p = nullptr;
  return 0;
}

bool InodePlus::overwritten(const Page* p) const {
  uint64_t version = 0, minSeen = 0;
  inode_->ReadVersion(&version, &minSeen);
  const uint64_t lastByte = p->pageId_ * kCachePageSize + kCachePageSize - 1;
  return lastByte >= minSeen && p->version_ != version;
}

int InodePlus::getDataIntoCache(const FidMsg& fid, Page** page, uint64_t position, uint64_t size,
                                bool wait) {
  *page = nullptr;
  PageCache* cache = pageCache_.get();
  std::unique_lock<std::mutex> lk(cache->mutex());
  if (Page* p = cache->lookup(fid, position >> kCachePageShift)) {
    p->ref_++;
    if (p->state_ == Page::Filling) {
      p->waiting_ = true;
      cache->waitOnFillingState(p, lk);
    }
    if (p->state_ == Page::Valid && p->fetchTime_ + kPageFreshSeconds >= NowSeconds() &&
        !overwritten(p)) {
      cache->pop(p);
      *page = p;
      return 0;
    }
    p->decrRef();
    if (p->ref_ <= 0) cache->pushOldest(p);
    p->state_ = Page::Invalid;
  }
  std::vector<Page*> pages = cache->allocatePages(lk, position, size, wait, fid);
  lk.unlock();
  readPages(pages, position >> kCachePageShift, page, false);
  return 0;
}

int InodePlus::readPages(std::vector<Page*>& pages, uint64_t reqPageId, Page** curpage, bool ra) {
  struct Run {
    size_t first, count;
    int64_t bytes;
    uint64_t version;
    bool eof;
    uint64_t localBytes;
  };
  std::vector<Run> runs;
  {
    // Fills go out as the stream's user; the thread gets its own back.
    std::optional<ScopedActingUser> as;
    if (uidPopulated_ && uid_ != static_cast<uid_t>(-1)) as.emplace(ActingUser{uid_, {}, kNoEgid});
    // A list of more pages than one request carries is filled in runs.
    for (size_t i = 0; i < pages.size();) {
      size_t j = i + 1;
      while (j < pages.size() && j - i < kMaxPagesPerRequest &&
             pages[j]->pageId_ == pages[j - 1]->pageId_ + 1) {
        j++;
      }
      iovec iov[kMaxPagesPerRequest];
      for (size_t k = i; k < j; k++) iov[k - i] = {pages[k]->base_, kCachePageSize};
      const uint64_t startOff = pages[i]->pageId_ * kCachePageSize;
      const uint64_t readSize = (j - i) * kCachePageSize;
      Run r{i, j - i, 0, 0, false, 0};
      inode_->CheckIfReadOverlapsWrite(client_, startOff, startOff + readSize - 1, &r.version);
      SecondaryFid hint;
      r.bytes =
          client_->ReadRPC(inode_, startOff, static_cast<uint32_t>(readSize),
                           startOff + readSize - 1, static_cast<int>(j - i), iov, &r.eof, &hint,
                           &r.localBytes, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
      runs.push_back(r);
      if (r.bytes < 0) {
        if (j == pages.size() && i == 0) {
          TRACE(LibHdfsApiSupport, Err, "StartOff %llu readSize %llu error %lld",
                static_cast<unsigned long long>(startOff),
                static_cast<unsigned long long>(readSize), static_cast<long long>(r.bytes));
        } else {
          TRACE(LibHdfsApiSupport, Err, "StartOff %llu readSize %llu error - %lld",
                static_cast<unsigned long long>(startOff),
                static_cast<unsigned long long>(readSize), static_cast<long long>(r.bytes));
        }
      }
      // Nothing lies beyond a failure or the end of the file.
      if (r.bytes < 0 || r.eof || static_cast<uint64_t>(r.bytes) < readSize) break;
      i = j;
    }
  }
  const time_t now = static_cast<time_t>(NowSeconds());
  PageCache* cache = pageCache_.get();
  std::lock_guard<std::mutex> lk(cache->mutex());
  size_t k = 0;
  for (const Run& r : runs) {
    int64_t left = std::max<int64_t>(r.bytes, 0);
    // Local bytes are counted when a reader copies them, not at the fill,
    // which may bring more than is ever read.
    uint64_t localLeft = r.bytes > 0 ? r.localBytes : 0;
    for (; k < r.first + r.count; k++) {
      Page* p = pages[k];
      p->validStart_ = 0;
      p->version_ = r.version;
      p->fetchTime_ = now;
      const uint32_t len = static_cast<uint32_t>(std::min<int64_t>(left, kCachePageSize));
      left -= len;
      p->validLen_ = len;
      p->local_ = len > 0 && localLeft >= len;
      localLeft -= std::min<uint64_t>(localLeft, len);
      if (r.bytes < 0) {
        p->validLen_ = 0;
        p->error_ = r.bytes;
      }
      // A page past the bytes of a short answer that did not report the end
      // of the file is not known to be empty.
      const bool known = r.bytes < 0 || len > 0 || r.eof;
      if (p->state_ != Page::Invalid) p->state_ = known ? Page::Valid : Page::Invalid;
    }
  }
  // Pages that no request covered go back unfilled.
  for (; k < pages.size(); k++) {
    pages[k]->state_ = Page::Invalid;
    pages[k]->validLen_ = 0;
    pages[k]->local_ = false;
  }
  bool handed = false;
  for (Page* p : pages) {
    if (!ra && curpage != nullptr && !handed && p->pageId_ == reqPageId) {
      *curpage = p;
      handed = true;
    } else {
      p->decrRef();
      if (p->ref_ <= 0) cache->push(p);
    }
    if (p->waiting_) {
      cache->signalWaitersOnFilling(p);
      p->waiting_ = false;
    }
  }
  return 0;
}

bool InodePlus::updateReadAhead() {
  if (!raEnabled_ || raList_ == nullptr) return false;
  const uint64_t p = curPos_ >> kCachePageShift;
  if (prevPageOff_ + 1 == p) raHits_++;
  prevPageOff_ = p;
  if (raHits_ < 3 || curPos_ % READ_SIZE != 0) return false;
  const int64_t ahead = static_cast<int64_t>(RA_SIZE) * NUM_RA;
  if (raHits_ > 10) {
    if (static_cast<int32_t>(raPos_ - curPos_) > ahead) {
      raPos_ = curPos_;
    } else if (raHits_ > 65535) {
      raHits_ = 3;
    }
  }
  if (chunksz_ != 0 && curPos_ % chunksz_ == 0) {
    raPos_ = curPos_;
    return false;
  }
  if (raPos_ > curPos_) return false;
  const uint64_t inChunk = chunksz_ != 0 ? curPos_ & (chunksz_ - 1) : curPos_;
  if (inChunk < static_cast<uint64_t>(ahead)) return false;
  for (int i = 1; i <= NUM_RA; i++) {
    const uint64_t newpos = curPos_ + static_cast<uint64_t>(i) * RA_SIZE;
    if (chunksz_ != 0 && (newpos / chunksz_ != curPos_ / chunksz_ ||
                          (newpos + RA_SIZE) / chunksz_ != curPos_ / chunksz_)) {
      continue;
    }
    std::vector<Page*> pages;
    {
      std::unique_lock<std::mutex> lk(pageCache_->mutex());
      TRACE(LibHdfsApiSupport, Debug, "curPos_ %llu raPos_  %llu size  %lld",
            static_cast<unsigned long long>(curPos_), static_cast<unsigned long long>(newpos),
            static_cast<long long>(RA_SIZE));
      pages = pageCache_->allocatePages(lk, newpos, RA_SIZE, false, inode_->primaryFid());
    }
    raPos_ = newpos;
    queueJob(std::move(pages), newpos, RA_SIZE);
  }
  return false;
}

void InodePlus::readAhead(uint64_t start, uint64_t end, uint64_t rasize) {
  if (raList_ == nullptr || rasize == 0 || end < start) return;
  for (uint64_t n = (end - start + 1) / rasize; n > 0; n--, start += rasize) {
    std::vector<Page*> pages;
    {
      std::unique_lock<std::mutex> lk(pageCache_->mutex());
      pages = pageCache_->allocatePages(lk, start, rasize, false, inode_->primaryFid());
    }
    queueJob(std::move(pages), start, rasize);
  }
}

void InodePlus::queueJob(std::vector<Page*> pages, uint64_t startOff, uint64_t length) {
  auto* job = new RAWorker;
  job->numPages_ = static_cast<int>(pages.size());
  job->pages_ = std::move(pages);
  job->inode_ = this;
  job->startOff_ = startOff;
  job->length_ = length;
  {
    SpinLockGuard g(&raLock_);
    numActiveRA_++;
  }
  raList_->enq(job);
}

void InodePlus::readAheadDone() {
  // Lowering the count and waking the closer happen in one hold of
  // exitMtx_: once it is released the closer may free the stream.
  std::lock_guard<std::mutex> lk(exitMtx_);
  bool last;
  {
    SpinLockGuard g(&raLock_);
    numActiveRA_--;
    last = exiting_ && numActiveRA_ == 0;
  }
  if (last) exitCond_.notify_all();
}

bool InodePlus::outsideCurrentPage() {
  Page* p = curPage_;
  if (p == nullptr) return true;
  std::lock_guard<std::mutex> lk(pageCache_->mutex());
  const uint64_t start = p->pageId_ * kCachePageSize + p->validStart_;
  if (curPos_ < start || curPos_ >= start + p->validLen_) return true;
  return overwritten(p);
}

void InodePlus::incrVersion(uint64_t offset) { inode_->LowerMinSeenAndBump(offset); }

void InodePlus::invalidateCachePages(uint64_t startPos, uint64_t endPos) {
  if (pageCache_ == nullptr) return;
  std::lock_guard<std::mutex> lk(pageCache_->mutex());
  const uint64_t first = startPos >> kCachePageShift, last = endPos >> kCachePageShift;
  if (first == last) {
    if (Page* p = pageCache_->lookup(inode_->primaryFid(), first)) p->state_ = Page::Invalid;
  } else {
    pageCache_->invalidateRange(inode_->primaryFid(), first, last);
  }
}

}  // namespace tyrn::fs
