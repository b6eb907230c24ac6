#include "fs/client/fileclient/cc/support/start.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/support/options.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/security/cluster_options.h"
#include "fs/common/trace/gtrace.h"

namespace tyrn::fs {

namespace {

constexpr int kDefaultRAThreads = 10;
constexpr char kDefaultWorkingDir[] = "/user/$USERNAME";

// Set once the start of this layer is done.
std::atomic<bool> supportStarted{false};
// The file client's process start ran as part of this layer's own start
// (and not of another front end's).
bool ownStart = false;
bool cleanerStarted = false;

ReadAheadWorkers& Workers() {
  static ReadAheadWorkers* w = new ReadAheadWorkers;
  return *w;
}

void StartReadAhead() {
  RARunner* r = g_RARunner;
  const ReadAheadWorkers& w = Workers();
  if (r->raList_ != nullptr || w.makeList == nullptr || w.runner == nullptr) return;
  r->raList_ = w.makeList();
  r->numThreads_ = ReadAheadWorkerCount(clientInitParams->maxRAThreads);
  for (int i = 0; i < r->numThreads_; i++) r->threads_[i] = std::thread(w.runner, r->raList_);
}

int MakeParser() {
  if (ccp.load(std::memory_order_acquire) != nullptr) return 0;
  MutexLock l(&ccpInitMutex());
  if (ccp.load(std::memory_order_relaxed) != nullptr) return 0;
  auto* p = new (std::nothrow) FCClusterConfParser;
  if (p == nullptr) {
    errno = ENOMEM;
    return ENOMEM;
  }
  // A C program has no source of cluster options but the clusters file, now
  // read: they are final, even when the file names no cluster (or is
  // missing), and a cluster reached by its address alone takes the defaults.
  SetClusterConfParsingDone();
  ccp.store(p, std::memory_order_release);
  return 0;
}

int SetDefaultWorkingDir() {
  if (!WorkingDirectory().empty()) return 0;
  return setWorkingDirectory(kDefaultWorkingDir) == 0 ? 0 : errno;
}

void StartCleaner() {
  int interval = staleClientCleanInt;
  if (interval <= 0 || cleanerStarted) return;
  g_staleClientCleanupInt = interval;
  g_honorDisconnect = true;
  std::thread(CleanupStaleClients, nullptr).detach();
  cleanerStarted = true;
}

int StartLocked(const char* logFile, int maxstrlen) REQUIRES(clientInitMutex()) {
  if (clientInit() && !ownStart) {
    // Another front end started the process.
    int r = SetDefaultWorkingDir();
    if (r == 0) supportStarted.store(true, std::memory_order_release);
    return r;
  }
  ownStart = true;
  int r = InitGT(nullptr, logFile, static_cast<uint32_t>(maxstrlen));
  if (r != 0) return r;
  if (!g_skipCoreSiteXml && (r = parseOptions()) != 0) return r;
  const FenClientInitParams* ip = clientInitParams;
  r = apiCommonInitSpoofedUser(ip->spoofedUser.c_str(), ip->spoofedUid, ip->spoofedGroup.c_str(),
                               ip->spoofedGid);
  if (r != 0) return r;
  r = ProcessStartLocked(nullptr, clientInitParams);
  if (r != 0) return r;
  StartReadAhead();
  if ((r = MakeParser()) != 0 || (r = SetDefaultWorkingDir()) != 0) return r;
  StartCleaner();
  supportStarted.store(true, std::memory_order_release);
  return 0;
}

}  // namespace

RARunner* const g_RARunner = new RARunner;  // never destroyed: its threads run until exit

void SetReadAheadWorkers(const ReadAheadWorkers& workers) { Workers() = workers; }

int ReadAheadWorkerCount(int maxRAThreads) {
  if (maxRAThreads <= 0) return kDefaultRAThreads;
  return std::min(maxRAThreads, RARunner::kMaxThreads);
}

int init(const char* /*user*/, const char* logFile, int maxstrlen) {
  if (!supportStarted.load(std::memory_order_acquire)) {
    MutexLock l(&clientInitMutex());
    if (!supportStarted.load(std::memory_order_relaxed)) {
      int r = StartLocked(logFile, maxstrlen);
      if (r != 0) return r;
    }
  }
  return MakeParser();
}

}  // namespace tyrn::fs
