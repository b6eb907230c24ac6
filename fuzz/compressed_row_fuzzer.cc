// Feeds compressed document bodies to the header reader and the chunked
// decompressor, and compresses the input to check that it comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs/common/rowfmt/compressed_row.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  const char* buf = reinterpret_cast<const char*>(data);
  {
    ByteReader r(buf, size);
    RowColCompressionDesc desc(0, 0);
    if (desc.Deserialize(&r) == 0 && r.offset() != 6 + 2 * desc.nChunks()) std::abort();
  }
  {
    // Room for 8 chunks of the largest size: the reader must refuse more.
    std::vector<char> out(8 * RowColCompressionDesc::kMaxChunkSize);
    ByteReader r(buf, size);
    uint64_t used = 0;
    if (RowColCompressor::Decompress(&r, out.data(), out.size(), &used) == 0 && used > out.size()) {
      std::abort();
    }
  }
  if (size > 0) {
    uint32_t type = data[0] % 4;
    uint32_t chunkSize = RowColCompressionDesc::kChunkUnit * (1 + data[0] / 4 % 2);
    std::vector<char> out(RowColCompressor::CompressBound(size, chunkSize));
    uint64_t used = 0;
    if (RowColCompressor::Compress({buf, size}, type, chunkSize, out.data(), out.size(), &used) !=
        0) {
      std::abort();
    }
    std::vector<char> back(size + chunkSize);
    ByteReader r(out.data(), used);
    uint64_t got = 0;
    if (RowColCompressor::Decompress(&r, back.data(), back.size(), &got) != 0 || got != size ||
        std::memcmp(back.data(), buf, size) != 0) {
      std::abort();
    }
  }
  return 0;
}
