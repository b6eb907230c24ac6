// Distance in the cluster topology. A topology is a path such as
// "/data/rack3/node17"; two places are as far apart as the number of
// components of both paths beyond their common prefix, so a server on the
// client's own node is 0 away, one in the same rack 2, and so on. The
// container-location cache orders a container's servers this way, nearest
// first, before it picks one to read from.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tyrn::fs {

// Components are the non-empty texts between slashes, compared exactly.
int TopologyDistance(std::string_view a, std::string_view b);

// The indexes of `topologies` from nearest to `own` to farthest. The sort
// is stable; an empty topology (not known) comes after every known one.
// When `own` is empty the known ones keep their order.
std::vector<size_t> TopologyOrder(std::string_view own,
                                  std::span<const std::string_view> topologies);

}  // namespace tyrn::fs
