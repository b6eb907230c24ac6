// The file client's operations against a stand-in cluster in a process of
// its own:
//  - getattr_latency: an uncached FenClient::GetAttr (the inode is forgotten
//    after each call, so that every call asks the server and caches the
//    answer afresh) against a bare RpcThr::SendRequest of the same getattr
//    message to the same server, in microseconds a call;
//  - readdir_growth: entries a second of full listings (FenClient::Readdir
//    with the entries' attributes, records made and freed) of a directory of
//    kLargeEntries against one of kSmallEntries. A listing that costs the
//    same per entry whatever the directory's size gives 1.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/rpc/rpc_thr.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::bench {
namespace {

fs::FenClient* Client() {
  static fs::FenClient* client = [] {
    int err = 0;
    // Lives for the program.
    fs::FenClient* c = OpenPlainClient("standin", GetStandinPeer().locationServer, nullptr, &err);
    if (c == nullptr) std::abort();
    return c;
  }();
  return client;
}

void SetUp() { Client(); }

// ---- getattr_latency

uint64_t UncachedGetAttrs(uint64_t n) {
  fs::FenClient* c = Client();
  fs::FidMsg fid = GetStandinPeer().file;
  for (uint64_t i = 0; i < n; i++) {
    fs::FenClntFileAttr attr;
    if (c->GetAttr(&fid, &attr, nullptr) != 0) std::abort();
    c->itab().Invalidate(fid, false);
  }
  return n;
}

uint64_t BareGetattrs(uint64_t n) {
  fs::FenClient* c = Client();
  const fs::FidMsg& fid = GetStandinPeer().file;
  fs::GetattrRequest req;
  *req.mutable_node() = fid;
  if (c->AddCredentials(req.mutable_creds(), nullptr, nullptr) != 0) std::abort();
  int serverId = 0;
  int err = 0;
  fs::RpcBinding* b = c->cidCache().GetBinding(fid.cid(), false, &serverId, &err);
  if (b == nullptr) std::abort();
  for (uint64_t i = 0; i < n; i++) {
    fs::GetattrResponse resp;
    if (fs::RpcThr::SendRequest(b, fs::standin::kFileProgram, fs::GetattrProc, &req, 0, nullptr,
                                &resp, 0, nullptr) != 0 ||
        resp.status() != 0) {
      std::abort();
    }
  }
  return n;
}

// ---- readdir_growth

uint64_t Listings(const fs::FidMsg& dir, const char* name, uint64_t n) {
  fs::FenClient* c = Client();
  uint64_t entries = 0;
  for (uint64_t i = 0; i < n; i++) {
    std::vector<fs::FenClntFileAttr*> records;
    if (c->Readdir(&dir, name, &records, false, false, false, true) != 0) std::abort();
    entries += records.size();
    for (fs::FenClntFileAttr* r : records) delete r;
  }
  return entries;
}

uint64_t LargeListings(uint64_t n) { return Listings(GetStandinPeer().large, "/large", n); }
uint64_t SmallListings(uint64_t n) { return Listings(GetStandinPeer().small, "/small", n); }

const bool kRegistered =
    Register({"getattr_latency", Unit::kMicroseconds, UncachedGetAttrs, BareGetattrs, SetUp}) &&
    Register({"readdir_growth", Unit::kOpsPerSecond, LargeListings, SmallListings, SetUp});

}  // namespace
}  // namespace tyrn::bench
