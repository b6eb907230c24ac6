#include "fs/common/decimal/decimal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tyrn::fs {

void Decimal::Clear() {
  if (magnitude_len_ > kNumInlineUInt64s) delete[] magnitude_;
  magnitude_ = inlineVals_;
  magnitude_len_ = 0;
  std::free(strVal_);
  strVal_ = nullptr;
}

uint64_t* Decimal::Storage(int32_t words) {
  magnitude_ = words <= kNumInlineUInt64s ? inlineVals_ : new uint64_t[words];
  magnitude_len_ = words;
  inlineVals_[0] = inlineVals_[1] = 0;
  for (int32_t i = 0; i < words; i++) magnitude_[i] = 0;
  return magnitude_;
}

bool Decimal::SetValue(int64_t val) {
  Clear();
  scale_ = 0;
  signum_ = val == 0 ? 0 : (val < 0 ? -1 : 1);
  if (val != 0) {
    Storage(1)[0] = val < 0 ? uint64_t{0} - static_cast<uint64_t>(val) : static_cast<uint64_t>(val);
  }
  return true;
}

bool Decimal::SetValue(const DecimalValue* val) {
  Clear();
  scale_ = static_cast<int32_t>(val->scale);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(val->data);
  if (val->len == 0 || b == nullptr) {
    signum_ = 0;
    return true;
  }
  if (b[0] & 0x80) {
    FromNegetive(b, val->len);
    signum_ = -1;
  } else {
    FromPositive(b, val->len);
    signum_ = magnitude_len_ == 0 ? 0 : 1;
  }
  return true;
}

// Places bytes b[from..len) into the words from the end: the last byte in
// the low 8 bits of the last word.
static void FillWords(uint64_t* words, int32_t nWords, const uint8_t* b, uint32_t from,
                      uint32_t len, bool complement) {
  int32_t w = nWords - 1;
  uint32_t inWord = 0;
  for (uint32_t i = len; i > from && w >= 0; i--) {
    words[w] |= static_cast<uint64_t>(b[i - 1]) << (8 * inWord);
    if (++inWord == Decimal::INT64_NUM_BYTES) {
      w--;
      inWord = 0;
    }
  }
  if (!complement) return;
  // Complement only the bytes each word received.
  uint32_t total = len - from;
  for (int32_t k = nWords - 1; k >= 0; k--) {
    uint32_t placed = total >= 8 ? 8 : total;
    total -= placed;
    uint64_t mask = placed == 8 ? Decimal::ULONG_MASK : ((uint64_t{1} << (8 * placed)) - 1);
    words[k] = ~words[k] & mask;
  }
}

void Decimal::FromPositive(const uint8_t* b, uint32_t len) {
  uint32_t k = 0;
  while (k < len && b[k] == 0) k++;
  int32_t words = static_cast<int32_t>((len - k + 7) / 8);
  uint64_t* m = Storage(words);
  FillWords(m, words, b, k, len, false);
}

void Decimal::FromNegetive(const uint8_t* b, uint32_t len) {
  uint32_t keep = 0;
  while (keep < len && b[keep] == 0xFF) keep++;
  uint32_t k = keep;
  while (k < len && b[k] == 0) k++;
  uint32_t extra = k == len ? 1 : 0;
  int32_t words = static_cast<int32_t>((len - keep + extra + 7) / 8);
  uint64_t* m = Storage(words);
  FillWords(m, words, b, keep, len, true);
  for (int32_t i = words - 1; i >= 0; i--) {
    if (++m[i] != 0) break;
  }
}

int Decimal::CompareTo(const Decimal* other, bool* err) const {
  if (other == nullptr) return 1;
  if (scale_ == other->scale_ && magnitude_len_ <= 1 && other->magnitude_len_ <= 1) {
    if (signum_ != other->signum_) return signum_ > other->signum_ ? 1 : -1;
    if (signum_ == 0) return 0;
    uint64_t a = magnitude_[0], b = other->magnitude_[0];
    int c = a == b ? 0 : (a < b ? -1 : 1);
    return signum_ > 0 ? c : -c;
  }
  if (signum_ != other->signum_) return signum_ > other->signum_ ? 1 : -1;
  if (signum_ == 0) return 0;
  if (err != nullptr) *err = true;
  return other->scale_ - scale_;
}

int Decimal::SPrint(char* buff, size_t buffLen) const {
  size_t used = 0;
  auto emit = [&](int n) {
    if (n > 0) used += static_cast<size_t>(n);
  };
  auto rest = [&](size_t& left) -> char* {
    left = used < buffLen ? buffLen - used : 0;
    return left > 0 ? buff + used : nullptr;
  };
  size_t left = 0;
  char* p = rest(left);
  emit(std::snprintf(p, left, "%s0x", signum_ < 0 ? "-" : ""));
  if (magnitude_len_ == 0) {
    p = rest(left);
    emit(std::snprintf(p, left, "0"));
  }
  for (int32_t i = 0; i < magnitude_len_; i++) {
    p = rest(left);
    emit(std::snprintf(p, left, i == 0 ? "%" PRIx64 : "%016" PRIx64, magnitude_[i]));
  }
  return static_cast<int>(used);
}

const char* Decimal::AsCStr() {
  if (strVal_ == nullptr) {
    size_t n = static_cast<size_t>(SPrint(nullptr, 0)) + 1;
    strVal_ = static_cast<char*>(std::malloc(n));
    if (strVal_ != nullptr) SPrint(strVal_, n);
  }
  return strVal_;
}

}  // namespace tyrn::fs
