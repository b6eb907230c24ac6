#include "fs/server/db/spill_data_iterator.h"

#include <cstring>

#include "fs/common/trace/trace.h"
#include "fs/server/db/spill_key_entry.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_SERVER_DB_SPILL_CC);

namespace tyrn::fs {

bool SpillKeyFamilyDataIterator::GetNext(uint32_t* id, StringRef* data) {
  const StringRef& entry = idxEntry_->data;
  if (spill_->FmtVersion() != 2 || entry.size() < SpillKeyEntryDesc::SizeFor(1)) return false;
  SpillKeyEntryDesc desc(const_cast<char*>(entry.data()));
  if (familyIndex_ >= desc.nFam() || desc.HeadSize() > entry.size()) return false;
  SpillKeyEntryDesc::FamilyValue v = desc.value(familyIndex_);
  if (*bufLen_ < v.length) {
    delete[] * buf_;
    *bufLen_ = size_t{v.length} * 2;
    *buf_ = new char[*bufLen_];
  }
  if (v.inlined) {
    size_t from = desc.HeadSize() + v.offset;
    if (v.offset + size_t{v.length} > desc.inlineBufLen() || from + v.length > entry.size()) {
      TRACE(DB, Err, "SpillIterator: inline value %u of %u bytes passes the entry", familyIndex_,
            v.length);
      return false;
    }
    std::memcpy(*buf_, entry.data() + from, v.length);
  } else {
    const Spill::FamilyWriter* fw = spill_->FindFamilyWriter(static_cast<int>(v.id));
    if (fw == nullptr || !fw->fiov.ReadAt(v.offset, *buf_, v.length)) {
      TRACE(DB, Err, "SpillIterator: value %u of family %u not in its stream", familyIndex_, v.id);
      return false;
    }
  }
  *id = v.id;
  *data = StringRef(*buf_, v.length);
  familyIndex_++;
  return true;
}

}  // namespace tyrn::fs
