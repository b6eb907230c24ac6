// The stream operations that bypass its page cache, and its end: the
// uncached positional read, the write, the flush, the guard that every
// operation asks first, and the close.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

// The most that one uncached read request moves.
constexpr int64_t kReadPiece = 131072;
// The most that one call hands to the write-behind path.
constexpr int64_t kWritePiece = 1048576;
constexpr int kReadIov = kReadPiece / kCachePageSize + 1;
constexpr int kWriteIov = kWritePiece / kCachePageSize + 1;
// How often closing looks whether the running calls are done.
constexpr useconds_t kClosePollMicros = 1000;

}  // namespace

int fillIov(iovec* iov, int64_t numIov, uint8_t* buf, uint64_t startOff, int64_t length) {
  TRACE(LibHdfsApiSupport, Debug, "libhdfs fillIov: numIov: %lld, startOff: %llu, length: %lld",
        static_cast<long long>(numIov), static_cast<unsigned long long>(startOff),
        static_cast<long long>(length));
  int used = 0;
  while (length > 0 && used < numIov) {
    const int64_t n = std::min<int64_t>(length, kCachePageSize - startOff % kCachePageSize);
    iov[used++] = {buf, static_cast<size_t>(n)};
    buf += n;
    startOff += n;
    length -= n;
  }
  return used;
}

bool InodePlus::inodeValid() {
  if (inode_ == nullptr) return false;
  // The inode table clears the mark when it forgets the file (removed or
  // replaced at the cluster); a stream not yet tied to a client has none.
  return client_ == nullptr || client_->itab().IsValid(inode_);
}

bool InodePlus::ReadWriteAllowed() {
  bool exiting;
  {
    SpinLockGuard g(&raLock_);
    exiting = exiting_;
  }
  if (exiting) {
    TRACE(LibHdfsApiSupport, Err, "File %s is closed, cannot perform op ", fileName().c_str());
    return false;
  }
  if (inodeValid()) return true;
  TRACE(LibHdfsApiSupport, Err, "File %s doesn't have valid inode, cannot perform op ",
        fileName().c_str());
  return false;
}

int InodePlus::pread(FenClient* fenClient, void* buf, uint64_t position, int64_t length) {
  InProgress counted(this);
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  const std::string& name = fileName();
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs read -- File %s, startOff: %llu, length: %lld",
        name.c_str(), static_cast<unsigned long long>(position), static_cast<long long>(length));
  const uint64_t endpos = position + length - 1;
  SecondaryFid hint;
  auto* out = static_cast<uint8_t*>(buf);
  uint64_t offset = position;
  int64_t remaining = length;
  int64_t result = 0;
  uint64_t local = 0;
  while (remaining > 0) {
    const int64_t piece = std::min(remaining, kReadPiece);
    iovec iov[kReadIov];
    const int n = fillIov(iov, kReadIov, out, offset, piece);
    inode_->FlushBuffers(fenClient, offset + piece, true);
    bool eof = false;
    uint64_t localBytes = 0;
    const int got =
        fenClient->ReadRPC(inode_, offset, static_cast<uint32_t>(piece), endpos, n, iov, &eof,
                           &hint, &localBytes, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    if (got < 0) {
      TRACE(LibHdfsApiSupport, Err,
            "Read failed for file %s, error: %s(%lld), startOff: %llu, length: %lld", name.c_str(),
            STRERROR(-got), static_cast<long long>(-got), static_cast<unsigned long long>(position),
            static_cast<long long>(remaining));
      errno = -got;
      result = -1;
      break;
    }
    TRACE(LibHdfsApiSupport, Debug, "libhdfs read: File %s, bytesRead: %d", name.c_str(), got);
    result += got;
    local += localBytes;
    remaining -= got;
    if (eof || remaining <= 0 || got == 0) break;
    out += got;
    offset += got;
  }
  // Bytes of a read that failed are not counted, local ones included.
  if (result > 0) {
    totalBytesRead_.fetch_add(result, std::memory_order_relaxed);
    localBytesRead_.fetch_add(local, std::memory_order_relaxed);
  }
  TRACE(LibHdfsApiSupport, Debug,
        " -- Exit libhdfs read -- File %s, startOff: %llu, length: %llu, bytesRead: %d",
        name.c_str(), static_cast<unsigned long long>(position),
        static_cast<unsigned long long>(remaining), static_cast<int>(result));
  return static_cast<int>(result);
}

