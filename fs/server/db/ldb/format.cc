#include "fs/server/db/ldb/format.h"

#include "fs/common/check.h"
#include "fs/server/common/coding.h"

namespace tyrn::fs {

void BlockHandle::EncodeTo(std::string* dst) const {
  TYRN_CHECK(size_ != 0);
  PutFixed32(dst, offset_);
  PutFixed32(dst, size_);
}

bool BlockHandle::DecodeFrom(std::string_view src) {
  if (src.size() < kEncodedLength) return false;
  offset_ = DecodeFixed32(src.data());
  size_ = DecodeFixed32(src.data() + 4);
  return true;
}

}  // namespace tyrn::fs
