// What the frame fuzzers share: an RPC server whose event loop runs on the
// fuzzer's own thread (no RPC or accept thread), a program that answers,
// reads request data or refuses, and one connection per input, through
// which the server receives the input's bytes as an accepted socket would.
// Included by one file per fuzzer.
#pragma once

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs::fuzz {

inline constexpr uint16_t kListenPort = 7222;
inline constexpr uint32_t kProgram = 5001;
// Passes of the event loop without progress after which a connection is
// taken as settled.
inline constexpr int kIdlePasses = 3;
// A server that is still busy after this many passes on one input hangs.
inline constexpr int kMaxPasses = 100000;
// Each input moves the clock on by more than an unusable binding is kept,
// so that the bindings of one input are recycled by the next.
inline constexpr uint64_t kMicrosPerInput = (RpcBindingInstance::RecycleAfterSecs + 1) * 1000000;

// Procedures of the fuzzers' program: 1 answers, 2 reads the request data
// first (or, above kMaxDataRead, leaves it to the engine to drain), any
// other is refused.
inline constexpr uint32_t kMaxDataRead = 64 * 1024;
struct Answer {
  RpcWorkArea wa;
  Key reply;
  std::vector<uint8_t> data;
  iovec iov{};
  RpcBinding* binding = nullptr;
  RpcCallContext* ctx = nullptr;
};

inline void AnswerSent(void* a, int /*err*/) { delete static_cast<Answer*>(a); }

inline void AnswerAfterData(void* arg, int err) {
  auto* a = static_cast<Answer*>(arg);
  if (err != 0) {
    delete a;  // a failed read gave the call back
    return;
  }
  a->binding->SendReply(a->ctx, &a->reply, -1, nullptr, 0, nullptr, AnswerSent, a, &a->wa);
}

inline void Serve(RpcBinding* b, RpcCallContext* ctx) {
  if (ctx->procedureId != 1 && ctx->procedureId != 2) {
    b->RejectCall(ctx);
    return;
  }
  auto* a = new Answer;
  a->binding = b;
  a->ctx = ctx;
  ParseMessage(&a->reply, ctx->decryptedMsg, ctx->decryptedMsgLen);
  if (ctx->procedureId == 1) {
    b->SendReply(ctx, &a->reply, -1, nullptr, 0, nullptr, AnswerSent, a, &a->wa);
    return;
  }
  const uint32_t len = RpcBinding::GetGetdataLen(ctx);
  if (len > kMaxDataRead) {
    b->ReleaseResources(ctx, AnswerSent, a, &a->wa);
    return;
  }
  a->data.resize(len);
  a->iov = {a->data.data(), a->data.size()};
  b->GetData(ctx, 1, &a->iov, AnswerAfterData, a, &a->wa);
}

// The server under fuzz, made on first use on the calling thread, which
// becomes its RPC thread.
class Receiver {
 public:
  static Receiver& Get() {
    static Receiver* r = new Receiver;  // lives until the fuzzer exits
    return *r;
  }

  // Delivers bytes on a new connection, lets the server act on them until
  // it settles, then hangs up and checks that the server let go of the
  // connection.
  void Deliver(std::span<const uint8_t> bytes) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    const int mine = sv[0];
    const int peer = sv[1];
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
    uint32_t prefix[RpcServer::MaxSubnets] = {};
    uint8_t shift[RpcServer::MaxSubnets] = {};
    server_->AcceptNewConnection(mine, kListenPort, prefix, shift, RpcServer::MaxSubnets);
    size_t sent = 0;
    int passes = 0;
    for (int idle = 0; idle < kIdlePasses; CountPass(&passes)) {
      bool progress = false;
      if (sent < bytes.size()) {
        ssize_t n = write(peer, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          progress = true;
        } else if (fcntl(mine, F_GETFD) < 0) {
          break;  // the server closed the connection
        }
      }
      progress |= DrainReplies(peer);
      progress |= server_->RunOnce(false);
      idle = progress ? 0 : idle + 1;
    }
    close(peer);
    for (int idle = 0; idle < kIdlePasses; CountPass(&passes)) {
      idle = server_->RunOnce(false) ? 0 : idle + 1;
    }
    // A peer that hung up leaves nothing behind: its socket is closed.
    if (fcntl(mine, F_GETFD) >= 0) {
      std::fprintf(stderr, "the server kept the socket of a peer that hung up\n");
      std::abort();
    }
    clock_->Advance(kMicrosPerInput);
    server_->RunOnce(false);
  }

  RpcServer* server() { return server_; }

 private:
  Receiver() : clock_(new ManualClock) {
    Clock::SetForTesting(clock_);
    server_ = new RpcServer(false, nullptr, false, std::fopen("/dev/null", "w"), 0, 0);
    server_->EnterRpcThread();
    server_->ExportProgram(new RpcProgram(kProgram, CpuQ_Rpc, Serve), CpuQ_Rpc);
  }

  static void CountPass(int* passes) {
    if (++*passes > kMaxPasses) {
      std::fprintf(stderr, "the server never settled on one input\n");
      std::abort();
    }
  }

  // Reads whatever the server sent; whether anything came.
  static bool DrainReplies(int peer) {
    uint8_t buf[4096];
    bool any = false;
    while (read(peer, buf, sizeof buf) > 0) any = true;
    return any;
  }

  ManualClock* clock_;
  RpcServer* server_;
};

// Builds what a peer sends from fuzzer bytes: frames whose lengths and
// check bytes are right unless the input chooses otherwise, around headers
// built from the input, so that reception gets past the preamble into the
// header, request, dispatch and data paths; or, when the input says so, the
// remaining bytes as they are.
class FrameMaker {
 public:
  // Seals the header and message of an encrypted frame; null for plain.
  // withTicket tells which key a correct peer would use.
  using Sealer = std::string (*)(const std::string& plain, bool withTicket, FuzzedDataProvider* in);

