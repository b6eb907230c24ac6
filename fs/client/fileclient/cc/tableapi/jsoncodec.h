// Merging the column-family parts of one JSON row, as the table server
// returns them, into one document.
//
// Each family of a JSON table owns the subtree at its JSON path. The default
// family (empty path) stores a serialised root document with what no other
// family holds; every other family stores a root document whose one field
// "v" is its subtree. decode parses the default part first, then inserts the
// other subtrees at their paths, a family before the families nested in it,
// whatever order the parts come in.
//
// The merged document refers to the part bytes: the caller keeps them valid
// while the record is used. Diagnostics go to standard output. Nothing here
// allocates outside the arena or keeps state; one thread per arena.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class Arena;
class Inode;

// One column family's part of a row.
struct PerCFRowCol {
  int32_t cfid = 0;
  // The serialised document part.
  StringRef cfRowCol;
};

class JsonCoDec {
 public:
  // Merges `numParts` parts into a new root document from `arena` and sets
  // it as `record`'s document, which must be null: 0, or EINVAL for bad
  // arguments, an id the table does not have or an id given twice (or a
  // second default family), else the error of the step that failed; on
  // failure the record keeps no document. Only the table's family-id to
  // JSON-path map is used of `inode`, a table inode the caller holds.
  static int decode(Arena* arena, Inode* inode, PerCFRowCol** parts, int numParts,
                    rowfmt::JsonRecord* record);
  // The same with the family paths given.
  static int decode(Arena* arena, const rowfmt::FamilyPathMap& paths, PerCFRowCol** parts,
                    int numParts, rowfmt::JsonRecord* record);
};

}  // namespace tyrn::fs
