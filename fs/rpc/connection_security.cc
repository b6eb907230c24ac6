#include "fs/rpc/connection_security.h"

#include <atomic>
#include <memory>
#include <span>

#include "fs/common/mutex.h"
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/retired_session_keys.h"
#include "fs/rpc/rpc_authentication.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/secure_server.h"
#include "fs/rpc/ticket_refresh.h"
#include "fs/rpc/user_blacklist.h"

namespace tyrn::fs {

namespace {

// One piece of work carried to an RPC thread and waited for.
struct RpcThreadJob {
  const std::function<void()>* work = nullptr;
  GlobalDispatchWA globalWA;
  Mutex mtx;
  CondVar cond;
  bool done GUARDED_BY(mtx) = false;

  static void Run(void* arg, int /*err*/) {
    auto* job = static_cast<RpcThreadJob*>(arg);
    (*job->work)();
    MutexLock l(&job->mtx);
    job->done = true;
    job->cond.Signal();
  }
};

class ConnectionSecurity final : public RpcSecurityHooks, public SecurityEnvironment {
 public:
  int Seal(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
           int* outLen) override {
    return Security::Encrypt(key, in, std::span<uint8_t>(out, static_cast<size_t>(outSize)),
                             outLen);
  }

  int Open(const Key& key, std::span<const uint8_t> in, uint8_t* out, int outSize,
           int* outLen) override {
    return Security::Decrypt(key, in, std::span<uint8_t>(out, static_cast<size_t>(outSize)),
                             outLen);
  }

  int OpenTicket(std::span<const uint8_t> sealed, Ticket* ticket, int* keyType) override {
    ServerKeyType type = ServerKey;
    if (int err = Security::GetTicketKeyType(sealed, &type); err != 0) return err;
    *keyType = type;
    return Security::GetSecurityInstance()->DecryptTicket(sealed, ticket);
  }

  void GenerateRandomKey(Key* key) override { Security::GenerateRandomKey(key); }

  int GetTicketAndKeyForCluster(int keyType, const char* clusterName, TicketAndKey* out) override {
    if (!ServerKeyType_IsValid(keyType)) return EINVAL;
    return Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
        static_cast<ServerKeyType>(keyType), clusterName, out);
  }

  void StartAuthentication(RpcBinding* binding, int connIdx) override {
    RpcAuthentication::StartAuthentication(binding, binding->conn(connIdx));
  }

  void ChangeSessionKey(RpcBinding* binding) override {
    RpcAuthentication::ChangeSessionKey(binding);
  }

  void RetireSessionKeys(RpcBindingInstance* rbi, std::unique_ptr<Key> session,
                         std::unique_ptr<Key> unused, std::unique_ptr<Key> prev) override {
    RetiredSessionKeys::Of(rbi)->Add(std::move(session), std::move(unused), std::move(prev),
                                     RetiredSessionKeys::NowSecs(rbi));
  }

  void RecycleSessionKeys(RpcBindingInstance* rbi) override {
    RetiredSessionKeys::Of(rbi)->Recycle(RetiredSessionKeys::NowSecs(rbi));
  }

  bool IsClusterSecure(const char* clusterName) override {
    TyrnClusterOptions& options = Security::GetSecurityInstance()->clusterOptions();
    // Before any option is known every cluster is plain; asking would only
    // log that the options are not yet read.
    return options.IsParsingDone() && options.IsSecurityEnabled(clusterName);
  }

  // --- SecurityEnvironment ---
  int CurrentInstance() override { return g_Dispatch.GetMyInstanceId(); }

  FILE* LogStream() override { return RpcTraceStream(g_Dispatch.GetMyInstanceId()); }

  bool RunOnRpcThread(const std::function<void()>& work) override {
    int iid = g_Dispatch.GetMyInstanceId();
    if (GetServer(iid, 0) == nullptr) return false;
    // Already there: waiting for its own queue would wait for ever.
    if (g_Dispatch.GetMyCpuQid() == CpuQ_Rpc) {
      work();
      return true;
    }
    RpcThreadJob job;
    job.work = &work;
    g_Dispatch.ExecuteAt(iid, iid, CpuQ_Rpc, RpcThreadJob::Run, &job, 0, 0, &job.globalWA);
    MutexLock l(&job.mtx);
    while (!job.done) job.cond.Wait(&job.mtx);
    return true;
  }

  bool IsTicketBlacklisted(const Ticket& ticket) override {
    return UserBlacklist::IsTicketBlacklisted(ticket);
  }
};

// On each RPC server's own thread, as it starts.
void StartSecurityOn(RpcServer* server) {
  RpcAuthentication::EnsureSlabs(server->serverId());
  TicketRefresh::EnsureSlabs(server->serverId());
  SecureServer::StartOn(server);
}

}  // namespace

void InstallConnectionSecurity() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  auto* security = new ConnectionSecurity;  // never destroyed: threads use it until exit
  SetSecurityEnvironment(security);
  SetRpcSecurityHooks(security);
  AddRpcServerStartHook(StartSecurityOn);
}

}  // namespace tyrn::fs