  FrameMaker(const uint8_t* data, size_t size) : in_(data, size) {}

  // sessionKey is what a header may offer as the session key.
  std::vector<uint8_t> Make(bool secure, Sealer seal, const std::string& ticket,
                            const std::string& sessionKey) {
    std::vector<uint8_t> out;
    while (in_.remaining_bytes() > 0) {
      uint8_t choice = in_.ConsumeIntegral<uint8_t>();
      if ((choice & 0x80) != 0) {
        std::vector<uint8_t> raw = in_.ConsumeRemainingBytes<uint8_t>();
        out.insert(out.end(), raw.begin(), raw.end());
        break;
      }
      const bool encrypted = secure && (choice & 0x40) == 0;
      std::string hdr = Header(choice, sessionKey);
      std::string msg = in_.ConsumeRandomLengthString(512);
      const uint32_t dataLen = in_.ConsumeIntegralInRange<uint32_t>(0, 6000);
      const bool withTicket = encrypted && in_.ConsumeBool();
      if (encrypted) {
        hdr = seal(hdr, withTicket, &in_);
        msg = seal(msg, withTicket, &in_);
      }
      rpcframe::Preamble p;
      p.hdrLen = static_cast<uint16_t>(hdr.size());
      p.msgLen = static_cast<uint32_t>(msg.size());
      p.ticketLen = withTicket ? static_cast<uint32_t>(ticket.size()) : 0;
      p.flags = encrypted ? rpcframe::kFlagEncrypted : 0;
      p.hdrXor = ComputeXor(reinterpret_cast<const uint8_t*>(hdr.data()), hdr.size());
      p.msgXor = ComputeXor(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
      const uint32_t rest = secure ? rpcframe::kSecureRestLen : rpcframe::kPlainRestLen;
      p.totalLen = rest + p.ticketLen + p.hdrLen + p.msgLen + dataLen;
      if ((choice & 0x20) != 0) Damage(&p);
      std::vector<uint8_t> pre(secure ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen);
      rpcframe::EncodePreamble(p, secure, pre.data());
      out.insert(out.end(), pre.begin(), pre.end());
      if (withTicket) out.insert(out.end(), ticket.begin(), ticket.end());
      out.insert(out.end(), hdr.begin(), hdr.end());
      out.insert(out.end(), msg.begin(), msg.end());
      // The data may stop short: the peer hangs up in the middle.
      uint32_t sent =
          in_.ConsumeBool() ? dataLen : in_.ConsumeIntegralInRange<uint32_t>(0, dataLen);
      out.insert(out.end(), sent, static_cast<uint8_t>(choice));
    }
    return out;
  }

 private:
  // A header for the program and procedure the choice names.
  std::string Header(uint8_t choice, const std::string& sessionKey) {
    static constexpr uint32_t kTargets[] = {
        kProgram << 16 | 1, kProgram << 16 | 2, kProgram << 16 | 9,
        3001U << 16 | 1,    3001U << 16 | 2,    3001U << 16 | 3,
        3001U << 16 | 4,    1U << 16 | 3,       4001U << 16 | 1,
    };
    RpcHeader h;
    // What the input leaves unsaid is what a correct peer sends.
    h.set_version(in_.ConsumeBool() ? in_.ConsumeIntegral<uint32_t>() : 1);
    h.set_epoch(in_.ConsumeIntegral<uint32_t>());
    size_t pick = choice & 0x0F;
    h.set_program_proc(pick < std::size(kTargets) ? kTargets[pick]
                                                  : in_.ConsumeIntegral<uint32_t>());
    h.set_sequence(in_.ConsumeIntegral<uint8_t>());
    h.set_callid(in_.ConsumeIntegral<uint8_t>());
    h.set_request((choice & 0x10) == 0);
    uint8_t extras = in_.ConsumeIntegral<uint8_t>();
    if ((extras & 1) != 0) h.set_port(in_.ConsumeIntegral<uint16_t>());
    for (int i = 0; i < ((extras >> 1) & 7); i++) h.add_ipaddr(in_.ConsumeIntegral<uint32_t>());
    if ((extras & 0x10) != 0) h.set_donottimeout(true);
    if ((extras & 0x20) == 0) h.set_connid(in_.ConsumeIntegral<uint8_t>());
    if ((extras & 0x40) != 0) {
      h.mutable_sessionkey()->set_key(in_.ConsumeBool() ? sessionKey
                                                        : in_.ConsumeBytesAsString(32));
    }
    if ((extras & 0x80) != 0) {
      h.mutable_nextsessionkey()->set_key(in_.ConsumeBytesAsString(32));
      h.set_keynum(in_.ConsumeIntegral<uint8_t>());
    }
    std::string bytes;
    h.SerializePartialToString(&bytes);
    return bytes;
  }

  // Overwrites one field of the preamble with a value of the input's.
  void Damage(rpcframe::Preamble* p) {
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        p->totalLen = in_.ConsumeIntegral<uint32_t>();
        break;
      case 1:
        p->hdrLen = in_.ConsumeIntegral<uint16_t>();
        break;
      case 2:
        p->msgLen = in_.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFFF);
        break;
      case 3:
        p->ticketLen = in_.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFFF);
        break;
      case 4:
        p->hdrXor = in_.ConsumeIntegral<uint8_t>();
        p->msgXor = in_.ConsumeIntegral<uint8_t>();
        break;
      default:
        p->flags = in_.ConsumeIntegral<uint8_t>();
        break;
    }
  }

  FuzzedDataProvider in_;
};

}  // namespace tyrn::fs::fuzz
