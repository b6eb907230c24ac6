#include "standin/cluster/table_server.h"

#include <algorithm>
#include <cerrno>

#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

int32_t TableRouteStatus(const TableServer& s, uint32_t cid, Access access) {
  if (access == Access::kAnyNode) return 0;
  auto c = s.locations->Container(cid);
  if (!c || std::find(c->replicas.begin(), c->replicas.end(), s.index) == c->replicas.end()) {
    return kNotOnNodeStatus;
  }
  if (access == Access::kRead) return 0;
  if (s.locations->ReadOnly(cid)) return EROFS;
  if (c->master == LocationState::kNoMaster) return kNoMasterStatus;
  if (c->master != s.index) return kNotOnNodeStatus;
  return 0;
}

void ServeTables(Node& node, int index, LocationState* locations, TableStore* tables,
                 StreamServers* streams) {
  TableServer s{index, locations, tables, streams};
  ServeTableSchemas(node, s);
  ServeTablets(node, s);
  ServeTableImports(node, s);
  ServeTableReplication(node, s);
  ServeTablePuts(node, s);
  ServeTableReads(node, s);
  ServeTableMutations(node, s);
  ServeStreams(node, s);
}

}  // namespace tyrn::fs::standin
