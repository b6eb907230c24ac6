// The life of a write-behind buffer: the free list, its pages, the checks
// that close it, the hand-off to the write queue and its flush.
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/client/fileclient/cc/write/wbuf_check.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

bool SameIdentity(const CredentialsMsg& a, const CredentialsMsg& b) {
  if (a.uid() != b.uid() || a.isroot() != b.isroot() || a.gids_size() != b.gids_size()) {
    return false;
  }
  return std::equal(a.gids().begin(), a.gids().end(), b.gids().begin());
}

}  // namespace

Mutex FenClntWriteBuffer::availMtx_;
FenClntWriteBuffer* FenClntWriteBuffer::avail_ = nullptr;

FenClntWriteBuffer* FenClntWriteBuffer::Allocate() {
  FenClntWriteBuffer* wb = nullptr;
  {
    MutexLock l(&availMtx_);
    if (avail_ != nullptr) {
      wb = avail_;
      avail_ = wb->next_;
      wb->next_ = nullptr;
    }
  }
  // Buffers live for the process: they are pooled, never deleted.
  if (wb == nullptr) wb = new FenClntWriteBuffer();
  wb->flusherNext_ = wb->flusherPrev_ = nullptr;
  return wb;
}

void FenClntWriteBuffer::Free(JNIEnv* /*env*/) {
  MutexLock l(&availMtx_);
  next_ = avail_;
  avail_ = this;
}

void FenClntWriteBuffer::Start(Inode* inode, const CredentialsMsg& creds, const FidMsg& filelet,
                               uint64_t offsetInPrimary, uint64_t clusterOff,
                               uint32_t compressorType, IdleFlusherListImpl* owner) {
  creds_ = creds;
  writeReq_.Clear();
  *writeReq_.mutable_fid() = filelet;
  writeReq_.set_offset(clusterOff);
  writeReq_.set_needrespattrs(true);
  writeReq_.set_compressortype(compressorType);
  inode_ = inode->NewRef();
  offsetInPrimary_ = offsetInPrimary;
  owner_ = owner;
  if (owner_ != nullptr) owner_->BufferCreated();
}

void FenClntWriteBuffer::TakePages() {
  Shmem* pool = ProcessShmem();
  if (pool->initialized() && pool->AllocIov(std::span<iovec>(compressIOV_, kNumPages))) {
    compressedPagesFromShm_ = true;
  } else {
    AllocRegIov(compressIOV_, kNumPages);
    compressedPagesFromShm_ = false;
  }
  ncompressiov_ = kNumPages;
}

void FenClntWriteBuffer::ReleasePages(int from, bool releaseShm) {
  if (from >= ncompressiov_) return;
  std::span<iovec> rest(compressIOV_ + from, ncompressiov_ - from);
  if (compressedPagesFromShm_) {
    if (releaseShm) ProcessShmem()->FreeIov(rest);
    // Pages kept out of the pool stay with nobody.
    for (iovec& v : rest) v = iovec{};
  } else {
    FreeRegIov(rest.data(), static_cast<int>(rest.size()));
  }
  ncompressiov_ = from;
}

void FenClntWriteBuffer::Reset(bool releaseShmPages) {
  ReleasePages(0, releaseShmPages);
  ncompressiov_ = 0;
  writeReq_.Clear();
  inode_.reset();
  ctotal_ = wirelen_ = nsendiov_ = joinFrom_ = 0;
  std::fill(std::begin(sendIOV_), std::end(sendIOV_), iovec{});
  offsetInPrimary_ = 0;
  hasUncompressedData_ = false;
  compressedPagesFromShm_ = true;
  waiters_ = nullptr;
  wPrev_ = wNext_ = nullptr;
  prebuflen_ = 0;
  owner_ = nullptr;
  client_ = nullptr;
}

void FenClntWriteBuffer::ReleaseWaiters() {
  FenClntBufferWaiter* w = waiters_;
  waiters_ = nullptr;
  while (w != nullptr) {
    FenClntBufferWaiter* next = w->next;
    w->ready = true;
    w->cv.Signal();
    w = next;
  }
}

