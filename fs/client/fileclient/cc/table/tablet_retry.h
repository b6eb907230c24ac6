// The rule every single-tablet table request follows when its tablet has
// moved or gone: after 34 (the key is no longer in the tablet) or 116 (the
// tablet is gone) the cached tablet is marked stale, the key is looked up at
// the server again, and the request is resent to what the lookup found. A
// 116 whose fresh lookup names the same tablet is final. Each caller keeps
// its own traces around this.
#pragma once

#include <cerrno>

#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class FenClient;

// True when both name the same fid (container, inode number and uniquifier).
inline bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// Marks *te stale and looks `key` up again into *te. Returns 0 when the
// request should be resent to *te, the lookup's error, or, after `status`
// ESTALE, ESTALE when the fresh tablet has the fid the request was sent to.
inline int RelookupMovedTablet(TableState* table, FenClient* client, StringRef key, int status,
                               TabletEntry* te, bool isIncrBL = false) {
  const FidMsg sentTo = te->fid_;
  table->InvalidateTabletEntry(*te);
  if (int rc = table->GetTabletEntry(client, key, te, isIncrBL); rc != 0) return rc;
  if (status == ESTALE && SameFid(te->fid_, sentTo)) return ESTALE;
  return 0;
}

}  // namespace tyrn::fs
