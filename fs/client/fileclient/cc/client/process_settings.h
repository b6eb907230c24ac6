// The process settings: what the first client opened with a start-up
// parameter record applies for the whole process, and what every later
// client, flusher and request reads. Each is one word, read by any thread
// without a lock and written by the process start (and a few setters).
// Load values are what a process that never ran the settings step uses.
#pragma once

#include <atomic>
#include <cstdint>

namespace tyrn::fs {

// Identifiers that read-ahead and scan-ahead requests carry: the first local
// address in the high 32 bits, the process in the low.
extern std::atomic<uint64_t> ReadaheadClientId;
extern std::atomic<uint64_t> ScanaheadClientId;

// Local shared-memory I/O with a file server on this node.
extern std::atomic<bool> configuredLocalIO;
// Write-behind switches.
extern std::atomic<bool> aggregateWrites;
extern std::atomic<bool> idleFlusherEnabled;
extern std::atomic<int32_t> idleFlusherTimeout;  // seconds
extern std::atomic<bool> flushUnaligned;
extern std::atomic<bool> resolveUserAtServer;
// Write-queue flushers run on a restricted stack.
extern std::atomic<bool> restrictFlushThreadStackSize;

// Table tunables.
extern std::atomic<int32_t> TabletLRUlimit;
extern std::atomic<uint64_t> PUT_BUFFER_MEMORY_THRESHOLD;        // bytes
extern std::atomic<int32_t> PUT_BUFFER_PERIODIC_FLUSH_INTERVAL;  // seconds
extern std::atomic<int64_t> TARGET_PUTBUFFER_SIZE;               // bytes
// Bulk loader.
extern std::atomic<int32_t> BLQueueSize;  // bytes
extern std::atomic<int32_t> BLflags;
// Calls slower than this many milliseconds are traced; 0 is off.
extern std::atomic<int32_t> slowOpsTraceThreshold;
// The C front end's stale-client cleaner runs: clients marked disconnected
// count as such.
extern std::atomic<bool> g_honorDisconnect;
// Worker pools of the table front ends.
extern std::atomic<int32_t> numThreadPoolThreads;
extern std::atomic<int32_t> maxThreadPoolQueueSize;
extern std::atomic<int32_t> numHighPriThreadPoolThreads;
extern std::atomic<int32_t> maxThreadPoolBatchSize;

inline constexpr int32_t kDefaultTabletLRUlimit = 4099;
inline constexpr uint64_t kDefaultPutBufferMemoryThreshold = 32ull << 20;
inline constexpr int32_t kDefaultPutBufferFlushIntervalSecs = 3;
inline constexpr int64_t kDefaultTargetPutBufferSize = 128 << 10;
inline constexpr int32_t kDefaultBLQueueSize = 128 << 20;
// The largest bulk-loader queue, in MiB, whose byte count fits BLQueueSize.
inline constexpr int32_t kMaxBLQueueSizeMB = 2047;

}  // namespace tyrn::fs
