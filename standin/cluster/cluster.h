// A stand-in cluster: N nodes on loopback that share one set of server keys,
// its container-location servers, the namespace of its file servers, and the key-file key and user
// tickets that a client of it needs. No global state: a test makes one, stops and restarts nodes,
// destroys it.
//
// Nodes get the addresses 127.0.0.2, 127.0.0.3, ... (remote to the client);
// with `local`, the first node is on 127.0.0.1 instead. Node i is file
// server i of the location servers' answers. Location server i listens on
// the address of node i with a port of its own, so that it stops apart from
// the node; location server 0 is the master at first.
//
// The owning thread starts, stops and destroys; the nodes and
// locations() are thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/common/clock.h"
#include "fs/proto/security.pb.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"
#include "standin/cluster/stream_server.h"
#include "standin/cluster/table_store.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::standin {

// How a test or tyrn-standin makes a stream (Cluster::CreateStream).
struct StreamOptions {
  bool autoCreateTopics = true;
  int32_t defaultPartitions = 1;
  // Each family's part of a document is compressed by the client.
  bool clientCompression = false;
  std::vector<std::string> splitKeys;  // ascending: one tablet more per key
  Caller owner;                        // the caller of tyrn-standin when unset
};

struct ClusterOptions {
  std::string name = "standin";
  int nodes = 3;
  bool secure = false;
  bool local = false;
  Clock* clock = nullptr;  // the process clock when null
  int64_t sessionKeyRenewalMicros = 2'000'000;
  int locationServers = 1;  // at most `nodes`
  // Remote nodes listen on 127.0.<subnet>.2 and up: clusters of one process
  // that differ in security keep to addresses of their own.
  int subnet = 0;
};

class Cluster {
 public:
  explicit Cluster(ClusterOptions options);
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Starts every node and location server; false, with the reason, when
  // one cannot listen.
  bool Start(std::string* error);
  void Stop();

  const std::string& name() const { return options_.name; }
  bool secure() const { return options_.secure; }
  int size() const { return static_cast<int>(nodes_.size()); }
  Node& node(int i) { return *nodes_.at(static_cast<size_t>(i)); }
  // Handlers and faults for every node at once.
  void Handle(uint32_t program, uint32_t procedure, const Handler& handler);

  void StopNode(int i) { node(i).Stop(); }
  // Stops the node and starts it again; it listens on a new port.
  bool RestartNode(int i, std::string* error);

  // What the location servers know, and the test controls over it.
  LocationState& locations() { return *locations_; }
  int locationServerCount() const { return static_cast<int>(locationNodes_.size()); }
  Node& locationServer(int i) { return *locationNodes_.at(static_cast<size_t>(i)); }
  void SetMasterLocationServer(int i) { locations_->SetMasterLocationServer(i); }
  // Stops location server i (its port is then closed). A stopped master
  // hands over to the next running location server, in order.
  void StopLocationServer(int i);
  // "address:port" of each location server, in order.
  std::vector<std::string> LocationServerHostPorts();
  // The clusters-file line naming this cluster and its location servers,
  // with its line feed.
  std::string ClustersFileLine();

  // The file servers' namespace, and the test controls over it. Node i
  // serves the containers that the location state places on it.
  FileNamespace& files() { return *files_; }
  // The cluster's root directory: (root volume's name container, 16, 2).
  FidMsg RootFid();
  // The table servers' tables, and the test controls over them.
  TableStore& tables() { return *tables_; }
  // The files' data, and the test controls over it.
  FileBlocks& blocks() { return files_->blocks(); }
  // Stores `bytes` at `offset` of a regular file as a writer would (whole
  // blocks past a chunk's first 64 KiB compressed with `compressorType`, 0
  // for none) and raises its size to the end of them. 0, ESTALE for no such
  // file, or the store's error.
  int PutFileBytes(const FidMsg& file, uint64_t offset, std::string_view bytes,
                   uint32_t compressorType = 0);
  // The file's bytes up to its size, holes as zeros; empty when unknown.
  std::string FileBytes(const FidMsg& file);
  // The file's data travels encrypted on a secure cluster.
  bool SetWireSecurity(const FidMsg& file, bool on);
  // Mounts a volume at a path of the namespace: a volume link there, and
  // the volume's mount point at the location servers. False when the
  // volume is unknown or the link cannot be made.
  bool MountVolume(const std::string& volume, const std::string& path);

  // A stream at `path`: a JSON table marked as a stream, with the families
  // of messages ("default", the whole document), topic meta rows, cursors
  // and partition assignments. Its parent directory must exist.
  std::optional<FidMsg> CreateStream(const std::string& path, const StreamOptions& o = {});
  // Removes the stream and makes it again, empty, under a new fid.
  std::optional<FidMsg> RecreateStream(const std::string& path);
  // What the stream servers keep of listeners and groups, and the test
  // controls over it.
  StreamServers& streams() { return *streams_; }

  const ServerKeys& keys() const { return *keys_; }
  // The key that seals ticket and key file entries, and its setting form.
  const std::string& keyFileKey() const { return keyFileKey_; }
  std::string keyFileKeyHex() const { return KeyFileKeyHex(keyFileKey_); }

  // An ordinary user's ticket, sealed with the servers' key, valid for
  // `lifetimeSec` from now on the cluster's clock: its holder acts only as
  // that user.
  TicketAndKey IssueUserTicket(uint32_t uid, const std::string& username,
                               std::vector<uint32_t> gids, uint64_t lifetimeSec = 86'400);
  // The same, for a user who may act for others (a proxy, such as a
  // gateway serving many users).
  TicketAndKey IssueProxyTicket(uint32_t uid, const std::string& username,
                                std::vector<uint32_t> gids, uint64_t lifetimeSec = 86'400);
  // Writes a ticket file of one line for this cluster, mode 0600.
  bool WriteTicketFile(const std::string& path, const TicketAndKey& ticket, std::string* error);
  // The settings a command run against this cluster needs: the key-file
  // key, and the ticket file when one is given.
  std::vector<std::pair<std::string, std::string>> Environment(
      const std::string& ticketFile = {}) const;

 private:
  NodeOptions NodeOptionsAt(std::string address) const;
  TicketAndKey IssueTicketOf(uint32_t uid, const std::string& username, std::vector<uint32_t> gids,
                             uint64_t lifetimeSec, bool mayActForOthers);

  const ClusterOptions options_;
  Clock* const clock_;
  const std::shared_ptr<const ServerKeys> keys_;
  const std::string keyFileKey_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unique_ptr<LocationState> locations_;
  std::unique_ptr<FileNamespace> files_;
  std::unique_ptr<TableStore> tables_;
  std::unique_ptr<StreamServers> streams_;
  std::vector<std::unique_ptr<Node>> locationNodes_;
};

}  // namespace tyrn::fs::standin
