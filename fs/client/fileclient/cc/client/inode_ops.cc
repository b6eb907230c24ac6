// What the client's inode table asks of it: the deferred unlink of a file
// removed while open, and a table's attributes.
#include "fs/client/fileclient/cc/client/fen_client.h"

namespace tyrn::fs {

int FenClient::Unlink(FenClient* client, const FidMsg& parent, const char* name) {
  return (client != nullptr ? client : this)->Unlink(&parent, name);
}

bool FenClient::SetTableAttr(FenClient* client, Inode* inode) {
  return (client != nullptr ? client : this)->setTableAttr(inode);
}

}  // namespace tyrn::fs
