#include "fs/client/fileclient/cc/client/process_settings.h"

namespace tyrn::fs {

std::atomic<uint64_t> ReadaheadClientId{0};
std::atomic<uint64_t> ScanaheadClientId{0};
std::atomic<bool> configuredLocalIO{true};
std::atomic<bool> aggregateWrites{true};
std::atomic<bool> idleFlusherEnabled{true};
std::atomic<int32_t> idleFlusherTimeout{3};
std::atomic<bool> flushUnaligned{false};
std::atomic<bool> resolveUserAtServer{false};
std::atomic<bool> restrictFlushThreadStackSize{true};
std::atomic<int32_t> TabletLRUlimit{kDefaultTabletLRUlimit};
std::atomic<uint64_t> PUT_BUFFER_MEMORY_THRESHOLD{kDefaultPutBufferMemoryThreshold};
std::atomic<int32_t> PUT_BUFFER_PERIODIC_FLUSH_INTERVAL{kDefaultPutBufferFlushIntervalSecs};
std::atomic<int64_t> TARGET_PUTBUFFER_SIZE{kDefaultTargetPutBufferSize};
std::atomic<int32_t> BLQueueSize{kDefaultBLQueueSize};
std::atomic<int32_t> BLflags{0};
std::atomic<int32_t> slowOpsTraceThreshold{0};
std::atomic<bool> g_honorDisconnect{false};
std::atomic<int32_t> numThreadPoolThreads{0};
std::atomic<int32_t> maxThreadPoolQueueSize{0};
std::atomic<int32_t> numHighPriThreadPoolThreads{0};
std::atomic<int32_t> maxThreadPoolBatchSize{0};

}  // namespace tyrn::fs
