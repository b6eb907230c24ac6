// Connection security for tests and fuzzers that run the engine without the
// library's authentication layer: frames are sealed and opened with the
// real cipher, tickets are opened with the server keys installed in the
// security object, and a new connection "authenticates" at once with a
// random session key that the test can read from its binding.
#pragma once

#include <span>

#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_security_hooks.h"

namespace tyrn::fs::testing {

class CipherHooks final : public RpcSecurityHooks {
 public:
  int Seal(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
           int* outLen) override {
    return Security::Encrypt(key, in, std::span<uint8_t>(out, outSize), outLen);
  }
  int Open(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
           int* outLen) override {
    return Security::Decrypt(key, in, std::span<uint8_t>(out, outSize), outLen);
  }
  int OpenTicket(std::span<const uint8_t> sealed, Ticket* ticket, int* keyType) override {
    ServerKeyType type;
    if (int e = Security::GetTicketKeyType(sealed, &type); e != 0) return e;
    if (int e = Security::GetSecurityInstance()->DecryptTicket(sealed, ticket); e != 0) return e;
    *keyType = type;
    return 0;
  }
  void GenerateRandomKey(Key* key) override { Security::GenerateRandomKey(key); }
  int GetTicketAndKeyForCluster(int, const char*, TicketAndKey*) override { return kNoTicket; }
  void StartAuthentication(RpcBinding* binding, int connIdx) override {
    Key session;
    Security::GenerateRandomKey(&session);
    binding->SetSessionKey(&session);
    binding->MarkAuthenticated(binding->conn(connIdx));
  }
  void ChangeSessionKey(RpcBinding* binding) override {
    if (binding->nextSessionKey_ == nullptr) return;
    binding->prevSessionKey_ = binding->TakeSessionKey();
    binding->SetSessionKey(binding->nextSessionKey_.get());
    binding->nextSessionKey_.reset();
  }
  void RetireSessionKeys(RpcBindingInstance*, std::unique_ptr<Key>, std::unique_ptr<Key>,
                         std::unique_ptr<Key>) override {}
  void RecycleSessionKeys(RpcBindingInstance*) override {}
  bool IsClusterSecure(const char*) override { return false; }
};

}  // namespace tyrn::fs::testing
