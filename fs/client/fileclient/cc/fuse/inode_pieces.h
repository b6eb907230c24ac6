// What the inode operations of the mount share: the daemon's fid in the
// client's form, the handle's client, and the attribute read behind lookups.
// Private to the mount operations.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/proto/common.pb.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::fs {

class FenClient;

// A copy of the daemon's fid with all three fields set; empty for null.
FidMsg FidOf(const FuseFid* f);
// Copies `f` into the daemon's form; nothing for a null `out`.
void ToFuseFid(const FidMsg& f, FuseFid* out);
// The handle's client, or null for a null handle or one without a client.
// A mount handle installs no user: each daemon thread has installed the
// requester's.
FenClient* ClientOf(hdfsFS fs);
// Attributes of `fid` from the client (its inode table while fresh, else
// the server), with the size of data that this process still buffers for
// the file. 0 or the error; EINVAL for a null fid or record.
int lookupattr(hdfsFS fs, FidMsg* fid, FenClntFileAttr* fattr);
// Replaces `fattr`'s size with the one this process holds for the open
// file, which counts what it has written but not yet flushed.
void UseHeldSize(FenClient* c, FidMsg* fid, FenClntFileAttr* fattr);

// Drops the cached attributes of a directory whose entries an operation
// changed (the server moved its times and perhaps its link count), so that
// the next look at it asks the server; passes the operation's result on.
int ChangedEntries(FenClient* c, const FidMsg& dir, int result);

// A fid as the traces print it.
struct FidWords {
  explicit FidWords(const FidMsg& f) : cid(f.cid()), cinum(f.cinum()), uniq(f.uniq()) {}
  unsigned long long cid, cinum, uniq;
};

}  // namespace tyrn::fs
