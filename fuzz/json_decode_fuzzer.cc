// Feeds a JSON row's family parts to the decoder over a fixed family map:
// the default family (id 1), `a` (2), `a.b` nested in it (3), and an id the
// map does not have (9). What decodes must read and write back without harm.
//
// Input: parts back to back, each a selector byte (its value mod 4 picks the
// family), a 16-bit little-endian length and that many bytes (cut at the
// end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fuzz/doc_fuzz.h"

namespace {

constexpr int kMaxParts = 8;
constexpr int32_t kIds[4] = {1, 2, 3, 9};

const tyrn::fs::rowfmt::FamilyPathMap& Paths() {
  static const auto* paths =
      new tyrn::fs::rowfmt::FamilyPathMap{{1, tyrn::fs::StringRef("", 0)},
                                          {2, tyrn::fs::StringRef("a", 1)},
                                          {3, tyrn::fs::StringRef("a.b", 3)}};
  return *paths;
}

// Reads and rewrites a merged document.
void Exercise(tyrn::fs::rowfmt::JsonRecord* record) {
  using tyrn::fs::StringRef;
  for (const char* path : {"a", "a.b", "x"}) {
    StringRef name(path, std::char_traits<char>::length(path));
    record->getValue(name);
    int n = 0;
    record->getArrayAndSize(name, n);
  }
  record->print(true);
  tyrn::fs::rowfmt::Document* doc = record->getDocument();
  uint32_t size = doc->GetRowColSerializedSize(false);
  if (size == 0) return;
  std::string out(size, '\0');
  doc->SerializeToBuffer(out.data(), size, false, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs;
  Arena arena;
  PerCFRowCol parts[kMaxParts];
  PerCFRowCol* ptrs[kMaxParts];
  int numParts = 0;
  uint64_t at = 0;
  while (numParts < kMaxParts && at + 3 <= size) {
    uint64_t len = data[at + 1] | (uint64_t{data[at + 2]} << 8);
    uint64_t start = at + 3;
    if (start + len > size) len = size - start;
    parts[numParts].cfid = kIds[data[at] % 4];
    parts[numParts].cfRowCol = StringRef(reinterpret_cast<const char*>(data + start), len);
    ptrs[numParts] = &parts[numParts];
    numParts++;
    at = start + len;
  }
  rowfmt::JsonRecord record("k", 1, &arena, true, false, false);
  int err = JsonCoDec::decode(&arena, Paths(), ptrs, numParts, &record);
  if ((err == 0) != (record.getDocument() != nullptr)) std::abort();
  if (err == 0) Exercise(&record);
  return 0;
}
