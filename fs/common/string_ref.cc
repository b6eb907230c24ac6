#include "fs/common/string_ref.h"

#include <cstring>

#include "fs/common/arena.h"

namespace tyrn::fs {

int StringRef::cmp(const StringRef& other) const {
  const size_t common = size_ < other.size_ ? size_ : other.size_;
  if (common > 0) {
    // memcmp compares as unsigned char.
    int c = std::memcmp(data_, other.data_, common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (size_ == other.size_) return 0;
  return size_ < other.size_ ? -1 : 1;
}

void StringRef::CopyMem(const StringRef& src, Arena* arena) {
  if (src.size_ == 0) {
    data_ = nullptr;
    size_ = 0;
    return;
  }
  char* copy = arena != nullptr ? arena->Allocate(src.size_ + 1) : new char[src.size_ + 1];
  std::memcpy(copy, src.data_, src.size_);
  copy[src.size_] = '\0';
  data_ = copy;
  size_ = src.size_;
}

void StringRef::FreeCopy() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tyrn::fs
