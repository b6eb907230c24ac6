#include "fs/common/cluster/cluster_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <charconv>

namespace tyrn::fs {

std::optional<ClusterServer> ParseServerToken(std::string_view token) {
  size_t colon = token.find(':');
  std::string_view host = token.substr(0, colon);
  if (host.empty()) return std::nullopt;
  ClusterServer server{std::string(host), kDefaultQarnPort};
  if (colon == std::string_view::npos) return server;
  std::string_view digits = token.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 ||
      port > UINT16_MAX) {
    return std::nullopt;
  }
  server.port = static_cast<uint16_t>(port);
  return server;
}

bool SameServer(const ClusterServer& a, std::string_view host, uint16_t port) {
  return a.port == port && a.host.size() == host.size() &&
         strncasecmp(a.host.data(), host.data(), host.size()) == 0;
}

std::optional<uint32_t> ResolveIPv4(const std::string& host) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return ntohl(addr.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return ip;
}

}  // namespace tyrn::fs
