// The stand-in's own reader of spill files, as a table server reads one
// that a bulk load asks it to import. It checks everything it reads before
// a row may become readable:
//   - the 12-byte header: magic "SPIL", the key index's length and the map
//     entry's size as the map entry says;
//   - the map entry in the file: equal to the request's apart from usage,
//     bloom and size (a segment), or naming the bucket with its container
//     replaced by the local marker (a sorted bucket);
//   - the key index: an index block of LdbIdxLength bytes whose handles
//     cover the data area block after block, restart arrays and counts,
//     whole keys at restart points, keys strictly increasing across blocks,
//     index keys that separate the blocks, the trailing empty block;
//   - the bloom filter: of the size and probes the row count asks for, and
//     holding every key;
//   - the key entries (format 2): family ids of the map entry, inline bytes
//     within the entry, other values within their family's region, and
//     well-formed cells;
//   - the rows: the request's first and last key, and its row count.
// Little-endian throughout. Nothing here is shared with the client's spill
// code, so that a mistake on either side shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/proto/table_spill.pb.h"
#include "standin/cluster/table_cells.h"

namespace tyrn::fs::standin {

inline constexpr uint32_t kSpillMagic = 0x4C495053;
inline constexpr uint32_t kLocalContainer = 0xFFFFFFFF;

struct SpillRow {
  std::string key;
  std::vector<StoredFamily> families;  // in key-entry order
};

struct SpillExpect {
  bool sortedBucket = false;
  // A segment: the map entry the request carries (with its size and usage).
  const SpillMapEntry* requested = nullptr;
  // A bucket: the file's own fid.
  FidMsg bucketFid;
  std::string startKey;
  std::string endKey;
  bool readCells = true;  // false for a JSON table, whose values are documents
  bool keepRows = true;   // false: the rows are checked and not kept
};

struct SpillContents {
  SpillMapEntry entry;         // as the file holds it
  std::vector<SpillRow> rows;  // with keepRows
};

// Reads the spill at the start of `file`. False, with the failed check in
// *why, when anything does not read.
bool ReadSpillFile(std::string_view file, const SpillExpect& expect, SpillContents* out,
                   std::string* why);

// The bloom filter's length and bits per key that a spill of `rows` rows
// must have.
void BloomShape(bool sortedBucket, uint64_t rows, uint32_t* bytes, uint32_t* bitsPerKey);
// Whether `key` is in the filter `bits` with `probes` probes.
bool BloomHolds(std::string_view bits, int probes, std::string_view key);

}  // namespace tyrn::fs::standin
