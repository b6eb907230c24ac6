// The open-file operations of the mount's inode interface: open_ll makes a
// stream for a fid, read_ll answers with vectors that point straight into
// page buffers, writev_ll writes vectors through the write-behind buffers,
// and the flushes and closefile_ll end the cycle.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

constexpr int kOpenCreateFlag = 0x40;

FidMsg ToFidMsg(const FuseFid& f) {
  FidMsg m;
  m.set_cid(f.cid);
  m.set_cinum(f.cinum);
  m.set_uniq(f.uniq);
  return m;
}

// The handle's client. A mount handle installs no user: the daemon has
// installed the requester's on this thread.
FenClient* ClientOfHandle(hdfsFS fs) { return fs == nullptr ? nullptr : fs->clnt; }

InodePlus* StreamOfHandle(hdfsFile file) { return file == nullptr ? nullptr : file->file; }

int Refuse(const char* text) {
  TRACE(LibHdfsApiSupport, Err, "%s", text);
  errno = EINVAL;
  return -1;
}

int Positive(int rc) { return rc < 0 ? -rc : rc; }

::hdfsStreamType StreamTypeOf(int flags) {
  if (flags & O_RDWR) return ::READ_WRITE_STREAM;
  if (flags & O_WRONLY) return ::OUTPUT_STREAM;
  return ::INPUT_STREAM;
}

bool IsCharDeviceOrFifo(const FenClntFileAttr& a) {
  return a.fileType == FTDevice && (a.filesubType == FSTDevChar || a.filesubType == FSTDevPipe);
}

// The steps of open_ll once the stream exists: 0 or the error code.
int PrepareStream(FenClient* client, InodePlus* s, ::hdfsStreamType type, int flags) {
  FenClntFileAttr a;
  s->inode_->CopyAttrs(&a);
  const FidMsg fid = s->inode_->primaryFid();
  if ((flags & (O_ACCMODE | O_TRUNC)) == O_TRUNC && !IsCharDeviceOrFifo(a)) return EACCES;
  s->io_type_ = static_cast<hdfsStreamType>(type);
  if (flags & (O_DIRECT | O_DSYNC | O_SYNC)) s->skipCache_ = s->flushInline_ = true;
  // The access check comes before the truncation, so that a refused
  // opener never empties the file. O_CREAT says the daemon just made the
  // file for this opener.
  if ((flags & kOpenCreateFlag) == 0) {
    const int rc = client->hasAccess(fid, fuseGetTyrnAccessBits(flags));
    if (rc != 0) return Positive(rc);
  }
  if (type != ::INPUT_STREAM) {
    if (flags & O_TRUNC) {
      FenClntFileAttr t;
      t.mask = SATruncateBit;
      t.fileSize = 0;
      const int rc = client->SetAttr(fid, &t, true, nullptr, true);
      if (rc != 0) return Positive(rc);
    }
    if (flags & O_APPEND) {
      std::lock_guard<std::mutex> lk(s->streamMtx_);
      s->curPos_ = s->inode_->FileSize();
    }
  }
  const int pages = s->fuseCacheSize();
  if (pages > 0 && s->createRACache(client, static_cast<hdfsStreamType>(type), pages) != 0) {
    return ENOMEM;
  }
  s->client_ = client;
  s->populateCreds();
  return 0;
}

// What a run of pinned cache pages gave a read.
struct Pinned {
  int64_t bytes = 0;
  int count = 0;
  int err = 0;              // the error of a page that failed to fill
  bool cacheShort = false;  // the cache could not supply a page
};

