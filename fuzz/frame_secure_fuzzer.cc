// Feeds bytes to the RPC server's reception as what arrives on a connection
// of a secure cluster: frames with and without a ticket, sealed with the
// ticket's user key, the session key, another key or not at all. A
// challenge (program 4001, procedure 1) that gets through gives its binding
// the fuzzer's session key, as the authentication layer would agree one,
// so that the frames after it reach the programs.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fuzz/frame_fuzz.h"
#include "tests/support/cipher_hooks.h"

namespace {

using namespace tyrn::fs;

constexpr uint32_t kAuthProgram = 4001;

// A valid ticket of a user, sealed under the server key, and its user key.
TicketAndKey* ticketAndKey = nullptr;
Key* sessionKey = nullptr;

std::string SealWith(const Key& key, const std::string& plain) {
  std::string out(Security::GetEncryptedSize(static_cast<int>(plain.size())), '\0');
  int len = 0;
  if (Security::Encrypt(key, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()},
                        {reinterpret_cast<uint8_t*>(out.data()), out.size()}, &len) != 0) {
    std::abort();
  }
  out.resize(len);
  return out;
}

// Mostly with the key a correct peer would use: the ticket's user key when
// the frame carries the ticket, else the session key.
std::string Seal(const std::string& plain, bool withTicket, FuzzedDataProvider* in) {
  switch (in->ConsumeIntegralInRange(0, 7)) {
    case 6:
      return plain;  // sent as it is: not a sealed part at all
    case 7: {
      Key other;
      other.set_key(in->ConsumeBytesAsString(Security::kKeyLen));
      other.mutable_key()->resize(Security::kKeyLen);
      return SealWith(other, plain);
    }
    case 5:
      return SealWith(withTicket ? *sessionKey : ticketAndKey->userkey(), plain);
    default:
      return SealWith(withTicket ? ticketAndKey->userkey() : *sessionKey, plain);
  }
}

void AnswerChallenge(RpcBinding* b, RpcCallContext* ctx) {
  if (ctx->procedureId == 1 && ctx->conn != nullptr) {
    b->SetSessionKey(sessionKey);
    b->MarkAuthenticated(ctx->conn);
  }
  b->RejectCall(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  security_logLevel = -1;
  static testing::CipherHooks hooks;
  SetRpcSecurityHooks(&hooks);
  Key serverKey;
  Security::GenerateRandomKey(&serverKey);
  if (Security::GetSecurityInstance()->SetServerKey(ServerKey, serverKey) != 0) std::abort();
  fuzz::Receiver& receiver = fuzz::Receiver::Get();
  receiver.server()->ExportProgram(new RpcProgram(kAuthProgram, CpuQ_Rpc, AnswerChallenge),
                                   CpuQ_Rpc);
  partOfSecureCluster.store(true);
  Security::TicketRequest req;
  req.uid = 1000;
  req.expiryTime = Security::NowSeconds() + 100 * 365 * 86400ULL;
  ticketAndKey = new TicketAndKey;
  if (Security::GenerateTicketAndKeyUsingServerKey(ServerKey, serverKey, req, ticketAndKey) != 0) {
    std::abort();
  }
  sessionKey = new Key;
  Security::GenerateRandomKey(sessionKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::fuzz;
  FrameMaker maker(data, size);
  Receiver::Get().Deliver(
      maker.Make(true, Seal, ticketAndKey->encryptedticket(), sessionKey->key()));
  return 0;
}
