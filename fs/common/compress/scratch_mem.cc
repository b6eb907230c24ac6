#include "fs/common/compress/scratch_mem.h"

#include <pthread.h>

#include <cerrno>
#include <new>

#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_COMMON_COMPRESSION_CC);
namespace {

// The key frees a thread's area when the thread ends; the thread-local
// pointer finds it quickly, and still does when the key could not be bound
// (the area then leaks once per thread, never once per call).
pthread_key_t scratchKey;
pthread_once_t scratchKeyOnce = PTHREAD_ONCE_INIT;
bool scratchKeyMade = false;
thread_local CompressorScratchMem* threadArea = nullptr;

// Runs on the ending thread, so a compression by a later destructor of the
// same thread makes a new area instead of using the freed one.
void FreeScratch(void* area) {
  delete static_cast<CompressorScratchMem*>(area);
  threadArea = nullptr;
}

void CreateScratchKey() { scratchKeyMade = pthread_key_create(&scratchKey, FreeScratch) == 0; }

}  // namespace

CompressorScratchMem* CreateCompressScratchMem() {
  if (threadArea != nullptr) return threadArea;
  pthread_once(&scratchKeyOnce, CreateScratchKey);
  auto* area = new (std::nothrow) CompressorScratchMem;
  if (area == nullptr) return nullptr;
  int rc = scratchKeyMade ? pthread_setspecific(scratchKey, area) : EAGAIN;
  if (rc != 0)
    TRACE(FSCommon, Err, "pthread_setspecific failed %d, errno %d. Leaking memory", rc, errno);
  threadArea = area;
  return area;
}

}  // namespace tyrn::fs
