// The time of one item of a row cell buffer: the version (cell timestamp)
// and, on the server side, when the item was entered. Times are stored as an
// 8-byte cell timestamp, or compactly (1 to 21 bytes) against the base time
// of a buffer. All the readers and the merge order items by CmpCellTS, then
// CmpEntryTS; the greater time is the newer one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs::rowfmt {

// The low 7 bits of a token byte. Bit 7 (kRowColLastFlag) marks a column's
// last value, the map marker, and the last row-level delete of a buffer.
enum RowColValType : uint8_t {
  kRowColDeleteAll = 1,
  kRowColMap = 4,
  kRowColExternalFile = 8,
  kRowColBinary8 = 16,
  kRowColBinary16 = 17,
  kRowColBinary32 = 18,
  kRowColDeleteExact = 20,
  kRowColBaseTS = 22,
};

inline constexpr uint8_t kRowColLastFlag = 0x80;
inline constexpr uint8_t kRowColTypeMask = 0x7f;

// No version was given: the latest.
inline constexpr int64_t kRowColDefaultVersion = INT64_MAX;

class RowColTime {
 public:
  // The largest compact time, control byte included.
  static constexpr int kMaxBufSz = 21;

  RowColTime() = default;
  RowColTime(int64_t entryTS, int64_t cellTS, uint32_t msUniq, int8_t mergeSeq)
      : entryTS_(entryTS), cellTS_(cellTS), msUniq_(msUniq), mergeSeq_(mergeSeq) {}

  void Init(int64_t entryTS, int64_t cellTS, uint32_t msUniq, int8_t mergeSeq) {
    entryTS_ = entryTS;
    cellTS_ = cellTS;
    msUniq_ = msUniq;
    mergeSeq_ = mergeSeq;
  }
  void Init(int64_t entryTS, int64_t cellTS, uint32_t msUniq) { Init(entryTS, cellTS, msUniq, 0); }
  // A plain version: no entry time, uniquifier 0, merge sequence 0.
  void InitWithCellTS(int64_t cellTS) { Init(0, cellTS, 0, 0); }

  int64_t CellTS() const { return cellTS_; }
  int64_t EntryTS() const { return entryTS_; }
  uint32_t MsUniq() const { return msUniq_; }
  int8_t MergeSeq() const { return mergeSeq_; }
  bool HasEntryTS() const { return entryTS_ != 0; }

  // -1, 0 or 1 as this time's cell timestamp is lower, equal or higher.
  int CmpCellTS(const RowColTime& o) const {
    return cellTS_ < o.cellTS_ ? -1 : cellTS_ > o.cellTS_ ? 1 : 0;
  }
  // Orders times of equal cell timestamps: by entry time, then uniquifier,
  // when both have an entry time; else by merge sequence.
  int CmpEntryTS(const RowColTime& o) const;
  // CmpCellTS, then CmpEntryTS.
  int Cmp(const RowColTime& o) const {
    int c = CmpCellTS(o);
    return c != 0 ? c : CmpEntryTS(o);
  }
  // Same entry time, cell timestamp and uniquifier; the merge sequence is
  // not compared.
  bool Equals(const RowColTime& o) const {
    return entryTS_ == o.entryTS_ && cellTS_ == o.cellTS_ && msUniq_ == o.msUniq_;
  }

  // Writes the compact time against `base` into `out` (room for kMaxBufSz
  // bytes); returns the bytes written, control byte included.
  int Encode(int64_t base, uint8_t* out) const;
  // The inverse of Encode: `bytes` are the ByteSize(control) bytes after the
  // control byte.
  void DecodeFrom(int64_t base, uint8_t control, const uint8_t* bytes, int8_t mergeSeq);
  // Bytes of the fields a control byte announces, the control byte not
  // counted.
  static int ByteSize(uint8_t control);

 private:
  int64_t entryTS_ = 0;
  int64_t cellTS_ = 0;
  uint32_t msUniq_ = 0;
  int8_t mergeSeq_ = 0;  // never stored
};

}  // namespace tyrn::fs::rowfmt
