#include "bench/scan_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fs/common/rowfmt/cell_encoder.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/table_cells.h"
#include "standin/cluster/table_store.h"

namespace tyrn::bench {
namespace {

constexpr size_t kKeyBytes = 16;

void Append(void* out, const char* bytes, size_t len) {
  static_cast<std::string*>(out)->append(bytes, len);
}

// The cell bytes of a value that makes the row kScanRowBytes with its key.
std::string CellBytes() {
  auto encode = [](size_t valueBytes) {
    std::string out;
    fs::rowfmt::RowColEncoder enc;
    enc.Init(Append, &out, 0, false, false, false, nullptr);
    const std::string value(valueBytes, 'v');
    enc.PutColumn("q", 1);
    enc.PutValue(int64_t{1}, true);
    enc.PutBinary(value.data(), value.size());
    return out;
  };
  const size_t overhead = encode(0).size();
  return encode(kScanRowBytes - kKeyBytes - overhead);
}

}  // namespace

std::optional<fs::FidMsg> MakeScanTable(fs::standin::Cluster* cluster) {
  fs::standin::TableStore& store = cluster->tables();
  fs::standin::TableShape shape;
  shape.families = {"f"};
  shape.mode = 0666;
  // Keys are spread evenly over the hex digits: one tablet per two.
  for (int i = 1; i < kScanTablets; i++) {
    shape.splitKeys.push_back(std::string(1, "0123456789abcdef"[i * 16 / kScanTablets]));
  }
  std::optional<fs::FidMsg> table = store.MakeTable("/scan", shape);
  if (!table) return std::nullopt;
  fs::standin::StoredFamily family;
  family.id = 1;
  family.bytes = CellBytes();
  std::string why;
  if (!fs::standin::ReadCells(family.bytes, &family, &why)) return std::nullopt;
  const std::vector<fs::standin::TabletView> tablets = store.Tablets(*table);
  std::vector<std::vector<fs::standin::PutRowIn>> rows(tablets.size());
  for (uint64_t n = 0; n < kScanTableBytes / kScanRowBytes; n++) {
    char k[kKeyBytes + 1];
    std::snprintf(k, sizeof k, "%016llx",
                  static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ull));
    fs::standin::PutRowIn r;
    r.key.assign(k, kKeyBytes);
    r.families = {family};
    size_t t = tablets.size() - 1;
    while (t > 0 && r.key < tablets[t].start) t--;
    rows[t].push_back(std::move(r));
  }
  fs::standin::Caller root;
  root.root = true;
  const uint64_t version = store.SchemaVersion(*table);
  for (size_t t = 0; t < tablets.size(); t++) {
    // Stored in key order, as a loaded table lies, so that a scan walks
    // rows that lie together.
    std::sort(rows[t].begin(), rows[t].end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    bool oldSchema = false;
    if (store.Put(&root, tablets[t].fid, version, &rows[t], &oldSchema, &why) != 0) {
      return std::nullopt;
    }
    for (const fs::standin::PutRowIn& r : rows[t]) {
      if (r.status != 0) return std::nullopt;
    }
  }
  return table;
}

}  // namespace tyrn::bench
