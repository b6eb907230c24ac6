// The shared statistics segment of a mount daemon, in which the RPC engine
// counts the daemon's traffic for outside tools.
#include <cerrno>
#include <cstring>
#include <new>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/common/export.h"
#include "fs/common/stats_shm.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

namespace {

constexpr int kStatsShmKey = 5660;
constexpr unsigned kStatsShmMode = 0666;
constexpr char kStatsShmGroup[] = "tyrn";

}  // namespace

extern "C" {

TYRN_EXPORT int fuseRegister(hdfsFS fs, const char* fusemnt) {
  if (fs == nullptr || fusemnt == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (tyrn::fs::GetFenClntFromFS(fs) == nullptr) return -1;
  void* shm = tyrn::fs::Stats::CreateShm(kStatsShmKey, tyrn::fs::kStatsShmSize);
  if (shm != nullptr) {
    const int err = tyrn::fs::Stats::ShmChangePerms(kStatsShmKey, tyrn::fs::kStatsShmSize,
                                                    kStatsShmMode, nullptr, kStatsShmGroup);
    if (err != 0) {
      TRACE(FuseAPI, Err, "Could not change shared memory (key %d) permissions, error %d",
            kStatsShmKey, err);
    }
  } else {
    TRACE(FuseAPI, Err, "Create/Attach to stats shared memory failed.");
    // A private block as large as the segment: the engine's counters of
    // every instance stay within it.
    shm = ::operator new(tyrn::fs::kStatsShmSize, std::nothrow);
    if (shm == nullptr) return 0;
    std::memset(shm, 0, tyrn::fs::kStatsShmSize);
  }
  tyrn::fs::UseStatsBlock(shm);
  return 0;
}

}  // extern "C"
