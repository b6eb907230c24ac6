// One line of the clusters file. Tokens are separated by blanks and tabs,
// and '#' starts a comment that runs to the end of the line. The first
// token names the cluster; a token holding '=' is a security option
// (key=value); every other token is a container-location server,
// host[:port], 7222 by default:
//
//   my.cluster.com secure=true qarn1:7222 qarn2 qarn3:7222
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/cluster/cluster_server.h"

namespace tyrn::fs {

struct ClusterConfLine {
  std::string name;
  std::vector<std::string> options;  // "key=value" tokens, in line order
  std::vector<ClusterServer> servers;
  std::vector<std::string> badServers;  // tokens that are no host[:port]
};

// None for a line holding only blanks or a comment. A line ending in CR
// (written on another system) reads as if it did not.
std::optional<ClusterConfLine> ParseClusterConfLine(std::string_view line);

}  // namespace tyrn::fs
