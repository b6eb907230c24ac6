// Flushes through the table: the inode is held, not locked, while its
// buffers are written.
#include <cerrno>

#include "fs/client/fileclient/cc/inode/inode_tab.h"

namespace tyrn::fs {

InodeRef InodeTab::Hold(const FidMsg& fid, bool* found) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  *found = ino != nullptr;
  if (ino == nullptr || ino->ref() == Inode::kMaxRefs) return InodeRef();
  LruPop(ino);
  ino->word_++;
  return InodeRef(this, ino);
}

int InodeTab::FlushBuffers(FenClient* client, const FidMsg& fid) {
  bool found;
  InodeRef hold = Hold(fid, &found);
  if (!hold) return found ? ENFILE : 0;
  return hold->FlushBuffers(client, 0, true);
}

int InodeTab::FlushBuffers(FenClient* client, const FidMsg& fid, uint64_t size) {
  bool found;
  InodeRef hold = Hold(fid, &found);
  if (!hold) return found ? ENFILE : 0;
  int r = hold->FlushBuffers(client, size, true);
  hold->LowerMinSeenAndBump(size);
  return r;
}

int InodeTab::FlushBuffersOnTruncate(FenClient* client, const FidMsg& fid, uint64_t size) {
  bool found;
  InodeRef hold = Hold(fid, &found);
  if (!hold) return found ? ENFILE : 0;
  hold->FlushBuffers(client, 0, true);
  hold->SetFileSizeOnTruncate(size);
  return 1;
}

}  // namespace tyrn::fs
