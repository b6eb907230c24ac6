// An inode's side of a buffered write: routing a piece's bytes into the
// current buffer or a new one, and deciding whether the buffer is handed
// off, kept open, or written inline.
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/client/fileclient/cc/write/wbuf_check.h"
#include "fs/client/fileclient/cc/write/write_settings.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;
using ul = unsigned long;

constexpr int kBlock = FenClntWriteBuffer::kBlockSize;

bool IsPrebufEnabled() { return aggregateWrites.load() && !flushUnaligned.load(); }

// The request's compressor: the caller's, else the file's when the newer
// procedures are in use (LZF for anything unknown), else LZF.
uint32_t RequestCompressor(FenClient* client, bool useInCompressType, uint8_t inType,
                           uint8_t fileType) {
  if (useInCompressType) return inType;
  constexpr uint32_t kLzf = CompressionType::LZF;
  if (!client->useMCProc()) return kLzf;
  return fileType >= 1 && fileType <= 3 ? uint32_t{fileType} : kLzf;
}

}  // namespace

InodeRef Inode::NewRef() {
  tab_->AddRef(this);
  return InodeRef::Adopt(tab_, this);
}

void Inode::CompressionAttrs(bool* canCompress, uint8_t* compressorType) const {
  SpinLockGuard g(&sizeLock_);
  *canCompress = fattr_.canCompress;
  *compressorType = fattr_.compressorType;
}

FenClntWriteBuffer* Inode::CreateNewBuffer(FenClient* client, const CredentialsMsg& creds,
                                           const FidMsg& filelet, uint64_t offsetInPrimary,
                                           uint64_t clusterOff, uint32_t compressorType) {
  FenClntWriteBuffer* wb = FenClntWriteBuffer::Allocate();
  if (wb == nullptr) {
    SetWbufErr(ENOMEM);
    return nullptr;
  }
  wb->Start(this, creds, filelet, offsetInPrimary, clusterOff, compressorType,
            IdleFlusherListImpl::Of(client));
  AddPendingBuffers(1);
  return wb;
}

