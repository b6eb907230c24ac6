// A row as a writer of pre-encoded rows hands it to the exported table
// functions: the key, then one family's single cell "q" = value, with the
// outcome its callback heard. Also for programs without a test framework.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <string>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs::testing {

struct EncodedRow {
  EncodedRow(const std::string& k, const std::string& value, int familyId) : key(k) {
    rowfmt::RowColEncoder enc;
    enc.Init(
        [](void* arg, const char* b, size_t n) { static_cast<std::string*>(arg)->append(b, n); },
        &cells, 0, false, false, false, nullptr);
    encodeError = enc.PutColumn("q", 1);
    if (encodeError == 0) encodeError = enc.PutValue(7, true);
    if (encodeError == 0) encodeError = enc.PutBinary(value.data(), value.size());
    iov[0] = {key.data(), key.size()};
    iov[1] = {cells.data(), cells.size()};
    crow.set_compressedkeylength(static_cast<uint32_t>(key.size()));
    crow.set_payloadlength(static_cast<uint32_t>(key.size() + cells.size()));
    FamilyValueIndex* f = crow.add_families();
    f->set_id(familyId);
    f->set_length(static_cast<uint32_t>(cells.size()));
  }
  EncodedRow(const EncodedRow&) = delete;

  // The rows' callback: arg is the row.
  static void Done(void* arg, int status) {
    auto* r = static_cast<EncodedRow*>(arg);
    r->status = status;
    r->calls++;
  }

  std::string key;
  std::string cells;
  int encodeError = 0;  // what the encoder answered, 0 when the row is whole
  iovec iov[2];
  CompressedRow crow;
  std::atomic<int> calls{0};
  std::atomic<int> status{-1};
};

}  // namespace tyrn::fs::testing