// Pins the cached pages of [*pos, *pos + length) behind iov and pageList,
// moving *pos on. Only the first page may be waited for: a reader that
// waited while it pinned pages could wait for ever on itself or on another
// reader. `sequential` runs the stream's own read-ahead and reads on past a
// short page; otherwise a short page ends the file.
Pinned PinPages(InodePlus* s, const FidMsg& fid, uint64_t* pos, int length, iovec* iov,
                Page** pageList, bool sequential) {
  const uint64_t endpos = *pos + length - 1;
  Pinned r;
  while (r.bytes < length) {
    Page* p = nullptr;
    s->refillPage(&p, *pos, endpos, r.count == 0, sequential);
    TRACE(LibHdfsApiSupport, Debug, "Read on file %llu.%llu.%llu for page %llu", ull{fid.cid()},
          ull{fid.cinum()}, ull{fid.uniq()}, ull{*pos >> kCachePageShift});
    if (p == nullptr) {
      TRACE(LibHdfsApiSupport, Err, "Could not fetch page %llu of file %llu.%llu.%llu\n",
            ull{*pos >> kCachePageShift}, ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()});
      r.cacheShort = true;
      break;
    }
    if (p->error_ < 0) {
      TRACE(LibHdfsApiSupport, Err,
            "Read on file %llu.%llu.%llu for page %llu failed with error %lld", ull{fid.cid()},
            ull{fid.cinum()}, ull{fid.uniq()}, ull{p->pageId_}, static_cast<long long>(-p->error_));
      r.err = static_cast<int>(-p->error_);
      s->dropPage(&p);
      break;
    }
    // A page whose fill was cut short, or that a write made stale while it
    // filled, is not known to end the file.
    if (p->state_ != Page::Valid) {
      s->dropPage(&p);
      r.cacheShort = true;
      break;
    }
    const int64_t n =
        static_cast<int64_t>(p->validLen_) - static_cast<int64_t>(*pos % kCachePageSize);
    if (n <= 0) {  // the end of the file
      s->dropPage(&p);
      break;
    }
    const int64_t take = std::min<int64_t>(n, length - r.bytes);
    pageList[r.count] = p;
    iov[r.count] = {p->base_ + *pos % kCachePageSize, static_cast<size_t>(take)};
    r.count++;
    *pos += take;
    r.bytes += take;
    if (!sequential && *pos % kCachePageSize != 0) break;  // a short last page
  }
  return r;
}

}  // namespace

int InodePlus::readvll(FenClient* /*client*/, uint64_t position, int length, iovec* iov,
                       int* outIovCount, Page** pageList, bool* uncached) {
  InProgress counted(this);
  const FidMsg fid = inode_ != nullptr ? inode_->primaryFid() : FidMsg();
  TRACE(LibHdfsApiSupport, Info,
        " -- Enter fuse readvll -- File %llu.%llu.%llu , startOff: %llu, length %llu",
        ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, static_cast<ull>(length));
  *outIovCount = 0;
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (length <= 0) return 0;
  if (pageCache_ == nullptr) {  // a stream without a cache reads uncached
    if (uncached != nullptr) *uncached = true;
    return 0;
  }
  uint64_t pos = position;
  const Pinned pinned = PinPages(this, fid, &pos, length, iov, pageList, false);
  const int64_t bytes = pinned.bytes;
  const int err = pinned.err;
  int count = pinned.count;
  const bool cacheShort = pinned.cacheShort;
  int result = static_cast<int>(bytes);
  if (err != 0 || cacheShort) {
    dropPages(pageList, count, 0);
    count = 0;
    if (err != 0) {
      errno = err;
      result = -1;
    } else if (uncached != nullptr) {
      *uncached = true;
      result = 0;
    } else {
      errno = ENOMEM;
      result = -1;
    }
  } else if (bytes == 0) {
    dropPages(pageList, count, 0);
    count = 0;
  }
  *outIovCount = count;
  if (result > 0) totalBytesRead_.fetch_add(result, std::memory_order_relaxed);
  TRACE(LibHdfsApiSupport, Info,
        " -- Exit fuse readvll -- File %llu.%llu.%llu, startOff: %llu, length %llubytesRead: %ld "
        "error: %d",
        ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, static_cast<ull>(length),
        static_cast<long>(result), err);
  return result;
}

