// Flushing an inode's write-behind buffers, and the check a reader makes
// before it reads bytes that may still be buffered.
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/client/fileclient/cc/write/wbuf_check.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ul = unsigned long;

}  // namespace

int Inode::FlushBuffers(FenClient* client, uint64_t flushToPos, bool wait) {
  FlushWaitLock* fwl = GetFWLock(this);
  {
    MutexLock l(&fwl->m);
    if (pendingBuffers() == 0) {
      if (!wait) return wbufErr();
    } else {
      while (wbuf_ != nullptr && (flushToPos == 0 || wbuf_->startPos() <= flushToPos)) {
        TYRN_WBUF_CHECK(!wbuf_->IsEmpty(), "!wbuf_->IsEmpty()");
        FlushOutstandingWbuf(client);
      }
      WaitOnInFlightWritesExceptWb(nullptr, 0, flushToPos);
      if (!wait) return 0;
      // The highest pending buffer that starts at or below the position
      // (the position itself included); its waiters are released once it
      // and every pending buffer below it are written.
      FenClntWriteBuffer* b = wMax_;
      while (b != nullptr && flushToPos != 0 && b->startPos() > flushToPos) b = b->wPrev_;
      if (b != nullptr) {
        FenClntBufferWaiter w;
        b->CreateWaiterAndEnqueue(&w);
        while (!w.ready) w.cv.Wait(&fwl->m);
      }
    }
  }
  if (mTimeListPtr() != nullptr) {
    if (IdleFlusherListImpl* list = IdleFlusherListImpl::Of(client)) {
      if (MTimeNode* node = list->RemoveInode(this)) list->RunNode(node, "flushbuffers");
    }
  }
  return wbufErr();
}

void Inode::CheckIfReadOverlapsWrite(FenClient* client, uint64_t startPos, uint64_t endPos,
                                     uint64_t* version) {
  TRACE(Client, Debug, "--- Enter CheckIfReadOverlapsWrite --- startPos %lu, endPos %lu",
        static_cast<ul>(startPos), static_cast<ul>(endPos));
  FlushWaitLock* fwl = GetFWLock(this);
  MutexLock l(&fwl->m);
  {
    SpinLockGuard g(&sizeLock_);
    *version = version_.load(std::memory_order_acquire);
  }
  if (pendingBuffers() == 0) return;
  while (wbuf_ != nullptr && wbuf_->Overlaps(startPos, endPos)) FlushOutstandingWbuf(client);
  WaitOnInFlightWritesExceptWb(nullptr, startPos, endPos);
  CheckOverlapAndFlush(startPos, endPos);
}

bool Inode::HasPendingBuffers() const { return pendingBuffers() != 0; }

uint64_t Inode::MaxBufPosition(bool* present) {
  FlushWaitLock* fwl = GetFWLock(this);
  MutexLock l(&fwl->m);
  uint64_t end = 0;
  *present = false;
  for (FenClntWriteBuffer* b : {wMax_, wbuf_}) {
    if (b == nullptr) continue;
    *present = true;
    end = std::max(end, b->endPos() + 1);
  }
  return end;
}

}  // namespace tyrn::fs