int Inode::AddClustersToBuffer(FenClient* client, uint64_t offsetInPrimary, const FidMsg& filelet,
                               int niov, const iovec* iov, uint64_t clusterOff,
                               uint64_t* lenConsumed, uint64_t lenLeft, bool useInCompressType,
                               bool canCompress, uint8_t compressorType, bool markCompressFailed,
                               bool sFlushInline) NO_THREAD_SAFETY_ANALYSIS {
  // The flush-wait lock is held across the cluster loop for a continued
  // buffer and taken only afterwards for a new one.
  if (int e = wbufErr()) return e;
  const bool tracing = GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug);
  const std::string name = tracing ? Name() : std::string();
  TRACE(Client, Debug,
        "*>WBUF Enter AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu "
        "lenleft %d",
        name.c_str(), static_cast<ll>(offsetInPrimary), static_cast<ull>(filelet.cid()),
        static_cast<ull>(filelet.cinum()), static_cast<ull>(filelet.uniq()),
        static_cast<int>(lenLeft));
  *lenConsumed = 0;
  const bool inlineW = confFlushInline.load() || sFlushInline;
  const bool prebufMode = IsPrebufEnabled() && !inlineW;
  uint8_t fileType = 0;
  if (!useInCompressType) CompressionAttrs(&canCompress, &fileType);
  CredentialsMsg creds;
  const int credsRc = client->AddCredentials(&creds, nullptr, nullptr);
  if (int rc = credsRc) {
    TRACE(Client, Err,
          "CreateNewBuffer: table: %s, failed to add credentials, rc %lld for fid "
          "%llu.%llu.%llu",
          name.c_str(), static_cast<ll>(rc), static_cast<ull>(filelet.cid()),
          static_cast<ull>(filelet.cinum()), static_cast<ull>(filelet.uniq()));
  } else {
    TRACE(Client, Debug, "CreateNewBuffer: table: %s, added credentials for user %lld",
          name.c_str(), static_cast<ll>(creds.uid()));
  }
  int clusterLen = GetClusterLenToAdd(clusterOff, lenLeft);
  FlushWaitLock* fwl = GetFWLock(this);

  // Continue the current buffer or close it.
  FenClntWriteBuffer* wb = nullptr;
  bool continued = false;
  bool locked = true;
  fwl->m.Lock();
  if (wbuf_ != nullptr) {
    FenClntWriteBuffer* cur = wbuf_;
    wbuf_ = nullptr;
    AddBufferToInFlightList(cur);
    bool close =
        cur->FlushRequired(this, creds, offsetInPrimary, filelet, clusterOff, clusterLen) ||
        OverlapsWithInFlight(offsetInPrimary, offsetInPrimary + clusterLen - 1);
    if (!inlineW && !close) {
      wb = cur;
      continued = true;
    } else {
      TRACE(Client, Debug, "Enqueued wbuf_ for flush, startPos %lu endPos %lu \n",
            static_cast<ul>(cur->startPos()), static_cast<ul>(cur->endPos()));
      EnqueueFlushOrWait(client, cur, false, false);
    }
  }
  if (!continued) {
    fwl->m.Unlock();
    locked = false;
    wb = CreateNewBuffer(client, creds, filelet, offsetInPrimary, clusterOff,
                         RequestCompressor(client, useInCompressType, compressorType, fileType));
    if (wb == nullptr) return wbufErr();
  }

  // The buffer's request carries the identity of its creation: the one
  // captured above, which a change of writer has already closed it for.
  if (credsRc != 0) {
    TRACE(Client, Err,
          "AddCluster: table: %s, failed to add credentials, rc %lld for fid %llu.%llu.%llu",
          name.c_str(), static_cast<ll>(credsRc), static_cast<ull>(filelet.cid()),
          static_cast<ull>(filelet.cinum()), static_cast<ull>(filelet.uniq()));
  } else {
    TRACE(Client, Debug, "AddCluster: table: %s, added credentials for user %lld", name.c_str(),
          static_cast<ll>(creds.uid()));
  }

  // The cluster loop. A new buffer is filled without the lock: nobody else
  // sees it yet.
  int iovIdx = 0;
  bool answer = false;
  for (;;) {
    int whole = 0;
    int tail = 0;
    if (prebufMode && clusterOff % kBlock != 0) {
      int cLen = std::min<int>(clusterLen, kBlock - static_cast<int>(clusterOff % kBlock));
      bool complete =
          wb->CopyIntoPrebuf(filelet, offsetInPrimary, cLen, niov - iovIdx, iov + iovIdx,
                             useInCompressType, canCompress, compressorType, markCompressFailed);
      lenLeft -= cLen;
      answer = complete ? wb->AddPrebufToCluster(client, lenLeft) : false;
      iovIdx++;
      clusterOff += cLen;
      offsetInPrimary += cLen;
      int rest = clusterLen - cLen;
      whole = rest <= kBlock ? 0 : rest / kBlock * kBlock;
      tail = rest - whole;
    } else if (prebufMode) {
      whole = clusterLen <= kBlock ? 0 : clusterLen / kBlock * kBlock;
      tail = clusterLen - whole;
    } else {
      whole = clusterLen;
    }
    if (whole > 0) {
      lenLeft -= whole;
      answer = wb->AddCluster(client, this, offsetInPrimary, filelet, niov - iovIdx, iov + iovIdx,
                              clusterOff, whole, lenLeft, useInCompressType, canCompress,
                              compressorType, markCompressFailed, inlineW);
      size_t covered = 0;
      while (covered < static_cast<size_t>(whole) && iovIdx < niov)
        covered += iov[iovIdx++].iov_len;
      clusterOff += whole;
      offsetInPrimary += whole;
    }
    if (tail > 0) {
      bool complete =
          wb->CopyIntoPrebuf(filelet, offsetInPrimary, tail, niov - iovIdx, iov + iovIdx,
                             useInCompressType, canCompress, compressorType, markCompressFailed);
      lenLeft -= tail;
      if (complete) answer = wb->AddPrebufToCluster(client, lenLeft);
      iovIdx++;
      clusterOff += tail;
      offsetInPrimary += tail;
    }
    *lenConsumed += clusterLen;
    if (answer) break;
    clusterLen = GetClusterLenToAdd(clusterOff, lenLeft);
    answer = wb->FlushRequired(this, creds, offsetInPrimary, filelet, clusterOff, clusterLen);
    if (answer || lenLeft == 0) break;
  }

  if (inlineW) {
    TRACE(Client, Debug,
          "AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu len %d",
          name.c_str(), static_cast<ll>(offsetInPrimary), static_cast<ull>(filelet.cid()),
          static_cast<ull>(filelet.cinum()), static_cast<ull>(filelet.uniq()),
          static_cast<int>(*lenConsumed));
    {
      MutexLock l(&fwl->m);
      CheckOverlapAndFlush(wb->startPos(), wb->endPos());
    }
    bool mustWait = false;
    wb->EnqueueFlush(client, &mustWait, true);
    wb->Free(nullptr);
    return wbufErr();
  }

  if (!locked) fwl->m.Lock();
  bool mustWait = false;
  auto handOffNew = [&]() {
    while (wbuf_ != nullptr && wbuf_->Overlaps(wb->startPos(), wb->endPos())) {
      FlushOutstandingWbuf(client);
    }
    WaitOnInFlightWritesExceptWb(nullptr, wb->startPos(), wb->endPos());
    mustWait = EnqueueFlushOrWait(client, wb, true, false);
  };
  if ((wb->inflight() && wb->waiters_ != nullptr) || answer) {
    if (continued) {
      mustWait = EnqueueFlushOrWait(client, wb, false, false);
    } else {
      handOffNew();
    }
  } else if (!continued) {
    if (wbuf_ != nullptr || OverlapsWithInFlight(wb->startPos(), wb->endPos())) {
      handOffNew();
    } else {
      wbuf_ = wb;
      if (IdleFlusherListImpl* list = IdleFlusherListImpl::Of(client)) list->Append(wb);
    }
  } else {
    TYRN_WBUF_CHECK(wbuf_ == nullptr, "0");
    RemoveBufferFromInFlightList(wb);
    wbuf_ = wb;
  }

  // At most so many unwritten buffers per inode.
  const uint32_t limit = static_cast<uint32_t>(g_WriteQueue.NumWBufToWaitBehind());
  if (pendingBuffers() > limit && wbufErr() == 0) {
    TRACE(Client, Debug, "Enter throttle for bufs");
    while (pendingBuffers() > limit && wbufErr() == 0) {
      wbufWaiters_++;
      fwl->c.Wait(&fwl->m);
      wbufWaiters_--;
    }
    TRACE(Client, Debug, "Exit throttle for bufs");
  }
  fwl->m.Unlock();

  if (mustWait && wbufErr() == 0) {
    TRACE(Client, Debug, "Enter throttle for bgQueue");
    g_WriteQueue.Wait();
    TRACE(Client, Debug, "Exit throttle for bgQueue");
  }
  TRACE(Client, Debug,
        "*>WBUF Exit AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu",
        name.c_str(), static_cast<ll>(offsetInPrimary), static_cast<ull>(filelet.cid()),
        static_cast<ull>(filelet.cinum()), static_cast<ull>(filelet.uniq()));
  return wbufErr();
}

}  // namespace tyrn::fs
