// Feeds row cell buffers to the decoder, into a ParsedRow whose vectors must
// stay in step, and through the merge, whose output must decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_reducer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  const char* buf = reinterpret_cast<const char*>(data);
  ParsedRow row;
  row.baseAddr = buf;
  RowColDecoder dec;
  dec.Init(&RowColToParsedRow, false);
  if (dec.Decode(buf, size, &row) == 0) {
    long sum = 0;
    for (int v : row.versions) sum += v;
    if (row.coff.size() != row.versions.size() || static_cast<size_t>(sum) != row.ts.size() ||
        row.ts.size() != row.valoff.size()) {
      std::abort();
    }
    for (size_t i = 0; i < row.valoff.size(); i++) {
      if (row.valoff[i] + row.vallen[i] > size) std::abort();
    }
  }
  // Two inputs: the first half and the whole, merged keeping deletes.
  RowColReducer r;
  r.Init(1, ReducerMinVersion, INT64_MAX, ReducerMinVersion, 0, 0, 3, 0, nullptr, nullptr,
         size % 2 == 0, size % 3 == 0, 0, false, false, false, false, false);
  const char* bufs[] = {buf, buf};
  size_t lens[] = {size / 2, size};
  std::string out;
  if (r.Reduce(2, bufs, lens, nullptr, nullptr, StringPrinter, &out) == 0 && !out.empty()) {
    // Every item, external files included.
    static const RowColDecoder::TokenCallbacks all = {
        nullptr, nullptr, nullptr, [](void*, uint32_t, uint32_t, uint32_t) {},
        nullptr, nullptr, nullptr};
    RowColDecoder any;
    any.Init(&all, false);
    if (any.Decode(out.data(), out.size(), nullptr) != 0) std::abort();
  }
  return 0;
}
