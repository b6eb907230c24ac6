#include "fs/client/fileclient/cc/client/process_start.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/cache/shmem_settings.h"
#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/identity/identity_settings.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/common/clock.h"
#include "fs/common/cluster/client_tracing.h"
#include "fs/common/env_setting.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jvm_of_env.h"
#include "fs/common/trace/trace.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr int kAddressInUse = -EADDRINUSE;
constexpr int kMaxPerTryTimeoutSecs = 300;
constexpr int kRetryTries = 3;
constexpr int kTimeoutSlackSecs = 2;
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int32_t kMinTabletLruLimit = 512;
constexpr int32_t kTabletLruUnitsPerKB = 8;
constexpr uint64_t kBytesPerMiB = 1 << 20;

std::atomic<bool> started{false};
std::atomic<bool> settingsApplied{false};
std::atomic<bool> writeQueueGoing{false};
std::atomic<JavaVM*> jvm{nullptr};

// Written before the first client, read by the settings step.
ProcessStartHooks& Hooks() {
  static ProcessStartHooks* hooks = new ProcessStartHooks;
  return *hooks;
}

int StartRpcEngine(bool retryOnBindError) {
  int r = RpcThr::Initialize(0, nullptr, 0, nullptr, false);
  for (int i = 0; retryOnBindError && r == kAddressInUse && i < kBindRetries; i++) {
    Sleeper sleeper;
    Clock::Get()->SleepFor(&sleeper, kMicrosPerSecond);
    r = RpcThr::Initialize(0, nullptr, 0, nullptr, false);
  }
  return r;
}

void SetClientIds() {
  uint32_t ip = 0;
  RpcThr::GetLocalIpAddresses(&ip, 1);
  auto pid = static_cast<uint64_t>(getpid());
  uint64_t high = static_cast<uint64_t>(ip) << 32;
  ReadaheadClientId.store(high | pid);
  ScanaheadClientId.store(high | static_cast<uint32_t>(pid * 65536));
}

// Steps 1-2 of the settings step: the page pool.
int StartPagePool(FenClientInitParams* p) {
  if (p->memPoolSize > 0 && p->memPoolSize < kMinShmemPages) p->memPoolSize = kMinShmemPages;
  ShmemSize size = getEnvShMemVariables(p->memPoolSize);
  TRACE(Client, Debug, "shmemsize: %d raSize: %d", size.numTotalPages, size.numRAPages);
  int r = ProcessShmem()->Init(size.numTotalPages, size.numRAPages);
  if (r != 0) {
    fprintf(stderr, "shmem init of %d pages failed, error: %s(%d)\n", size.numTotalPages,
            STRERROR(r), r);
  }
  return r;
}

void ApplyTimeouts(const FenClientInitParams& p) {
  if (p.rpcTimeout >= kMinRpcTimeoutSecs) SetRpcTimeout(p.rpcTimeout);
  TRACE(Client, Debug, "connect timeout value : %d\n", p.connectTimeout);
  if (p.connectTimeout > 0) {
    int64_t perTryMillis = static_cast<int64_t>(RpcBinding::timeoutSeconds_.load()) * 1000;
    RpcBinding::connectTimeoutMillis_.store(
        static_cast<int>(std::min<int64_t>(p.connectTimeout, perTryMillis)));
  }
  if (!p.hardMount) DisableHardMount(true);
}

// The user and group lookups start from these sizes (they only grow).
void ApplyLookupBufferSizes() {
  long user = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (user > 0) {
    RaiseUserBufferSize(static_cast<size_t>(user));
    TRACE(Client, Debug, "User buffersize = %lld", static_cast<long long>(user));
  } else {
    TRACE(Client, Debug, "Failed to get User buffersize, using default");
  }
  long group = sysconf(_SC_GETGR_R_SIZE_MAX);
  if (group > 0) {
    RaiseGroupBufferSize(static_cast<size_t>(group));
    TRACE(Client, Debug, "Group buffersize = %lld", static_cast<long long>(group));
  } else {
    TRACE(Client, Debug, "Failed to get Group buffersize, using default");
  }
}

