// Record-marked ONC calls on an ONC listen port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kOncProgram = 0x20000001;

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

struct OncAnswer {
  RpcWorkArea wa;
  std::vector<uint8_t> record;
  iovec iov{};
};

// Answers with the call's xid and arguments.
void ServeOnc(RpcBinding* b, RpcCallContext* ctx) {
  auto* a = new OncAnswer;
  const uint8_t* call = ctx->decryptedMsg;
  uint32_t len = ctx->decryptedMsgLen;
  uint32_t mark = htonl(0x80000000u | (4 + len - 24));
  a->record.resize(8 + len - 24);
  std::memcpy(a->record.data(), &mark, 4);
  std::memcpy(a->record.data() + 4, call, 4);
  std::memcpy(a->record.data() + 8, call + 24, len - 24);
  a->iov = {a->record.data(), a->record.size()};
  b->SendONCReply(
      ctx, -1, nullptr, 1, &a->iov, [](void* arg, int) { delete static_cast<OncAnswer*>(arg); }, a,
      &a->wa);
}

std::vector<uint8_t> Call(uint32_t rpcVers, const std::string& args) {
  std::vector<uint8_t> rec;
  Put32(&rec, 0x80000000u | static_cast<uint32_t>(24 + args.size()));
  for (uint32_t w : {7u, 0u, rpcVers, kOncProgram, 1u, 5u}) Put32(&rec, w);
  rec.insert(rec.end(), args.begin(), args.end());
  return rec;
}

int Connect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(kLoopback);
  connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return s;
}

TEST(OncTest, RecordMarkedCallsAreServedAndBadOnesClose) {
  Engine::Get();
  RpcServer* server = GetServer(0, 0);
  // The listen socket is opened on the RPC thread, which owns the server.
  std::promise<int> opened;
  GlobalDispatchWA wa;
  g_Dispatch.ExecuteAt(
      CpuQ_Rpc,
      [](void* p, int) {
        RpcServer* s = GetServer(0, 0);
        s->ExportProgram(new RpcProgram(kOncProgram, CpuQ_Rpc, ServeOnc), CpuQ_Rpc);
        static_cast<std::promise<int>*>(p)->set_value(s->Listen(0, true, 0));
      },
      &opened, 0, 0, &wa);
  int port = opened.get_future().get();
  ASSERT_GT(port, 0);
  EXPECT_EQ(server->portONC(), port);

  int s = Connect(static_cast<uint16_t>(port));
  std::vector<uint8_t> call = Call(2, "argsargs");
  ASSERT_EQ(send(s, call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
  uint8_t reply[16];
  ASSERT_EQ(recv(s, reply, sizeof reply, MSG_WAITALL), 16);
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 8),
            (std::vector<uint8_t>{0x80, 0, 0, 12, 0, 0, 0, 7}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 8), 8), "argsargs");

  std::vector<uint8_t> bad = Call(3, "x");
  ASSERT_EQ(send(s, bad.data(), bad.size(), 0), static_cast<ssize_t>(bad.size()));
  EXPECT_EQ(recv(s, reply, sizeof reply, 0), 0);  // closed
  close(s);
}

}  // namespace
}  // namespace tyrn::fs::testing
