// The start-up parameters of a process: what the first client opened in the
// process applies to the process settings (page pool, time-outs, hard
// mount, trace level, write-behind switches, write queue, table and
// bulk-load tunables, worker pools). The C, FUSE, table and stream front
// ends start from these defaults and change them from the site options and
// their setters; the Java side fills the fields it knows from its own
// parameter object. A plain value: copy it freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tyrn::fs {

struct FenClientInitParams {
  static constexpr int kDefaultMemPoolPages = 2560;  // 8 KiB pages, 20 MiB
  static constexpr uint64_t kDefaultFuseChunkSize = 2 << 20;

  // A trace level name for SetTracing; unset leaves the levels alone.
  std::optional<std::string> allTrace;
  bool aggregateWrites = true;
  int32_t dbPutBufSize = 0;       // bytes; > 0 sets a put buffer's target size
  int32_t dbPutThresholdMB = 0;   // MiB of unflushed put buffers; > 0 applies
  int32_t dbPutThresholdSec = 0;  // period of the put-buffer flusher; > 0 applies
  bool disableLocalIO = false;
  int32_t memPoolSize = kDefaultMemPoolPages;
  int32_t numWriters = 8;  // write-queue flushers; at most 128 are started
  int32_t tabletLruLimitKB = 0;
  bool readBuffering = true;
  int32_t rpcTimeout = 0;        // seconds in all; applied when >= 30
  int32_t slowOpsThreshold = 0;  // ms; slower calls are traced when > 0
  std::string spoofedGroup = "root";
  int32_t spoofedGid = 0;
  int32_t spoofedUid = 0;
  std::string spoofedUser = "root";
  int32_t blQueueSizeMB = 0;
  int32_t blFlags = 0;
  int32_t numThreadPoolThreads = 10;
  int32_t maxThreadPoolQueueSize = 10000;
  int32_t tableOpenThresholdSec = 3600;
  int32_t affinityIndex = -1;
  int32_t maxThreadPoolBatchSize = 128;
  uint32_t highPriThreadPoolThreads = 2;
  bool idleFlusherEnabled = true;
  int32_t idleFlusherTimeout = 3;  // seconds
  bool flushUnaligned = false;
  uint64_t fuseChunkSize = kDefaultFuseChunkSize;  // bytes
  bool hardMount = true;
  int32_t maxRAThreads = 0;  // 0: the C front end's default
  bool setSeperateAuditPath = false;
  bool resolveUserAtServer = false;
  int32_t connectTimeout = 0;  // ms; applies to unmade connections when > 0
  bool bindRetries = false;
  bool bailOutOnLibMismatch = true;
  bool rpcTimeoutOverridden = false;
  bool hardMountOverridden = false;
  uint32_t monitorThreadInterval = 0;
};

}  // namespace tyrn::fs
