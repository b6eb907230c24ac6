// The table layer's extension of a client: the client's open put buffers in
// creation order, which its periodic flusher walks, and the count of its
// buffers not yet back in the pool. Installed by the first OpenTable of the
// client, before the periodic flusher starts.
#pragma once

#include "fs/client/fileclient/cc/inode/extension.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class TableClientExt final : public ClientExtension {
 public:
  // The periodic pass: flushes the client's buffers older than the
  // interval, oldest first.
  int Flush(FenClient* client) override;
  // The client is closing (its periodic flusher has ended): flushes every
  // open buffer and returns once all of the client's buffers are back in
  // the pool, so that nothing runs against the client afterwards.
  void Reset() override;

  // The client's open buffers, oldest first.
  DbClntPutBuffer* pbHead_ GUARDED_BY(DbClntPutBuffer::availMtx_) = nullptr;
  DbClntPutBuffer* pbTail_ GUARDED_BY(DbClntPutBuffer::availMtx_) = nullptr;
  // Buffers made for this client and not yet back in the pool.
  int liveBuffers_ GUARDED_BY(DbClntPutBuffer::availMtx_) = 0;
  // Signalled when liveBuffers_ drops to 0.
  CondVar allPooled_;
  FenClient* client_ = nullptr;
};

// The client's table extension, installed when absent.
TableClientExt* InstallTableClientExt(FenClient* client);
// The installed extension, or null.
TableClientExt* TableClientExtOf(FenClient* client);

}  // namespace tyrn::fs
