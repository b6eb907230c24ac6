#include "fs/client/fileclient/cc/cache/cid_servers.h"

#include <algorithm>

#include "fs/common/cluster/topology.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

constexpr uint16_t kMaxServers = 0xFFFF;

struct PortGroup {
  uint16_t port = 0;
  std::vector<uint32_t> ips;
};

PortGroup& GroupOf(std::vector<PortGroup>* groups, uint16_t port) {
  for (PortGroup& g : *groups) {
    if (g.port == port) return g;
  }
  groups->push_back({port, {}});
  return groups->back();
}

RpcBinding* BindingOf(const std::vector<uint32_t>& ips, uint16_t port, const char* clusterName) {
  uint16_t listenPort = static_cast<uint16_t>(ListenPort[g_Dispatch.GetMyInstanceId()][0].load());
  return RpcBinding::GetBindingTo(static_cast<int>(ips.size()), ips.data(), port, listenPort, 0,
                                  false, clusterName, ServerKey, true, false, 0);
}

void AddAddress(PortGroup* g, uint32_t ip, std::string_view where) {
  if (std::find(g->ips.begin(), g->ips.end(), ip) != g->ips.end()) return;
  if (g->ips.size() >= static_cast<size_t>(RpcBinding::MaxIps)) {
    TRACE(Cidcache, Err,
          "%s: server lists more than %d addresses for port %u, %u.%u.%u.%u left out",
          std::string(where).c_str(), RpcBinding::MaxIps, unsigned{g->port}, ip >> 24,
          (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return;
  }
  g->ips.push_back(ip);
}

}  // namespace

std::optional<ServerRecord> ParseServer(const Server& s, const char* clusterName,
                                        std::string_view where) {
  std::vector<PortGroup> groups;
  ServerRecord record;
  std::vector<uint32_t> all;
  for (const IPAddress& a : s.ips()) {
    auto ip = static_cast<uint32_t>(a.host());
    auto port = static_cast<uint16_t>(a.port());
    if (ip == 0 || port == 0) {
      TRACE(Cidcache, Err, "%s: server %llu lists address %u.%u.%u.%u:%u, left out",
            std::string(where).c_str(), static_cast<unsigned long long>(s.serverid()), ip >> 24,
            (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, unsigned{port});
      continue;
    }
    if (groups.empty()) {
      record.ip = ip;
      record.port = port;
    }
    if (record.hostname.empty() && !a.hostname().empty()) record.hostname = a.hostname();
    AddAddress(&GroupOf(&groups, port), ip, where);
    if (std::find(all.begin(), all.end(), ip) == all.end()) all.push_back(ip);
  }
  if (groups.empty()) {
    TRACE(Cidcache, Err, "%s: server %llu has no usable address", std::string(where).c_str(),
          static_cast<unsigned long long>(s.serverid()));
    return std::nullopt;
  }
  for (int32_t p : s.secondaryports()) {
    auto port = static_cast<uint16_t>(p);
    if (port == 0) continue;
    PortGroup& g = GroupOf(&groups, port);
    for (uint32_t ip : all) AddAddress(&g, ip, where);
  }
  for (const PortGroup& g : groups) {
    RpcBinding* b = BindingOf(g.ips, g.port, clusterName);
    if (b != nullptr) record.bindings.push_back(b);
  }
  if (record.bindings.empty()) return std::nullopt;
  record.topology = s.topology();
  return record;
}

std::optional<ServerRecord> AddressServer(uint32_t ip, uint16_t port, const char* hostname,
                                          const char* clusterName) {
  if (ip == 0 || port == 0) return std::nullopt;
  RpcBinding* b = BindingOf({ip}, port, clusterName);
  if (b == nullptr) return std::nullopt;
  ServerRecord record;
  record.ip = ip;
  record.port = port;
  if (hostname != nullptr) record.hostname = hostname;
  record.bindings.push_back(b);
  return record;
}

namespace {

int DistanceOf(const std::string& own, const std::string& topology) {
  if (topology.empty()) return kUnknownDistance;
  return own.empty() ? 0 : TopologyDistance(own, topology);
}

}  // namespace

int CidServers::Intern(ServerRecord record) {
  auto key = std::make_pair(record.ip, record.port);
  auto it = byAddress_.find(key);
  if (it != byAddress_.end()) {
    CidServer& s = servers_[it->second];
    s.down = false;
    return it->second;
  }
  if (servers_.size() >= kMaxServers) {
    TRACE(Cidcache, Err, "server table full, %u.%u.%u.%u:%u left out", record.ip >> 24,
          (record.ip >> 16) & 0xFF, (record.ip >> 8) & 0xFF, record.ip & 0xFF,
          unsigned{record.port});
    return -1;
  }
  auto idx = static_cast<uint16_t>(servers_.size());
  CidServer& s = servers_.emplace_back();
  s.ip = record.ip;
  s.port = record.port;
  s.hostname = std::move(record.hostname);
  s.topology = std::move(record.topology);
  s.distance = DistanceOf(own_, s.topology);
  s.bindings = std::move(record.bindings);
  byAddress_.emplace(key, idx);
  return idx;
}

int CidServers::IndexOf(const RpcBinding* b) const {
  for (size_t i = 0; i < servers_.size(); i++) {
    const auto& bs = servers_[i].bindings;
    if (std::find(bs.begin(), bs.end(), b) != bs.end()) return static_cast<int>(i);
  }
  return -1;
}

void CidServers::SetOwnTopology(std::string_view topology) {
  own_ = topology;
  for (CidServer& s : servers_) s.distance = DistanceOf(own_, s.topology);
}

}  // namespace tyrn::fs
