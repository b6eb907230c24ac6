// The page cache of one open stream: a fixed set of 8192-byte pages with a
// hash index by page number, an LRU of the pages free for reuse, and the
// fill protocol that lets one thread read a page from the cluster while
// others wait for it.
//
// Everything in the cache and in its pages is guarded by `cacheMtx_`; the
// members say which take it themselves. A fill runs without it: the filler
// owns its pages (state Filling, one user each) until it hands them back.
// Lock order: a stream's lock before `cacheMtx_` before the shared page
// pool's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

inline constexpr uint64_t kCachePageSize = 8192;
inline constexpr int kCachePageShift = 13;

struct Page {
  enum CacheState { Valid = 0, Invalid = 1, Filling = 2, Erred = 3 };

  // Waits with `lk` (of the cache's mutex) while the page is Filling.
  void wait(std::unique_lock<std::mutex>& lk);
  void signal() { pageCond_.notify_all(); }
  // Drops one user; a page without users is a programming error.
  void decrRef();

  bool inShm_ = false;
  CacheState state_ = Invalid;
  std::condition_variable pageCond_;
  FidMsg pageFid_;
  uint8_t* base_ = nullptr;
  uint32_t length_ = kCachePageSize;
  bool inlru_ = false;
  int ref_ = 0;
  uint64_t pageId_ = 0;
  uint64_t validStart_ = 0;
  uint32_t validLen_ = kCachePageSize;
  bool waiting_ = false;
  int64_t error_ = 0;
  Page* hPrev_ = nullptr;
  Page* hNext_ = nullptr;
  Page* lruPrev_ = nullptr;
  Page* lruNext_ = nullptr;
  Page* next_ = nullptr;
  Page* prev_ = nullptr;
  time_t fetchTime_ = 0;
  uint64_t version_ = 0;
  // The fill brought the page from a server on this node through shared
  // memory: what readers copy from it counts as read locally.
  bool local_ = false;
};

class PageCache {
 public:
  explicit PageCache(int buckets);
  // Gives every page's buffer back to where it came from.
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  void lock() { cacheMtx_.lock(); }
  void unlock() { cacheMtx_.unlock(); }
  std::mutex& mutex() { return cacheMtx_; }

  // The members below require cacheMtx_ unless they say otherwise.
  int hash(uint64_t pageId) const { return static_cast<int>(pageId % buckets_); }
  void insert(Page* p);
  void remove(Page* p);
  // The page of `fid` and `pageId` that is not Invalid, or null.
  Page* isPresent(const FidMsg& fid, uint64_t pageId);
  Page* lookup(const FidMsg& fid, uint64_t pageId) { return isPresent(fid, pageId); }
  // Pages on the LRU only: those of `fid` in the range become Invalid.
  void invalidateRange(const FidMsg& fid, uint64_t startPageId, uint64_t lastPageId);
  // Onto the LRU at the head end (recently used) or the tail end (reused
  // first); wakes every thread waiting for free pages.
  void push(Page* p);
  void pushOldest(Page* p);
  Page* pop(Page* p);
  Page* popOldest();
  bool isEmpty() const { return lruTail_ == nullptr; }
  Page* removeTail();
  // Takes cacheMtx_ itself.
  void addPage(Page* p);
  // The pages of the range [position, position + len), consecutive from
  // the page of `position`, each Filling with the caller as its user. With
  // `wait`, blocks until enough pages are free; a request for more pages
  // than the cache owns is first cut to what it owns. Without `wait` the
  // result may be shorter, or empty.
  std::vector<Page*> allocatePages(std::unique_lock<std::mutex>& lk, uint64_t position,
                                   uint64_t len, bool wait, const FidMsg& fid);
  void waitOnFillingState(Page* p, std::unique_lock<std::mutex>& lk) { p->wait(lk); }
  void signalWaitersOnFilling(Page* p) { p->signal(); }

  int numPages() const { return numPages_; }
  int availPages() const { return availPages_; }

 private:
  void linkLru(Page* p, bool atHead);

  std::vector<Page*> hTable_;
  Page* head_ = nullptr;
  Page* tail_ = nullptr;
  Page* lruHead_ = nullptr;
  Page* lruTail_ = nullptr;
  int buckets_;
  int availPages_ = 0;
  int numPages_ = 0;
  std::mutex cacheMtx_;
  std::condition_variable cacheCond_;
};

// The number of pages that the byte range [position, position + len)
// touches; len must be at least 1.
inline uint64_t PagesTouched(uint64_t position, uint64_t len) {
  return ((position + len - 1) >> kCachePageShift) - (position >> kCachePageShift) + 1;
}

}  // namespace tyrn::fs
