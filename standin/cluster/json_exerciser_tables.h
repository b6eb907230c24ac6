// The JSON tables that the JSON exerciser expects in the root of a cluster,
// owned by the given user:
// - /jsonCAPI: the default family (id 1), parts compressed by the client
//   with LZ4;
// - /jsonCAPIMCF: the default family, "a.b.c", "p" and "c.x";
// - /jsonCAPIMCFCAP: the default family (id 1) and "topicMeta" (id 2);
// - /jsonCAPINMCF: the default family, "a.b.c.d", "a.b.c", "a.b" and "a",
//   made in that order, so that a family nested in another has the lower id.
// Each family other than the default one is named after its path.
#pragma once

#include <string>

#include "standin/cluster/fs_namespace.h"

namespace tyrn::fs::standin {

class Cluster;

// False, with the reason, when a table cannot be made.
bool MakeJsonExerciserTables(Cluster& cluster, const Caller& owner, std::string* error);

}  // namespace tyrn::fs::standin
