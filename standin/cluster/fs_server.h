// The file server program (28) on a stand-in node: the namespace
// procedures, answered from the cluster's FileNamespace for the containers
// that the location state places on the node.
//
// A node that holds no copy of a request's container answers 19 (the
// container is not on this node). An update goes to the container's
// master: another replica answers 19, and a container without a master 3.
// On a secure node the credentials must be the ticket's user's, unless the
// ticket may act for others; the ticket's own user and groups are then the
// caller's. A request that does not parse, or names no caller on a plain
// node, is answered EINVAL; a procedure not served is rejected by the node.
#pragma once

#include <cerrno>
#include <cstdint>

#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

inline constexpr uint32_t kFileProgram = 28;
inline constexpr int32_t kNotOnNodeStatus = ENODEV;
inline constexpr int32_t kNoMasterStatus = ESRCH;

// Serves file server `index` (node `index` of the cluster). `files` and
// `locations` must outlive the node's handlers: stop the node first.
void ServeFiles(Node& node, int index, FileNamespace* files, LocationState* locations);

}  // namespace tyrn::fs::standin