void ApplyWriteSwitches(const FenClientInitParams& p) {
  if (p.disableLocalIO) configuredLocalIO.store(false);
  aggregateWrites.store(p.aggregateWrites);
  idleFlusherEnabled.store(p.idleFlusherEnabled);
  idleFlusherTimeout.store(p.idleFlusherTimeout);
  flushUnaligned.store(p.flushUnaligned);
  resolveUserAtServer.store(p.resolveUserAtServer);
  SetResolveUserAtServer(p.resolveUserAtServer);
}

// After the page pool, which sizes the queue's wait limit, and the
// statistics block, which shows the queue's size.
void StartWriteQueue(const FenClientInitParams& p) {
  g_WriteQueue.set_size_counter(ClientCounterWord(ClientCounter::writequeuesize));
  g_WriteQueue.Init(p.numWriters, restrictFlushThreadStackSize.load());
  writeQueueGoing.store(true);
}

void ApplyTableSettings(const FenClientInitParams& p) {
  if (p.tabletLruLimitKB > 0) {
    // The setting comes from the caller: its product is kept in range.
    int32_t v = static_cast<int32_t>(
        std::min<int64_t>(int64_t{p.tabletLruLimitKB} * kTabletLruUnitsPerKB, INT32_MAX));
    if (v > kMinTabletLruLimit) {
      TRACE(Client, Debug, "Configuring tablet lru limit to %d", v);
      TabletLRUlimit.store(v);
    } else {
      TRACE(Client, Debug, "Ingnoring config for tablet lru limit as %d", v);
    }
  }
  if (p.dbPutThresholdMB > 0) {
    PUT_BUFFER_MEMORY_THRESHOLD.store(static_cast<uint64_t>(p.dbPutThresholdMB) * kBytesPerMiB);
  }
  if (p.dbPutThresholdSec > 0) PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.store(p.dbPutThresholdSec);
  if (p.dbPutBufSize > 0) TARGET_PUTBUFFER_SIZE.store(p.dbPutBufSize);
  TRACE(Client, Debug,
        "PutBuffer memory threshold = %llu MB, flush interval = %lld secs, bufferSize =  %lld "
        "bytes",
        static_cast<unsigned long long>(PUT_BUFFER_MEMORY_THRESHOLD.load()),
        static_cast<long long>(PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.load()),
        static_cast<long long>(TARGET_PUTBUFFER_SIZE.load()));
  // A queue beyond what the byte count holds is capped.
  if (p.blQueueSizeMB > 0) {
    BLQueueSize.store(std::min(p.blQueueSizeMB, kMaxBLQueueSizeMB) *
                      static_cast<int32_t>(kBytesPerMiB));
  }
  if (p.blFlags > 0) BLflags.store(p.blFlags);
  TRACE(Client, Debug, "BulkLoader queueSz= %lldMB flags=%lld",
        static_cast<long long>(p.blQueueSizeMB), static_cast<long long>(p.blFlags));
}

void ApplyCacheExpiry() {
  const char* v = EnvSetting("TYRN_CIDCACHE_EXPIRE_SECS");
  if (v == nullptr) return;
  long long n = strtoll(v, nullptr, 10);
  TRACE(Client, Debug, "CidCache expiry = %lld", n);
  SetExpireCidCacheInSecs(static_cast<uint32_t>(std::max(n, 0LL)));
}

void ApplyPoolSizes(const FenClientInitParams& p) {
  if (p.slowOpsThreshold > 0) slowOpsTraceThreshold.store(p.slowOpsThreshold);
  numThreadPoolThreads.store(p.numThreadPoolThreads);
  maxThreadPoolQueueSize.store(p.maxThreadPoolQueueSize);
  numHighPriThreadPoolThreads.store(static_cast<int32_t>(p.highPriThreadPoolThreads));
  maxThreadPoolBatchSize.store(p.maxThreadPoolBatchSize);
}

const char* TraceLevelName(const FenClientInitParams& p) {
  return p.allTrace ? p.allTrace->c_str() : nullptr;
}

}  // namespace

