// Helpers that the engine's test processes share: echo calls with Key
// messages, and call-timer passes on the manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "fs/common/clock.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs::testing {

inline Key KeyOf(const std::string& s) {
  Key k;
  k.set_key(s);
  return k;
}

// A blocking call whose request and reply are Key messages; the reply's
// key in *out.
inline int KeyCall(RpcBinding* b, uint16_t program, uint16_t procedure, const std::string& payload,
                   std::string* out) {
  Key req = KeyOf(payload);
  Key resp;
  int err = RpcThr::SendRequest(b, program, procedure, &req, 0, nullptr, &resp, 0, nullptr);
  if (out != nullptr) *out = resp.key();
  return err;
}

// Runs n call-timer passes on the RPC thread of server 0, moving `clock` on
// by one tick for each and waking the thread until the pass has run.
inline void AdvanceCallTimer(ManualClock& clock, int n) {
  constexpr auto kBound = std::chrono::seconds(10);
  RpcBindingInstance* r = GetBindingInstance(0, 0);
  for (int i = 0; i < n; i++) {
    uint64_t era = r->rpcStartEra();
    clock.Advance((RpcBindingInstance::TickMillis + 1) * 1000);
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (r->rpcStartEra() == era && std::chrono::steady_clock::now() < deadline) {
      GetServer(0, 0)->Poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace tyrn::fs::testing
