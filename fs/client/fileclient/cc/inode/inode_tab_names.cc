// The names an open inode goes by: the delete mark taken off a removal that
// could not be completed, and the new name after a rename; a created file's
// inode and the refresh of what a change touched.
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC);

namespace tyrn::fs {

bool InodeTab::UnmarkDelete(const FidMsg& fid) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr || !ino->is(Inode::kMarkDeleted)) return false;
  ino->set(Inode::kMarkDeleted, false);
  ino->unlinkName_.clear();
  TRACE(Inode, Debug, "itab:unmark %llu.%llu.%llu", fid.cid(), fid.cinum(), fid.uniq());
  return true;
}

void InodeTab::RenameInInode(const FidMsg& fid, const FidMsg& parentFid, const char* name) {
  MutexLock l(&itabMtx_);
  Inode* ino = Find(fid);
  if (ino == nullptr || ino->ref() == 0) return;
  ino->parentFid_ = parentFid;
  if (ino->is(Inode::kMarkDeleted)) ino->unlinkName_ = name;
  {
    SpinLockGuard g(&ino->sizeLock_);
    ino->fattr_.parentFid = parentFid;
  }
  ino->set_name(name);
}

InodeRef InodeTab::AllocateInode(const FidMsg& fid, const AttrMsg& attr, const char* file) {
  InodeRef ino = CreateOrUpdate(fid, nullptr, &attr, true, true, true);
  if (ino && file != nullptr) ino->set_name(file);
  return ino;
}

void InodeTab::CacheThisInode(const FidMsg& fid, const AttrMsg& attr) {
  Cache(fid, nullptr, &attr, true);
}

}  // namespace tyrn::fs
