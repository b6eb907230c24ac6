// request_loop_latency: one small call through the client's request loop
// (binding from the location cache, liveness test, counters, reply policy)
// against a bare RpcThr::SendRequest of the same message to the same
// server, in microseconds a call. The loop's own cost is the ratio's excess
// over 1.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/harness.h"
#include "bench/rpc_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kBenchCid = 2049;
constexpr size_t kMessageBytes = 64;

struct LoopState {
  fs::FenClient* client = nullptr;
  fs::FidMsg fid;
  fs::Key request;
  fs::Key response;
};

LoopState& State() {
  static LoopState* s = [] {
    auto* st = new LoopState;  // lives for the program, as its client does
    const RpcPeer& peer = GetRpcPeer();
    int err = 0;
    st->client = fs::FenClient::GetClient(nullptr, nullptr, nullptr, 0, kBenchCid, kLoopback,
                                          peer.rpcPort, "localhost", nullptr, false, nullptr, &err);
    if (st->client == nullptr) std::abort();
    st->fid.set_cid(kBenchCid);
    st->fid.set_cinum(16);
    st->fid.set_uniq(2);
    st->request.set_key(std::string(kMessageBytes, 'k'));
    return st;
  }();
  return *s;
}

void SetUp() { State(); }

uint64_t LoopCalls(uint64_t n) {
  LoopState& s = State();
  for (uint64_t i = 0; i < n; i++) {
    fs::RpcExchange x;
    x.program = kRpcPeerProgram;
    x.procedure = kPeerEcho;
    x.procName = "Echo";
    x.request = &s.request;
    x.response = &s.response;
    x.fid = &s.fid;
    if (s.client->SendRpc(&x) != 0) std::abort();
  }
  return n;
}

uint64_t BareCalls(uint64_t n) {
  LoopState& s = State();
  int serverId = 0;
  int err = 0;
  fs::RpcBinding* b = s.client->cidCache().GetBinding(kBenchCid, false, &serverId, &err);
  if (b == nullptr) std::abort();
  for (uint64_t i = 0; i < n; i++) {
    if (fs::RpcThr::SendRequest(b, kRpcPeerProgram, kPeerEcho, &s.request, 0, nullptr, &s.response,
                                0, nullptr) != 0) {
      std::abort();
    }
  }
  return n;
}

const bool kRegistered =
    Register({"request_loop_latency", Unit::kMicroseconds, LoopCalls, BareCalls, SetUp});

}  // namespace
}  // namespace tyrn::bench
