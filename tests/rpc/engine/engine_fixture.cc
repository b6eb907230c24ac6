#include "tests/rpc/engine/engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs::testing {

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// One answer in flight, freed by its completion.
struct Answer {
  RpcWorkArea wa;
  Key reply;
  std::vector<uint8_t> data;
  iovec iov{};
  RpcBinding* binding = nullptr;
  RpcCallContext* ctx = nullptr;
};

void Sent(void* arg, int /*err*/) { delete static_cast<Answer*>(arg); }

std::atomic<int> failedDataReads{0};

void DataRead(void* arg, int err) {
  auto* a = static_cast<Answer*>(arg);
  if (err != 0) {
    // A failed read gave the call back.
    failedDataReads.fetch_add(1);
    delete a;
    return;
  }
  a->iov = {a->data.data(), a->data.size()};
  a->binding->SendReply(a->ctx, &a->reply, -1, nullptr, 1, &a->iov, Sent, a, &a->wa);
}

void ServeEcho(RpcBinding* b, RpcCallContext* ctx) {
  auto* a = new Answer;
  a->binding = b;
  a->ctx = ctx;
  ParseMessage(&a->reply, ctx->decryptedMsg, ctx->decryptedMsgLen);
  switch (ctx->procedureId) {
    case kEcho:
      b->SendReply(ctx, &a->reply, -1, nullptr, 0, nullptr, Sent, a, &a->wa);
      return;
    case kEchoData:
      a->data.resize(RpcBinding::GetGetdataLen(ctx));
      a->iov = {a->data.data(), a->data.size()};
      b->GetData(ctx, 1, &a->iov, DataRead, a, &a->wa);
      return;
    case kHold:
      delete a;
      Engine::Get().Hold(b, ctx);
      return;
    case kBigReply:
      a->data.assign(std::strtoul(a->reply.key().c_str(), nullptr, 10), 0x5A);
      a->iov = {a->data.data(), a->data.size()};
      b->SendReply(ctx, &a->reply, -1, nullptr, 1, &a->iov, Sent, a, &a->wa);
      return;
    default:
      delete a;
      b->RejectCall(ctx);
  }
}

}  // namespace

Engine& Engine::Get() {
  static Engine* engine = new Engine;  // its threads outlive every test
  return *engine;
}

Engine::Engine() : clock_(new ManualClock) {
  Clock::SetForTesting(clock_);
  port_ = RpcThr::Initialize(0, nullptr, 0, nullptr, false);
  EXPECT_GT(port_, 0);
  auto* echo = new RpcProgram(kEchoProgram, CpuQ_Rpc, ServeEcho);
  GetServer(0, 0)->ExportProgram(echo, CpuQ_Rpc);
  auto* threaded = new RpcProgram(kThreadProgram, CpuQ_Rpc);
  RpcThr::ExportProgram(threaded);
}

RpcBinding* Engine::BindingTo(uint16_t port) {
  return RpcBinding::GetBindingTo(1, &kLoopback, port,
                                  static_cast<uint16_t>(ListenPort[0][0].load()), 0, false, nullptr,
                                  1, false, false, 0);
}

void Engine::AdvanceTicks(int n) { AdvanceCallTimer(*clock_, n); }

void Engine::Hold(RpcBinding* b, RpcCallContext* ctx) {
  MutexLock l(&mu_);
  held_.push_back({b, ctx});
  held_cv_.SignalAll();
}

std::vector<HeldCall> Engine::TakeHeld() {
  MutexLock l(&mu_);
  return std::exchange(held_, {});
}

bool Engine::WaitForHeld(size_t n) {
  MutexLock l(&mu_);
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (held_.size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    held_cv_.WaitFor(&mu_, std::chrono::milliseconds(50));
  }
  return true;
}

int FailedDataReads() { return failedDataReads.load(); }

std::vector<uint8_t> BuildFrame(const RpcHeader& hdr, const std::string& msg, uint32_t dataLen,
                                uint32_t sent) {
  std::string hb = hdr.SerializeAsString();
  rpcframe::Preamble p;
  p.hdrLen = static_cast<uint16_t>(hb.size());
  p.msgLen = static_cast<uint32_t>(msg.size());
  p.hdrXor = ComputeXor(reinterpret_cast<const uint8_t*>(hb.data()), hb.size());
  p.msgXor = ComputeXor(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
  p.totalLen = static_cast<uint32_t>(rpcframe::kPlainRestLen + hb.size() + msg.size() + dataLen);
  std::vector<uint8_t> out(rpcframe::kPlainPreambleLen);
  rpcframe::EncodePreamble(p, false, out.data());
  out.insert(out.end(), hb.begin(), hb.end());
  out.insert(out.end(), msg.begin(), msg.end());
  out.insert(out.end(), sent, 0x33);
  return out;
}

int Echo(RpcBinding* b, const std::string& payload, std::string* out) {
  return KeyCall(b, kEchoProgram, kEcho, payload, out);
}

int BindLoopback(uint16_t* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

uint16_t ClosedPort() {
  uint16_t port = 0;
  close(BindLoopback(&port));
  return port;
}

}  // namespace tyrn::fs::testing
