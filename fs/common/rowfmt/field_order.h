// The insertion order of merged documents. Map fields are stored sorted by
// key, each with its order number; when the document merge combines
// versions, the numbers of the merged map are recomputed from one DocInfo
// per version: oldest creation first, ties by the order within a version,
// fields new in the merge last.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/time_desc.h"

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {

class Document;

// Marks a merged field that no version ordered yet.
inline constexpr uint32_t kUnorderedField = 0x7FFFFFFF;

struct PerElemInfo {
  uint32_t index = 0;  // position in the merged document
  uint32_t orderOfField = 0;
  const TimeAndUniq* createTime = nullptr;
};

struct DocInfo {
  PerElemInfo* elems = nullptr;
  uint32_t numElems = 0;
  uint32_t maxNumElems = 0;

  void ToString(char* buf, uint32_t len, uint32_t* offset) const;
};

void UpdateAndMergeOrderOfField(bool projectionNeeded, Arena* arena, Document* mDoc,
                                DocInfo* docInfo, uint32_t numDocs);

}  // namespace tyrn::fs::rowfmt
