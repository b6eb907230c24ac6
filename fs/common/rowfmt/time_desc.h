// The times of stored JSON documents: the row time of a whole document (the
// root time descriptor at its very start), and the create, update and
// delete times of the document and of each field (the time descriptor),
// written as differences against a reference time that the caller passes
// in the serialisation context. All encodings are little-endian.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/row_byte_stream.h"

namespace tyrn::fs::rowfmt {

struct DocumentSerializeContext;

// A time in milliseconds with a uniquifier that orders events within one
// millisecond. (0, 0) is not set; (1, 0) is the placeholder: valid, the
// real time to be taken from the reference time.
struct TimeAndUniq {
  uint64_t time_ = 0;
  uint32_t uniq_ = 0;

  bool IsValid() const { return time_ != 0 || uniq_ != 0; }
  bool IsPlaceholder() const { return time_ == 1 && uniq_ == 0; }
  bool operator==(const TimeAndUniq& o) const = default;
  // By time, then by uniquifier, both in full.
  bool Later(const TimeAndUniq& o) const {
    return time_ != o.time_ ? time_ > o.time_ : uniq_ > o.uniq_;
  }
  int Cmp(const TimeAndUniq& o) const { return Later(o) ? 1 : (o.Later(*this) ? -1 : 0); }
};

inline constexpr TimeAndUniq kPlaceholderTime{1, 0};

enum TimeStampState : uint8_t {
  NotValid = 0,
  ValidWithRefTime = 1,
  ValidWithExternalTime = 2,
};

inline constexpr uint8_t JsonRowColVersion0 = 0;

class RootTimeDescriptor {
 public:
  static constexpr uint8_t TimeStampShift = 0, TimeStampMask = 0x01;
  static constexpr uint8_t UniqSizeShift = 1, UniqSizeMask = 0x06;
  static constexpr uint8_t HasDeletesShift = 3, HasDeletesMask = 0x08;
  static constexpr uint8_t HasCompressionShift = 4, HasCompressionMask = 0x10;
  static constexpr uint8_t VersionShift = 5, VersionMask = 0xE0;

  uint32_t GetRowColSerializedSize(DocumentSerializeContext* ctx);
  int RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx);
  // Reads the descriptor. A header without a time keeps the row time set
  // before parsing; either way it becomes the context's row time.
  int ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx);
  static bool HasValidTimeDescriptor(uint8_t byte) { return (byte & TimeStampMask) != 0; }

  const TimeAndUniq& GetRowTime() const { return timeStamp_; }
  void SetRowTime(const TimeAndUniq& t) { timeStamp_ = t; }
  bool HasDeletes() const { return hasDeletes_; }
  void SetHasDeletes(bool v) { hasDeletes_ = v; }
  bool HasCompression() const { return hasCompression_; }
  void SetHasCompression(bool v) { hasCompression_ = v; }
  uint8_t Version() const { return version_; }
  void SetVersion(uint8_t v) { version_ = v & 0x0F; }
  uint8_t StoredByte() const { return buf_; }
  void Reset() { *this = RootTimeDescriptor(); }

 private:
  static uint8_t UniqCode(uint32_t uniq);

  uint8_t buf_ = 0;
  uint8_t hasDeletes_ : 1 = 0;
  uint8_t hasCompression_ : 1 = 0;
  uint8_t version_ : 4 = 0;
  uint32_t size_ = 0;
  TimeAndUniq timeStamp_;
};

class TimeDescriptor {
 public:
  static constexpr uint8_t CreateTimeShift = 0, CreateTimeMask = 0x03;
  static constexpr uint8_t UpdateTimeShift = 2, UpdateTimeMask = 0x0C;
  static constexpr uint8_t DeleteTimeShift = 4, DeleteTimeMask = 0x30;
  static constexpr uint16_t CreateTimeSizeShift = 0, CreateTimeSizeMask = 0x0007;
  static constexpr uint16_t CreateTimeUniqSizeShift = 3, CreateTimeUniqSizeMask = 0x0018;
  static constexpr uint16_t UpdateTimeSizeShift = 5, UpdateTimeSizeMask = 0x00E0;
  static constexpr uint16_t UpdateTimeUniqSizeShift = 8, UpdateTimeUniqSizeMask = 0x0300;
  static constexpr uint16_t DeleteTimeSizeShift = 10, DeleteTimeSizeMask = 0x1C00;
  static constexpr uint16_t DeleteTimeUniqSizeShift = 13, DeleteTimeUniqSizeMask = 0x6000;

  // Also computes the external size codes that RowColSerialize writes: the
  // size must be computed before every write.
  uint32_t GetRowColSerializedSize(DocumentSerializeContext* ctx);
  int RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx);
  // 0, or 22 for an external time relative to a reference that is not set.
  int ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx);

  void SetCreateTime(const TimeAndUniq& t) { times_[0] = t; }
  void SetUpdateTime(const TimeAndUniq& t) { times_[1] = t; }
  void SetDeleteTime(const TimeAndUniq& t) { times_[2] = t; }
  void SetCreateTime(const TimeAndUniq* t) { times_[0] = *t; }
  void SetUpdateTime(const TimeAndUniq* t) { times_[1] = *t; }
  void SetDeleteTime(const TimeAndUniq* t) { times_[2] = *t; }
  void ResetCreateTime() { times_[0] = {}; }
  void ResetUpdateTime() { times_[1] = {}; }
  void ResetDeleteTime() { times_[2] = {}; }
  const TimeAndUniq& GetCreateTime() const { return times_[0]; }
  const TimeAndUniq& GetUpdateTime() const { return times_[1]; }
  const TimeAndUniq& GetDeleteTime() const { return times_[2]; }
  void Reset() { *this = TimeDescriptor(); }
  uint16_t ExternalSizeInfo() const { return externalSizeInfo_; }
  uint8_t StateByte() const { return buf_; }

  // Bytes of t against ref, with the time-difference code in *code (0-7).
  // (An external time of a descriptor against a reference that is not set
  // is written absolute, code 4, instead.)
  static uint32_t TimeDiffSize(const TimeAndUniq& t, const TimeAndUniq& ref, uint8_t* code);
  static uint32_t UniqSize(const TimeAndUniq& t, const TimeAndUniq& ref);
  static uint8_t EncodeUniqSize(uint32_t bytes) { return bytes <= 2 ? uint8_t(bytes) : 3; }
  static uint32_t DecodeUniqSize(uint8_t code) { return code <= 2 ? code : (code == 3 ? 4 : 8); }
  static void WriteTime(const TimeAndUniq& t, const TimeAndUniq& ref, uint8_t code,
                        ByteWriter* writer);
  static void WriteUniq(const TimeAndUniq& t, uint8_t code, ByteWriter* writer);
  static void ReadTime(uint8_t timeCode, uint8_t uniqCode, ByteReader* reader,
                       const TimeAndUniq& ref, TimeAndUniq* out);

 private:
  uint8_t State(int i, const DocumentSerializeContext* ctx) const;

  uint8_t buf_ = 0;
  uint16_t externalSizeInfo_ = 0;
  uint32_t size_ = 0;
  TimeAndUniq times_[3];
};

}  // namespace tyrn::fs::rowfmt
