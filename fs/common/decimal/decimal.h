// Decimal numbers of JSON documents. A DecimalValue is a scale and an
// unscaled integer of any length, stored as big-endian two's-complement
// bytes (the number is unscaled * 10^-scale). Decimal turns such a record,
// or a 64-bit integer, into a sign and a magnitude of 64-bit words (most
// significant first), compares two values and prints them in hexadecimal.
// A Decimal is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

struct DecimalValue {
  uint32_t scale;
  uint32_t precision;
  uint32_t len;
  int8_t* data;  // len signed bytes, big-endian two's complement
};

class Decimal {
 public:
  static constexpr int NUM_BITS_IN_BYTE = 8;
  static constexpr int INT64_NUM_BYTES = 8;
  static constexpr int UINT64_SIZE_MINUS_ONE = 7;
  static constexpr uint64_t ULONG_MASK = ~uint64_t{0};
  static constexpr int kNumInlineUInt64s = 2;

  explicit Decimal(int64_t val) { SetValue(val); }
  explicit Decimal(const DecimalValue* val) { SetValue(val); }
  ~Decimal() { Clear(); }
  Decimal(const Decimal&) = delete;
  Decimal& operator=(const Decimal&) = delete;

  bool SetValue(int64_t val);
  bool SetValue(const DecimalValue* val);

  // -1, 0 or 1; when the values have different scales (or more than one
  // word each) and the same non-zero sign, the order is not decided here:
  // *err (when given) is set and the result is other's scale minus this
  // scale. A null other gives 1.
  int CompareTo(const Decimal* other, bool* err) const;

  // Writes the text ("-0x..." in lowercase hex, scale not printed) into at
  // most buffLen bytes and returns its full length, as snprintf does.
  int SPrint(char* buff, size_t buffLen) const;
  // The text, computed once and kept.
  const char* AsCStr();

  int32_t scale() const { return scale_; }
  int32_t signum() const { return signum_; }
  int32_t magnitudeLen() const { return magnitude_len_; }
  const uint64_t* magnitude() const { return magnitude_; }

 private:
  void Clear();
  uint64_t* Storage(int32_t words);
  void FromPositive(const uint8_t* b, uint32_t len);
  void FromNegetive(const uint8_t* b, uint32_t len);

  int32_t scale_ = 0;
  uint64_t* magnitude_ = inlineVals_;
  int32_t magnitude_len_ = 0;
  uint64_t inlineVals_[kNumInlineUInt64s] = {};
  int32_t signum_ = 0;
  char* strVal_ = nullptr;
};

}  // namespace tyrn::fs
