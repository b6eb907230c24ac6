#include "fs/client/fileclient/cc/inode/fidmap.h"

namespace tyrn::fs {

Fidmap::Fidmap() = default;

Fidmap::~Fidmap() {
  MutexLock l(&mtx_);
  for (FidEntry*& head : map_) head = nullptr;
  entries_.clear();
}

void Fidmap::ClearAllEntriesForFid(const FidMsg& fid) {
  MutexLock l(&mtx_);
  for (FidEntry* head : map_) {
    for (FidEntry* e = head; e != nullptr; e = e->hashNext) {
      if (e->pfid.cid() == fid.cid() && e->pfid.cinum() == fid.cinum() &&
          e->pfid.uniq() == fid.uniq()) {
        e->valid = 0;
      }
    }
  }
}

}  // namespace tyrn::fs
