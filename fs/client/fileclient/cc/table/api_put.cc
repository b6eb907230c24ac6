#include "fs/client/fileclient/cc/table/api_put.h"

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/lazy_table_name.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr int64_t kMaxRowBytes = 0x7FFFFFFE;

bool HasData(int cells, char kind) { return cells != 0 || ApiCommonPut::IsDeleteKind(kind); }

// The bytes the put buffers reserve for a mutation, in 64 bits: 7 per cell,
// 1 per family, and the row's own size.
int64_t MutationSize(int cells, int families, int rowSize) {
  return int64_t{7} * cells + families + rowSize;
}

// The bytes that row number `row` of a single-mode call reserves, or false for
// a mutation without data, which is skipped.
bool SizeToBuffer(ApiCommonPut* p, size_t row, LazyTableName& name, size_t* rowSize) {
  const int cells = p->getNumCells();
  const char kind = p->getType();
  TRACE(ApiCommon, Debug, " PutOrDeleteRPC numCells = %lld, iter=%lld, typ=%lld",
        static_cast<ll>(cells), static_cast<ll>(row), static_cast<ll>(kind));
  if (!HasData(cells, kind)) {
    TRACE(ApiCommon, Debug,
          "PutOrDeleteRPC: Ignoring put request with no data for table %s, row# %lld", name.c_str(),
          static_cast<ll>(row));
    return false;
  }
  const int64_t size = MutationSize(cells, p->getNumFamilies(), p->getRowSize());
  // A negative count gives a size the buffers refuse.
  *rowSize = size < 0 ? 0 : static_cast<size_t>(size);
  return true;
}

void TraceRefused(LazyTableName& name, int err, size_t row) {
  TRACE(ApiCommon, Err, "PutRow failed for table %s, error: %s (%lld), row# %lld", name.c_str(),
        STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ll>(row));
}

}  // namespace

int apiCommonPutRun(std::span<ApiCommonPut* const> run, Inode* inode, FenClient* fenClient,
                    std::vector<bool>* taken, size_t* tried) {
  LazyTableName name(inode);
  taken->assign(run.size(), false);
  TablePuts* puts = PutsOf(inode);
  FlushWaitLock* fwl = puts->fwl();
  int err = 0;
  size_t row = 0;
  fwl->m.Lock();
  while (row < run.size() && err == 0) {
    ApiCommonPut* p = run[row++];
    size_t rowSize = 0;
    if (!SizeToBuffer(p, row - 1, name, &rowSize)) continue;
    p->acquireGlobalReference();
    err = puts->PutRow(fenClient, p, rowSize, true, nullptr, nullptr);
    if (err == 0) (*taken)[row - 1] = true;
  }
  fwl->m.Unlock();
  // The refused row stays the caller's, its reference too.
  if (err != 0) TraceRefused(name, err, row - 1);
  *tried = row;
  return err;
}

