// The process-wide settings of every container-location cache.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/common/env_setting.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kDefaultExpireSecs = 43200;
constexpr int64_t kNotSet = -1;

std::atomic<int64_t> g_expireSecs{kNotSet};
std::atomic<bool> g_hardMountDisabled{false};

uint32_t ExpireFromEnvironment() {
  const char* v = EnvSetting("TYRN_CIDCACHE_EXPIRE_SECS");
  if (v == nullptr || *v == '\0') return kDefaultExpireSecs;
  char* end = nullptr;
  errno = 0;
  unsigned long secs = strtoul(v, &end, 10);
  if (errno != 0 || *end != '\0' || *v == '-' || secs > UINT32_MAX) {
    TRACE(Cidcache, Err, "TYRN_CIDCACHE_EXPIRE_SECS=%s is not a number of seconds, using %u", v,
          kDefaultExpireSecs);
    return kDefaultExpireSecs;
  }
  return static_cast<uint32_t>(secs);
}

}  // namespace

void SetExpireCidCacheInSecs(uint32_t seconds) { g_expireSecs.store(seconds); }

uint32_t ExpireCidCacheInSecs() {
  int64_t v = g_expireSecs.load(std::memory_order_relaxed);
  if (v != kNotSet) return static_cast<uint32_t>(v);
  static const uint32_t fromEnvironment = ExpireFromEnvironment();
  return fromEnvironment;
}

void DisableHardMount(bool flag) { g_hardMountDisabled.store(flag); }

bool HardMountDisabled() { return g_hardMountDisabled.load(); }

}  // namespace tyrn::fs
