#include "fs/common/cluster/client_tracing.h"

#include <strings.h>

#include <array>
#include <optional>

#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {
namespace {

constexpr std::array<Module::Id, 24> kClientModules = {
    Module::Cidcache,
    Module::Client,
    Module::Fidcache,
    Module::Fidmap,
    Module::Inode,
    Module::JniCommon,
    Module::Shmem,
    Module::Table,
    Module::FSCommon,
    Module::LibHdfsApi,
    Module::LibHdfsApiSupport,
    Module::LibHdfsFCClusterconf,
    Module::Tabletcache,
    Module::BulkLoadClient,
    Module::ApiCommon,
    Module::StreamsClient,
    Module::StreamsProducer,
    Module::StreamsListener,
    Module::FuseAPI,
    Module::Fuse,
    Module::Fusell,
    Module::FuseOps,
    Module::FuseMonitor,
    Module::FuseIno,
};

constexpr int kDefaultLevels = -1;

// The level a name stands for, kDefaultLevels for "DEFAULT", none when the
// name is unknown.
std::optional<int> LevelOfName(const char* trace) {
  if (strcasecmp(trace, "DEFAULT") == 0) return kDefaultLevels;
  for (int level = 0; level < TraceLevel::Total; level++) {
    if (strcasecmp(trace, LevelInfo[level]) == 0) return level;
  }
  return std::nullopt;
}

void WriteEachEntryAtOnce(GTrace* gt) {
  for (int iid = 0; iid < GTrace::kMaxInstances; iid++) {
    for (int i = 0; GTraceSingleThread* b = gt->Buffer(iid, i); i++) b->SetMode(CONTINUOUS);
  }
}

}  // namespace

void SetTracing(const char* trace) {
  GTrace* gt = GT;
  if (trace == nullptr || gt == nullptr) return;
  std::optional<int> level = LevelOfName(trace);
  if (!level) return;
  for (Module::Id m : kClientModules) {
    gt->traceLevel[m].store(*level == kDefaultLevels ? ModuleInfo[m].defaultLevel : *level,
                            std::memory_order_relaxed);
  }
  WriteEachEntryAtOnce(gt);
}

}  // namespace tyrn::fs
