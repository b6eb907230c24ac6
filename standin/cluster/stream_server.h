// What the stand-in's stream servers (program 37) keep beside the
// cluster's tables: the listeners of message fetches, by node, and the
// consumer groups. One per cluster; thread-safe.
#pragma once

#include "fs/common/clock.h"
#include "standin/cluster/stream_fetch.h"
#include "standin/cluster/stream_groups.h"

namespace tyrn::fs::standin {

class StreamServers {
 public:
  // `tables` must outlive this.
  StreamServers(Clock* clock, TableStore* tables) : fetches(clock), groups(clock, tables) {}
  StreamServers(const StreamServers&) = delete;
  StreamServers& operator=(const StreamServers&) = delete;

  StreamFetches fetches;
  StreamGroups groups;
};

}  // namespace tyrn::fs::standin
