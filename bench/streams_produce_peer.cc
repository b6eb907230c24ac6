#include "bench/streams_produce_peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/peer_process.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/table_server.h"
#include "standin/cluster/table_store.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-produce-peer";
constexpr const char* kServeHeldFlag = "--serve-held-produce-peer";

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "stream peer: %s\n", what);
  std::exit(1);
}

// A cluster of one node on the real clock, holding one stream.
[[noreturn]] void ServePeer(int reportFd, int parentFd, bool held) {
  fs::standin::ClusterOptions o;
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // serves until the process ends
  std::string error;
  if (!cluster->Start(&error)) Die(error.c_str());
  fs::standin::StreamOptions s;
  s.defaultPartitions = held ? kHeldPartitions : kProducePartitions;
  auto stream = cluster->CreateStream(held ? kHeldStream : kProduceStream, s);
  if (!stream) Die("cannot make the stream");
  cluster->tables().DropMessageRows(*stream);
  if (held) {
    cluster->node(0).faults().Add(fs::standin::kTableProgram, fs::PutProc, 0,
                                  fs::standin::Fault::Hold());
  }
  StreamPeer r;
  const std::string line = cluster->ClustersFileLine();
  if (line.size() >= sizeof r.clustersLine) Die("clusters line too long");
  std::memcpy(r.clustersLine, line.data(), line.size());
  ReportAndServe(reportFd, parentFd, &r, sizeof r);
}

StreamPeer StartPeer(const char* flag) {
  StreamPeer r;
  if (!StartPeerProcess(flag, &r, sizeof r)) Die("start");
  r.clustersLine[sizeof r.clustersLine - 1] = '\0';
  return r;
}

}  // namespace

bool MaybeServeProducePeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (IsPeerInvocation(argc, argv, kServeFlag, &reportFd, &parentFd)) {
    ServePeer(reportFd, parentFd, false);
  }
  if (IsPeerInvocation(argc, argv, kServeHeldFlag, &reportFd, &parentFd)) {
    ServePeer(reportFd, parentFd, true);
  }
  return false;
}

const StreamPeer& GetStreamPeer() {
  static const StreamPeer peer = StartPeer(kServeFlag);
  return peer;
}

const StreamPeer& GetHeldStreamPeer() {
  static const StreamPeer peer = StartPeer(kServeHeldFlag);
  return peer;
}

}  // namespace tyrn::bench