int InodePlus::preadvll(FenClient* client, uint64_t position, int length, iovec* iov,
                        int* outIovCount, Page** bufList) {
  InProgress counted(this);
  const FidMsg fid = inode_ != nullptr ? inode_->primaryFid() : FidMsg();
  TRACE(LibHdfsApiSupport, Info,
        " -- Enter fuse preadvll -- File %llu.%llu.%llu, startOff: %llu, length %llu",
        ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, static_cast<ull>(length));
  *outIovCount = 0;
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (length <= 0) return 0;
  inode_->FlushBuffers(client, position + length, true);
  FenClntFileAttr a;
  inode_->CopyAttrs(&a);
  Shmem* pool = ProcessShmem();
  const bool useShm = !a.canCompress && pool != nullptr && pool->initialized();
  const int count = static_cast<int>(PagesTouched(position, length));
  int64_t left = length;
  for (int i = 0; i < count; i++) {
    auto p = std::make_unique<Page>();
    p->state_ = Page::Invalid;
    p->ref_ = 0;
    if (useShm) p->base_ = static_cast<uint8_t*>(pool->AllocPage(false));
    p->inShm_ = p->base_ != nullptr;
    if (p->base_ == nullptr) p->base_ = AllocOnePage();
    if (p->base_ == nullptr) {
      TRACE(LibHdfsApiSupport, Debug,
            "preadvll: Unable to allocate page for %u.%u.%u, off %lu, length %u", fid.cid(),
            fid.cinum(), fid.uniq(), static_cast<unsigned long>(position),
            static_cast<unsigned>(length));
      dropPages(bufList, i, 1);
      errno = ENOMEM;
      return -1;
    }
    const int64_t room =
        i == 0 ? static_cast<int64_t>(kCachePageSize - position % kCachePageSize) : kCachePageSize;
    const int64_t n = std::min(room, left);
    iov[i] = {p->base_, static_cast<size_t>(n)};
    left -= n;
    bufList[i] = p.release();
  }
  bool eof = false;
  uint64_t localBytes = 0;
  const int got = client->ReadRPC(inode_, position, static_cast<uint32_t>(length),
                                  position + length - 1, count, iov, &eof, nullptr, &localBytes,
                                  nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  localBytesRead_.fetch_add(localBytes, std::memory_order_relaxed);
  int err = 0;
  int result = got;
  if (got < 0) {
    err = -got;
    TRACE(LibHdfsApiSupport, Err,
          "Read failed for file %llu.%llu.%llu, startOff %llu length %d, error %d", ull{fid.cid()},
          ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, length, err);
    errno = err;
    result = -1;
  }
  if (result > 0) {
    int64_t rest = result;
    for (int i = 0; i < count; i++) {
      iov[i].iov_len = static_cast<size_t>(std::min<int64_t>(rest, iov[i].iov_len));
      rest -= static_cast<int64_t>(iov[i].iov_len);
    }
    *outIovCount = count;
    totalBytesRead_.fetch_add(result, std::memory_order_relaxed);
  } else {
    dropPages(bufList, count, 1);
  }
  TRACE(LibHdfsApiSupport, Info,
        " -- Exit fuse preadvll -- File %llu.%llu.%llu startOff: %llu, length %llu bytesRead: %ld "
        "error: %d",
        ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, static_cast<ull>(length),
        static_cast<long>(result), err);
  return result;
}

int InodePlus::readv(FenClient* /*client*/, uint64_t position, int length, iovec* iov,
                     int* outIovCount, Page** pageList) {
  InProgress counted(this);
  *outIovCount = 0;
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (length <= 0) return 0;
  if (pageCache_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  const FidMsg fid = inode_->primaryFid();
  std::lock_guard<std::mutex> lk(streamMtx_);
  curPos_ = position;
  const Pinned pinned = PinPages(this, fid, &curPos_, length, iov, pageList, true);
  const int err =
      pinned.err != 0 ? pinned.err : (pinned.bytes == 0 && pinned.cacheShort ? ENOMEM : 0);
  if (err != 0) {
    dropPages(pageList, pinned.count, 0);
    errno = err;
    return -1;
  }
  *outIovCount = pinned.count;
  return static_cast<int>(pinned.bytes);
}

void InodePlus::dropPages(Page** pageList, int pageCount, int pread) {
  if (pageList == nullptr) return;
  if (pread != 0) {
    for (int i = 0; i < pageCount; i++) {
      Page* p = pageList[i];
      if (p == nullptr) continue;
      if (p->inShm_) {
        ProcessShmem()->FreePage(p->base_, false);
      } else {
        FreeOnePage(p->base_);
      }
      delete p;
      pageList[i] = nullptr;
    }
    return;
  }
  if (pageCache_ == nullptr) return;
  std::lock_guard<std::mutex> lk(pageCache_->mutex());
  for (int i = 0; i < pageCount; i++) {
    Page* p = pageList[i];
    if (p == nullptr) continue;
    p->decrRef();
    // Pages the kernel now holds are reused first.
    if (p->ref_ <= 0 && !p->inlru_) pageCache_->pushOldest(p);
    pageList[i] = nullptr;
  }
}

int InodePlus::writev(FenClient* client, bool pwrite, iovec* iov, int iovCount, uint64_t position,
                      uint32_t length) {
  InProgress counted(this);
  const FidMsg fid = inode_ != nullptr ? inode_->primaryFid() : FidMsg();
  TRACE(LibHdfsApiSupport, Info,
        " -- Enter writev -- File %llu.%llu.%llu , startOff: %llu, length: %llu", ull{fid.cid()},
        ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, ull{length});
  if (!ReadWriteAllowed()) {
    errno = EBADF;
    return -1;
  }
  if (!pwrite) position = curPos_;
  int result = 0;
  int err = 0;
  if (length > 0) {
    if (io_type_ == READ_WRITE_STREAM && !skipCache_) {
      invalidateCachePages(position, position + length - 1);
    }
    const int rc = client->WriteBuffered(inode_, position, static_cast<int>(length), iovCount, iov,
                                         false, false, 0, false, flushInline_);
    if (rc < 0) {
      err = -rc;
      TRACE(LibHdfsApiSupport, Err, "write failed, file %llu.%llu.%llu, error: %d", ull{fid.cid()},
            ull{fid.cinum()}, ull{fid.uniq()}, err);
      errno = err;
      result = -1;
    } else if (static_cast<uint32_t>(rc) != length) {
      TRACE(LibHdfsApiSupport, Err,
            "write failed, file %llu.%llu.%llu, toWrite = %llu, wrote = %d bytes", ull{fid.cid()},
            ull{fid.cinum()}, ull{fid.uniq()}, ull{length}, rc);
      // Part of the data was taken: the caller must not read a success.
      err = EIO;
      errno = err;
      result = -1;
    } else {
      position += length;
      result = static_cast<int>(length);
    }
  }
  if (!pwrite && result != -1) {
    SpinLockGuard g(&raLock_);
    curPos_ = position;
  }
  TRACE(LibHdfsApiSupport, Info,
        " -- Exit writev -- File %llu.%llu.%llu, startOff: %llu, length: %llu, bytesWritten: %d "
        "error: %d \n",
        ull{fid.cid()}, ull{fid.cinum()}, ull{fid.uniq()}, ull{position}, ull{length}, result, err);
  return result;
}

}  // namespace tyrn::fs

using tyrn::fs::InodePlus;

extern "C" {

TYRN_EXPORT hdfsFile open_ll(hdfsFS fs, FuseFid* f, int flags, int /*mode*/,
                             FuseRACallback ralockcb, FuseRACallback raunlockcb, uint64_t cbarg) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr) return Refuse("fs object is NULL"), nullptr;
  if (f == nullptr) return Refuse("fid is NULL"), nullptr;
  const ::hdfsStreamType type = StreamTypeOf(flags);
  auto handle = std::unique_ptr<hdfsFile_internal>(new (std::nothrow) hdfsFile_internal);
  if (handle == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const FidMsg fid = ToFidMsg(*f);
  int err = 0;
  Inode* inode = client->Open(&fid, &err, true);
  if (inode == nullptr) {
    errno = err != 0 ? Positive(err) : EIO;
    return nullptr;
  }
  auto s = std::make_unique<InodePlus>(inode);
  s->sfid_ = SecondaryFid{};
  if (ralockcb != nullptr) s->RAFuseLockCb = ralockcb;
  if (raunlockcb != nullptr) s->RAFuseUnlockCb = raunlockcb;
  s->fuseCbArg = cbarg;
  err = PrepareStream(client, s.get(), type, flags);
  if (err != 0) {
    if (s->raSessionHeld_) closeRASession();
    s->destroyReadCache();
    client->Close(inode, false);
    errno = err;
    return nullptr;
  }
  handle->file = s.release();
  handle->type = type;
  handle->flags = flags;
  return handle.release();
}

TYRN_EXPORT tSize read_ll(hdfsFS fs, hdfsFile file, struct iovec* iov, int* outIovCount,
                          uint64_t offset, uint32_t length, bool* eofp, Page** pageList, int* pread,
                          int dora, int skip_cache) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr) return Refuse("read_ll: File client object is NULL");
  InodePlus* s = StreamOfHandle(file);
  if (s == nullptr) return Refuse("read_ll: File handle is NULL");
  if (iov == nullptr) return Refuse("read_ll: iovecs is NULL");
  if (outIovCount == nullptr || pageList == nullptr || pread == nullptr) {
    return Refuse("read_ll: NULL output");
  }
  TRACE(LibHdfsApiSupport, Info, "Enter read_ll: offset %llu length %llu dora %d skip_cache %d ",
        ull{offset}, ull{length}, dora, skip_cache);
  if (eofp != nullptr) *eofp = false;
  *outIovCount = 0;
  if (skip_cache == 0 && dora != 0)
    skip_cache = s->updateReadAhead(offset, static_cast<int>(length));
  const int len = static_cast<int>(std::min<uint32_t>(length, INT32_MAX));
  bool uncached = skip_cache != 0 || s->skipCache_ || s->pageCache_ == nullptr;
  int n = 0;
  if (!uncached) {
    *pread = 0;
    n = s->readvll(client, offset, len, iov, outIovCount, pageList, &uncached);
  }
  if (uncached) {
    *pread = 1;
    n = s->preadvll(client, offset, len, iov, outIovCount, pageList);
  }
  const int err = n < 0 ? errno : 0;
  if (n == 0 && len > 0 && eofp != nullptr) *eofp = true;
  TRACE(LibHdfsApiSupport, Info,
        "Exit read_ll: offset %llu length %llu bytesread %lld error %d pread %d", ull{offset},
        ull{length}, static_cast<long long>(n), err, *pread);
  if (n < 0) errno = err;
  return n;
}

