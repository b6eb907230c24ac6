// The head of a version-2 key entry, read and written in place over its
// stored bytes (little-endian): a descriptor word with nFam in bits 0-9 and
// inlineBufLen in bits 10-19 (bits 20-31 unused), then nFam values of 12
// bytes: a word with the family id in bits 0-29, hasRowIndex in bit 30 and
// inlined in bit 31, the value's offset and its length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/server/common/coding.h"

namespace tyrn::fs {

class SpillKeyEntryDesc {
 public:
  static constexpr uint32_t kMaxFamilies = 64;
  static constexpr size_t kHeadSize = 4;
  static constexpr size_t kValueSize = 12;
  static constexpr size_t kMaxSize = kHeadSize + kMaxFamilies * kValueSize;  // 772
  static constexpr uint32_t kTenBits = 0x3ff;

  struct FamilyValue {
    uint32_t id = 0;
    bool hasRowIndex = false;
    bool inlined = false;
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  explicit SpillKeyEntryDesc(char* bytes = nullptr) : bytes_(bytes) {}

  static size_t SizeFor(uint32_t nFam) { return kHeadSize + kValueSize * nFam; }
  size_t HeadSize() const { return SizeFor(nFam()); }

  uint32_t nFam() const { return Word() & kTenBits; }
  uint32_t inlineBufLen() const { return (Word() >> 10) & kTenBits; }
  void setNFam(uint32_t n) { SetWord((Word() & ~kTenBits) | (n & kTenBits)); }
  void setInlineBufLen(uint32_t n) { SetWord((Word() & ~(kTenBits << 10)) | (n & kTenBits) << 10); }

  FamilyValue value(uint32_t i) const {
    const char* p = bytes_ + kHeadSize + kValueSize * i;
    uint32_t w = DecodeFixed32(p);
    return {w & 0x3fffffff, (w & (1u << 30)) != 0, (w & (1u << 31)) != 0, DecodeFixed32(p + 4),
            DecodeFixed32(p + 8)};
  }
  void setValue(uint32_t i, const FamilyValue& v) {
    char* p = bytes_ + kHeadSize + kValueSize * i;
    EncodeFixed32(
        p, (v.id & 0x3fffffff) | (v.hasRowIndex ? 1u << 30 : 0) | (v.inlined ? 1u << 31 : 0));
    EncodeFixed32(p + 4, v.offset);
    EncodeFixed32(p + 8, v.length);
  }

  // Sets value i's offset alone, leaving its other fields as they are.
  void setOffset(uint32_t i, uint32_t offset) {
    EncodeFixed32(bytes_ + kHeadSize + kValueSize * i + 4, offset);
  }

  char* data() const { return bytes_; }

 private:
  uint32_t Word() const { return DecodeFixed32(bytes_); }
  void SetWord(uint32_t w) { EncodeFixed32(bytes_, w); }

  char* bytes_;
};

}  // namespace tyrn::fs
