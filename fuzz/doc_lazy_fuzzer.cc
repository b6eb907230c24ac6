// Feeds stored documents to the lazy parser, then decodes, resizes,
// compresses and decompresses them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fuzz/doc_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  using tyrn::fs::StringRef;
  tyrn::fs::Arena arena;
  StringRef in(reinterpret_cast<const char*>(data), size);
  bool compressed = false;
  uint32_t full = 0;
  if (Document::ComputeSizePostUncompression(in, &compressed, &full) == 0) {
    std::string out(static_cast<size_t>(full) + 57344, '\0');
    uint32_t used = 0;
    Document::DecompressSerializedDoc(in, out.data(), static_cast<uint32_t>(out.size()), &used);
  }
  StringRef packed = Document::CompressSerializedDoc(in, false, 2, &arena);
  (void)packed;
  Document* doc = Document::Alloc(&arena, true, false);
  ByteReader reader(in.data(), in.size());
  if (doc->ParseFromRowCol(&reader, nullptr, false) != 0) return 0;
  uint32_t n = doc->GetRowColSerializedSize(false);
  if (n > 0) {
    std::string bytes(n, '\0');
    doc->SerializeToBuffer(bytes.data(), n, false, nullptr, nullptr);
  }
  Document* copy = doc->CopyToArena(&arena);
  copy->EnsureFullyDecoded();
  return 0;
}
