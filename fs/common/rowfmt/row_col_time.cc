#include "fs/common/rowfmt/row_col_time.h"

#include "fs/common/rowfmt/row_byte_stream.h"

namespace tyrn::fs::rowfmt {
namespace {

constexpr int kEntryShift = 4;
constexpr int kCellShift = 2;
constexpr int kEntrySizes[4] = {0, 0, 4, 8};
constexpr int kCellSizes[4] = {0, 2, 4, 8};
constexpr int kUniqSizes[4] = {0, 1, 2, 4};

// base - v, when it lies in [lo, hi].
bool DiffWithin(int64_t base, int64_t v, int64_t lo, int64_t hi, int64_t* d) {
  __int128 diff = static_cast<__int128>(base) - v;
  if (diff < lo || diff > hi) return false;
  *d = static_cast<int64_t>(diff);
  return true;
}

// The n-byte little-endian value, sign-extended.
int64_t GetSigned(const uint8_t* p, int n) {
  uint64_t v = LoadLE(p, n);
  int shift = 64 - 8 * n;
  return static_cast<int64_t>(v << shift) >> shift;
}

// Differences are applied with wrap-around, as they were made.
int64_t Minus(int64_t base, int64_t d) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) - static_cast<uint64_t>(d));
}

}  // namespace

int RowColTime::CmpEntryTS(const RowColTime& o) const {
  if (HasEntryTS() && o.HasEntryTS()) {
    if (entryTS_ != o.entryTS_) return entryTS_ < o.entryTS_ ? -1 : 1;
    if (msUniq_ != o.msUniq_) return msUniq_ < o.msUniq_ ? -1 : 1;
    return 0;
  }
  return mergeSeq_ < o.mergeSeq_ ? -1 : mergeSeq_ > o.mergeSeq_ ? 1 : 0;
}

int RowColTime::ByteSize(uint8_t control) {
  return kEntrySizes[(control >> kEntryShift) & 3] + kCellSizes[(control >> kCellShift) & 3] +
         kUniqSizes[control & 3];
}

int RowColTime::Encode(int64_t base, uint8_t* out) const {
  int entryCode = 3, cellCode = 3, uniqCode = 3;
  int64_t entryD = 0, cellD = 0;
  if (entryTS_ == 0) {
    entryCode = 0;
  } else if (entryTS_ == base) {
    entryCode = 1;
  } else if (DiffWithin(base, entryTS_, INT32_MIN, INT32_MAX, &entryD)) {
    entryCode = 2;
  }
  if (cellTS_ == entryTS_) {
    cellCode = 0;
  } else if (DiffWithin(base, cellTS_, INT16_MIN, INT16_MAX, &cellD)) {
    cellCode = 1;
  } else if (DiffWithin(base, cellTS_, INT32_MIN, INT32_MAX, &cellD)) {
    cellCode = 2;
  }
  if (msUniq_ == 0) {
    uniqCode = 0;
  } else if (msUniq_ <= UINT8_MAX) {
    uniqCode = 1;
  } else if (msUniq_ <= UINT16_MAX) {
    uniqCode = 2;
  }
  out[0] = static_cast<uint8_t>(entryCode << kEntryShift | cellCode << kCellShift | uniqCode);
  int n = 1;
  if (entryCode >= 2) {
    int size = kEntrySizes[entryCode];
    StoreLE(out + n, static_cast<uint64_t>(entryCode == 2 ? entryD : entryTS_), size);
    n += size;
  }
  if (cellCode != 0) {
    int size = kCellSizes[cellCode];
    StoreLE(out + n, static_cast<uint64_t>(cellCode == 3 ? cellTS_ : cellD), size);
    n += size;
  }
  StoreLE(out + n, msUniq_, kUniqSizes[uniqCode]);
  return n + kUniqSizes[uniqCode];
}

void RowColTime::DecodeFrom(int64_t base, uint8_t control, const uint8_t* bytes, int8_t mergeSeq) {
  int entryCode = (control >> kEntryShift) & 3;
  int cellCode = (control >> kCellShift) & 3;
  int uniqCode = control & 3;
  switch (entryCode) {
    case 0:
      entryTS_ = 0;
      break;
    case 1:
      entryTS_ = base;
      break;
    case 2:
      entryTS_ = Minus(base, GetSigned(bytes, 4));
      break;
    default:
      entryTS_ = static_cast<int64_t>(LoadLE(bytes, 8));
  }
  bytes += kEntrySizes[entryCode];
  switch (cellCode) {
    case 0:
      cellTS_ = entryTS_;
      break;
    case 1:
      cellTS_ = Minus(base, GetSigned(bytes, 2));
      break;
    case 2:
      cellTS_ = Minus(base, GetSigned(bytes, 4));
      break;
    default:
      cellTS_ = static_cast<int64_t>(LoadLE(bytes, 8));
  }
  bytes += kCellSizes[cellCode];
  msUniq_ = static_cast<uint32_t>(LoadLE(bytes, kUniqSizes[uniqCode]));
  mergeSeq_ = mergeSeq;
}

}  // namespace tyrn::fs::rowfmt
