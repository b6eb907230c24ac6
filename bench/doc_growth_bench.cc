// Building and serialising a JSON document field by field with set, in key
// order: a document of 10,000 fields against one of 100, in fields a
// second. Appending the greatest key keeps a map sorted, so a large
// document costs no more per field than a small one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::bench {
namespace {

using fs::rowfmt::Document;

const std::vector<std::string>& Keys() {
  static const auto* keys = [] {
    auto* k = new std::vector<std::string>;
    char buf[16];
    for (int i = 0; i < 10000; i++) {
      std::snprintf(buf, sizeof(buf), "k%05d", i);
      k->emplace_back(buf);
    }
    return k;
  }();
  return *keys;
}

// Builds and serialises documents of `fields` fields until about
// `iterations` x 100 fields are done; returns the fields.
uint64_t BuildAndSerialize(uint64_t iterations, int fields) {
  const auto& keys = Keys();
  uint64_t target = iterations * 100, done = 0;
  std::string out;
  while (done < target) {
    fs::Arena arena;
    Document* d = Document::Alloc(&arena, true, false);
    for (int i = 0; i < fields; i++) {
      d->set(fs::StringRef(keys[i].data(), keys[i].size()), static_cast<int64_t>(i));
    }
    uint32_t size = d->GetRowColSerializedSize(false);
    out.resize(size);
    if (d->SerializeToBuffer(out.data(), size, false, nullptr, nullptr) != 0) std::abort();
    done += static_cast<uint64_t>(fields);
  }
  return done;
}

const bool kRegistered = Register({"doc_growth", Unit::kOpsPerSecond,
                                   [](uint64_t n) { return BuildAndSerialize(n, 10000); },
                                   [](uint64_t n) { return BuildAndSerialize(n, 100); }, nullptr});

}  // namespace
}  // namespace tyrn::bench
