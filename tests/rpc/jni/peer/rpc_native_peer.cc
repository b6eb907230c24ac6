// The other process of the Java native test: the engine's serving half,
// answering raw-byte requests over loopback. Prints its listen port, then
// serves until its standard input closes, so that it ends with its parent.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t kPeerProgram = 5301;
enum PeerProc : uint16_t {
  kEcho = 1,      // replies with the request's bytes
  kWithData = 2,  // replies with the request's bytes and kDataLen bytes of data
  kRefuse = 3,    // rejects the call as unauthenticated, as a secure server would
};
constexpr size_t kDataLen = 4096;

struct Answer {
  RpcWorkArea wa;
  std::vector<uint8_t> msg;
  std::vector<uint8_t> data;
  iovec iov{};
};

void Sent(void* arg, int /*err*/) { delete static_cast<Answer*>(arg); }

// Runs on the RPC thread.
void Serve(RpcBinding* b, RpcCallContext* ctx) {
  auto* a = new Answer;
  a->msg.assign(ctx->decryptedMsg, ctx->decryptedMsg + ctx->decryptedMsgLen);
  int iovlen = 0;
  if (ctx->procedureId == kWithData) {
    a->data.assign(kDataLen, 0x5A);
    a->iov = {a->data.data(), a->data.size()};
    iovlen = 1;
  } else if (ctx->procedureId == kRefuse) {
    delete a;
    b->RejectCall(ctx, RpcBinding::kRejectAuthFailure, false);
    return;
  } else if (ctx->procedureId != kEcho) {
    delete a;
    b->RejectCall(ctx);
    return;
  }
  b->SendSerializedReply(ctx, a->msg.data(), static_cast<uint32_t>(a->msg.size()), iovlen, &a->iov,
                         Sent, a, &a->wa);
}

int Main() {
  int port = RpcThr::Initialize(0, nullptr, 0, nullptr, false);
  if (port <= 0) return 1;
  auto* program = new RpcProgram(kPeerProgram, CpuQ_Rpc, Serve);  // lives with the process
  GetServer(0, 0)->ExportProgram(program, CpuQ_Rpc);
  std::printf("%d\n", port);
  std::fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  // The engine's threads run until the process ends.
  std::_Exit(0);
}

}  // namespace
}  // namespace tyrn::fs

int main() { return tyrn::fs::Main(); }
