#include <cerrno>
#include <cstring>
#include <new>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::fs::rowfmt {

namespace {

// Extra bytes for a length above the inline limit.
uint8_t ExtraBytes(uint32_t len) { return len <= 0xFF ? 1 : (len <= 0xFFFF ? 2 : 4); }

// The inline limit of a field of `bits` bits: 2^bits - 5.
int32_t Limit(int bits) { return (1 << bits) - 5; }

}  // namespace

int8_t KeyValueSizeDescriptor::BitsForType(uint8_t type) {
  switch (type) {
    case FIELD_TYPE_NULL:
    case FIELD_TYPE_INT8:
    case FIELD_TYPE_INT16:
    case FIELD_TYPE_INT32:
    case FIELD_TYPE_INT64:
    case FIELD_TYPE_FLOAT:
    case FIELD_TYPE_DOUBLE:
      return 0;
    case FIELD_TYPE_BOOL:
      return 1;
    default:
      return 4;
  }
}

void KeyValueSizeDescriptor::Init(uint8_t type, int8_t n) {
  numBitsForValue_ = n < 0 ? BitsForType(type) : n;
  keySizeOfSize_ = valueSizeOfSize_ = 0;
}

void KeyValueSizeDescriptor::Init(uint8_t type, uint32_t keyLength, uint32_t valueLength,
                                  int8_t n) {
  Init(type, n);
  int keyBits = 8 - numBitsForValue_;
  if (keyBits > 0 && keyLength > static_cast<uint32_t>(Limit(keyBits))) {
    keySizeOfSize_ = ExtraBytes(keyLength);
  }
  if (numBitsForValue_ > 1 && valueLength > static_cast<uint32_t>(Limit(numBitsForValue_))) {
    valueSizeOfSize_ = ExtraBytes(valueLength);
  }
}

int KeyValueSizeDescriptor::Serialize(uint32_t keyLength, uint32_t valueLength,
                                      ByteWriter* writer) const {
  int n = static_cast<uint8_t>(numBitsForValue_);
  int keyBits = 8 - n;
  uint32_t keyField = 0, valueField = 0;
  if (keyBits > 0) {
    keyField =
        keySizeOfSize_ != 0 ? static_cast<uint32_t>(Limit(keyBits)) + keySizeOfSize_ : keyLength;
  }
  if (n > 0) {
    valueField =
        valueSizeOfSize_ != 0 ? static_cast<uint32_t>(Limit(n)) + valueSizeOfSize_ : valueLength;
  }
  writer->WriteU8(static_cast<uint8_t>(keyField | (keyBits < 8 ? valueField << keyBits : 0)));
  if (keySizeOfSize_ != 0) writer->WriteLE(keyLength, keySizeOfSize_);
  if (valueSizeOfSize_ != 0) writer->WriteLE(valueLength, valueSizeOfSize_);
  return 0;
}

int KeyValueSizeDescriptor::Deserialize(uint32_t* keyLength, uint32_t* valueLength,
                                        ByteReader* reader) const {
  uint8_t b = 0;
  int err = reader->ReadBytes(&b, 1);
  if (err != 0) return err;
  int n = static_cast<uint8_t>(numBitsForValue_);
  int keyBits = 8 - n;
  uint32_t keyField = keyBits > 0 ? b & ((1u << keyBits) - 1) : 0;
  uint32_t valueField = n > 0 ? (static_cast<uint32_t>(b) >> keyBits) & ((1u << n) - 1) : 0;
  *keyLength = keyField;
  *valueLength = valueField;
  if (keyBits > 0 && keyField > static_cast<uint32_t>(Limit(keyBits))) {
    err = reader->ReadUint32Bytes(keyLength, keyField - static_cast<uint32_t>(Limit(keyBits)));
    if (err != 0) return err;
  }
  if (n > 1 && valueField > static_cast<uint32_t>(Limit(n))) {
    err = reader->ReadUint32Bytes(valueLength, valueField - static_cast<uint32_t>(Limit(n)));
    if (err != 0) return err;
  }
  return 0;
}

void ArrayIndexDescriptor::SetAbsolute(uint32_t position) {
  *this = ArrayIndexDescriptor();
  type_ = ArrayIndexTypeAbsolute;
  index_.time_ = position;
}

void ArrayIndexDescriptor::SetAssocFromPosition(uint32_t position) {
  *this = ArrayIndexDescriptor();
  type_ = ArrayIndexTypeAssociative;
  assocIndexAsAbsIndex_ = true;
  index_.time_ = position;
}

uint32_t ArrayIndexDescriptor::GetRowColSerializedSize(DocumentSerializeContext* ctx) {
  if (assocIndexAsAbsIndex_) {
    uint32_t p = static_cast<uint32_t>(index_.time_);
    index_ = {};
    uniqSize_ = static_cast<uint8_t>(GetUniqSize(ctx->numElementsInArray));
    for (uint32_t i = 0; i < uniqSize_; i++) {
      uniq_[i] = static_cast<uint8_t>(p >> (8 * (uniqSize_ - 1 - i)));
    }
    assocIndexAsAbsIndex_ = false;
  }
  if (type_ == ArrayIndexTypeAbsolute) {
    buf_ = 0;
    size_ = 5;
    return size_;
  }
  uint8_t timeCode = 0;
  uint32_t tb = TimeDescriptor::TimeDiffSize(index_, ctx->rowTs, &timeCode);
  uint32_t ub = TimeDescriptor::UniqSize(index_, ctx->rowTs);
  uint8_t uniqCode = uniqSize_ <= 3 ? static_cast<uint8_t>(uniqSize_ == 0 ? 0 : uniqSize_ - 1) : 3;
  buf_ = static_cast<uint8_t>(ArrayIndexTypeAssociative | (timeCode << IndexTimestampSizeShift) |
                              (TimeDescriptor::EncodeUniqSize(ub) << IndexTimestampUniqSizeShift) |
                              (uniqCode << IndexUniqSizeShift));
  size_ = 1 + tb + ub + (uniqCode == 3 ? 2u + uniqSize_ : (uniqSize_ == 0 ? 1u : uniqSize_));
  return size_;
}

