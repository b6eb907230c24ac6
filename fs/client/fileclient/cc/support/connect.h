// The connect calls of the C front ends: each runs the process start and
// gives a client of the registry with one more reference (registry.h), or
// null.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class FenClient;

inline constexpr uint16_t kDefaultLocationPort = 7222;

FenClient* connectCluster(const char* cluster, int* err);
FenClient* connectCluster(const char* cluster);
// "default" (any case) names the default cluster; another host and port
// name the entry that lists them, added when none does.
FenClient* connectCluster(const char* host, uint16_t port, bool newInstance);
// The table front ends' cluster: "default", a cluster's name or a list of
// host[:port]. Needs conf/dbclient.conf.
FenClient* connectTyrnDBCluster(const char* hosts);
// By host list when given, else the default cluster.
FenClient* connectTyrnDBClusterDefault(const char* hosts);
// The cluster a path ("/tyrn/<name>/...", else the default cluster) or a
// tyrnfs URI names; null with errno EINVAL for no URI.
FenClient* connectPath(const char* uri);

}  // namespace tyrn::fs