bool FenClntWriteBuffer::FlushRequired(Inode* inode, const CredentialsMsg& creds,
                                       uint64_t offsetInPrimary, const FidMsg& filelet,
                                       uint64_t off, int len) {
  const FidMsg& f = writeReq_.fid();
  TRACE(Client, Debug,
        "*>WBUF FlushRequired: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu off %lld",
        inode->Name().c_str(), static_cast<ll>(offsetInPrimary), static_cast<ll>(len),
        static_cast<ull>(filelet.cid()), static_cast<ull>(filelet.cinum()),
        static_cast<ull>(filelet.uniq()), static_cast<ll>(off));
  TYRN_WBUF_CHECK(len <= kClusterSize, "len <= (int)ClusterSize");
  TYRN_WBUF_CHECK(IsEmpty() || inode_.get() == inode, "inode_ == inode");
  if (!SameFid(f, filelet)) {
    TRACE(Client, Debug, "FlushRequired: fids don't match, flush");
    return true;
  }
  bool contiguous = prebuflen_ != 0 ? offsetInPrimary == prebuf_startpos_ + prebuflen_
                                    : off == writeReq_.offset() + writeReq_.count();
  if (!contiguous) {
    TRACE(Client, Debug, "FlushRequired: req not contigous, flush");
    return true;
  }
  // The server sees the identity the buffer was made with: another user's
  // data must not travel under it.
  if (!SameIdentity(creds, creds_)) {
    TRACE(Client, Debug, "FlushRequired: writer changed from uid %lld to %lld, flush",
          static_cast<ll>(creds_.uid()), static_cast<ll>(creds.uid()));
    return true;
  }
  bool prebufOn = aggregateWrites.load() && !flushUnaligned.load();
  if (!prebufOn && (writeReq_.offset() + writeReq_.count()) % kBlockSize != 0) return true;
  if (wirelen_ > kClusterSize || ctotal_ > kClusterSize) {
    TRACE(Client, Debug, "FlushRequired: wirelen > 64k");
    return true;
  }
  if (nsendiov_ + (prebuflen_ != 0 ? 1 : 0) > kMaxSendIovBeforeFlush) {
    TRACE(Client, Debug, "FlusherRequired: nsediov reached maximum");
    return true;
  }
  if (static_cast<uint64_t>(len) + prebuflen_ + writeReq_.count() > kMaxCount) {
    TRACE(Client, Debug, "FlushRequired: larger write");
    return true;
  }
  return false;
}

bool FenClntWriteBuffer::CopyIntoPrebuf(const FidMsg& filelet, uint64_t offsetInPrimary, int cLen,
                                        int /*niov*/, const iovec* iov, bool useInCompressType,
                                        bool canCompress, uint8_t compressorType,
                                        bool markCompressFailed) {
  TRACE(Client, Debug, "--- Enter CopyIntoPrebuf --- %lu %d",
        static_cast<unsigned long>(offsetInPrimary), cLen);
  if (prebuflen_ == 0) {
    prebuf_startpos_ = offsetInPrimary;
    prebuf_fid_ = filelet;
    prebufUseInCompressType_ = useInCompressType;
    prebufCanCompress_ = canCompress;
    prebufCompressorType_ = compressorType;
    prebufMarkCompressFailed_ = markCompressFailed;
  }
  size_t n = std::min(static_cast<size_t>(cLen), iov[0].iov_len);
  size_t pos = offsetInPrimary % kBlockSize;
  if (pos + n > static_cast<size_t>(kBlockSize)) abort();
  memcpy(prebuf_.get() + pos, iov[0].iov_base, n);
  prebuflen_ += cLen;
  TYRN_WBUF_CHECK(prebuflen_ <= static_cast<uint32_t>(kBlockSize), "prebuf_length() <= 8192");
  return (prebuf_startpos_ + prebuflen_) % kBlockSize == 0;
}

bool FenClntWriteBuffer::AddPrebufToCluster(FenClient* client, uint64_t lenLeft) {
  TRACE(Client, Debug, "--- Enter %s --- %llu.%llu.%llu", "AddPrebufToCluster",
        static_cast<ull>(prebuf_fid_.cid()), static_cast<ull>(prebuf_fid_.cinum()),
        static_cast<ull>(prebuf_fid_.uniq()));
  if (prebuflen_ == 0) return false;
  iovec v{prebuf_.get() + prebuf_startpos_ % kBlockSize, prebuflen_};
  int len = static_cast<int>(prebuflen_);
  // The fid and start are copied: AddCluster reads the prebuffer's length
  // and the request, not these fields, but the prebuffer is emptied after.
  FidMsg fid = prebuf_fid_;
  bool answer =
      AddCluster(client, inode_.get(), prebuf_startpos_, fid, 1, &v,
                 prebuf_startpos_ % kClusterSize, len, lenLeft, prebufUseInCompressType_,
                 prebufCanCompress_, prebufCompressorType_, prebufMarkCompressFailed_, false);
  prebuflen_ = 0;
  return answer;
}

