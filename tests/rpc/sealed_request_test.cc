// Opening sealed requests on a connection that knows its session key.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {
namespace {

// Opens by dropping the 16-byte IV and the 16-byte tag, and records the
// length of every ciphertext it was asked to open.
class RecordingHooks final : public RpcSecurityHooks {
 public:
  int Seal(const Key&, std::span<const uint8_t>, uint8_t*, int, int*) override { return EINVAL; }
  int Open(const Key&, std::span<const uint8_t> in, uint8_t* out, int outSize,
           int* outLen) override {
    opened.push_back(in.size());
    const int plain = static_cast<int>(in.size()) - rpcframe::kSealOverhead;
    if (plain < 0 || plain > outSize) return EINVAL;
    std::memcpy(out, in.data() + 16, static_cast<size_t>(plain));
    *outLen = plain;
    return 0;
  }
  int OpenTicket(std::span<const uint8_t>, Ticket*, int*) override { return kInvalidTicket; }
  void GenerateRandomKey(Key*) override {}
  int GetTicketAndKeyForCluster(int, const char*, TicketAndKey*) override { return kNoTicket; }
  void StartAuthentication(RpcBinding*, int) override {}
  void ChangeSessionKey(RpcBinding*) override {}
  void RetireSessionKeys(RpcBindingInstance*, std::unique_ptr<Key>, std::unique_ptr<Key>,
                         std::unique_ptr<Key>) override {}
  void RecycleSessionKeys(RpcBindingInstance*) override {}
  bool IsClusterSecure(const char*) override { return false; }

  std::vector<size_t> opened;
};

// A server number no other test of this program uses.
constexpr int kServerId = 1;

TEST(SealedRequestTest, CiphertextShorterThanIvAndTagIsRefusedUnopened) {
  RecordingHooks hooks;
  RpcSecurityHooks* before = GetRpcSecurityHooks();
  SetRpcSecurityHooks(&hooks);
  // Never destroyed: the server table keeps pointing at it.
  static RpcServer* server = new RpcServer(false, nullptr, false, nullptr, 0, kServerId);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RpcBinding::Connection* c = RpcBinding::CreateAnon(sv[0], 0x0A000109, 100, kServerId, false);
  Key session;
  session.set_key(std::string(32, 'k'));
  c->binding_->SetSessionKey(&session);

  struct Case {
    uint32_t len;
    bool opens;
  };
  for (Case k :
       {Case{1, false}, Case{20, false}, Case{31, false}, Case{32, true}, Case{40, true}}) {
    SCOPED_TRACE(k.len);
    hooks.opened.clear();
    std::vector<uint8_t> sealed(k.len, 0x5A);
    RpcCallContext* ctx = RpcCallContext::Alloc(0, kServerId);
    ctx->msgEncrypted = true;
    ctx->msg = sealed.data();
    ctx->msgLen = k.len;
    EXPECT_EQ(server->ValidateRequest(ctx, sv[0], 100), k.opens);
    EXPECT_EQ(hooks.opened, k.opens ? std::vector<size_t>{k.len} : std::vector<size_t>{});
    if (k.opens) {
      EXPECT_EQ(ctx->decryptedMsgLen, k.len - 32);
    }
    ctx->Free();
  }
  c->binding_->RemoveConnectionFromSocketTab(c);
  c->binding_->SetUnusable(false);
  close(sv[0]);
  close(sv[1]);
  SetRpcSecurityHooks(before);
}

}  // namespace
}  // namespace tyrn::fs
