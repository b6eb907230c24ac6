// The write-behind operations of an inode that has no write-behind buffers:
// nothing is ever pending, and a flush answers the sticky write error.
#include "fs/client/fileclient/cc/inode/inode.h"

namespace tyrn::fs {

int Inode::FlushBuffers(FenClient* /*client*/, uint64_t /*flushToPos*/, bool /*wait*/) {
  return wbufErr();
}

bool Inode::HasPendingBuffers() const { return pendingBuffers() != 0; }

}  // namespace tyrn::fs
