// The table server program (35) on a stand-in node, answered from the
// cluster's TableStore for the containers that the location state places
// on the node.
//
// As strict as the file server: a node that holds no copy of a request's
// container answers ENODEV. Reads go to any copy; a change goes to the
// container's master (another copy answers ENODEV, a container without a
// master ESRCH), and a copy of a snapshot or mirror container answers a
// change with EROFS. The credentials are checked as the file server checks
// them. A change needs the table's owner or root, a read the table's read
// permission, a creation write permission on the directory. A request that
// does not parse, lacks a required field, or carries a name past 255
// bytes or a key past TableStore::kMaxKey is answered EINVAL; a fid of no
// table or tablet ESTALE.
#pragma once

#include <cstdint>

#include "standin/cluster/faults.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

class StreamServers;

inline constexpr uint32_t kTableProgram = 35;

// A fault that answers a tablet lookup with status 0, a version and a
// count, and no tablet.
Fault LookupWithoutTablet();

// Serves table server `index` (node `index` of the cluster). The state
// must outlive the node's handlers: stop the node first.
// `streams` (may be null) keeps what the node's stream servers know.
void ServeTables(Node& node, int index, LocationState* locations, TableStore* tables,
                 StreamServers* streams);

}  // namespace tyrn::fs::standin