int apiCommonPutOrDelete(std::vector<ApiCommonPut*>& tyrnPuts, Inode* inode, FenClient* fenClient,
                         bool shouldFlush, bool shouldBlock, bool isRowMut,
                         std::vector<bool>* taken) {
  LazyTableName name(inode);
  TRACE(ApiCommon, Debug, " -- Enter API PutOrDeleteRPC -- table %s", name.c_str());
  if (taken != nullptr) taken->assign(tyrnPuts.size(), false);
  TablePuts* puts = PutsOf(inode);
  DbClntPutBufferWaiter waiterStore;
  DbClntPutBufferWaiter* waiter = shouldBlock ? &waiterStore : nullptr;
  std::vector<DbClntPutBuffer*> pbufs;
  std::vector<DbClntPutBuffer*>* pbufsArg = shouldFlush ? &pbufs : nullptr;
  int err = 0;
  bool suc = true;

  if (!isRowMut) {
    for (size_t row = 0; row < tyrnPuts.size(); ++row) {
      ApiCommonPut* p = tyrnPuts[row];
      size_t rowSize = 0;
      if (!SizeToBuffer(p, row, name, &rowSize)) continue;
      p->acquireGlobalReference();
      err = puts->PutRow(fenClient, p, rowSize, false, waiter, pbufsArg);
      if (err != 0) {
        TraceRefused(name, err, row);
        if (taken == nullptr) p->releaseInternalReference();
        break;
      }
      if (taken != nullptr) (*taken)[row] = true;
    }
  } else if (tyrnPuts.empty()) {
    err = EINVAL;
  } else {
    StringRef rmKey;
    tyrnPuts[0]->getKey(&rmKey);
    StringRef rmTableUuid;
    tyrnPuts[0]->getTableUuid(&rmTableUuid);
    StringRef keyCopy;
    keyCopy.CopyMem(rmKey, nullptr);
    std::deque<ApiCommonPut*> put_lst;
    std::deque<int> putSize_lst;
    std::vector<size_t> accepted;
    int64_t total = 0;
    for (size_t row = 0; row < tyrnPuts.size(); ++row) {
      ApiCommonPut* p = tyrnPuts[row];
      const int cells = p->getNumCells();
      const char kind = p->getType();
      const int families = p->getNumFamilies();
      const int rowSize = p->getRowSize();
      TRACE(ApiCommon, Debug, " RowMut numCells = %lld, iter=%lld, typ=%lld, nf=%lld, rs=%lld",
            static_cast<ll>(cells), static_cast<ll>(row), static_cast<ll>(kind),
            static_cast<ll>(families), static_cast<ll>(rowSize));
      if (!HasData(cells, kind)) {
        TRACE(ApiCommon, Debug,
              "PutRowMut: Ignoring put request with no data for table %s, row# %lld", name.c_str(),
              static_cast<ll>(row));
        continue;
      }
      const int64_t size = MutationSize(cells, families, rowSize);
      total += size < 0 ? 0 : size;
      if (total > kMaxRowBytes || size < 0) {
        char kbuf[kTracedKeyLen];
        TRACE(ApiCommon, Err,
              "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld, iter=%lld",
              name.c_str(), DumpPrintableString(keyCopy, kbuf, sizeof kbuf),
              static_cast<unsigned long>(total), static_cast<ll>(kMaxRowBytes + 1),
              static_cast<ll>(row));
        err = size < 0 ? EINVAL : E2BIG;
        suc = false;
        if (taken == nullptr) {
          for (ApiCommonPut* q : put_lst) delete q;
        }
        put_lst.clear();
        putSize_lst.clear();
        break;
      }
      p->acquireGlobalReference();
      put_lst.push_back(p);
      p->getTableUuid();
      putSize_lst.push_back(static_cast<int>(size));
      accepted.push_back(row);
    }
    if (err == 0) {
      err = puts->PutRowMut(fenClient, keyCopy, put_lst, putSize_lst, waiter, pbufsArg,
                            static_cast<int>(total));
      if (err != 0) {
        TRACE(ApiCommon, Err, "PutRowMut failed for table %s, error: %s (%lld), row# %lld",
              name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err),
              static_cast<ll>(tyrnPuts.size()));
        if (taken == nullptr) {
          for (ApiCommonPut* q : put_lst) q->releaseInternalReference();
        }
      } else if (taken != nullptr) {
        for (size_t row : accepted) (*taken)[row] = true;
      }
    }
    keyCopy.FreeCopy();
  }

  TRACE(ApiCommon, Debug, " -- Done PutOrDeleteRPC -- table %s, error=%lld, suc=%lld", name.c_str(),
        static_cast<ll>(err), static_cast<ll>(suc));
  if (shouldFlush && !pbufs.empty()) {
    TRACE(ApiCommon, Debug, "PutOrDeleteRPC: Flushing %lld", static_cast<ll>(pbufs.size()));
    const int ferr = puts->FlushSpecificPutBuffers(fenClient, &pbufs, waiter, shouldBlock);
    if (err == 0) err = ferr;
  }
  TRACE(ApiCommon, Debug, " -- Exit API PutOrDeleteRPC -- table %s, error = %lld", name.c_str(),
        static_cast<ll>(err));
  return err;
}

}  // namespace tyrn::fs