TYRN_EXPORT void release_pages(hdfsFile file, Page** pageList, int pageCount, int pread) {
  InodePlus* s = tyrn::fs::StreamOfHandle(file);
  if (s != nullptr) s->dropPages(pageList, pageCount, pread);
}

TYRN_EXPORT tSize writev_ll(hdfsFS fs, hdfsFile file, struct iovec* iov, int iovCount,
                            uint64_t offset, uint32_t length) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr) return Refuse("NULL fs");
  InodePlus* s = StreamOfHandle(file);
  if (s == nullptr) return Refuse("Invalid file object");
  if (file->type != ::OUTPUT_STREAM && file->type != ::READ_WRITE_STREAM) {
    return Refuse("For a write operation, file->type should be OUTPUT_STREAM");
  }
  if (iov == nullptr || iovCount < 1) return Refuse("NULL iovecs");
  return s->writev(client, true, iov, iovCount, offset, length);
}

TYRN_EXPORT int flush_ll(hdfsFS fs, hdfsFile file) {
  using namespace tyrn::fs;
  TRACE(LibHdfsApiSupport, Debug, "Enter: flush_ll ");
  FenClient* client = ClientOfHandle(fs);
  InodePlus* s = StreamOfHandle(file);
  int rc = 0;
  if (client == nullptr || s == nullptr) {
    rc = EINVAL;
  } else if (s->flushBuffers(client) != 0) {
    rc = errno != 0 ? errno : EIO;
  }
  TRACE(LibHdfsApiSupport, Debug, "Exit: flush_ll ");
  if (rc != 0) errno = rc;
  return rc;
}

