// The inode-table steps of the namespace changes: a created file's inode and
// the refresh of what a change touched.
#include "fs/client/fileclient/cc/inode/inode_tab.h"

namespace tyrn::fs {

InodeRef InodeTab::AllocateInode(const FidMsg& fid, const AttrMsg& attr, const char* file) {
  InodeRef ino = CreateOrUpdate(fid, nullptr, &attr, true, true, true);
  if (ino && file != nullptr) ino->set_name(file);
  return ino;
}

void InodeTab::CacheThisInode(const FidMsg& fid, const AttrMsg& attr) {
  Cache(fid, nullptr, &attr, true);
}

}  // namespace tyrn::fs
