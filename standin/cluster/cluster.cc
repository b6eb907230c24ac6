#include "standin/cluster/cluster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_server.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/table_server.h"

namespace tyrn::fs::standin {

namespace {

constexpr int kFirstRemoteOctet = 2;
constexpr mode_t kTicketFileMode = 0600;

}  // namespace

Cluster::Cluster(ClusterOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : Clock::Get()),
      keys_(std::make_shared<ServerKeys>()),
      keyFileKey_(RandomBytes(kKeyLen)) {
  for (int i = 0; i < options_.nodes; i++) {
    bool local = options_.local && i == 0;
    int octet = local ? 1 : kFirstRemoteOctet + i - (options_.local ? 1 : 0);
    std::string net = "127.0." + std::to_string(local ? 0 : options_.subnet) + ".";
    nodes_.push_back(std::make_unique<Node>(NodeOptionsAt(net + std::to_string(octet))));
  }
  std::vector<Node*> fileServers;
  for (auto& n : nodes_) fileServers.push_back(n.get());
  locations_ =
      std::make_unique<LocationState>(options_.name, std::move(fileServers), keys_.get(), clock_);
  files_ = std::make_unique<FileNamespace>(locations_.get(), clock_);
  tables_ = std::make_unique<TableStore>(files_.get(), locations_.get());
  streams_ = std::make_unique<StreamServers>(clock_, tables_.get());
  for (int i = 0; i < options_.nodes; i++) {
    ServeFiles(node(i), i, files_.get(), locations_.get());
    ServeTables(node(i), i, locations_.get(), tables_.get(), streams_.get());
  }
  int count = std::min(options_.locationServers, options_.nodes);
  for (int i = 0; i < count; i++) {
    locationNodes_.push_back(
        std::make_unique<Node>(NodeOptionsAt(nodes_[static_cast<size_t>(i)]->address())));
    ServeLocations(*locationNodes_.back(), i, locations_.get());
  }
}

Cluster::~Cluster() { Stop(); }

NodeOptions Cluster::NodeOptionsAt(std::string address) const {
  NodeOptions n;
  n.address = std::move(address);
  n.secure = options_.secure;
  n.keys = keys_;
  n.clock = clock_;
  n.sessionKeyRenewalMicros = options_.sessionKeyRenewalMicros;
  return n;
}

bool Cluster::Start(std::string* error) {
  for (auto& n : nodes_) {
    if (!n->Start(error)) return false;
  }
  for (auto& n : locationNodes_) {
    if (!n->Start(error)) return false;
  }
  return true;
}

void Cluster::Stop() {
  for (auto& n : locationNodes_) n->Stop();
  for (auto& n : nodes_) n->Stop();
}

void Cluster::StopLocationServer(int i) {
  locationServer(i).Stop();
  if (locations_->masterLocationServer() != i) return;
  for (int k = 1; k < locationServerCount(); k++) {
    int next = (i + k) % locationServerCount();
    if (locationServer(next).running()) {
      locations_->SetMasterLocationServer(next);
      return;
    }
  }
}

std::vector<std::string> Cluster::LocationServerHostPorts() {
  std::vector<std::string> out;
  for (auto& n : locationNodes_) out.push_back(n->address() + ":" + std::to_string(n->port()));
  return out;
}

std::string Cluster::ClustersFileLine() {
  std::string line = options_.name;
  if (options_.secure) line += " secure=true";
  for (auto& hp : LocationServerHostPorts()) line += " " + hp;
  return line + "\n";
}

FidMsg Cluster::RootFid() { return files_->RootFid(); }

bool Cluster::MountVolume(const std::string& volume, const std::string& path) {
  NewObject link;
  link.type = FTVolLink;
  link.volName = volume;
  auto fid = files_->MakeAt(path, link);
  return fid && locations_->SetMount(volume, path, *fid);
}

void Cluster::Handle(uint32_t program, uint32_t procedure, const Handler& handler) {
  for (auto& n : nodes_) n->Handle(program, procedure, handler);
}

bool Cluster::RestartNode(int i, std::string* error) {
  node(i).Stop();
  return node(i).Start(error);
}

TicketAndKey Cluster::IssueUserTicket(uint32_t uid, const std::string& username,
                                      std::vector<uint32_t> gids, uint64_t lifetimeSec) {
  return IssueTicketOf(uid, username, std::move(gids), lifetimeSec, false);
}

TicketAndKey Cluster::IssueProxyTicket(uint32_t uid, const std::string& username,
                                       std::vector<uint32_t> gids, uint64_t lifetimeSec) {
  return IssueTicketOf(uid, username, std::move(gids), lifetimeSec, true);
}

TicketAndKey Cluster::IssueTicketOf(uint32_t uid, const std::string& username,
                                    std::vector<uint32_t> gids, uint64_t lifetimeSec,
                                    bool mayActForOthers) {
  TicketFields t;
  t.uid = uid;
  t.username = username;
  t.gids = std::move(gids);
  t.creationTimeSec = static_cast<uint64_t>(clock_->WallMicros() / 1000000);
  t.expiryTimeSec = t.creationTimeSec + lifetimeSec;
  t.maxRenewalSec = lifetimeSec;
  t.keyType = ServerKey;
  t.canImpersonate = mayActForOthers;
  return IssueTicket(*keys_, t);
}

bool Cluster::WriteTicketFile(const std::string& path, const TicketAndKey& ticket,
                              std::string* error) {
  std::string line = TicketFileLine(keyFileKey_, options_.name, ticket);
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kTicketFileMode);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A file that was there keeps its mode through O_CREAT: the client reads
  // only one that nobody else may change.
  bool ok = fchmod(fd, kTicketFileMode) == 0 &&
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (!ok) *error = path + ": " + std::strerror(errno);
  close(fd);
  return ok;
}

std::vector<std::pair<std::string, std::string>> Cluster::Environment(
    const std::string& ticketFile) const {
  std::vector<std::pair<std::string, std::string>> env = {{"TYRN_KEYFILE_KEY", keyFileKeyHex()}};
  if (!ticketFile.empty()) env.emplace_back("TYRN_TICKETFILE_LOCATION", ticketFile);
  return env;
}

}  // namespace tyrn::fs::standin
