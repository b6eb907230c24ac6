#include "bench/read_peer.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/rpc_peer.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-read-peer";
constexpr int kReuseBytes = 32 << 20;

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
  fs::standin::Node& q = cluster->locationServer(0);
  FILE* out = fdopen(reportFd, "w");
  std::fprintf(out, "%u %u %u %u %u\n", q.addressNumber(), q.port(), f->cid(), f->cinum(),
               f->uniq());
  std::fclose(out);
  char c;
  while (read(parentFd, &c, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

bool MaybeServeReadPeer(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], kServeFlag) != 0) return false;
  Serve(std::atoi(argv[2]), std::atoi(argv[3]));
}

const ReadPeer& GetReadPeer() {
  static const ReadPeer peer = [] {
    FILE* in = fdopen(SpawnSelf(kServeFlag), "r");
    unsigned ip = 0, port = 0, cid = 0, cinum = 0, uniq = 0;
    if (in == nullptr || std::fscanf(in, "%u %u %u %u %u", &ip, &port, &cid, &cinum, &uniq) != 5) {
      Fail("did not start");
    }
    std::fclose(in);
    ReadPeer p;
    p.qarn = fs::PackEndpoint(ip, static_cast<uint16_t>(port));
    p.file.set_cid(cid);
    p.file.set_cinum(cinum);
    p.file.set_uniq(uniq);
    return p;
  }();
  return peer;
}

}  // namespace tyrn::bench
