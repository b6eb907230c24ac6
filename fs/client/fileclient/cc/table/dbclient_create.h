// Creating a table at a path, plain or pre-split at given keys.
#pragma once

#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class FenClient;
class FidMsg;
class TableAces;
class TableAttr;

// Creates the table `path` (a full path; its last component is the name)
// as `user` (null: the calling thread's user) with permission bits `mode`
// and, when given, `attr` and `aces`. With `splitKeys` (strictly
// ascending, none empty) the table gets one tablet more per key before it
// is linked into its directory. `auditValue`: 1 audit on, -1 unset, else
// off. 0 with `*fid` the new table, or the error; nothing is undone after a
// failure past the creation (the table stays unlinked). A null client, path
// or fid is EINVAL, nothing sent.
int apiCommonCreateTable(FenClient* fenClient, const char* path, FidMsg* fid, const char* user,
                         int mode, TableAttr* attr, TableAces* aces, StringRef* splitKeys,
                         uint32_t nSplits, int auditValue);

}  // namespace tyrn::fs
