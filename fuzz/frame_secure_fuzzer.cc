// Feeds bytes to the RPC server's reception as what arrives on a connection
// of a secure cluster: frames with and without a ticket, sealed with the
// ticket's user key, with another key or not at all.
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

// A valid ticket of a user, sealed under the server key, and its user key.
TicketAndKey* ticketAndKey = nullptr;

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

std::string Seal(const std::string& plain, FuzzedDataProvider* in) {
  switch (in->ConsumeIntegralInRange(0, 3)) {
    case 0:
      return plain;  // sent as it is: not a sealed part at all
    case 1: {
      Key other;
      other.set_key(in->ConsumeBytesAsString(Security::kKeyLen));
      other.mutable_key()->resize(Security::kKeyLen);
      return SealWith(other, plain);
    }
    default:
      return SealWith(ticketAndKey->userkey(), plain);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  security_logLevel = -1;
  static testing::CipherHooks hooks;
  SetRpcSecurityHooks(&hooks);
  Key serverKey;
  Security::GenerateRandomKey(&serverKey);
  Security* security = Security::GetSecurityInstance();
  if (security->SetServerKey(ServerKey, serverKey) != 0) std::abort();
  fuzz::Receiver::Get();
  partOfSecureCluster.store(true);
  Security::TicketRequest req;
  req.uid = 1000;
  req.expiryTime = Security::NowSeconds() + 100 * 365 * 86400ULL;
  ticketAndKey = new TicketAndKey;
  if (Security::GenerateTicketAndKeyUsingServerKey(ServerKey, serverKey, req, ticketAndKey) != 0) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::fuzz;
  FrameMaker maker(data, size);
  Receiver::Get().Deliver(maker.Make(true, Seal, ticketAndKey->encryptedticket()));
  return 0;
}
