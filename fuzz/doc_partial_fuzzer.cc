// Feeds windows of stored documents to the partial decoder: the first
// bytes choose the index key and the window's offset, the rest is the
// window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_spill.pb.h"
#include "fuzz/doc_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::rowfmt;
  using tyrn::fs::StringRef;
  if (size < 2) return 0;
  uint32_t levels = 1 + data[0] % 5;
  bool atStart = (data[1] & 1) != 0;
  uint32_t entries = data[1] >> 5;
  std::string key;
  for (uint32_t i = 0; i < levels; i++) {
    if (i > 0) key.push_back('\0');
    key.push_back(static_cast<char>('a' + i));
  }
  tyrn::fs::RowIndexEntry rie;
  for (uint32_t i = 0; i < entries; i++) {
    auto* info = rie.add_ancestorsinfo();
    info->mutable_updatetime()->set_time(1000 + i);
  }
  tyrn::fs::RowIndexHeader header;
  header.mutable_baserowtime()->set_time(900);
  tyrn::fs::Arena arena;
  ByteReader window(reinterpret_cast<const char*>(data + 2), size - 2, true);
  StringRef start(key.data(), key.size());
  Document* doc = ParseDocFromPartialRowCol(&window, &arena, &rie, start, StringRef("a", 1),
                                            &header, atStart ? 0 : 70000);
  if (doc != nullptr) {
    uint32_t n = doc->GetRowColSerializedSize(true);
    if (n > 0) {
      std::string out(n, '\0');
      doc->SerializeToBuffer(out.data(), n, true, nullptr, nullptr);
    }
  }
  return 0;
}
