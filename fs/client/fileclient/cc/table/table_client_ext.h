// The table layer's extension of a client: where the client's open put
// buffers and their periodic flush will hang. Until puts exist it holds
// nothing and its flush has nothing to do. Installed by the first OpenTable
// of the client, before the periodic flusher starts.
#pragma once

#include "fs/client/fileclient/cc/inode/extension.h"

namespace tyrn::fs {

class TableClientExt final : public ClientExtension {
 public:
  // Flushes the client's put buffers that are due: none yet.
  int Flush(FenClient* client) override;
  // The client is closing: nothing of the table layer runs on its threads.
  void Reset() override;
};

// The client's table extension, installed when absent.
TableClientExt* InstallTableClientExt(FenClient* client);

}  // namespace tyrn::fs
