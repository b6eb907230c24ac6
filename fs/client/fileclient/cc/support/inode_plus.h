// InodePlus: an open stream of the C file-system API. It wraps the shared
// Inode of an open file with what a stream needs on the client side: a
// position, a private page cache, read-ahead state, and the locks that let
// reads, writes, read-ahead workers and closing run side by side.
//
// Calling order: construction, `io_type_` set, getCacheSize(), the access
// check, createRACache(), then any number of read, readll, pread, write and
// flushBuffers from any threads, then closeFile() once, then destruction.
//
// Locks: `streamMtx_` serialises `read` and guards `curPage_` and `curPos_`
// during it; `raLock_` guards `exiting_`, `numActiveRA_` and the position
// store of `write`; `exitMtx_` is where closing waits for read-ahead.
// Order: streamMtx_ before the cache's mutex before the inode's sizeLock_;
// raLock_ is never held while another lock is taken.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/fidmap.h"
#include "fs/client/fileclient/cc/support/page_cache.h"
#include "fs/client/fileclient/cc/support/stream_type.h"
#include "fs/common/export.h"
#include "fs/rpc/spin_lock.h"

namespace tyrn::fs {

class FenClient;
class Inode;
struct RAList;

// Builds vectors over `length` bytes of `buf` for file offset `startOff`,
// cut at the file's 8 KiB page boundaries; at most `numIov` of them. The
// number of vectors used.
int fillIov(iovec* iov, int64_t numIov, uint8_t* buf, uint64_t startOff, int64_t length);

class InodePlus {
 public:
  static constexpr int kPageSize = static_cast<int>(kCachePageSize);
  // A cached page is trusted for this long after its fill.
  static constexpr int64_t kPageFreshSeconds = 3;
  static constexpr uint64_t kReadAheadMinFileSize = 8388608;

  // `inode` is the open inode, whose open reference the stream takes over;
  // closeFile gives it back.
  explicit InodePlus(Inode* inode);
  TYRN_EXPORT ~InodePlus();
  InodePlus(const InodePlus&) = delete;
  InodePlus& operator=(const InodePlus&) = delete;

  void populateCreds();
  // Picks the read-ahead parameters from the stream type and the file
  // size; the number of cache pages to make.
  int getCacheSize();
  // 0, or -1 when the cache could not be made.
  int createRACache(FenClient* clnt, hdfsStreamType stream, int numPages);
  int initializeReadCache(int numPages);

  // Sequential cached read at `position`, which becomes the stream
  // position: the bytes read (0 at the end of the file), or -1 with errno;
  // a failed read leaves the position at `position`.
  int read(FenClient* fenClient, void* buf, uint64_t position, int64_t length);
  // Positional cached read; leaves the position alone.
  int readll(FenClient* fenClient, void* buf, uint64_t position, int64_t length);
  // Positional read that bypasses the cache.
  int pread(FenClient* fenClient, void* buf, uint64_t position, int64_t length);
  // Bytes written (all of them), or -1 with errno (EIO for a short write).
  // Without `pwrite` the write is at the stream position, which advances.
  int write(FenClient* fenClient, bool pwrite, const void* buf, uint64_t position, int64_t length);
  int flushBuffers(FenClient* clnt);
  // Refuses new calls, waits for running ones and read-ahead, tears the
  // cache down and closes the inode: the client's close result.
  TYRN_EXPORT int closeFile(FenClient* clnt, bool flush);
  bool ReadWriteAllowed();

  // The page layer.
  int refillPage(Page** p, uint64_t position, uint64_t endpos, bool waitForPages, bool triggerRA);
  int dropAndRefillPage(Page** p, uint64_t position, uint64_t endpos, bool wait, bool triggerRA);
  int dropPage(Page** p);
  int getDataIntoCache(const FidMsg& fid, Page** page, uint64_t position, uint64_t size, bool wait);
  int readPages(std::vector<Page*>& pages, uint64_t reqPageId, Page** curpage, bool ra);
  bool updateReadAhead();
  void readAhead(uint64_t start, uint64_t end, uint64_t rasize);
  bool outsideCurrentPage();
  // Counts a change of the file from `offset` on, so that cached pages
  // from there are fetched again.
  void incrVersion(uint64_t offset);
  void invalidateCachePages(uint64_t startPos, uint64_t endPos);
  void destroyRA(FenClient* clnt);
  void destroyReadCache();

  // Called by a read-ahead worker when it is done with a job of this
  // stream; the last touch of the stream by that worker.
  void readAheadDone();

