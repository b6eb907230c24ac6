#include "fs/client/fileclient/cc/process/flush_wait_lock.h"

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/common/check.h"

namespace tyrn::fs {

FlushWaitLock* const fwlTab = new FlushWaitLock[kNumFlushWaitLocks];
Mutex* const tableLocks = new Mutex[kNumTableLocks];

FlushWaitLock* GetFWLock(const Inode* inode) {
  TYRN_CHECK(inode);
  const FidMsg& fid = inode->primaryFid();
  uint32_t key = fid.cid() * 16u + fid.uniq() + fid.cinum();
  return &fwlTab[key % kNumFlushWaitLocks];
}

}  // namespace tyrn::fs
