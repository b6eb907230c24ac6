// Bounds-checked access to the entries of a buffer, live or loaded from an
// image: an entry is used only when it lies wholly inside the range walked
// and its nextEntry agrees with its length, so a walk always moves and
// always ends.
#pragma once

#include <cstdint>

#include "fs/common/trace/trace_entry.h"

namespace tyrn::fs {

// The entry at `offset` when it lies within [lo, hi), else null.
inline const TraceEntry* EntryIn(const uint8_t* buf, uint32_t offset, uint32_t lo, uint32_t hi) {
  if (buf == nullptr || offset < lo || offset % kWordBytes != 0) return nullptr;
  if (uint64_t{offset} + kEntryHeaderBytes > hi) return nullptr;
  const auto* e = reinterpret_cast<const TraceEntry*>(buf + offset);
  if (uint64_t{e->nextEntry} != uint64_t{offset} + EntryBytes(e->length) || e->nextEntry > hi) {
    return nullptr;
  }
  return e;
}

inline const uint64_t* EntryData(const TraceEntry* e) {
  return reinterpret_cast<const uint64_t*>(e + 1);
}

}  // namespace tyrn::fs