TYRN_EXPORT int flush_ino_ll(hdfsFS fs, FuseFid* fuseFid) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr || fuseFid == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "flush_ino_ll failed with EINVAL");
    errno = EINVAL;
    return -1;
  }
  FidMsg fid = ToFidMsg(*fuseFid);
  TRACE(LibHdfsApiSupport, Debug, "Enter: flush_ino_ll fid %llu.%llu.%llu", ull{fid.cid()},
        ull{fid.cinum()}, ull{fid.uniq()});
  const int rc = Positive(client->FlushBuffers(&fid));
  TRACE(LibHdfsApiSupport, Debug, "Exit: flush_ino_ll fid %llu.%llu.%llu", ull{fid.cid()},
        ull{fid.cinum()}, ull{fid.uniq()});
  return rc;
}

TYRN_EXPORT int flush_ll_secondary(hdfsFS fs, FuseFid* cFid, uint64_t filesize) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr || cFid == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "flush_ll_secondary failed with EINVAL");
    errno = EINVAL;
    return -1;
  }
  FidMsg fid = ToFidMsg(*cFid);
  TRACE(LibHdfsApiSupport, Debug, "Enter: flush_ll_secondary fid %llu.%llu.%llu", ull{fid.cid()},
        ull{fid.cinum()}, ull{fid.uniq()});
  const int rc = Positive(client->FlushAndInvalidateReadPages(&fid, filesize));
  TRACE(LibHdfsApiSupport, Debug, "Exit: flush_ll_secondary fid %llu.%llu.%llu", ull{fid.cid()},
        ull{fid.cinum()}, ull{fid.uniq()});
  return rc;
}

TYRN_EXPORT int closefile_ll(hdfsFS fs, hdfsFile file, bool flush) {
  using namespace tyrn::fs;
  FenClient* client = ClientOfHandle(fs);
  if (client == nullptr) return Refuse("NULL fs");
  if (file == nullptr || file->file == nullptr) return Refuse("Invalid file object");
  std::unique_ptr<InodePlus> s(file->file);
  file->file = nullptr;
  const int rc = Positive(s->closeFile(client, flush));
  s.reset();
  delete file;
  // The daemon gives the stream's read-ahead session back itself.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}

}  // extern "C"
