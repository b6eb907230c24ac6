// Walks the family values of one finished version-2 row of a spill whose
// data streams are still in memory, copying each into the caller's buffer.
// The buffer is the caller's, allocated with new[]: the iterator replaces a
// buffer that is too small by one of twice the value's length and leaves
// the last one to the caller to delete[]. The spill must not change while
// the iterator is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/string_ref.h"
#include "fs/server/db/spill.h"

namespace tyrn::fs {

class SpillKeyFamilyDataIterator {
 public:
  SpillKeyFamilyDataIterator(const Spill* spill, const Spill::IdxEntry* idxEntry, char** buf,
                             size_t* bufLen)
      : spill_(spill), idxEntry_(idxEntry), buf_(buf), bufLen_(bufLen) {}

  // The next value's family id and bytes (in the caller's buffer); false
  // when the row has no more, or a value cannot be read.
  bool GetNext(uint32_t* id, StringRef* data);

 private:
  const Spill* spill_;
  const Spill::IdxEntry* idxEntry_;
  uint32_t familyIndex_ = 0;
  char** buf_;
  size_t* bufLen_;
};

}  // namespace tyrn::fs
