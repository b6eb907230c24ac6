// The client's life cycle: making, connecting and destroying a client, and
// the client's own threads.
#include "fs/client/fileclient/cc/client/fen_client.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "fs/client/fileclient/cc/cache/security_helper.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/cluster/client_tracing.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/common/security/trusted_file.h"
#include "fs/common/trace/trace.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr const char* kClusterPathPrefix = "/tyrn/";
// The built-in name of a cluster's root volume.
constexpr const char* kClusterRootVolume = "tyrn.cluster.root";
constexpr int kNoMemory = ENOMEM;
constexpr int kBadArgument = EINVAL;

std::atomic<IdleFlusherMaker> idleFlusherMaker{nullptr};

std::string UserNameOf(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

struct Octets {
  ll a, b, c, d, port;
};

// The first location server's address for traces; zeros without one.
Octets FirstAddress(const uint64_t* ips, int numIps) {
  uint64_t v = ips != nullptr && numIps > 0 ? ips[0] : 0;
  auto ip = static_cast<uint32_t>(v >> 32);
  return {(ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
          static_cast<ll>(v & 0xFFFF)};
}

}  // namespace

void SetIdleFlusherMaker(IdleFlusherMaker maker) { idleFlusherMaker.store(maker); }
IdleFlusherMaker GetIdleFlusherMaker() { return idleFlusherMaker.load(); }

// ---- Making and destroying ----

FenClient* FenClient::GetClient(JNIEnv* env, const char* clusterName, uint64_t* ips, int numIps,
                                uint32_t rootCid, uint32_t fsIpAddr, uint32_t fsPort,
                                const char* fsHostname, jstring authority, bool dontCache,
                                FenClientInitParams* clientInitParams, int* retErr) {
  int unused = 0;
  int& err = retErr != nullptr ? *retErr : unused;
  err = 0;
  const char* traceName = clusterName != nullptr ? clusterName : "(no-name)";
  bool direct = rootCid != 0 || fsIpAddr != 0;
  if ((!direct && (ips == nullptr || numIps <= 0)) || (direct && fsPort > 0xFFFF)) {
    err = kBadArgument;
    TRACE(Client, Err, "Failed to initialize client for cluster %s, error %s(%lld)", traceName,
          STRERROR(err), static_cast<ll>(err));
    return nullptr;
  }
  err = ProcessStart(env, clientInitParams);
  if (err != 0) return nullptr;
  auto* client = new (std::nothrow) FenClient(clusterName);
  if (client == nullptr) {
    TRACE(Client, Err, "Failed to allocate client for cluster %s", traceName);
    err = kNoMemory;
    return nullptr;
  }
  bool audit = clientInitParams != nullptr && clientInitParams->setSeperateAuditPath;
  err =
      client->Init(ips, numIps, rootCid, fsIpAddr, fsPort, fsHostname, authority, dontCache, audit);
  if (err == 0) return client;
  TRACE(Client, Err, "Failed to initialize client for cluster %s, error %s(%lld)", traceName,
        STRERROR(err), static_cast<ll>(err));
  delete client;
  return nullptr;
}

void FenClient::PutClient(FenClient* clnt) { delete clnt; }

FenClient::FenClient(const char* clusterName)
    : clusterName_(clusterName != nullptr ? clusterName : ""),
      hasClusterName_(clusterName != nullptr),
      cidCache_(clusterName) {
  // Before any inode is opened: its last release may unlink it through us.
  itab_.set_client_ops(this);
  InitCreds();
  if (hasClusterName_) {
    clusterPath_ = kClusterPathPrefix + clusterName_;
    clusterPathSlash_ = clusterPath_ + "/";
    securityEnabled_ =
        Security::GetSecurityInstance()->clusterOptions().IsSecurityEnabled(clusterName_.c_str());
  }
  dataSecurityOn_ = securityEnabled_;
  if (securityEnabled_) {
    TRACE(Client, Debug, "Getting ticket and key");
    // A failure leaves the process identity that InitCreds gave; a ticket
    // file that may not be trusted ends the client's start instead.
    int err = UpdateCredentials();
    if (IsUntrustedFileError(err)) untrustedTicketFile_ = err;
  } else {
    TRACE(Client, Debug, "Security not enabled");
  }
  // Decided for this client alone: a secure client's switch does not let
  // clients of other clusters skip the proxy check.
  DecideImpersonation();
  if (clientUid != getuid()) configuredLocalIO.store(false);
  isPrivilegedProcess = false;
  userName_ = UserNameOf(clientUid);
  if (IdleFlusherMaker maker = GetIdleFlusherMaker()) idleFlusherList_ = maker();
}

FenClient::~FenClient() {
  TRACE(Client, Debug, "FenClient object destructor");
  closeInProgress_.store(true, std::memory_order_release);
  // The threads wake at once rather than at the end of their sleep.
  flusherSleeper_.Interrupt();
  monitorSleeper_.Interrupt();
  if (periodicFlusher_.joinable()) periodicFlusher_.join();
  if (monitorThread_.joinable()) monitorThread_.join();
  if (ClientExtension* ext = ext_.get()) ext->Reset();
  if (idleFlusherList_) {
    idleFlusherList_->set_client(this);
    idleFlusherList_->JoinOnIdleFlusherThread();
    idleFlusherList_->HandOffAndWait();
  }
  TRACE(Client, Debug, "FenClient object destroyed");
}

int FenClient::Init(uint64_t* ips, int numIps, uint32_t rootCid, uint32_t fsIpAddr, uint32_t fsPort,
                    const char* fsHostname, jstring authority, bool dontCache,
                    bool setSeperateAuditPath) {
  setSeperateAuditPath_ = setSeperateAuditPath;
  if (untrustedTicketFile_ != 0) return untrustedTicketFile_;
  Octets q = FirstAddress(ips, numIps);
  TRACE(Client, Debug, "Init: cluster %s pid %lld, QARN %lld.%lld.%lld.%lld:%lld, numQARNs %lld",
        TraceName(), static_cast<ll>(getpid()), q.a, q.b, q.c, q.d, q.port,
        static_cast<ll>(numIps));
  numOldRWProc_.store(0);
  useMCProc_.store(true);
  useSUProc_.store(true);
  fidCache_ = std::make_unique<FidCache>(this, dontCache);

  int err = 0;
  uint32_t root = 0;
  if (fsIpAddr != 0 || rootCid != 0) {
    rootVolumeName_.clear();
    dontCache_ = false;
    // A direct client's locations never change: entries of every client of
    // the process stop expiring.
    SetExpireCidCacheInSecs(0);
    err = cidCache_.Init(rootCid, fsIpAddr, static_cast<uint16_t>(fsPort), fsHostname, this);
    root = rootCid;
  } else {
    rootVolumeName_ = kClusterRootVolume;
    dontCache_ = dontCache;
    err = cidCache_.Init(rootVolumeName_.c_str(), numIps, ips, &root, this, dontCache);
    if (err == 0) {
      TRACE(Client, Info, "Populating Server Ticket And Key");
      int r =
          PopulateServerTicketAndKey(ips, numIps, hasClusterName_ ? clusterName_.c_str() : nullptr);
      if (r != 0) {
        TRACE(Client, Err, "Error %d returned during population of server ticket and key.", r);
        return r;
      }
      TRACE(Client, Info, "Populated the server key and ticket successfully");
    }
  }
  if (err != 0) {
    TRACE(Client, Debug,
          "Init: Failed to initialize cidCache for cluster %s, QARN %lld.%lld.%lld.%lld:%lld, "
          "error %lld",
          TraceName(), q.a, q.b, q.c, q.d, q.port, static_cast<ll>(err));
    return err;
  }
  rootCid_ = root;
  rootCidLastRefreshed_ = static_cast<uint32_t>(Clock::Get()->WallMicros() / 1'000'000);
  authority_ = authority;
  if (dataSecurityOn_) StartMonitorThread();
  TRACE(Client, Debug, "Init: cluster %s, QARN %lld.%lld.%lld.%lld:%lld",
        hasClusterName_ ? clusterName_.c_str() : "(noname)", q.a, q.b, q.c, q.d, q.port);
  return 0;
}

const char* FenClient::TraceName() const {
  return hasClusterName_ ? clusterName_.c_str() : "(no-name)";
}

bool FenClient::IsMarkedForDisconnect() const {
  return g_honorDisconnect.load(std::memory_order_relaxed) && disconnected_;
}

void FenClient::InvalidateInode(const FidMsg& fid, bool force) { itab_.Invalidate(fid, force); }

void FenClient::SetTracing(const char* trace) { ::tyrn::fs::SetTracing(trace); }

int FenClient::PopulateServerTicketAndKey(uint64_t* ips, int numIps, const char* clusterName) {
  if (ips == nullptr || numIps <= 0) return 0;
  auto listenPort = static_cast<uint16_t>(ListenPort[g_Dispatch.GetMyInstanceId()][0].load());
  std::vector<RpcBinding*> bindings;
  bindings.reserve(static_cast<size_t>(numIps));
  for (int i = 0; i < numIps; i++) {
    auto ip = static_cast<uint32_t>(ips[i] >> 32);
    auto port = static_cast<uint16_t>(ips[i] & 0xFFFF);
    bindings.push_back(RpcBinding::GetBindingTo(1, &ip, port, listenPort, 0, false, clusterName,
                                                ServerKey, true, securityEnabled_, 0));
  }
  return SecurityHelper::PopulateTyrnServerKeyAwait(bindings.data(), numIps, clusterName);
}

void FenClient::CheckIfNewRpcsEnabled() {
  constexpr int kOldProcCallsBeforeRetry = 8192;
  if (useMCProc_.load(std::memory_order_relaxed)) return;
  if (numOldRWProc_.fetch_add(1, std::memory_order_relaxed) + 1 > kOldProcCallsBeforeRetry) {
    numOldRWProc_.store(0, std::memory_order_relaxed);
    useMCProc_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace tyrn::fs
