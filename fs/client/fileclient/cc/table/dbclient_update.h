// The update-and-get requests: procedure 8 (a row's puts under a condition
// filter) and procedure 9 (JSON records under a serialized condition). Both
// carry the row data, then the condition, as request data; the senders are
// FenClient::DBUpdateAndGetRPC and DBJsonUpdateAndGetRPC
// (dbclient_update.cc). These helpers lay the data of procedure 9 out.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

// Pages of the registered page pool holding `total` bytes written in order;
// the last one is cut to what it holds once Finish ran.
class UpdatePages {
 public:
  static constexpr size_t kPageSize = 8192;
  // The most bytes one request carries.
  static constexpr int64_t kMaxBytes = 0x7FFFFFFE;

  UpdatePages() = default;
  UpdatePages(const UpdatePages&) = delete;
  UpdatePages& operator=(const UpdatePages&) = delete;
  // Returns the pages to the pool.
  ~UpdatePages();

  // Pages for `total` bytes (none for 0); false for a total below 0 or
  // above kMaxBytes.
  bool Allocate(int64_t total);
  // Appends at the cursor; the caller never passes the total.
  void Add(StringRef bytes);
  // Cuts the last page; the row checksum of everything written.
  uint32_t Finish();

  int niovs() const { return static_cast<int>(iovs_.size()); }
  iovec* iovs() { return iovs_.data(); }
  size_t lastLength() const { return iovs_.empty() ? 0 : iovs_.back().iov_len; }

 private:
  std::vector<iovec> iovs_;
  int64_t total_ = 0;
  int curIov_ = 0;
  int curOff_ = 0;
};

}  // namespace tyrn::fs
