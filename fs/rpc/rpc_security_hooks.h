// Where connection security plugs into the engine. The engine frames, seals
// and opens secure frames, and authenticates connections, only through this
// interface; the security layer installs an implementation once, before the
// first secure binding is made. Without one, plain clusters work fully and a
// secure binding's calls fail with kNoTicket.
#pragma once

#include <cstdint>
#include <memory>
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
  // *keyType is negative when the ticket opened but its key type cannot be
  // read.
  virtual int OpenTicket(std::span<const uint8_t> sealed, Ticket* ticket, int* keyType) = 0;
  virtual void GenerateRandomKey(Key* key) = 0;

  // --- Tickets and authentication (RPC thread unless noted). ---
  // The ticket and key of `clusterName` for `keyType`; any thread. 0 or an
  // error number.
  virtual int GetTicketAndKeyForCluster(int keyType, const char* clusterName,
                                        TicketAndKey* out) = 0;
  // Starts the secure handshake on connection `connIdx` of `binding`, which
  // is Authenticating. The implementation sends its request from the RPC
  // thread by filling a work area as RpcBinding::SendRequest does, with
  // isAuthRequest_ set and srcCpuQid_ = its RPC queue, and calling
  // RpcBinding::NewCall; on success it sets the binding's session key and
  // calls RpcBinding::MarkAuthenticated, on failure it closes the
  // connection with its error.
  virtual void StartAuthentication(RpcBinding* binding, int connIdx) = 0;
  // Promotes the binding's next session key to current.
  virtual void ChangeSessionKey(RpcBinding* binding) = 0;
  // Takes the keys of a binding whose last connection went; frames still in
  // flight may need them, so they are deleted later.
  virtual void RetireSessionKeys(RpcBindingInstance* rbi, std::unique_ptr<Key> session,
                                 std::unique_ptr<Key> unused, std::unique_ptr<Key> prev) = 0;
  // Deletes session keys retired long enough ago; called every timer tick.
  virtual void RecycleSessionKeys(RpcBindingInstance* rbi) = 0;
  // Whether the cluster's "secure" option is on; any thread.
  virtual bool IsClusterSecure(const char* clusterName) = 0;

 protected:
  ~RpcSecurityHooks() = default;
};

class RpcServer;
// Called at the end of every RpcServer's construction, on its RPC thread:
// where the built-in programs (administration, authentication) export
// themselves. At most kMaxServerStartHooks; register before the engine
// starts.
using RpcServerStartHook = void (*)(RpcServer* server);
inline constexpr int kMaxServerStartHooks = 4;
bool AddRpcServerStartHook(RpcServerStartHook hook);
void RunRpcServerStartHooks(RpcServer* server);

// The installed hooks, or null. Install once, before any secure traffic.
RpcSecurityHooks* GetRpcSecurityHooks();
void SetRpcSecurityHooks(RpcSecurityHooks* hooks);

}  // namespace tyrn::fs
