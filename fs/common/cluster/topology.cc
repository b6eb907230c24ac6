#include "fs/common/cluster/topology.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace tyrn::fs {
namespace {

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return parts;
}

}  // namespace

int TopologyDistance(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = Components(a), pb = Components(b);
  size_t common = std::mismatch(pa.begin(), pa.end(), pb.begin(), pb.end()).first - pa.begin();
  return static_cast<int>(pa.size() - common + pb.size() - common);
}

std::vector<size_t> TopologyOrder(std::string_view own,
                                  std::span<const std::string_view> topologies) {
  std::vector<int> distance(topologies.size());
  for (size_t i = 0; i < topologies.size(); i++) {
    if (topologies[i].empty()) {
      distance[i] = INT_MAX;
    } else {
      // A client that does not know its own place finds every server as far.
      distance[i] = own.empty() ? 0 : TopologyDistance(own, topologies[i]);
    }
  }
  std::vector<size_t> order(topologies.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return distance[x] < distance[y]; });
  return order;
}

}  // namespace tyrn::fs
