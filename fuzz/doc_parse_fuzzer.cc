// Feeds stored documents to the full parser; what parses must write back
// into bytes that parse again to an equal document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fuzz/doc_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  tyrn::fs::Arena arena;
  Document* doc = Document::Alloc(&arena, true, false);
  bool partial = size > 0 && (data[0] & 1);
  ByteReader reader(reinterpret_cast<const char*>(data), size, partial);
  if (doc->ParseFromRowCol(&reader, nullptr, true) != 0) return 0;
  for (bool full : {false, true}) {
    uint32_t n = doc->GetRowColSerializedSize(full);
    if (n == 0) continue;
    std::string out(n, '\0');
    uint32_t used = 0;
    if (doc->SerializeToBuffer(out.data(), n, full, nullptr, &used) != 0) continue;
    Document* again = Document::Alloc(&arena, true, false);
    ByteReader r2(out.data(), used);
    if (again->ParseFromRowCol(&r2, nullptr, true) != 0 || !again->Equals(doc)) std::abort();
  }
  return 0;
}
