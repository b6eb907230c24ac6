#include "bench/write_peer.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/peer_process.h"
#include "bench/plain_client.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/proto_io.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-write-peer";
constexpr uint64_t kChunkSize = 256ull << 20;

// What the peer tells its parent: where its location server listens and
// which file it holds.
struct Report {
  uint32_t ip, port, cid, cinum, uniq;
};

// Answers a write once its request parses, extending nothing.
void AnswerWrite(const fs::standin::Request& req,
                 std::shared_ptr<fs::standin::Responder> responder) {
  fs::WriteFileRequest in;
  fs::WriteFileResponse out;
  out.set_status(fs::ParseMessage(&in, req.message) ? 0 : EINVAL);
  responder->Reply(out);
}

[[noreturn]] void ServePeer(int reportFd, int parentFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  fs::standin::ClusterOptions o;
  o.name = "bench";
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // lives until the process ends
  std::string error;
  if (!cluster->Start(&error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    std::_Exit(1);
  }
  auto f = cluster->files().MakeFile("/bench", 0666);
  fs::SetattrMsg s;
  s.set_chunksize(kChunkSize);
  s.set_cancompress(false);
  if (!f || !cluster->files().Change(*f, s)) std::_Exit(1);
  for (uint32_t proc : {fs::FileWriteProc, fs::FileWriteMCProc}) {
    cluster->Handle(fs::standin::kFileProgram, proc, AnswerWrite);
  }
  fs::standin::Node& q = cluster->locationServer(0);
  const Report r{q.addressNumber(), q.port(), f->cid(), f->cinum(), f->uniq()};
  ReportAndServe(reportFd, parentFd, &r, sizeof r);
}

}  // namespace

bool MaybeServeWritePeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (!IsPeerInvocation(argc, argv, kServeFlag, &reportFd, &parentFd)) return false;
  ServePeer(reportFd, parentFd);
}

const WritePeer& GetWritePeer() {
  static const WritePeer peer = [] {
    Report r{};
    if (!StartPeerProcess(kServeFlag, &r, sizeof r)) {
      std::fprintf(stderr, "stand-in peer did not start\n");
      std::exit(1);
    }
    WritePeer p;
    p.qarnIp = r.ip;
    p.qarnPort = static_cast<uint16_t>(r.port);
    p.file.set_cid(r.cid);
    p.file.set_cinum(r.cinum);
    p.file.set_uniq(r.uniq);
    return p;
  }();
  return peer;
}

fs::FenClient* WriteClient(const WritePeer& peer) {
  static fs::FenClient* client = [&peer] {
    auto* params = new fs::FenClientInitParams;  // read by the process for good
    params->hardMount = false;
    int err = 0;
    fs::FenClient* c =
        OpenPlainClient("bench", fs::PackEndpoint(peer.qarnIp, peer.qarnPort), params, &err);
    if (c == nullptr) {
      std::fprintf(stderr, "no client of the stand-in peer: %d\n", err);
      std::exit(1);
    }
    return c;
  }();
  return client;
}

}  // namespace tyrn::bench
