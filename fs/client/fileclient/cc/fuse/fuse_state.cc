#include "fs/client/fileclient/cc/fuse/fuse_state.h"

#include "fs/common/export.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_stats.h"

extern "C" {
TYRN_EXPORT uint32_t maxRASessions = 0;
TYRN_EXPORT uint32_t curRASessions = 0;
TYRN_EXPORT pthread_spinlock_t raSessionsLock;
TYRN_EXPORT uint32_t libIndex = 0;
}

namespace tyrn::fs {

static_assert(sizeof(Stats) * kMaxDispatchInstances <= kStatsShmSize,
              "the statistics segment holds the counters of every dispatch instance");

void UseStatsBlock(void* block) {
  serverStats.store(static_cast<Stats*>(block), std::memory_order_release);
}

}  // namespace tyrn::fs
