// The validity of a held inode, for front ends that keep inodes as
// handles across calls.
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"

namespace tyrn::fs {

bool InodeTab::IsValid(const Inode* inode) {
  MutexLock l(&itabMtx_);
  return inode->is(Inode::kValid);
}

}  // namespace tyrn::fs