int FenClntWriteBuffer::EnqueueFlush(FenClient* client, bool* mustWait, bool doInline) {
  // A full last page is followed by none: never keep more than are held.
  int keep = std::min(ctotal_ / kBlockSize + 1, ncompressiov_);
  ReleasePages(keep, true);
  client_ = client;
  if (!doInline) {
    *mustWait = g_WriteQueue.Enq(this);
    return 0;
  }
  *mustWait = false;
  JNIEnv* env = nullptr;
  int r = FlushWrite(&env);
  TRACE(Client, Debug, "Exit EnqueueFlush %s, ret = %lld", client->TraceName(), static_cast<ll>(r));
  return r;
}

int FenClntWriteBuffer::FlushWrite(JNIEnv** /*env*/) { return FlushWriteBuffer(client_); }

int FenClntWriteBuffer::FlushWriteBuffer(FenClient* client) {
  Inode* inode = inode_.get();
  *writeReq_.mutable_creds() = creds_;
  std::optional<ActingUser> saved;
  const bool impersonate = client->impersonationEnabled();
  if (impersonate) {
    saved = FenClient::SaveThreadLocalUserInfo(creds_.uid());
    FenClient::SetThreadLocalUserInfo(creds_.uid(), creds_.gids().data(), creds_.gids_size(),
                                      static_cast<uint32_t>(-1));
  }
  // The name is read only for lines that are written: it takes the
  // inode's size lock, which every writer and flusher of the file shares.
  bool releaseShmPages = true;
  bool refetched = false;
  int result = 0;
  for (;;) {
    if (int e = inode->wbufErr()) {
      result = e;
      break;
    }
    const FidMsg& f = writeReq_.fid();
    TRACE(Client, Debug,
          "FlushWrite begin: File: %s, %lld, len: %lld, fid: %llu.%llu.%llu, off: %lld, wirelen: "
          "%lld, niov %lld",
          inode->Name().c_str(), static_cast<ll>(offsetInPrimary_),
          static_cast<ll>(writeReq_.count()), static_cast<ull>(f.cid()),
          static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
          static_cast<ll>(writeReq_.offset()), static_cast<ll>(wirelen_),
          static_cast<ll>(nsendiov_));
    int rc = client->DoWriteRPC(inode, &writeReq_, compressedPagesFromShm_, nsendiov_, sendIOV_,
                                offsetInPrimary_, &releaseShmPages);
    if (rc < 0) rc = -rc;
    if (rc == 0) {
      TRACE(Client, Debug,
            "FlushWrite done: File: %s, %lld, len: %lld, fid: %llu.%llu.%llu, off: %lld, "
            "wirelen: %lld, niov %lld",
            inode->Name().c_str(), static_cast<ll>(offsetInPrimary_),
            static_cast<ll>(writeReq_.count()), static_cast<ull>(f.cid()),
            static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
            static_cast<ll>(writeReq_.offset()), static_cast<ll>(wirelen_),
            static_cast<ll>(nsendiov_));
      result = 0;
      break;
    }
    if (rc == ESTALE && !refetched) {
      refetched = true;
      client->fidmap().ClearEntryForOffset(inode, offsetInPrimary_);
      int e = client->fidmap().GetFidForOffset(client, inode, offsetInPrimary_, true,
                                               writeReq_.mutable_fid(), nullptr, nullptr);
      if (e == 0) continue;
      rc = e < 0 ? -e : e;
    }
    const FidMsg& pf = inode->primaryFid();
    TRACE(Client, Err,
          "FlushWrite failed: File %s, error: %s(%lld), pfid %llu.%llu.%llu, off %lld, fid "
          "%llu.%llu.%llu",
          inode->Name().c_str(), STRERROR(rc), static_cast<ll>(rc), static_cast<ull>(pf.cid()),
          static_cast<ull>(pf.cinum()), static_cast<ull>(pf.uniq()),
          static_cast<ll>(offsetInPrimary_), static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()),
          static_cast<ull>(f.uniq()));
    inode->SetWbufErr(rc);
    result = rc;
    break;
  }
  if (impersonate) FenClient::RestoreThreadLocalUserInfo(saved);
  inode->MarkBufferClean(this);
  IdleFlusherListImpl* owner = owner_;
  // Drops the buffer's reference to the inode.
  Reset(releaseShmPages);
  if (owner != nullptr) owner->BufferWritten();
  return result;
}

}  // namespace tyrn::fs