Mutex& clientInitMutex() {
  static Mutex* mu = new Mutex;  // never destroyed: front ends lock it until exit
  return *mu;
}

bool clientInit() { return started.load(std::memory_order_acquire); }
bool processSettingsApplied() { return settingsApplied.load(std::memory_order_acquire); }
bool writeQueueStarted() { return writeQueueGoing.load(std::memory_order_acquire); }
JavaVM* ProcessJvm() { return jvm.load(std::memory_order_acquire); }

void SetProcessStartHooks(const ProcessStartHooks& hooks) { Hooks() = hooks; }

int common_init(bool initRpcServer, bool retryOnBindError) {
  InitGT(nullptr, nullptr, kTraceStringSlot);
  if (initRpcServer) {
    int r = StartRpcEngine(retryOnBindError);
    if (r < 0) {
      fprintf(stderr, "Failed to initialize Rpc, error %s(%d)\n", STRERROR(r), r);
      return r;
    }
  }
  SetClientIds();
  SetRpcTimeout(kStartRpcTimeoutSecs);
  InitClientStats();
  if (Hooks().initJsonCFDeleteBuf != nullptr) Hooks().initJsonCFDeleteBuf();
  return 0;
}

void CaptureJvm(JNIEnv* env) {
  if (env == nullptr || jvm.load(std::memory_order_acquire) != nullptr) return;
  MutexLock l(&clientInitMutex());
  if (jvm.load(std::memory_order_relaxed) == nullptr) {
    jvm.store(jni::JvmOfEnv(env), std::memory_order_release);
  }
}

int hadoop_common_init(JNIEnv* env, FenClientInitParams* params) {
  int r = StartPagePool(params);
  if (r != 0) return r;
  ApplyTimeouts(*params);
  SetTracing(TraceLevelName(*params));
  ApplyLookupBufferSizes();
  ApplyWriteSwitches(*params);
  if (env != nullptr) jvm.store(jni::JvmOfEnv(env), std::memory_order_release);
  StartWriteQueue(*params);
  ApplyTableSettings(*params);
  ApplyCacheExpiry();
  ApplyPoolSizes(*params);
  return 0;
}

int ProcessStartLocked(JNIEnv* env, FenClientInitParams* params) {
  if (!started.load(std::memory_order_relaxed)) {
    int r = common_init(true, params != nullptr && params->bindRetries);
    if (r < 0) return r;
  }
  if (params != nullptr && !settingsApplied.load(std::memory_order_relaxed)) {
    // The settings step's own traces follow the requested level.
    SetTracing(TraceLevelName(*params));
    int r = hadoop_common_init(env, params);
    if (r != 0) return r;
    settingsApplied.store(true, std::memory_order_release);
  }
  started.store(true, std::memory_order_release);
  return 0;
}

int ProcessStart(JNIEnv* env, FenClientInitParams* params) {
  bool due = !clientInit() || (params != nullptr && !processSettingsApplied());
  if (due) {
    MutexLock l(&clientInitMutex());
    int r = ProcessStartLocked(env, params);
    if (r != 0) return r;
  }
  CaptureJvm(env);
  return 0;
}

int SetRpcTimeout(int seconds) {
  if (seconds < kMinRpcTimeoutSecs) {
    fprintf(stderr, "seconds should be either 0 or >= %d \n", kMinRpcTimeoutSecs);
    errno = EINVAL;
    return -1;
  }
  int perTry = (seconds - kTimeoutSlackSecs) / kRetryTries;
  if (perTry > kMaxPerTryTimeoutSecs) return -1;
  RpcBinding::timeoutSeconds_.store(perTry);
  return 0;
}

void GetTime(uint32_t* sec, uint32_t* husec) {
  int64_t us = Clock::Get()->WallMicros();
  *sec = static_cast<uint32_t>(us / kMicrosPerSecond);
  *husec = static_cast<uint32_t>((us % kMicrosPerSecond) / 100);
}

long GetMyThreadId() { return static_cast<long>(TraceThreadId()); }

}  // namespace tyrn::fs
