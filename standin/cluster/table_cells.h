// The stand-in's own reader of one column family's cells in a row, as put
// requests carry them: little-endian, each item led by a token byte whose
// low 7 bits give its type and whose top bit marks the last value of a
// column (or, on a row-level delete, the end of the buffer). Times are
// 8-byte cell timestamps; a buffer with a base-time item is refused, since
// no client sends one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tyrn::fs::standin {

// No version given: the server's entry time stands for it.
inline constexpr int64_t kDefaultVersion = 0x7FFFFFFFFFFFFFFF;

struct StoredCell {
  enum class Kind { kValue, kExternalFile, kDeleteColumn, kDeleteExact };
  Kind kind = Kind::kValue;
  std::string qualifier;
  int64_t version = 0;
  std::string value;  // a value's bytes; an external file's 12-byte fid
};

struct StoredFamily {
  int32_t id = 0;
  std::string bytes;              // as sent
  std::vector<int64_t> deletes;   // delete-all markers of the whole family
  std::vector<StoredCell> cells;  // in buffer order; empty for a JSON family
  // Of a JSON family: the part as the put's check found it (JsonPartFacts).
  bool plainJson = false;
};

// Reads `bytes` into `out` (whose id and bytes the caller sets). False,
// with the reason in *why, for a buffer that does not follow the format.
bool ReadCells(std::string_view bytes, StoredFamily* out, std::string* why);

// Hands each cell of `bytes` to the sink, which may move it away; the
// family's delete markers go to `deletes`. False as ReadCells is.
using CellSink = std::function<void(StoredCell&)>;
bool WalkCells(std::string_view bytes, std::vector<int64_t>* deletes, const CellSink& sink,
               std::string* why);

// What WalkCells reuses from one buffer to the next: a caller that walks
// many buffers and keeps none of their cells allocates once.
struct CellScratch {
  std::string qualifier;
  StoredCell item;
  // The sink looks at no cell's value: values are checked and not copied,
  // and each cell reaches the sink with an empty one.
  bool timesOnly = false;
};
bool WalkCells(std::string_view bytes, std::vector<int64_t>* deletes, const CellSink& sink,
               std::string* why, CellScratch* scratch);

}  // namespace tyrn::fs::standin