int InodePlus::write(FenClient* fenClient, bool pwrite, const void* buf, uint64_t position,
                     int64_t length) {
  InProgress counted(this);
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (!pwrite) position = curPos_;
  const std::string& name = fileName();
  TRACE(LibHdfsApiSupport, Debug,
        " -- Enter libhdfs write -- File %s, startOff: %llu, length: %llu", name.c_str(),
        static_cast<unsigned long long>(position), static_cast<unsigned long long>(length));
  int64_t result = 0;
  int64_t remaining = length;
  if (length > 0 && !inodeValid()) {
    TRACE(LibHdfsApiSupport, Err,
          "write failed for file %s, startOff: %llu, length: %llu, error: Invalid inode ",
          name.c_str(), static_cast<unsigned long long>(position),
          static_cast<unsigned long long>(length));
    // A failure without its errno would read as whatever came before.
    errno = EBADF;
    result = -1;
  } else if (length > 0) {
    if (io_type_ == READ_WRITE_STREAM && !skipCache_) {
      invalidateCachePages(position, position + length - 1);
    }
    // The write path takes the vectors' bases as its source only.
    auto* in = static_cast<uint8_t*>(const_cast<void*>(buf));
    while (remaining > 0) {
      const int64_t piece = std::min(remaining, kWritePiece);
      iovec iov[kWriteIov];
      const int n = fillIov(iov, kWriteIov, in, position, piece);
      const int rc = fenClient->WriteBuffered(inode_, position, static_cast<int>(piece), n, iov,
                                              false, false, 0, false, flushInline_);
      if (rc < 0) {
        TRACE(LibHdfsApiSupport, Err, "write failed, file %s, error: %s(%lld)", name.c_str(),
              STRERROR(-rc), static_cast<long long>(-rc));
        errno = -rc;
        result = -1;
        break;
      }
      if (rc != piece) {
        TRACE(LibHdfsApiSupport, Err, "write failed, file %s, toWrite = %lld, wrote = %lld bytes",
              name.c_str(), static_cast<long long>(piece), static_cast<long long>(rc));
        // Part of the data was taken: the caller must not count the call as
        // done, nor read a success from errno.
        errno = EIO;
        result = -1;
        break;
      }
      TRACE(LibHdfsApiSupport, Debug, "libhdfs write: File %s, bytesWritten: %d", name.c_str(), rc);
      result += rc;
      position += piece;
      remaining -= piece;
      in += piece;
    }
  }
  if (!pwrite && result != -1) {
    SpinLockGuard g(&raLock_);
    curPos_ = position;
  }
  TRACE(LibHdfsApiSupport, Debug,
        " -- Exit libhdfs write -- File %s, startOff: %llu, length: %llu, bytesWritten: %d",
        name.c_str(), static_cast<unsigned long long>(position),
        static_cast<unsigned long long>(remaining), static_cast<int>(result));
  return static_cast<int>(result);
}

int InodePlus::flushBuffers(FenClient* clnt) {
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  const int rc = inode_->FlushBuffers(clnt, 0, true);
  if (rc == 0) return 0;
  errno = rc < 0 ? -rc : rc;
  return -1;
}

int InodePlus::closeFile(FenClient* clnt, bool flush) {
  {
    SpinLockGuard g(&raLock_);
    exiting_ = true;
  }
  while (rwInProgress_.load() != 0) usleep(kClosePollMicros);
  if (io_type_ == INPUT_STREAM || io_type_ == READ_WRITE_STREAM) {
    destroyRA(clnt);
    destroyReadCache();
  }
  if (inode_ == nullptr) return 0;
  const int rc = clnt->Close(inode_, flush);
  inode_ = nullptr;
  return rc;
}

void InodePlus::destroyRA(FenClient* /*clnt*/) {
  if (!raEnabled_) return;
  {
    SpinLockGuard g(&raLock_);
    exiting_ = true;
  }
  std::unique_lock<std::mutex> lk(exitMtx_);
  exitCond_.wait(lk, [this] {
    SpinLockGuard g(&raLock_);
    return numActiveRA_ == 0;
  });
}

}  // namespace tyrn::fs
