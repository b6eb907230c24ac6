#include "fs/client/fileclient/cc/support/registry.h"

#include <unordered_map>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/clock.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr int kBadName = 22;
constexpr int kNoCluster = 2;

// The process list and, for each listed client that an entry caches, that
// entry. Guarded by clientInitMutex.
struct ClientList {
  FenClient* head = nullptr;
  std::unordered_map<FenClient*, FCClusterConfEntry*> entryOf;
};

ClientList& List() {
  static ClientList* list = new ClientList;  // never destroyed
  return *list;
}

uint64_t NowMillis() { return static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000); }

bool OnList(FenClient* c) REQUIRES(clientInitMutex()) {
  for (FenClient* p = List().head; p != nullptr; p = p->next_) {
    if (p == c) return true;
  }
  return false;
}

void AddLocked(FenClient* c) REQUIRES(clientInitMutex()) {
  if (OnList(c)) return;
  c->next_ = nullptr;
  FenClient** tail = &List().head;
  while (*tail != nullptr) tail = &(*tail)->next_;
  *tail = c;
}

// Unlinks `c` and clears the entry that caches it; false when not listed.
bool UnlinkLocked(FenClient* c) REQUIRES(clientInitMutex()) {
  ClientList& l = List();
  for (FenClient** p = &l.head; *p != nullptr; p = &(*p)->next_) {
    if (*p != c) continue;
    *p = c->next_;
    c->next_ = nullptr;
    auto it = l.entryOf.find(c);
    if (it != l.entryOf.end()) {
      FenClient* expected = c;
      it->second->client_.compare_exchange_strong(expected, nullptr);
      l.entryOf.erase(it);
    }
    return true;
  }
  return false;
}

void HandOutLocked(FenClient* c, FCClusterConfEntry* cce) REQUIRES(clientInitMutex()) {
  c->numConnected_++;
  AddLocked(c);
  if (cce != nullptr) List().entryOf[c] = cce;
}

// The entry's cached client, handed out, unless it has none or it is
// marked (then the entry forgets it).
FenClient* TakeCached(FCClusterConfEntry* cce) EXCLUDES(clientInitMutex()) {
  MutexLock l(&clientInitMutex());
  FenClient* c = cce->client_.load();
  if (c == nullptr) return nullptr;
  if (c->IsMarkedForDisconnect()) {
    cce->client_.compare_exchange_strong(c, nullptr);
    return nullptr;
  }
  HandOutLocked(c, cce);
  return c;
}

}  // namespace

FenClient* GetClient(FCClusterConfEntry* cce, bool newInstance, int* retErr) {
  if (cce == nullptr) return nullptr;
  FenClient* c = newInstance ? nullptr : TakeCached(cce);
  if (c != nullptr) return c;
  MutexLock create(&fenClientCreateMutex());
  if (!newInstance && (c = TakeCached(cce)) != nullptr) return c;
  FCClusterConfParser* parser = ccp.load();
  std::vector<uint64_t> ips;
  if (parser == nullptr || parser->GetClusterHostPorts(cce, &ips) == 0) return nullptr;
  c = FenClient::GetClient(nullptr, cce->name.c_str(), ips.data(), static_cast<int>(ips.size()), 0,
                           0, 0, nullptr, nullptr, disableNameCache, clientInitParams, retErr);
  if (c == nullptr) return nullptr;
  if (!newInstance) parser->SetClient(cce, c);
  // Still under the creation lock: nobody can release and destroy the new
  // client before this first reference is taken.
  MutexLock l(&clientInitMutex());
  HandOutLocked(c, newInstance ? nullptr : cce);
  return c;
}

int AddClient(FenClient* client) {
  if (client == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "Cannot add null client to the global list");
    return -1;
  }
  MutexLock l(&clientInitMutex());
  AddLocked(client);
  return 0;
}

int RemoveAndPurgeClient(FenClient* client) {
  if (client == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "null client");
    return -1;
  }
  bool found = false;
  {
    MutexLock l(&clientInitMutex());
    found = UnlinkLocked(client);
  }
  // Unreachable now; its threads are joined without the lock.
  if (found) {
    FenClient::PutClient(client);
  } else {
    TRACE(LibHdfsApiSupport, Debug, "client not found");
  }
  return 0;
}

void RetainClient(FenClient* client) {
  if (client == nullptr) return;
  MutexLock l(&clientInitMutex());
  client->numConnected_++;
}

void ReleaseClient(FenClient* client) {
  if (client == nullptr) return;
  MutexLock l(&clientInitMutex());
  if (client->numConnected_ > 0) client->numConnected_--;
  if (client->numConnected_ > 0) return;
  client->disconnected_ = true;
  client->disconnectedTime_ = NowMillis();
}

FenClient* GetFenClient(const char* clusterName, int* retErr) {
  int unused = 0;
  int& err = retErr != nullptr ? *retErr : unused;
  err = 0;
  if (clusterName == nullptr || clusterName[0] == '\0') {
    err = kBadName;
    return nullptr;
  }
  err = init(nullptr, nullptr, 64);
  if (err != 0) return nullptr;
  FCClusterConfEntry* cce = ccp.load()->LookupCluster(clusterName);
  if (cce == nullptr) {
    err = kNoCluster;
    return nullptr;
  }
  FenClient* c = GetClient(cce, false, &err);
  if (c == nullptr && err == 0) err = kBadName;
  return c;
}

int CleanStaleClientsPass(uint64_t nowMillis) {
  std::vector<FenClient*> doomed;
  {
    MutexLock l(&clientInitMutex());
    for (FenClient* c = List().head; c != nullptr;) {
      FenClient* next = c->next_;
      if (c->numConnected_ == 0) {
        uint64_t idle = nowMillis > c->disconnectedTime_ ? nowMillis - c->disconnectedTime_ : 0;
        if (idle > kHardMountIdleMillis && c->cidCache().isHardMount()) {
          c->cidCache().hardMount_ = 0;
        } else if (idle > kDestroyIdleMillis) {
          UnlinkLocked(c);
          doomed.push_back(c);
        }
      }
      c = next;
    }
  }
  for (FenClient* c : doomed) FenClient::PutClient(c);
  return static_cast<int>(doomed.size());
}

void CleanupStaleClients(void* /*arg*/) {
  TRACE(LibHdfsApiSupport, Debug, "Started stale clients cleaner with clean up interval %d seconds",
        g_staleClientCleanupInt.load());
  Sleeper sleeper;
  for (;;) {
    Clock::Get()->SleepFor(&sleeper, static_cast<int64_t>(g_staleClientCleanupInt) * 1'000'000);
    bool empty = false;
    {
      MutexLock l(&clientInitMutex());
      empty = List().head == nullptr;
    }
    if (!empty) CleanStaleClientsPass(NowMillis());
  }
}

}  // namespace tyrn::fs
