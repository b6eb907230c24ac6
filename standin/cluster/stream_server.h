// What the stand-in's stream servers (program 37) keep beside the
// cluster's tables: the listeners of message fetches, by node, and the
// consumer groups. One per cluster; thread-safe.
#pragma once

#include "fs/common/clock.h"
#include "standin/cluster/stream_fetch.h"

namespace tyrn::fs::standin {

class StreamServers {
 public:
  explicit StreamServers(Clock* clock) : fetches(clock) {}
  StreamServers(const StreamServers&) = delete;
  StreamServers& operator=(const StreamServers&) = delete;

  StreamFetches fetches;
};

}  // namespace tyrn::fs::standin
