// One row for the bulk loader: its key and, per column family, the family's
// encoded cells and the time range they cover. The bulk-load form of a
// put's encodeRow fills one family entry per family (id, length, time
// range); the caller points each entry's data into its output once the row
// is encoded. The row references its key and data; it owns nothing, and the
// loader copies what it keeps.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

struct BulkLoadRow {
  static constexpr int kMaxFamilies = 64;

  struct FamilyInfo {
    int id = 0;   // column-family id
    int len = 0;  // bytes of the family's encoded cells
    StringRef data;
    // Lowest and highest cell timestamp; {INT64_MAX, INT64_MIN} while no
    // cell gave one.
    rowfmt::DBTimeRange timeRange{INT64_MAX, INT64_MIN};
  };

  // The next family entry, cleared and counted in nFam; null when the row
  // holds kMaxFamilies entries already (or nFam is out of range), so that a
  // row of too many families fails instead of writing past the entries.
  FamilyInfo* AddFamily() {
    if (nFam < 0 || nFam >= kMaxFamilies) return nullptr;
    FamilyInfo* info = &famInfos[nFam++];
    *info = FamilyInfo();
    return info;
  }

  StringRef key;
  int nFam = 0;  // entries of famInfos in use
  FamilyInfo famInfos[kMaxFamilies];
};

}  // namespace tyrn::fs
