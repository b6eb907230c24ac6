// The read side of the spill formats: key entries back into descriptors,
// row meta information back to absolute times, stored spill map records
// into SpillMapEntry messages, and a read's time constraint tested against
// the family time ranges of map entries. Every failure is traced and
// answered false; nothing outside the out-arguments changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/string_ref.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/proto/table_spill.pb.h"

namespace tyrn::fs {

// The families a read asks for.
struct ReadConstraint {
  int nFamilies = 0;
  const rowfmt::RowColDecoder::FamilyConstraint* families = nullptr;
};

// A read's time limits per family.
class TimeConstraint {
 public:
  static constexpr int kNumInlineFamilies = 4;

  struct Info {
    int familyId = 0;
    rowfmt::DBTimeRange timeRange{0, INT64_MAX};
    bool overlaps = false;
  };

  TimeConstraint() = default;
  TimeConstraint(const TimeConstraint&) = delete;
  TimeConstraint& operator=(const TimeConstraint&) = delete;

  // n default Info records.
  void Init(int nFamilies);
  int NumFamilies() const { return nFamilies_; }
  Info* Family(int index) { return &families_[index]; }
  const Info* Family(int index) const { return &families_[index]; }

 private:
  Info inlineFamilies_[kNumInlineFamilies];
  std::unique_ptr<Info[]> heapFamilies_;
  Info* families_ = inlineFamilies_;
  int nFamilies_ = 0;
};

// Parses a key entry into kd: the descriptor head as stored, followed, with
// needRowIndex, by the row-index section and then the meta-information
// section. The inline area goes to inlineBuf (160 bytes) when it is given.
// *kdUsed, when given, receives the bytes of kd filled. Versions 1 and 2
// are the binary entry, 0 a SpillKeyEntry.
bool ParseKeyEntry(int fmtVersion, const StringRef& value, std::span<char> kd, char* inlineBuf,
                   bool needRowIndex, size_t* kdUsed = nullptr);
bool ParseKeyEntryV0(const StringRef& value, std::span<char> kd, char* inlineBuf,
                     size_t* kdUsed = nullptr);
bool ParseKeyEntryV2(const StringRef& value, std::span<char> kd, char* inlineBuf, bool needRowIndex,
                     size_t* kdUsed = nullptr);

// The meta information of value famIdx from a parsed descriptor with its
// sections (kd: the bytes ParseKeyEntry filled), with the times made
// absolute against the map entry's baseTime. False when kd holds none for
// that value, or its blob does not parse (the times are then restored from
// what was parsed).
bool RowMetaInfoRead(std::span<const char> kd, int famIdx, uint64_t baseTime, RowMetaInfo* rmi);

// Fills sme from a record of a stored spill map: the entry of spill index
// `index`, or its extension (the index with its top bit set), which is
// merged into an sme that already holds the entry.
bool FillSpillMapEntry(const KvMsg& kv, uint32_t index, SpillMapEntry* sme);

// The family entry of famId, searched cyclically from *lastUsedIndex, which
// moves past a hit.
const SpillMapEntry::FamilyEntry* FindFamilyEntry(const SpillMapEntry& sme, int famId,
                                                  int* lastUsedIndex);

// The union of the family time ranges; {INT64_MAX, INT64_MIN} without any.
void ComputeTimeRangeForSpillEntries(std::span<const SpillMapEntry> spillEntries,
                                     rowfmt::DBTimeRange* trange);

// True when no family that both the read and the entry have may hold cells
// at or after the constraint's minimum time. A family entry without a range
// may.
bool CheckExpired(const ReadConstraint& rc, const SpillMapEntry& sme, const TimeConstraint& tc);
// Marks each family whose range may overlap the entry's (its maximum opened
// up); true when any does.
bool CheckOverlapAndUpdateTimeConstraint(const ReadConstraint& rc, const SpillMapEntry& sme,
                                         TimeConstraint* tc);

}  // namespace tyrn::fs
