// Stream set-up: construction, the user of fills, the read-ahead
// parameters and the making of the page cache.
#include "fs/client/fileclient/cc/support/inode_plus.h"

#include <memory>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/read_ahead.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr int kReadAheadPages = 160;
// Enough for a 512 KiB fill that starts inside a page.
constexpr int kPlainPages = 65;

RAList* MakeList() { return new RAList; }  // lives until the process ends

// The process start finds the read-ahead workers here.
const bool workersInstalled = [] {
  SetReadAheadWorkers({&MakeList, &RAThread::runner});
  return true;
}();

}  // namespace

InodePlus::InodePlus(Inode* inode) : inode_(inode), raList_(g_RARunner->raList_) {
  (void)workersInstalled;
  if (inode_ != nullptr) {
    FenClntFileAttr a;
    inode_->CopyAttrs(&a);
    chunksz_ = a.chunkSize;
    name_ = a.name;
  }
  populateCreds();
}

InodePlus::~InodePlus() = default;

void InodePlus::populateCreds() {
  if (uidPopulated_) return;
  if (const currentUserInfo* u = ThreadUserInfo()) uid_ = u->userID;
  uidPopulated_ = true;
}

int InodePlus::getCacheSize() {
  FenClntFileAttr a;
  FidMsg fid;
  if (inode_ != nullptr) {
    inode_->CopyAttrs(&a);
    fid = inode_->primaryFid();
  }
  // Without a process queue (another front end started the process) no
  // job could ever be served.
  const bool on =
      raList_ != nullptr && (io_type_ == READ_WRITE_STREAM ||
                             (io_type_ == INPUT_STREAM && a.fileSize > kReadAheadMinFileSize));
  if (on) {
    raEnabled_ = true;
    READ_SIZE = 65536;
    RA_SIZE = 262144;
    NUM_RA = 2;
    raHits_ = 3;
    TRACE(LibHdfsApiSupport, Debug, "Read ahead is enabled for %u.%u.%u\n", fid.cid(), fid.cinum(),
          fid.uniq());
    return kReadAheadPages;
  }
  raEnabled_ = false;
  READ_SIZE = RA_SIZE = 524288;
  NUM_RA = 1;
  TRACE(LibHdfsApiSupport, Debug, "Read ahead is not enabled for %u.%u.%u\n", fid.cid(),
        fid.cinum(), fid.uniq());
  return kPlainPages;
}

int InodePlus::createRACache(FenClient* clnt, hdfsStreamType stream, int numPages) {
  client_ = clnt;
  if (stream == OUTPUT_STREAM || stream == UNINITIALIZED) {
    raEnabled_ = false;
    return 0;
  }
  if (pageCache_ != nullptr) return 0;
  return initializeReadCache(numPages);
}

int InodePlus::initializeReadCache(int numPages) {
  FenClntFileAttr a;
  if (inode_ != nullptr) inode_->CopyAttrs(&a);
  Shmem* pool = ProcessShmem();
  const bool useShm = !a.canCompress && pool != nullptr && pool->initialized();
  auto cache = std::make_unique<PageCache>(numPages);
  for (int i = 0; i < numPages; i++) {
    auto p = std::make_unique<Page>();
    if (useShm) p->base_ = static_cast<uint8_t*>(pool->AllocPage(false));
    p->inShm_ = p->base_ != nullptr;
    if (p->base_ == nullptr) p->base_ = AllocOnePage();
    if (p->base_ == nullptr) {
      TRACE(LibHdfsApiSupport, Err, "Could not allocate page, file %s", a.name);
      break;
    }
    cache->addPage(p.release());
  }
  if (cache->numPages() < READ_SIZE / kPageSize) return -1;  // the cache goes with `cache`
  pageCache_ = std::move(cache);
  return 0;
}

void InodePlus::destroyReadCache() { pageCache_.reset(); }

}  // namespace tyrn::fs
