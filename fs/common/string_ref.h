// A reference to a byte string: a pointer and a length, no ownership. Row
// keys, column names, field paths and topic names travel as StringRef.
// Keys order by cmp(); an empty reference (no data, size 0) is the smallest
// key. A StringRef made by CopyMem without an arena owns a heap copy, which
// its holder gives back with FreeCopy().
#pragma once

#include <cstddef>
#include <string_view>

namespace tyrn::fs {

class Arena;

struct StringRef {
  const char* data_ = nullptr;
  size_t size_ = 0;

  StringRef() = default;
  StringRef(const char* data, size_t size) : data_(data), size_(size) {}
  explicit StringRef(std::string_view s) : data_(s.data()), size_(s.size()) {}

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const {
    return size_ == 0 ? std::string_view() : std::string_view(data_, size_);
  }

  // -1, 0 or 1 as this string sorts before, equal to or after `other`: bytes
  // compare as unsigned values, and of two strings with equal common bytes
  // the shorter comes first.
  int cmp(const StringRef& other) const;

  // Makes this reference an owned copy of `src`: size + 1 bytes (the bytes
  // and a terminating zero byte, not counted in size_) from `arena`, or from
  // the heap when `arena` is null. An empty `src` gives no data and size 0.
  // Whatever this referred to before is not freed.
  void CopyMem(const StringRef& src, Arena* arena);

  // Frees a heap copy made by CopyMem(src, nullptr) and leaves the reference
  // empty. Only for heap copies.
  void FreeCopy();
};

}  // namespace tyrn::fs
