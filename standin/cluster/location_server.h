// The container-location program (2345) on a stand-in node: location
// server `index` of its cluster. The master location server answers every
// procedure that the library calls from the cluster's LocationState; the
// others answer status 30 (EROFS: not the master), so that clients move on
// to the next. A request that does not parse is answered EINVAL; a
// procedure not served is rejected by the node.
#pragma once

#include <cerrno>

#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

inline constexpr uint32_t kLocationProgram = 2345;
inline constexpr int32_t kNotMasterStatus = EROFS;

// `state` must outlive the node's handlers: stop the node first.
void ServeLocations(Node& node, int index, LocationState* state);

}  // namespace tyrn::fs::standin
