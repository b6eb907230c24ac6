#include "bench/standin_peer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/rpc_peer.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-standin-peer";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "stand-in peer: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

bool MaybeServeStandinPeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (!IsPeer(argc, argv, kServeFlag, &reportFd, &parentFd)) return false;
  fs::standin::ClusterOptions o;
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // lives until the process ends
  std::string error;
  if (!cluster->Start(&error)) Fail(error);
  auto f = cluster->files().MakeFile("/read", 0644);
  if (!f) Fail("no file");
  fs::SetattrMsg s;
  s.set_cancompress(false);
  cluster->files().Change(*f, s);
  std::string bytes(kStandinFileBytes, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  if (cluster->PutFileBytes(*f, 0, bytes) != 0) Fail("cannot store the file");
  StandinPeer report;
  fs::standin::Node& q = cluster->locationServer(0);
  report.qarn = fs::PackEndpoint(q.addressNumber(), q.port());
  report.cid = f->cid();
  report.cinum = f->cinum();
  report.uniq = f->uniq();
  if (!WriteFull(reportFd, &report, sizeof report)) Fail("cannot report");
  ServeUntilParentEnds(parentFd);
}

const StandinPeer& GetStandinPeer() {
  static const StandinPeer peer = [] {
    StandinPeer p;
    SpawnPeer(kServeFlag, &p, sizeof p);
    return p;
  }();
  return peer;
}

}  // namespace tyrn::bench
