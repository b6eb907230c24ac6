#include "fs/client/fileclient/cc/table/table_client_ext.h"

#include <memory>

#include "fs/client/fileclient/cc/client/fen_client.h"

namespace tyrn::fs {

int TableClientExt::Flush(FenClient* /*client*/) { return 0; }

void TableClientExt::Reset() {}

TableClientExt* InstallTableClientExt(FenClient* client) {
  if (ClientExtension* ext = client->extension()) return static_cast<TableClientExt*>(ext);
  return static_cast<TableClientExt*>(client->InstallExtension(std::make_unique<TableClientExt>()));
}

}  // namespace tyrn::fs
