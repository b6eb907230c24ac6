// Process settings of the identity code, applied by the process start from
// the start-up parameters.
#pragma once

#include <sys/types.h>

#include <span>
#include <vector>

namespace tyrn::fs {

// With it on, a named user is resolved by the container-location server
// rather than the local user database. Off at load.
void SetResolveUserAtServer(bool on);
bool ResolveUserAtServer();

// A process's group list with its effective gid first: an entry equal to
// `egid` swaps with the first one; without such an entry `egid` becomes the
// first and the old first moves to the end.
void PutEgidFirst(gid_t egid, std::vector<gid_t>* gids);

}  // namespace tyrn::fs
