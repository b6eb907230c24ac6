#include "fs/common/cluster/cluster_conf_line.h"

namespace tyrn::fs {
namespace {

constexpr std::string_view kBlanks = " \t";

// The next token of *rest, which loses it; empty when none is left.
std::string_view NextToken(std::string_view* rest) {
  size_t start = rest->find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  size_t end = rest->find_first_of(kBlanks, start);
  std::string_view token = rest->substr(start, end - start);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
  return token;
}

}  // namespace

std::optional<ClusterConfLine> ParseClusterConfLine(std::string_view line) {
  line = line.substr(0, line.find('#'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view name = NextToken(&line);
  if (name.empty()) return std::nullopt;
  ClusterConfLine parsed;
  parsed.name = name;
  for (std::string_view token = NextToken(&line); !token.empty(); token = NextToken(&line)) {
    if (token.find('=') != std::string_view::npos) {
      parsed.options.emplace_back(token);
    } else if (std::optional<ClusterServer> server = ParseServerToken(token)) {
      parsed.servers.push_back(std::move(*server));
    } else {
      parsed.badServers.emplace_back(token);
    }
  }
  return parsed;
}

}  // namespace tyrn::fs
