#include "fs/client/fileclient/cc/table/api_common.h"

#include <cerrno>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/table/page_writer.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

// The pools' queue limit when the setting is negative.
constexpr int kDefaultMaxThreadPoolQueueSize = 10000;
// Bytes of cell overhead the engine budgets per cell.
constexpr int64_t kCellOverhead = 7;

}  // namespace

int TempBuf::status() const { return overflowed ? EINVAL : 0; }

int64_t EncodedRowBound(ApiCommonPut* put) {
  const int64_t cells = put->getNumCells();
  const int64_t families = put->getNumFamilies();
  const int64_t rowSize = put->getRowSize();
  if (cells < 0 || families < 0 || rowSize < 0) return -1;
  return cells * kCellOverhead + families + rowSize;
}

int ParseRowNoReleaseRef(ApiCommonPut* put, CompressedRow* crow, BulkLoadRow* brow,
                         rowfmt::RowColEncoder* encoder, size_t start, size_t* counter,
                         bool isJson) {
  if (ApiCommonPut::IsWholeRowDeleteKind(put->getType())) {
    if (crow != nullptr) {
      crow->set_isdelete(true);
      if (!isJson) crow->set_timestamp(put->getTimeStamp());
    }
    return 0;
  }
  if (crow != nullptr) crow->set_isdelete(false);
  return put->encodeRow(crow, brow, encoder, start, counter, isJson);
}

int ParseRow(ApiCommonPut* put, CompressedRow* crow, BulkLoadRow* brow,
             rowfmt::RowColEncoder* encoder, size_t start, size_t* counter, bool isJson) {
  const int err = ParseRowNoReleaseRef(put, crow, brow, encoder, start, counter, isJson);
  if (!put->isAsyncRequest() && !put->isBufferedRequest()) put->releaseInternalReference();
  return err;
}

bool CreateIov(const char* input, size_t len, iovec* iovs, int niovs, int& currentIov,
               int& currentOffset) {
  if (len == 0) return true;
  if (currentOffset < 0) return false;
  PageWriter writer(iovs, niovs, {currentIov, static_cast<size_t>(currentOffset)});
  const bool ok = writer.Write(input, len, [](size_t lenLeft, size_t left, int iov, size_t off) {
    TRACE(ApiCommon, Debug, "CreateIOV: len=%lld left=%lld curIov=%lldcurOff=%lld",
          static_cast<int64_t>(lenLeft), static_cast<int64_t>(left), static_cast<int64_t>(iov),
          static_cast<int64_t>(off));
  });
  if (!ok) {
    TRACE(ApiCommon, Err, "CreateIOV: no room for len=%lld at curIov=%lld curOff=%lld of %lld",
          static_cast<int64_t>(len), static_cast<int64_t>(currentIov),
          static_cast<int64_t>(currentOffset), static_cast<int64_t>(niovs));
    return false;
  }
  currentIov = writer.cursor().iov;
  currentOffset = static_cast<int>(writer.cursor().offset);
  return true;
}

void CopyTempBytes(void* tempBuf, const char* input, size_t len) {
  auto* tb = static_cast<TempBuf*>(tempBuf);
  if (tb->overflowed) return;
  PageWriter writer(tb->buffer, tb->len, tb->off);
  if (!writer.Write(input, len)) {
    TRACE(ApiCommon, Err,
          "CopyTempBytes buffer overflow off = %lld, len = %lld, totalLength = %lld",
          static_cast<int64_t>(tb->off), static_cast<int64_t>(len), static_cast<int64_t>(tb->len));
    tb->overflowed = true;
    return;
  }
  tb->off = writer.cursor().offset;
}

bool InRange(const StringRef& start, const StringRef& end, const StringRef& key) {
  return (end.empty() || key.cmp(end) < 0) && (start.empty() || key.cmp(start) >= 0);
}

int getMaxThreadPoolQueueSize() {
  const int limit = maxThreadPoolQueueSize.load();
  return limit < 0 ? kDefaultMaxThreadPoolQueueSize : limit;
}

// The forwarders are entry points of the front ends: what reaches them from
// C and Java callers is checked before it is handed on.

int apiCommonFlushPuts(FenClient* client, Inode* inode) {
  if (client == nullptr || inode == nullptr) return EINVAL;
  TableState* state = TableStateOf(inode);
  if (state->check_and_clear_periodic_flush() != 0) return EIO;
  return state->Flush(client);
}

char* apiCommonGetFamilyName(FenClient* client, Inode* inode, int id) {
  if (client == nullptr || inode == nullptr) return nullptr;
  return TableStateOf(inode)->GetFamilyName(client, id);
}

int apiCommonGetFamilyId(FenClient* client, Inode* inode, const char* fname, int* id) {
  if (client == nullptr || inode == nullptr || id == nullptr) return EINVAL;
  if (fname == nullptr) {
    *id = 0;
    return ENOENT;
  }
  return TableStateOf(inode)->GetFamilyId(client, fname, id);
}

int apiCommonGetFamilyId(FenClient* client, Inode* inode, const char* fname, size_t len, int* id) {
  if (client == nullptr || inode == nullptr || id == nullptr) return EINVAL;
  if (fname == nullptr) {
    *id = 0;
    return ENOENT;
  }
  return TableStateOf(inode)->GetFamilyId(client, fname, len, id);
}

int apiCommonDeleteColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname) {
  if (client == nullptr || tableFid == nullptr || fname == nullptr) return EINVAL;
  return client->DeleteColumnFamily(*tableFid, fname);
}

int apiCommonModifyColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname,
                                const ColumnFamilyAttr* attr) {
  if (client == nullptr || tableFid == nullptr || fname == nullptr || attr == nullptr) {
    return EINVAL;
  }
  return client->ModifyColumnFamily(*tableFid, fname, *attr);
}

int apiCommonCreateColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname,
                                const ColumnFamilyAttr* attr) {
  if (client == nullptr || tableFid == nullptr || fname == nullptr || attr == nullptr) {
    return EINVAL;
  }
  return client->CreateColumnFamily(*tableFid, fname, *attr);
}

Inode* apiCommonOpenTable(FenClient* client, const char* path, char** trailPath, int* err) {
  int ignored = 0;
  if (err == nullptr) err = &ignored;
  if (client == nullptr || path == nullptr) {
    *err = EINVAL;
    return nullptr;
  }
  return client->OpenTable(path, trailPath, err);
}

}  // namespace tyrn::fs
