// The state of one serialisation or parse of a JSON document, passed down
// the tree. One context serves one pass on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/common/rowfmt/time_desc.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs::rowfmt {

class DocKeyValue;
class RowIndexInfo;
struct SerFamInfo;

// Maps and arrays nest at most this deep, in what is parsed and in what is
// written; deeper input is malformed.
inline constexpr uint32_t kMaxDocDepth = 512;

// Called by the reader for each field after its key or index and before its
// value (with the input offset where the field began), and after its value.
struct JsonParserCallbacks {
  void* ctx = nullptr;
  int (*StartNode)(void* ctx, DocKeyValue* field, int offset) = nullptr;
  int (*EndNode)(void* ctx) = nullptr;
};

struct DocumentSerializeContext {
  TimeAndUniq rowTs;
  // The reference time of the time descriptors being written or read.
  const TimeAndUniq* parentTs = nullptr;
  uint32_t numElementsInArray = 0;
  RowIndexInfo* rowIndexInfo = nullptr;
  // Set by partial decoding: body parse errors then end the body silently.
  StringRef targetKey;
  std::vector<DocKeyValue*> curQualChain;
  const JsonParserCallbacks* parserCbs = nullptr;
  SerFamInfo* const* multiCFSerInfo = nullptr;
  uint32_t numMultiCFSerInfo = 0;
  uint32_t multiCFSearchHint = 0;
  // Nesting of the node being handled; the root is at depth 0.
  uint32_t depth = 0;
  // The first error of a size pass (a node too deep, a field without value).
  int error = 0;
  bool isArrayInDocPath_ = false;
  bool isRoot_ = false;
  bool storeFullTs_ = false;
  bool fullDecode_ = true;
  bool hasDeletes_ = false;
  bool hasDeletesInHeader_ = false;
};

}  // namespace tyrn::fs::rowfmt
