// IovBuffer: the pages that carry the data of one conditional update (the
// mutations of one row and the serialized condition the server tests first).
// PrepareCompressedRowWithCond encodes the puts of one row and the condition
// into the pages and fills the request's row record; the request then sends
// pages() as its data: each row (key, then cells) in key order, then the
// condition.
//
// Pages come from the heap, one allocation per page, and go back at Reset or
// destruction. Appends never pass the capacity that the encoded-size bounds
// reserved: a row whose encoding writes more than its bound is refused with
// EINVAL, nothing written past the pages.
//
// Built by its caller for one request, reset after it; one thread.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class ApiCommonPut;
class UpdateAndGetRequest_RowWithCondition;

class IovBuffer {
 public:
  static constexpr int kPageSize = 8192;
  // The most bytes of rows and condition one request carries.
  static constexpr int64_t kMaxBytes = 2147483646;

  IovBuffer() = default;
  IovBuffer(const IovBuffer&) = delete;
  IovBuffer& operator=(const IovBuffer&) = delete;
  ~IovBuffer() { Reset(); }

  // Gives each of the n entries a new heap page of pageSize bytes; returns
  // the bytes given.
  static size_t AllocRegIov(iovec* iovs, int n, int pageSize);
  // Deletes the pages of the n entries and clears them.
  static void FreeRegIov(iovec* iovs, int n);
  void FreeRegIov();
  // Frees the pages from `from` on; nsiov_ becomes `from`.
  void FreeIovs(int from);
  // Frees every page; no capacity left.
  void FreeIovs();

  // Starts over with pages for `total` bytes (none for 0). 0, or E2BIG when
  // total is negative or above kMaxBytes.
  int AllocSpace(int64_t total);
  // Appends at the write position. 0, or EINVAL with nothing written when
  // the bytes pass the capacity; once refused, every later append is too,
  // so that an encoder's run of appends leaves a correct prefix.
  int AddBytes(const char* data, size_t len);
  // Back to the starting state: no pages, nothing written.
  void Reset();

  // Sorts `puts` stably by key and encodes them with `condition` (or none)
  // into fresh pages; adds one CompressedRow per encoded put to rowWithCond's
  // mutations and sets its filtermsglength. A put without cells that is no
  // delete is passed over. `key` is the row's key, for traces. 0; EINVAL for
  // no puts (buffer unchanged) or a row that outgrows its bound; E2BIG when
  // the bounds pass kMaxBytes (no CompressedRow added); or the encoding's
  // error. After a failure the buffer holds no pages.
  int PrepareCompressedRowWithCond(const StringRef* key, const StringRef* condition,
                                   std::vector<ApiCommonPut*>& puts,
                                   UpdateAndGetRequest_RowWithCondition* rowWithCond, bool isJson);

  // The pages in use; after PrepareCompressedRowWithCond the last is cut to
  // the bytes written in it.
  std::span<const iovec> pages() const {
    return {sendIov_, static_cast<size_t>(nsiov_ > 0 ? nsiov_ : 0)};
  }
  size_t bytesCopied() const { return bytesCopied_; }
  size_t bytesAlloced() const { return bytesAlloced_; }

 private:
  // Appends the rows after the size pass reserved `total` bytes.
  int EncodeRows(std::vector<ApiCommonPut*>& puts, const std::vector<bool>& skip,
                 UpdateAndGetRequest_RowWithCondition* rowWithCond, bool isJson);
  // Cuts the current page to the bytes written and frees the pages after it.
  void TrimPages();

  iovec* sendIov_ = nullptr;
  int nsiov_ = 0;
  int currentIov_ = 0;
  size_t currentOffset_ = 0;
  size_t bytesCopied_ = 0;
  size_t bytesAlloced_ = 0;
  int pbufPageSize_ = kPageSize;
  bool refused_ = false;  // an append passed the capacity
};

// The row encoder's output callback (a PrinterCB) appending into the
// IovBuffer `iovBuffer`; a refusal marks the buffer, as AddBytes says.
void CopyBytesToIovBuffer(void* iovBuffer, const char* input, size_t len);

}  // namespace tyrn::fs