int ArrayIndexDescriptor::RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx) {
  writer->WriteU8(buf_);
  if (type_ == ArrayIndexTypeAbsolute) {
    writer->WriteLE(index_.time_, 4);
    return 0;
  }
  uint8_t timeCode = (buf_ & IndexTimestampSizeMask) >> IndexTimestampSizeShift;
  uint8_t uniqCode = (buf_ & IndexTimestampUniqSizeMask) >> IndexTimestampUniqSizeShift;
  TimeDescriptor::WriteTime(index_, ctx->rowTs, timeCode, writer);
  TimeDescriptor::WriteUniq(index_, uniqCode, writer);
  uint8_t code = (buf_ & IndexUniqSizeMask) >> IndexUniqSizeShift;
  if (code == 3) {
    writer->WriteU8(1);
    writer->WriteU8(uniqSize_);
    writer->Write(uniq_, uniqSize_);
  } else {
    uint8_t zero[3] = {};
    writer->Write(uniqSize_ == 0 ? zero : uniq_, code + 1u);
  }
  return 0;
}

int ArrayIndexDescriptor::ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx) {
  int err = reader->ReadBytes(&buf_, 1);
  if (err != 0) return err;
  assocIndexAsAbsIndex_ = false;
  type_ = static_cast<ArrayIndexType>(buf_ & IndexTypeMask);
  if (type_ == ArrayIndexTypeAbsolute) {
    uint32_t pos = 0;
    err = reader->ReadUint32Bytes(&pos, 4);
    index_ = {pos, 0};
    return err;
  }
  TimeDescriptor::ReadTime((buf_ & IndexTimestampSizeMask) >> IndexTimestampSizeShift,
                           (buf_ & IndexTimestampUniqSizeMask) >> IndexTimestampUniqSizeShift,
                           reader, ctx->rowTs, &index_);
  uint8_t code = (buf_ & IndexUniqSizeMask) >> IndexUniqSizeShift;
  uint32_t len = code + 1u;
  if (code == 3) {
    uint8_t count = 0;
    if ((err = reader->ReadBytes(&count, 1)) != 0) return err;
    if (count > kMaxUniqSize) return EINVAL;
    if ((err = reader->ReadUint32Bytes(&len, count)) != 0) return err;
    if (len > kMaxUniqSize) return EINVAL;
  }
  uniqSize_ = static_cast<uint8_t>(len);
  return reader->ReadBytes(uniq_, len);
}

int ArrayIndexDescriptor::Compare(const ArrayIndexDescriptor& o) const {
  if (type_ != o.type_) return static_cast<int>(type_) - static_cast<int>(o.type_);
  int c = index_.Cmp(o.index_);
  if (c != 0) return c;
  uint32_t n = uniqSize_ < o.uniqSize_ ? uniqSize_ : o.uniqSize_;
  c = n == 0 ? 0 : std::memcmp(uniq_, o.uniq_, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return static_cast<int>(uniqSize_) - static_cast<int>(o.uniqSize_);
}

bool ArrayIndexDescriptor::Matches(const ArrayIndexDescriptor& o) const {
  if (type_ != o.type_ || !(index_ == o.index_)) return false;
  if (uniqSize_ == 0 || o.uniqSize_ == 0) return true;
  return uniqSize_ == o.uniqSize_ && std::memcmp(uniq_, o.uniq_, uniqSize_) == 0;
}

namespace {

uint8_t NumberCode(uint32_t v) { return v <= 0xFF ? 1 : (v <= 0xFFFF ? 2 : 3); }
uint32_t CodeBytes(uint8_t code) { return code == 3 ? 4 : code; }

}  // namespace

uint32_t DecimalSizeDescriptor::GetSerializedSize(const DecimalValue& v) {
  return 1 + (v.len >= 15 ? 4 : 0) + CodeBytes(NumberCode(v.precision)) +
         CodeBytes(NumberCode(v.scale)) + v.len;
}

int DecimalSizeDescriptor::Serialize(const DecimalValue& v, ByteWriter* writer) {
  uint8_t pc = NumberCode(v.precision), sc = NumberCode(v.scale);
  writer->WriteU8(static_cast<uint8_t>(pc | (sc << 2) | ((v.len < 15 ? v.len : 15) << 4)));
  if (v.len >= 15) writer->WriteLE(v.len, 4);
  writer->WriteLE(v.precision, CodeBytes(pc));
  writer->WriteLE(v.scale, CodeBytes(sc));
  writer->Write(v.data, v.len);
  return 0;
}

int DecimalSizeDescriptor::Deserialize(ByteReader* reader, DecimalValue* v, Arena* arena) {
  uint8_t b = 0;
  int err = reader->ReadBytes(&b, 1);
  if (err != 0) return err;
  uint32_t len = b >> 4;
  if (len == 15 && (err = reader->ReadUint32Bytes(&len, 4)) != 0) return err;
  v->precision = 0;
  v->scale = 0;
  reader->ReadUint32Bytes(&v->precision, CodeBytes(b & 3));
  reader->ReadUint32Bytes(&v->scale, CodeBytes((b >> 2) & 3));
  v->len = len;
  if (len > reader->Left()) return reader->ShortReadCode();
  v->data = reinterpret_cast<int8_t*>(AllocAndCopy(arena, reader->Current(), len));
  return reader->Skip(len);
}

}  // namespace tyrn::fs::rowfmt
