// Feeds stored documents to the lazy parser, then decodes, resizes,
// compresses and decompresses them. What the library writes itself must
// come back byte for byte through compression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fuzz/doc_fuzz.h"

namespace {

using tyrn::fs::StringRef;
using tyrn::fs::rowfmt::Document;

void Decompress(const StringRef& in) {
  bool compressed = false;
  uint32_t full = 0;
  if (Document::ComputeSizePostUncompression(in, &compressed, &full) != 0) return;
  std::string out(static_cast<size_t>(full) + 57344, '\0');
  uint32_t used = 0;
  Document::DecompressSerializedDoc(in, out.data(), static_cast<uint32_t>(out.size()), &used);
}

// Our own bytes through compression and back.
void RoundTrip(Document* doc, uint32_t type, tyrn::fs::Arena* arena) {
  uint32_t n = doc->GetRowColSerializedSize(false);
  if (n == 0) return;
  std::string bytes(n, '\0');
  if (doc->SerializeToBuffer(bytes.data(), n, false, nullptr, nullptr) != 0) return;
  StringRef packed =
      Document::CompressSerializedDoc(StringRef(bytes.data(), n), false, type, arena);
  bool compressed = false;
  uint32_t full = 0;
  if (Document::ComputeSizePostUncompression(packed, &compressed, &full) != 0 || full != n) {
    std::abort();
  }
  std::string out(static_cast<size_t>(full) + 8192, '\0');
  uint32_t used = 0;
  if (Document::DecompressSerializedDoc(packed, out.data(), static_cast<uint32_t>(out.size()),
                                        &used) != 0 ||
      out.compare(0, used, bytes) != 0 || used != n) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  tyrn::fs::Arena arena;
  StringRef in(reinterpret_cast<const char*>(data), size);
  Decompress(in);
  uint32_t type = size > 0 ? data[size - 1] % 5 : 0;
  Document::CompressSerializedDoc(in, false, type, &arena);
  Document* doc = Document::Alloc(&arena, true, false);
  ByteReader reader(in.data(), in.size());
  if (doc->ParseFromRowCol(&reader, nullptr, false) != 0) return 0;
  uint32_t n = doc->GetRowColSerializedSize(false);
  if (n > 0) {
    std::string bytes(n, '\0');
    doc->SerializeToBuffer(bytes.data(), n, false, nullptr, nullptr);
  }
  Document* copy = doc->CopyToArena(&arena);
  if (copy->EnsureFullyDecoded() == 0) RoundTrip(copy, type == 4 ? 31 : type, &arena);
  return 0;
}
