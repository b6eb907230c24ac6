// The argument checks that the mount operations share. Each refusal is
// traced in the mount's module and sets errno to EINVAL; the callers then
// fail in their own way (fuse_ops.h).
#pragma once

#include "tyrn/fuse_ops.h"

namespace tyrn::fs {

// Traces `why` and sets EINVAL; always true, so that a check reads
// `if (bad && Refuse("...")) return -1;`.
bool Refuse(const char* why);
// The handle's client, or null after "NULL fs" (or, for a handle without
// client, with EINVAL and no trace).
FenClient* FuseClient(hdfsFS fs);
// The path of a path or URI that a path operation was given: null after
// "NULL or Invalid path" or "Failed to parse uri".
const char* FusePath(const char* path);
// Set with errno 0 returns 0; otherwise -1 with errno = err.
int FuseResult(int err);

}  // namespace tyrn::fs
