#include "fs/client/fileclient/cc/libdb/libdb.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBDB_DBAPI_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

static_assert(sizeof(ClientStats) == sizeof(uint64_t) * static_cast<size_t>(ClientCounter::kCount));

// A record fit to act on: its client and its open table.
bool Usable(FenClient* fenClient, InodePlus* inodep) {
  return fenClient != nullptr && inodep != nullptr && inodep->client_ != nullptr &&
         inodep->inode_ != nullptr;
}

// The pre-encoded put of one row, or null with *err EINVAL when the row's
// record disagrees with its vectors: its key must lie in the first vector
// and its payload be the bytes of all of them.
std::unique_ptr<TyrnCPut> MakePut(uint64_t streamId, CompressedRow* crow, iovec* iov, int niov,
                                  CallbackFunc cb, void* cbarg, int* err) {
  *err = EINVAL;
  if (crow == nullptr || iov == nullptr || niov <= 0) return nullptr;
  uint64_t total = 0;
  for (int i = 0; i < niov; i++) {
    if (iov[i].iov_base == nullptr && iov[i].iov_len != 0) return nullptr;
    total += iov[i].iov_len;
  }
  if (crow->compressedkeylength() > iov[0].iov_len || crow->payloadlength() != total ||
      total == 0) {
    TRACE(LibHdfsApiSupport, Err,
          "PutRow refused: key length %lld, payload length %lld, vectors of %lld bytes",
          static_cast<ll>(crow->compressedkeylength()), static_cast<ll>(crow->payloadlength()),
          static_cast<ll>(total));
    return nullptr;
  }
  auto put = std::make_unique<TyrnCPut>(nullptr, 0, nullptr, 0, 0);
  put->setRow(static_cast<const char*>(iov[0].iov_base), crow->compressedkeylength());
  put->arow = std::make_unique<ARow>();
  put->arow->crow = crow;
  put->arow->putVec = iov;
  put->arow->numPutVec = niov;
  put->arow->streamId = streamId;
  put->arow->cb = cb;
  put->arow->cbarg = cbarg;
  *err = 0;
  return put;
}

// Hands a put to its buffer; the buffer owns it once taken.
int Buffer(InodePlus* inodep, std::unique_ptr<TyrnCPut> put, bool flushLocked) {
  const size_t rowSize = static_cast<size_t>(put->getRowSize());
  const int err = PutsOf(inodep->inode_)
                      ->PutRow(inodep->client_, put.get(), rowSize, flushLocked, nullptr, nullptr);
  if (err == 0) (void)put.release();
  return err;
}

}  // namespace

InodePlus* OpenTable(FenClient* fenClient, const char* name, int* perr) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs OpenTable -- %s", name);
  int err = 0;
  Inode* inode = nullptr;
  InodePlus* record = nullptr;
  if (fenClient == nullptr || name == nullptr) {
    err = EINVAL;
  } else {
    ClusterPath cp(fenClient, name);
    for (;;) {
      char* trail = nullptr;
      err = 0;
      inode = cp.client()->OpenTable(cp.path(), &trail, &err);
      if (inode != nullptr) {
        std::free(trail);
        err = 0;
        break;
      }
      err = Positive(err);
      if (err == 0) err = EIO;
      if (cp.Follow(trail, &err)) continue;
      break;
    }
    if (inode != nullptr) {
      record = new InodePlus(inode);
      // The table belongs to the client that opened it; another cluster's
      // keeps its registry reference for the record.
      record->client_ = cp.client() == fenClient ? fenClient : cp.TakeClient();
    }
  }
  if (perr != nullptr) *perr = err;
  TRACE(LibHdfsApiSupport, Debug, "-- Exit libhdfs OpenTable -- %s, inode %p, err %lld", name,
        static_cast<void*>(inode), static_cast<ll>(err));
  return record;
}

int PutRow(FenClient* fenClient, InodePlus* inodep, uint64_t streamId, CompressedRow* crow,
           iovec* iov, int niov, bool, CallbackFunc cb, void* cbarg) {
  if (!Usable(fenClient, inodep)) return EINVAL;
  int err = 0;
  std::unique_ptr<TyrnCPut> put = MakePut(streamId, crow, iov, niov, cb, cbarg, &err);
  if (put == nullptr) return err;
  return Buffer(inodep, std::move(put), false);
}

int PutMultiRows(FenClient* fenClient, InodePlus* inodep, uint64_t streamId, MultiPutOne* putList,
                 int listSz, bool) {
  if (listSz <= 0) return 0;
  if (!Usable(fenClient, inodep) || putList == nullptr) return EINVAL;
  int err = 0;
  int refused = listSz;
  {
    // The rows of one list enter their buffers in list order.
    FlushWaitLock* fwl = GetFWLock(inodep->inode_);
    MutexLock l(&fwl->m);
    for (int i = 0; i < listSz; i++) {
      const MultiPutOne& row = putList[i];
      std::unique_ptr<TyrnCPut> put =
          MakePut(streamId, row.crow, row.iov, row.niov, row.cb, row.cbarg, &err);
      if (put != nullptr) err = Buffer(inodep, std::move(put), true);
      if (err != 0) {
        refused = i;
        break;
      }
    }
  }
  // Callbacks run with no put-buffer lock held.
  for (int i = refused; i < listSz; i++) {
    if (putList[i].cb != nullptr) putList[i].cb(putList[i].cbarg, err);
  }
  return err;
}

int Flush(FenClient* fenClient, InodePlus* inodep, uint64_t streamId) {
  if (!Usable(fenClient, inodep)) return EINVAL;
  return PutsOf(inodep->inode_)->FlushPutBuffers(inodep->client_, streamId);
}

int GetTableAttr(FenClient* fenClient, InodePlus* inodep, GetTableSchemaResponse* schemaResp) {
  if (!Usable(fenClient, inodep) || schemaResp == nullptr) return EINVAL;
  return inodep->client_->GetTableAttr(&inodep->inode_->primaryFid(), true, schemaResp);
}

int ListColumnFamily(FenClient* fenClient, InodePlus* inodep, ColumnFamilyScanResponse* scanResp) {
  if (!Usable(fenClient, inodep) || scanResp == nullptr) return EINVAL;
  // A failed refresh still lets the listing answer.
  (void)TableStateOf(inodep->inode_)->UpdateSchema(inodep->client_);
  return inodep->client_->ListColumnFamily(inodep->inode_->primaryFid(), true, scanResp);
}

ClientStats* GetClientStats() {
  uint8_t* block = clientStats();
  return block != nullptr ? reinterpret_cast<ClientStats*>(block + kClientCountersOffset) : nullptr;
}

const FidMsg* GetPrimaryFid(InodePlus* inodep) {
  if (inodep == nullptr || inodep->inode_ == nullptr) return nullptr;
  return &inodep->inode_->primaryFid();
}

}  // namespace tyrn::fs
