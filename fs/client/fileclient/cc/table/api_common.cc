#include "fs/client/fileclient/cc/table/api_common.h"

#include <cerrno>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/table/page_writer.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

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

}  // namespace tyrn::fs
