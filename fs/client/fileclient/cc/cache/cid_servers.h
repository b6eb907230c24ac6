// The file servers a container-location cache knows, by index. A server is
// what the container-location server reports in a `Server` record: its
// addresses, grouped by port into bindings of the RPC engine, its host name
// and its place in the topology.
//
// Indexes, host names and binding arrays never change once a server is
// known and live as long as the table: callers keep them after the cache's
// lock is gone (scanners, stream fetchers, the request loop). Only the down
// mark changes. Bindings themselves are shared by every cache of the
// process; an index means something only in the table that gave it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tyrn::fs {

class RpcBinding;
class Server;

// A server as parsed from a reply, before it has an index.
struct ServerRecord {
  uint32_t ip = 0;  // its first address and port name it
  uint16_t port = 0;
  std::string hostname;
  std::string topology;
  std::vector<RpcBinding*> bindings;  // one a port, the first address's port first
};

struct CidServer {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string hostname;
  std::string topology;
  int distance = 0;  // from the client's topology; kUnknownDistance when not known
  std::vector<RpcBinding*> bindings;
  // Changed under the owner's lock.
  bool down = false;
  int64_t downMicros = 0;
};

inline constexpr int kUnknownDistance = 1 << 20;

// Turns a reported server into bindings: addresses grouped by port in the
// order of `ips`, then each secondary port with every address. Addresses
// beyond a binding's capacity, zero addresses and ports are left out with a
// trace naming `where`. None when no address is usable. Takes no lock of
// the cache; may be called by any thread.
std::optional<ServerRecord> ParseServer(const Server& s, const char* clusterName,
                                        std::string_view where);
// One server of one address, as a caller that knows it names it.
std::optional<ServerRecord> AddressServer(uint32_t ip, uint16_t port, const char* hostname,
                                          const char* clusterName);

// Not thread-safe: the owner locks.
class CidServers {
 public:
  // The index of the server, known or new; -1 when the table is full. A
  // known server listed afresh is alive again.
  int Intern(ServerRecord record);
  CidServer& at(uint16_t idx) { return servers_[idx]; }
  const CidServer& at(uint16_t idx) const { return servers_[idx]; }
  size_t size() const { return servers_.size(); }
  bool valid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < servers_.size(); }
  // The index of the server that owns `b`, or -1.
  int IndexOf(const RpcBinding* b) const;

  // The client's own topology; distances of known servers follow it.
  void SetOwnTopology(std::string_view topology);
  const std::string& ownTopology() const { return own_; }

 private:
  std::string own_;
  std::deque<CidServer> servers_;  // never moves an element
  std::map<std::pair<uint32_t, uint16_t>, uint16_t> byAddress_;
};

}  // namespace tyrn::fs
