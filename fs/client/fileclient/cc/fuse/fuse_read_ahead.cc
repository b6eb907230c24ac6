// The mount's read-ahead policy: a process cap on the streams that read
// ahead at once, the choice made at each open, and the detector that
// follows which 128 KiB sub-blocks of 1 MiB windows a stream has read.
//
// A stream starts reading through its cache. Two windows completed in order
// switch read-ahead on; four stray reads, net of completed windows, send
// reads around the cache until two windows have again been completed in
// order.
#include <bit>
#include <cerrno>
#include <cstdint>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

namespace tyrn::fs {

namespace {

constexpr int kWindowShift = 20;    // a window is 1 MiB of the file
constexpr int kSubBlockShift = 17;  // of eight 128 KiB sub-blocks
constexpr uint16_t kWindowDone = 0xFF;
// Early reads of the next window beyond which a completed window counts
// as a miss.
constexpr int kMaxEarlyReads = 2;
constexpr int kMissesForBypass = 4;
constexpr int kMarksForTrigger = 3;

// With read-ahead: 64 KiB cache reads, two 256 KiB units queued at once.
constexpr int kRaReadSize = 65536;
constexpr int kRaUnitSize = 262144;
constexpr int kRaUnits = 2;
constexpr int kRaDefaultPages = 256;
// Without: one 512 KiB unit, and room for a fill that starts inside a page.
constexpr int kPlainUnitSize = 524288;
constexpr int kPlainPages = 65;

// A stream of the mount never installs the handle's user: the daemon has
// installed the requester's on this thread.
InodePlus* StreamOf(hdfsFile file) {
  return file == nullptr ? nullptr : static_cast<hdfsFile_internal*>(file)->file;
}

}  // namespace

int InodePlus::fuseCacheSize() {
  if (skipCache_) return 0;
  FenClntFileAttr a;
  inode_->CopyAttrs(&a);
  const FidMsg& fid = inode_->primaryFid();
  raSessionHeld_ = canReadAhead();
  const bool reads = io_type_ == INPUT_STREAM || io_type_ == READ_WRITE_STREAM;
  // Without the process queue of workers no job could ever be served.
  const bool on = raSessionHeld_ && raList_ != nullptr &&
                  (io_type_ == READ_WRITE_STREAM || (reads && a.fileSize > kReadAheadMinFileSize));
  if (on) {
    TRACE(FuseAPI, Debug, "Read ahead is enabled for %u.%u.%u\n", fid.cid(), fid.cinum(),
          fid.uniq());
    raEnabled_ = true;
    READ_SIZE = kRaReadSize;
    RA_SIZE = kRaUnitSize;
    NUM_RA = kRaUnits;
    if (chunksz_ != 0 && chunksz_ <= clientInitParams->fuseChunkSize) {
      return static_cast<int>(chunksz_ / 4096) + 1;
    }
    return kRaDefaultPages;
  }
  TRACE(FuseAPI, Debug, "Read ahead is not enabled for %u.%u.%u\n", fid.cid(), fid.cinum(),
        fid.uniq());
  raEnabled_ = false;
  READ_SIZE = kPlainUnitSize;
  RA_SIZE = kPlainUnitSize;
  NUM_RA = 1;
  return kPlainPages;
}

void InodePlus::resetRAParams() {
  raHits_ = 0;
  raMisses_ = 0;
  raMap_ = 0;
  setBits_ = 0;
}

bool InodePlus::updateReadAhead(uint64_t offset, int /*length*/) {
  InProgress counted(this);
  if (!ReadWriteAllowed() || !raEnabled_) return true;
  const uint64_t w = offset >> kWindowShift;
  const int s = static_cast<int>((offset >> kSubBlockShift) & 7);
  bool result;
  bool trigger = false;
  uint64_t raStart = 0;
  {
    SpinLockGuard g(&raLock_);
    const uint64_t W = raWindow_;
    if (w + 1 == W) {
      const uint16_t bit = static_cast<uint16_t>(1u << s);
      if ((raMap_ & bit) == 0) {
        raMap_ |= bit;
        setBits_++;
        if ((raMap_ & kWindowDone) == kWindowDone) {
          const int h = std::popcount(static_cast<unsigned>(raMap_ >> 8));
          if (h > kMaxEarlyReads) {
            raMisses_++;
          } else {
            if (raMisses_ > 0) raMisses_--;
            raHits_++;
            trigger = raHits_ > 1;
          }
          raWindow_ = W + 1;
          raMap_ = static_cast<uint16_t>(raMap_ >> 8);
          setBits_ = static_cast<uint8_t>(h);
          raPos_ = (W + 1) << kWindowShift;
        } else {
          trigger = setBits_ > kMarksForTrigger && raHits_ > 1;
        }
      }
    } else if (w == W) {
      raMap_ |= static_cast<uint16_t>(1u << (s + 8));
    } else if (w + 2 == W) {
      // Just behind the current window: a late read of it.
    } else {
      raMisses_++;
    }
    if (raHits_ > 1) skipCache_ = false;
    if (raMisses_ >= kMissesForBypass) {
      if (offset % (1ULL << kWindowShift) == 0) {
        resetRAParams();
        raWindow_ = w + 2;
      }
      skipCache_ = true;
      result = true;
      trigger = false;
    } else {
      const uint64_t ahead = (raPos_ >> kWindowShift) - w;
      if (trigger && ahead <= 1) {
        raStart = raPos_;
        raPos_ += static_cast<uint64_t>(RA_SIZE) * NUM_RA;
      } else {
        trigger = false;
      }
      result = skipCache_;
    }
    TRACE(FuseAPI, Debug,
          "curWindow - %llu raWindow - %llu raPosition - %llu raHits - %d raMisses - %d "
          "pagesinuse - %d skipcache - %d return - %d",
          static_cast<unsigned long long>(w), static_cast<unsigned long long>(raWindow_),
          static_cast<unsigned long long>(raPos_), raHits_, raMisses_, pagesInUse_,
          static_cast<int>(skipCache_), static_cast<int>(result));
  }
  // Queueing takes the cache's and the list's locks: never under raLock_.
  if (trigger && !result) doReadAhead(offset, raStart, RA_SIZE);
  return result;
}

void InodePlus::doReadAhead(uint64_t offset, uint64_t raOff, int /*length*/) {
  int units = NUM_RA;
  if (chunksz_ != 0) {
    units = 0;
    // A unit whose end reaches the next chunk is not read ahead.
    while (units < NUM_RA &&
           (raOff + static_cast<uint64_t>(RA_SIZE) * (units + 1)) / chunksz_ == offset / chunksz_) {
      units++;
    }
  }
  if (units == 0) return;
  const uint64_t start = raOff & ~(kCachePageSize - 1);
  readAhead(start, start + static_cast<uint64_t>(units) * RA_SIZE - 1, RA_SIZE);
}

void InodePlus::readFinished(uint64_t /*offset*/, int length) {
  SpinLockGuard g(&raLock_);
  pagesInUse_ -= length / kPageSize;
}

}  // namespace tyrn::fs

using tyrn::fs::RASessionsGuard;

extern "C" {

TYRN_EXPORT bool canReadAhead(void) {
  RASessionsGuard g;
  if (curRASessions >= maxRASessions) return false;
  curRASessions++;
  return true;
}

TYRN_EXPORT void closeRASession(void) {
  RASessionsGuard g;
  if (curRASessions > 0) curRASessions--;
}

TYRN_EXPORT void fuseReadAhead(hdfsFS fs, hdfsFile file, uint64_t start, uint64_t end,
                               uint32_t rasize) {
  tyrn::fs::InodePlus* s = tyrn::fs::StreamOf(file);
  if (fs == nullptr || s == nullptr) {
    TRACE(FuseAPI, Err, "fuseReadAhead: NULL fs or file");
    errno = EINVAL;
    return;
  }
  // A size of 0 asks for nothing; it would cut the range into no units.
  if (rasize == 0) return;
  s->rwInProgress_.fetch_add(1);
  if (s->ReadWriteAllowed() && s->raEnabled_) s->readAhead(start, end, rasize);
  s->rwInProgress_.fetch_sub(1);
}

}  // extern "C"
