// How the stand-in's table servers read one row: its stored versions merged,
// newest first, by the row format's reducer under the request's row
// constraint, into the bytes of each family that a reply carries.
//
// A constraint's time range is [mintimestamp, maxtimestamp); `maxversions`
// (at most the family's own limit) versions of each column are kept;
// `qualifiers` name the families read (all when empty) and, when a family's
// entry lists any, its columns; `getdeletes` keeps the delete markers that
// still matter. Of a JSON table each family's documents are merged by
// their times (table_json.h) and projected to the paths its entry lists;
// `idonlyprojection` reads none, and `readallcfs` every family whatever
// `qualifiers` names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

struct FamilyBytes {
  int32_t id = 0;
  std::string bytes;
};

// A row as a reply carries it: families in ascending id, none empty.
using ReadRow = std::vector<FamilyBytes>;

// 0 when a read may go by `rc`: EINVAL for fewer than one version, a
// family the table does not have, or an empty time range.
int32_t CheckConstraint(const RowConstraint& rc, const ReadTarget& t);

// Merges `versions` (oldest first, as stored) under `rc`, which
// CheckConstraint accepted. EIO for a stored buffer the merge cannot read,
// EINVAL for a projection path that is none.
int32_t MergeRow(const std::vector<StoredVersion>& versions, const RowConstraint& rc,
                 const ReadTarget& t, ReadRow* out);

// A row merged once and kept for reads that merge it the same way.
struct ReadyRow {
  std::string constraint;  // serialised
  uint64_t schemaVersion = 0;
  size_t versions = 0;
  uint64_t newestSeq = 0;
  ReadRow row;
};

// MergeRow, kept with the row's newest version for the next read under the
// same constraint (`rcKey`, serialised) and schema, which then finds the
// row reply-ready. *out is valid while the store's lock is held and the row
// unchanged. The caller holds the store's lock.
int32_t MergeRowReady(const std::vector<StoredVersion>& versions, const RowConstraint& rc,
                      const std::string& rcKey, const ReadTarget& t, const ReadRow** out);

// Bytes of the row's families.
uint64_t SizeOf(const ReadRow& row);

}  // namespace tyrn::fs::standin
