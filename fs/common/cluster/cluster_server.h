// One container-location server of a cluster as the clusters file and the
// connect calls name it: a host and a port. The cache that talks to it
// needs the address in the numeric form of the wire records (IPv4 with its
// first octet in the most significant byte) packed with the port into one
// word: address << 32 | port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyrn::fs {

inline constexpr uint16_t kDefaultQarnPort = 7222;

struct ClusterServer {
  std::string host;
  uint16_t port = kDefaultQarnPort;
};

// "host" or "host:port"; the port is decimal, 1 to 65535. None for an
// empty host or a port that is empty, not a number or out of range.
std::optional<ClusterServer> ParseServerToken(std::string_view token);

// True when both name the same server; host names compare without case.
bool SameServer(const ClusterServer& a, std::string_view host, uint16_t port);

// The IPv4 address of a host name or dotted address, numeric form; none
// when it does not resolve. May ask the name service.
std::optional<uint32_t> ResolveIPv4(const std::string& host);

inline uint64_t AddressPortWord(uint32_t ip, uint16_t port) { return uint64_t{ip} << 32 | port; }

}  // namespace tyrn::fs
