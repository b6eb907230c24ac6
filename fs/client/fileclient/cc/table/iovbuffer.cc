#include "fs/client/fileclient/cc/table/iovbuffer.h"

#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/page_writer.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

constexpr size_t kTracedKeyLen = 64;

// The row checksum of the bytes from `from` up to `to`, words counted from
// the row's first byte across page cuts.
uint32_t RowChecksum(const iovec* pages, PageCursor from, PageCursor to) {
  uint32_t crc = 0;
  uint64_t pos = 0;
  for (int i = from.iov; i <= to.iov; ++i) {
    const size_t begin = i == from.iov ? from.offset : 0;
    const size_t end = i == to.iov ? to.offset : pages[i].iov_len;
    const auto* base = static_cast<const uint8_t*>(pages[i].iov_base);
    crc ^= XorCrc32::Compute({base + begin, end - begin}, pos);
    pos += end - begin;
  }
  return crc;
}

bool KeyBefore(ApiCommonPut* a, ApiCommonPut* b) { return a->getKey()->cmp(*b->getKey()) < 0; }

}  // namespace

size_t IovBuffer::AllocRegIov(iovec* iovs, int n, int pageSize) {
  for (int i = 0; i < n; ++i)
    iovs[i] = {new char[static_cast<size_t>(pageSize)], static_cast<size_t>(pageSize)};
  return static_cast<size_t>(n) * static_cast<size_t>(pageSize);
}

void IovBuffer::FreeRegIov(iovec* iovs, int n) {
  for (int i = 0; i < n; ++i) {
    delete[] static_cast<char*>(iovs[i].iov_base);
    iovs[i] = {nullptr, 0};
  }
  TRACE(Client, Debug, "IovBuffer Freed %lld iovs", static_cast<int64_t>(n));
}

void IovBuffer::FreeRegIov() { FreeRegIov(sendIov_, nsiov_); }

void IovBuffer::FreeIovs(int from) {
  if (nsiov_ <= 0 || from >= nsiov_) return;
  FreeRegIov(sendIov_ + from, nsiov_ - from);
  nsiov_ = from;
}

void IovBuffer::FreeIovs() {
  FreeIovs(0);
  bytesAlloced_ = 0;
}

void IovBuffer::Reset() {
  FreeIovs(0);
  delete[] sendIov_;
  sendIov_ = nullptr;
  nsiov_ = 0;
  currentIov_ = 0;
  currentOffset_ = 0;
  bytesCopied_ = 0;
  bytesAlloced_ = 0;
  pbufPageSize_ = kPageSize;
  refused_ = false;
}

int IovBuffer::AllocSpace(int64_t total) {
  if (total < 0 || total > kMaxBytes) return E2BIG;
  Reset();
  // Under kMaxBytes a request needs at most 2^18 pages of 8192 bytes, far
  // below the count that would call for larger pages.
  const int64_t n = (total + pbufPageSize_ - 1) / pbufPageSize_;
  if (n > 0) {
    sendIov_ = new iovec[static_cast<size_t>(n)];
    nsiov_ = static_cast<int>(n);
    bytesAlloced_ = AllocRegIov(sendIov_, nsiov_, pbufPageSize_);
  }
  TRACE(Client, Debug,
        "--IovBuffer AllocSpace required space=%lld, bytesAlloced_=%lld, nsiov_ = %lld, "
        "currentIov_ = %lld, pageSize = %lld",
        total, static_cast<int64_t>(bytesAlloced_), static_cast<int64_t>(nsiov_),
        static_cast<int64_t>(currentIov_), static_cast<int64_t>(pbufPageSize_));
  return 0;
}

int IovBuffer::AddBytes(const char* data, size_t len) {
  TRACE(Client, Debug,
        "IovBuffer Enter AddBytes -- len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        static_cast<uint64_t>(len), static_cast<uint64_t>(bytesCopied_),
        static_cast<uint64_t>(bytesAlloced_));
  PageWriter writer(sendIov_, nsiov_, {currentIov_, currentOffset_});
  if (refused_ || len > bytesAlloced_ - bytesCopied_ || !writer.Write(data, len)) {
    if (!refused_) {
      TRACE(Client, Err,
            "IovBuffer AddBytes past capacity, len = %llu, bytesCopied_ = %llu, "
            "bytesAlloced_ = %llu",
            static_cast<uint64_t>(len), static_cast<uint64_t>(bytesCopied_),
            static_cast<uint64_t>(bytesAlloced_));
    }
    refused_ = true;
    return EINVAL;
  }
  currentIov_ = writer.cursor().iov;
  currentOffset_ = writer.cursor().offset;
  bytesCopied_ += len;
  TRACE(Client, Debug,
        "IovBuffer Exit AddBytes, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        static_cast<uint64_t>(len), static_cast<uint64_t>(bytesCopied_),
        static_cast<uint64_t>(bytesAlloced_));
  return 0;
}

void CopyBytesToIovBuffer(void* iovBuffer, const char* input, size_t len) {
  static_cast<IovBuffer*>(iovBuffer)->AddBytes(input, len);
}

