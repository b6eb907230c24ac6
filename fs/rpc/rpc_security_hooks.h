// Where connection security plugs into the engine. The engine frames, seals
// and opens secure frames, and authenticates connections, only through this
// interface; the security layer installs an implementation once, before the
// first secure binding is made. Without one, plain clusters work fully and a
// secure binding's calls fail with kNoTicket.
#pragma once

#include <cstdint>
#include <span>

namespace tyrn::fs {

class Key;
class Ticket;
class TicketAndKey;
class RpcBinding;
class RpcBindingInstance;

// The library's own codes for a missing and an unusable ticket.
inline constexpr int kNoTicket = 20020;
inline constexpr int kInvalidTicket = 20021;

class RpcSecurityHooks {
 public:
  // --- Sealing (RPC thread; any key is a 32-byte AES-256-GCM key). ---
  // Seals `in` into `out` as IV + ciphertext + tag; 0 or an error number.
  virtual int Seal(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
                   int* outLen) = 0;
  // Opens what Seal made; 0 or an error number.
  virtual int Open(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
                   int* outLen) = 0;
  // Opens a ticket sealed under this server's key; 0 or an error number.
  virtual int OpenTicket(std::span<const uint8_t> sealed, Ticket* ticket, int* keyType) = 0;
  virtual void GenerateRandomKey(Key* key) = 0;

  // --- Tickets and authentication (RPC thread unless noted). ---
  // The ticket and key of `clusterName` for `keyType`; any thread. 0 or an
  // error number.
  virtual int GetTicketAndKeyForCluster(int keyType, const char* clusterName,
                                        TicketAndKey* out) = 0;
  // Starts the secure handshake on connection `connIdx` of `binding`; the
  // implementation later calls RpcBinding::MarkAuthenticated or closes the
  // connection with its error.
  virtual void StartAuthentication(RpcBinding* binding, int connIdx) = 0;
  // Promotes the binding's next session key to current.
  virtual void ChangeSessionKey(RpcBinding* binding) = 0;
  // Deletes session keys retired long enough ago; called every timer tick.
  virtual void RecycleSessionKeys(RpcBindingInstance* rbi) = 0;
  // Whether the cluster's "secure" option is on; any thread.
  virtual bool IsClusterSecure(const char* clusterName) = 0;

 protected:
  ~RpcSecurityHooks() = default;
};

// The installed hooks, or null. Install once, before any secure traffic.
RpcSecurityHooks* GetRpcSecurityHooks();
void SetRpcSecurityHooks(RpcSecurityHooks* hooks);

}  // namespace tyrn::fs
