// FamilyInfoBuilder: what the caller gathers per column family while it
// fills a spill, of which the spill file writer reads the time ranges. A
// family's range starts at {INT64_MAX, INT64_MIN} and is widened by the
// caller with every row; one that received no time keeps it.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/common/rowfmt/cell_reducer.h"

namespace tyrn::fs {

class FamilyInfoBuilder {
 public:
  static constexpr int kNumInlineFamilies = 4;

  struct Info {
    int familyId = 0;
    rowfmt::DBTimeRange timeRange{INT64_MAX, INT64_MIN};
    rowfmt::RowColEntryTime maxEntryTm;
  };

  FamilyInfoBuilder() = default;
  FamilyInfoBuilder(const FamilyInfoBuilder&) = delete;
  FamilyInfoBuilder& operator=(const FamilyInfoBuilder&) = delete;

  // One fresh Info per id, in order.
  void Init(const int* familyIds, int nFamilies);
  // Looks at the records cyclically from the hint; on a hit the hint moves
  // past it. Null when the id has none.
  Info* Find(int familyId);
  int NumFamilies() const { return nFamilies_; }
  Info* Family(int index) { return &families_[index]; }

  bool wantCellTSRange_ = false;
  bool wantMaxEntryTm_ = false;

 private:
  Info inlineFamilies_[kNumInlineFamilies];
  std::unique_ptr<Info[]> heapFamilies_;
  Info* families_ = inlineFamilies_;
  int nFamilies_ = 0;
  int hint_ = 0;
};

}  // namespace tyrn::fs
