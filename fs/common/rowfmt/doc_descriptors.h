// The small records of the binary document format: the size descriptor of
// a field (key and value lengths in one byte plus escapes), the index of an
// array element, and the size descriptor of a decimal. Each is sized in the
// size pass and then written; all multi-byte integers are little-endian.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/time_desc.h"

namespace tyrn::fs::rowfmt {

struct DocumentSerializeContext;

// One byte: the key length in the low 8-n bits, the value length in the
// high n bits, each with escape codes for 1, 2 or 4 extra length bytes.
// n is 8 for array elements, 0 for the order descriptor, and by type for
// map fields (NULL 0, BOOL 1, UTF8 4, INT8 to DOUBLE 0, others 4).
class KeyValueSizeDescriptor {
 public:
  static int8_t BitsForType(uint8_t type);
  // n = -1 looks it up by type.
  void Init(uint8_t type, int8_t n);
  void Init(uint8_t type, uint32_t keyLength, uint32_t valueLength, int8_t n);
  uint32_t GetSerializedSize() const { return 1u + keySizeOfSize_ + valueSizeOfSize_; }
  int Serialize(uint32_t keyLength, uint32_t valueLength, ByteWriter* writer) const;
  // 0, or the reader's code for a short input.
  int Deserialize(uint32_t* keyLength, uint32_t* valueLength, ByteReader* reader) const;

 private:
  uint8_t keySizeOfSize_ = 0;
  uint8_t valueSizeOfSize_ = 0;
  int8_t numBitsForValue_ = 0;
};

enum ArrayIndexType : uint8_t {
  ArrayIndexTypeAbsolute = 0,
  ArrayIndexTypeAssociative = 1,
};

// The position of an array element: absolute (a u32 position) or
// associative (an index time against the row time and a uniquifier of 1-4
// bytes, most significant first when derived from a position).
class ArrayIndexDescriptor {
 public:
  static constexpr uint8_t IndexTypeShift = 0, IndexTypeMask = 0x01;
  static constexpr uint8_t IndexTimestampSizeShift = 1, IndexTimestampSizeMask = 0x0E;
  static constexpr uint8_t IndexTimestampUniqSizeShift = 4, IndexTimestampUniqSizeMask = 0x30;
  static constexpr uint8_t IndexUniqSizeShift = 6, IndexUniqSizeMask = 0xC0;
  static constexpr uint32_t kMaxUniqSize = 4;

  static ArrayIndexDescriptor* Alloc(Arena* arena);

  void SetAbsolute(uint32_t position);
  // An associative index still to be derived from `position` by the size
  // pass.
  void SetAssocFromPosition(uint32_t position);

  // Also performs the derivation of a pending associative index.
  uint32_t GetRowColSerializedSize(DocumentSerializeContext* ctx);
  int RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx);
  // 0, the reader's code, or 22 for a uniquifier longer than 4 bytes.
  int ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx);

  int Compare(const ArrayIndexDescriptor& o) const;
  bool Matches(const ArrayIndexDescriptor& o) const;

  ArrayIndexType type_ = ArrayIndexTypeAbsolute;
  uint8_t buf_ = 0;
  bool assocIndexAsAbsIndex_ = false;
  uint32_t size_ = 0;
  uint8_t uniqSize_ = 0;
  uint8_t uniq_[kMaxUniqSize] = {};
  TimeAndUniq index_;
};

class DecimalSizeDescriptor {
 public:
  static uint32_t GetSerializedSize(const DecimalValue& value);
  static int Serialize(const DecimalValue& value, ByteWriter* writer);
  // The digits are copied into the arena.
  static int Deserialize(ByteReader* reader, DecimalValue* value, Arena* arena);
};

}  // namespace tyrn::fs::rowfmt
