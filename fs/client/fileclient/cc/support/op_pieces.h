// Small steps that the path operations share.
#pragma once

#include <cerrno>
#include <cstdint>

namespace tyrn::fs {

class FenClient;
class FidMsg;
struct FenClntFileAttr;

// Client results may come negated.
inline int Positive(int err) { return err < 0 ? -err : err; }
// The object looked up is gone or was replaced: worth one more try after
// the path leaves the path cache.
inline bool Stale(int err) { return err == ENOENT || err == ESTALE; }
// Looks `path` up (from `startFid` when given) with valid attributes,
// fetched when the walk gave none: 0 or the error.
int LookupWithAttrs(FenClient* c, const char* path, bool resolveLast, const FidMsg* startFid,
                    FidMsg* fid, FenClntFileAttr* attrs);
// Drops the paths from the client's path cache, with all below them.
void PurgePaths(FenClient* c, const char* a, const char* b = nullptr);

using ll = long long;
using ull = unsigned long long;

}  // namespace tyrn::fs