  // FUSE hooks around a read-ahead fill; null outside FUSE.
  std::function<void(uint64_t)> RAFuseLockCb;
  std::function<void(uint64_t)> RAFuseUnlockCb;
  uint64_t fuseCbArg = 0;

  // The mount's read-ahead policy, for streams opened by the mount
  // operations. fuseCacheSize is called once at the open, after the stream
  // is made: the pages for its cache (0: none), taking a process
  // read-ahead session when one is free (raSessionHeld_ then says so, and
  // the mount's close gives it back). updateReadAhead runs before each read
  // that asks for read-ahead: true when that read goes around the cache.
  int fuseCacheSize();
  bool updateReadAhead(uint64_t offset, int length);
  void doReadAhead(uint64_t offset, uint64_t raOff, int length);
  void readFinished(uint64_t offset, int length);
  void resetRAParams();
  uint64_t raWindow_ = 1;
  uint16_t raMap_ = 0;
  uint8_t setBits_ = 0;
  int pagesInUse_ = 0;
  bool raSessionHeld_ = false;
  // The mount's zero-copy data path. readvll hands out pages of the cache,
  // each with a reference for the caller; preadvll private pages outside
  // any cache. Either fills iov[i] over pageList[i] and gives the vectors'
  // count; dropPages gives back such a list (`pread`: private pages).
  // readvll takes a new page without waiting once it holds one, so that a
  // read never waits for pages it pins itself; when the cache cannot serve
  // the whole range, it gives its pages back and, with `uncached`, sets it
  // and returns 0 so that the caller reads around the cache.
  int readvll(FenClient* client, uint64_t position, int length, iovec* iov, int* outIovCount,
              Page** pageList, bool* uncached = nullptr);
  int preadvll(FenClient* client, uint64_t position, int length, iovec* iov, int* outIovCount,
               Page** bufList);
  // The sequential form of readvll at `position`, under streamMtx_, with
  // the stream's own read-ahead.
  int readv(FenClient* client, uint64_t position, int length, iovec* iov, int* outIovCount,
            Page** pageList);
  void dropPages(Page** pageList, int pageCount, int pread);
  // Writes `length` bytes of vectors cut at the file's 8 KiB offsets: all
  // of them, or -1 with errno.
  int writev(FenClient* client, bool pwrite, iovec* iov, int iovCount, uint64_t position,
             uint32_t length);
  SecondaryFid sfid_;
  Page* curPage_ = nullptr;
  Inode* inode_ = nullptr;
  std::unique_ptr<PageCache> pageCache_;
  RAList* raList_ = nullptr;
  FenClient* client_ = nullptr;
  uint64_t curPos_ = 0;
  uint64_t raPos_ = 0;
  uint64_t chunksz_ = 0;
  int numActiveRA_ = 0;
  bool raEnabled_ = false;
  std::atomic<uint64_t> totalBytesRead_{0};
  std::atomic<uint64_t> localBytesRead_{0};
  uint64_t prevPageOff_ = 0;
  int raHits_ = 0;
  int raMisses_ = 0;
  int RA_SIZE = 131072;
  int READ_SIZE = 65536;
  int NUM_RA = 2;
  bool exiting_ = false;
  std::atomic<uint32_t> rwInProgress_{0};
  bool skipCache_ = false;
  uid_t uid_ = static_cast<uid_t>(-1);
  bool uidPopulated_ = false;
  hdfsStreamType io_type_ = UNINITIALIZED;
  std::mutex streamMtx_;
  std::mutex exitMtx_;
  std::condition_variable exitCond_;
  SpinLock raLock_;
  bool flushInline_ = false;

 private:
  // Counts a running read or write for closeFile.
  class InProgress {
   public:
    explicit InProgress(InodePlus* s) : s_(s) { s_->rwInProgress_.fetch_add(1); }
    ~InProgress() { s_->rwInProgress_.fetch_sub(1); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

   private:
    InodePlus* s_;
  };

  // The cached read of `read` and `readll`; `page` is the page slot used.
  int cachedRead(Page** page, uint8_t* out, uint64_t* pos, int64_t length, bool triggerRA,
                 bool errorTrace);
  // Whether the page is overwritten since its fill (caller holds the
  // cache's mutex).
  bool overwritten(const Page* p) const;
  // The stream has an inode that its client still holds as valid.
  bool inodeValid();
  void queueJob(std::vector<Page*> pages, uint64_t startOff, uint64_t length);
  const std::string& fileName() const { return name_; }

  // The file's name at the open, for traces: they must not touch the
  // inode, which closing gives up while late calls may still trace.
  std::string name_;
};

}  // namespace tyrn::fs
