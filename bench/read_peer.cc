#include "bench/read_peer.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/peer_process.h"
#include "bench/scan_table.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-read-peer";
constexpr int kReuseBytes = 32 << 20;

// What the peer tells its parent: where its location server listens and
// which file it holds.
struct Report {
  uint32_t ip, port, cid, cinum, uniq;
  uint32_t tableCid, tableCinum, tableUniq;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "read peer: %s\n", what);
  std::_Exit(1);
}

[[noreturn]] void Serve(int reportFd, int parentFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Each reply's megabyte comes from memory used before, not from fresh
  // pages of the system.
  mallopt(M_MMAP_THRESHOLD, kReuseBytes);
  mallopt(M_TRIM_THRESHOLD, 4 * kReuseBytes);
  fs::standin::ClusterOptions o;
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // lives until the process ends
  std::string error;
  if (!cluster->Start(&error)) Fail(error.c_str());
  auto f = cluster->files().MakeFile("/read", 0644);
  fs::SetattrMsg s;
  s.set_cancompress(false);
  if (!f || !cluster->files().Change(*f, s)) Fail("no file");
  std::string bytes(kReadPeerFileBytes, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  if (cluster->PutFileBytes(*f, 0, bytes) != 0) Fail("cannot store the file");
  std::optional<fs::FidMsg> table = MakeScanTable(cluster);
  if (!table) Fail("cannot make the scan table");
  fs::standin::Node& q = cluster->locationServer(0);
  const Report r{q.addressNumber(), q.port(),     f->cid(),       f->cinum(),
                 f->uniq(),         table->cid(), table->cinum(), table->uniq()};
  ReportAndServe(reportFd, parentFd, &r, sizeof r);
}

}  // namespace

bool MaybeServeReadPeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (!IsPeerInvocation(argc, argv, kServeFlag, &reportFd, &parentFd)) return false;
  Serve(reportFd, parentFd);
}

const ReadPeer& GetReadPeer() {
  static const ReadPeer peer = [] {
    Report r{};
    if (!StartPeerProcess(kServeFlag, &r, sizeof r)) Fail("did not start");
    ReadPeer p;
    p.qarn = fs::PackEndpoint(r.ip, static_cast<uint16_t>(r.port));
    p.file.set_cid(r.cid);
    p.file.set_cinum(r.cinum);
    p.file.set_uniq(r.uniq);
    p.table.set_cid(r.tableCid);
    p.table.set_cinum(r.tableCinum);
    p.table.set_uniq(r.tableUniq);
    return p;
  }();
  return peer;
}

}  // namespace tyrn::bench