void IovBuffer::TrimPages() {
  if (nsiov_ <= 0) return;
  if (bytesCopied_ == 0) {
    // Nothing to carry: a request sends no empty page.
    FreeIovs(0);
    return;
  }
  sendIov_[currentIov_].iov_len = currentOffset_;
  FreeIovs(currentIov_ + 1);
}

int IovBuffer::EncodeRows(std::vector<ApiCommonPut*>& puts, const std::vector<bool>& skip,
                          UpdateAndGetRequest_RowWithCondition* rowWithCond, bool isJson) {
  rowfmt::RowColEncoder encoder;
  encoder.Init(CopyBytesToIovBuffer, this, 0, false, false, false, nullptr);
  for (size_t i = 0; i < puts.size(); ++i) {
    if (skip[i]) continue;
    ApiCommonPut* put = puts[i];
    TRACE(Client, Debug,
          "PrepareCompressedRowWithCond: row# %lld, nsiov_ = %lld, currentIov_ = %lld",
          static_cast<int64_t>(i), static_cast<int64_t>(nsiov_), static_cast<int64_t>(currentIov_));
    CompressedRow* row = rowWithCond->add_mutations();
    const PageCursor start{currentIov_, currentOffset_};
    const StringRef* uuid = put->getTableUuid();
    if (uuid != nullptr && !uuid->empty()) row->add_uuids(uuid->data(), uuid->size());
    const StringRef* key = put->getKey();
    AddBytes(key->data(), key->size());
    row->set_compressedkeylength(static_cast<uint32_t>(key->size()));
    const size_t cellsStart = bytesCopied_;
    encoder.Reset();
    int err =
        ParseRowNoReleaseRef(put, row, nullptr, &encoder, bytesCopied_, &bytesCopied_, isJson);
    if (err == 0 && refused_) err = EINVAL;
    if (err != 0) return err;
    row->set_payloadlength(static_cast<uint32_t>(key->size() + bytesCopied_ - cellsStart));
    row->set_crc(RowChecksum(sendIov_, start, {currentIov_, currentOffset_}));
  }
  return 0;
}

int IovBuffer::PrepareCompressedRowWithCond(const StringRef* key, const StringRef* condition,
                                            std::vector<ApiCommonPut*>& puts,
                                            UpdateAndGetRequest_RowWithCondition* rowWithCond,
                                            bool isJson) {
  TRACE(Client, Debug, "IovBuffer Enter PrepareCompressedRowWithCond -- ");
  if (puts.empty()) return EINVAL;
  std::stable_sort(puts.begin(), puts.end(), KeyBefore);

  const size_t condLen = condition != nullptr ? condition->size() : 0;
  int64_t total = static_cast<int64_t>(condLen);
  std::vector<bool> skip(puts.size(), false);
  for (size_t i = 0; i < puts.size(); ++i) {
    ApiCommonPut* put = puts[i];
    const int numCells = put->getNumCells();
    const char type = put->getType();
    TRACE(Client, Debug,
          "PrepareCompressedRowWithCond numCells = %lld, iter=%lld, type=%lld, numFamilies=%lld, "
          "rowSize=%lld",
          static_cast<int64_t>(numCells), static_cast<int64_t>(i), static_cast<int64_t>(type),
          static_cast<int64_t>(put->getNumFamilies()), static_cast<int64_t>(put->getRowSize()));
    if (numCells == 0 && !ApiCommonPut::IsDeleteKind(type)) {
      TRACE(Client, Debug,
            "PrepareCompressedRowWithCond: Ignoring put request with no data, row# %lld",
            static_cast<int64_t>(i));
      skip[i] = true;
      continue;
    }
    const int64_t bound = EncodedRowBound(put);
    if (bound < 0) {
      TRACE(Client, Err, "PrepareCompressedRowWithCond: negative size of row# %lld",
            static_cast<int64_t>(i));
      Reset();
      return EINVAL;
    }
    total += bound;
    if (total > kMaxBytes) {
      char text[kTracedKeyLen];
      TRACE(Client, Err, "Skipping a large row for key = %s, size = %lu, limit = %lld, iter=%lld",
            key != nullptr ? DumpPrintableString(*key, text, sizeof text) : "(nil)",
            static_cast<uint64_t>(total), int64_t{kMaxBytes + 1}, static_cast<int64_t>(i));
      Reset();
      return E2BIG;
    }
  }

  AllocSpace(total);
  int err = EncodeRows(puts, skip, rowWithCond, isJson);
  if (err == 0 && condLen > 0) err = AddBytes(condition->data(), condLen);
  if (err != 0) {
    Reset();
    return err;
  }
  rowWithCond->set_filtermsglength(static_cast<uint32_t>(condLen));
  TrimPages();
  TRACE(Client, Debug, " -- IovBuffer Exit PrepareCompressedRowWithCond -- nsiov_ = %llu",
        static_cast<uint64_t>(nsiov_));
  return 0;
}

}  // namespace tyrn::fs
