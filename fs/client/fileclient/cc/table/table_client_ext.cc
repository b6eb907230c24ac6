#include "fs/client/fileclient/cc/table/table_client_ext.h"

#include <cerrno>
#include <memory>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_state.h"

namespace tyrn::fs {

int TableClientExt::Flush(FenClient* client) {
  DbClntPutBuffer::PeriodicFlusher(client);
  return 0;
}

void TableClientExt::Reset() NO_THREAD_SAFETY_ANALYSIS {
  Mutex* avail = &DbClntPutBuffer::availMtx_;
  for (;;) {
    DbClntPutBuffer* pb;
    {
      MutexLock l(avail);
      pb = pbHead_;
      if (pb == nullptr) break;
      pb->pbRef_.fetch_add(1);
    }
    bool mustWait = false;
    const int r = pb->table_->puts()->FlushPutBufferWithLocks(client_, pb, &mustWait, false, true);
    if (r == EBUSY) {
      // Marked by a thread that waits for its feed's turn: wait until it
      // is queued and off the list.
      MutexLock bl(pb->mutex());
      bool listed;
      {
        MutexLock l(avail);
        listed = pb->onClientList_;
      }
      if (listed) {
        FenClntBufferWaiter w;
        pb->AddWaiterOnMarkForFlush(&w);
        pb->WaitOnMarkForFlush(&w);
      }
    }
    pb->Free(nullptr);
    if (mustWait) g_WriteQueue.Wait();
  }
  MutexLock l(avail);
  while (liveBuffers_ > 0) allPooled_.Wait(avail);
}

TableClientExt* InstallTableClientExt(FenClient* client) {
  if (ClientExtension* ext = client->extension()) return static_cast<TableClientExt*>(ext);
  auto ext = std::make_unique<TableClientExt>();
  ext->client_ = client;
  return static_cast<TableClientExt*>(client->InstallExtension(std::move(ext)));
}

TableClientExt* TableClientExtOf(FenClient* client) {
  return static_cast<TableClientExt*>(client->extension());
}

}  // namespace tyrn::fs
