#include "fs/client/fileclient/cc/support/support_globals.h"

namespace tyrn::fs {

namespace {
constexpr int kDefaultUmask = 022;
}  // namespace

// Never destroyed: threads of the library read it until the process ends.
FenClientInitParams* const clientInitParams = new FenClientInitParams;

std::atomic<FCClusterConfParser*> ccp{nullptr};

Mutex& ccpInitMutex() {
  static Mutex* mu = new Mutex;
  return *mu;
}

Mutex& fenClientCreateMutex() {
  static Mutex* mu = new Mutex;
  return *mu;
}

std::atomic<int> staleClientCleanInt{0};
std::atomic<int> g_staleClientCleanupInt{0};
std::atomic<bool> g_skipCoreSiteXml{false};
std::atomic<int> g_dbPutBufferMaxMemMb{0};
std::atomic<int> hdfsNumWriterThreads{0};
std::atomic<bool> disableNameCache{false};
std::atomic<bool> hbaseAvailable{false};
std::atomic<bool> useTyrnTableMappingRules{false};
std::atomic<TyrnTableMappingRules*> tableMappingRules{nullptr};
std::atomic<uint64_t> chunkSize{0};
std::atomic<bool> chunkSizePresentInConf{false};
std::atomic<int> globalUmask{kDefaultUmask};
std::atomic<bool> umaskPresentInConf{false};

}  // namespace tyrn::fs
