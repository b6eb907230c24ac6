// Where a block of a spill's key index lies: two fixed32 numbers, the
// block's offset from the start of the data area and its size, restart
// array and count included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tyrn::fs {

class BlockHandle {
 public:
  static constexpr size_t kEncodedLength = 8;

  uint32_t offset() const { return offset_; }
  uint32_t size() const { return size_; }
  void set_offset(uint32_t offset) { offset_ = offset; }
  void set_size(uint32_t size) { size_ = size; }

  // Appends the 8 bytes. Only a handle with a size is encoded.
  void EncodeTo(std::string* dst) const;
  // Reads the first 8 bytes of src; false when there are fewer.
  bool DecodeFrom(std::string_view src);

 private:
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
};

}  // namespace tyrn::fs
