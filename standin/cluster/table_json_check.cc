// Walks a stored document the way the full decode reads it, field by field
// and with the same checks and codes, keeping only what the next step
// needs: the reference time of the nesting and the depth.
#include "standin/cluster/table_json_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/compressed_row.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::fs::standin {

namespace {

using rowfmt::ByteReader;
using rowfmt::DocumentSerializeContext;

// Bodies of compressed documents are never larger than what the
// compressor accepts.
constexpr uint64_t kMaxCompressedBody = 268435456;
constexpr uint32_t kIntWidth[] = {1, 2, 4, 8, 4, 8};

// The lengths of a field, read as KeyValueSizeDescriptor reads them: the
// size byte gives the value `valueBits` bits and the key the rest; a field
// at its limit says how many more bytes hold the length.
[[gnu::always_inline]] inline int ReadSizes(ByteReader* reader, int valueBits, uint32_t* keyLength,
                                            uint32_t* valueLength) {
  if (reader->Left() == 0) return reader->ShortReadCode();
  const uint8_t b = static_cast<uint8_t>(*reader->Current());
  reader->Skip(1);
  const int keyBits = 8 - valueBits;
  const uint32_t keyField = keyBits > 0 ? b & ((1u << keyBits) - 1) : 0;
  const uint32_t valueField =
      valueBits > 0 ? (static_cast<uint32_t>(b) >> keyBits) & ((1u << valueBits) - 1) : 0;
  *keyLength = keyField;
  *valueLength = valueField;
  const uint32_t keyLimit = (1u << keyBits) - 5;
  if (keyBits > 0 && keyField > keyLimit) {
    if (int err = reader->ReadUint32Bytes(keyLength, keyField - keyLimit)) return err;
  }
  const uint32_t valueLimit = (1u << valueBits) - 5;
  if (valueBits > 1 && valueField > valueLimit) {
    if (int err = reader->ReadUint32Bytes(valueLength, valueField - valueLimit)) return err;
  }
  return 0;
}

// Whether the time descriptor ahead is its state byte alone: no time of
// its own, so that reading it takes that byte and cannot fail.
bool StateByteOnly(const ByteReader& reader) {
  if (reader.Left() == 0) return false;
  const uint8_t b = reader.PeekByte();
  for (uint8_t shift :
       {rowfmt::TimeDescriptor::CreateTimeShift, rowfmt::TimeDescriptor::UpdateTimeShift,
        rowfmt::TimeDescriptor::DeleteTimeShift}) {
    if (((b >> shift) & 3) == rowfmt::ValidWithExternalTime) return false;
  }
  return true;
}

class Walker {
 public:
  explicit Walker(JsonPartFacts* facts) : facts_(facts) {}

  // The count of a part that read, found as a decoded root finds a field:
  // by halving, the fields taken for sorted as they were stored.
  void Count() const {
    size_t lo = 0;
    size_t hi = root_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const std::string_view k = root_[mid].key;
      const size_t n = std::min<size_t>(k.size(), 1);
      int cmp = n == 0 ? 0 : std::memcmp(k.data(), "c", n);
      if (cmp == 0) cmp = k.size() < 1 ? -1 : (k.size() > 1 ? 1 : 0);
      if (cmp == 0) {
        const RootField& f = root_[mid];
        if (f.type == rowfmt::FIELD_TYPE_INT8 || f.type == rowfmt::FIELD_TYPE_INT64) {
          facts_->count = f.number;
        }
        return;
      }
      if (cmp > 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
  }

  void Plain() const { facts_->plain = !ownTimes_ && !root_.empty(); }

  int Root(ByteReader* reader) {
    if (reader->Left() == 0) return reader->ShortReadCode();
    rowfmt::RootTimeDescriptor root;
    root.ParseFromRowCol(reader, &ctx_);
    rowfmt::TimeDescriptor times;
    if (int err = times.ParseFromRowCol(reader, &ctx_)) return err;
    ownTimes_ = root.HasDeletes() || (root.StoredByte() & kRowTimeBits) != 0 ||
                !RefTimesOnly(times.StateByte());
    if (!root.HasCompression()) return Fields(reader, false, true);
    ByteReader peek(reader->Current(), reader->Left(), reader->IsPartial());
    rowfmt::RowColCompressionDesc desc(0, rowfmt::RowColCompressionDesc::kChunkUnit);
    if (int err = desc.Deserialize(&peek)) return err;
    // The announced body must be within what a writer makes, and present.
    if (desc.TotalUncompressedSize() > kMaxCompressedBody) return EINVAL;
    if (desc.TotalCompressedSize() > peek.Left()) return reader->ShortReadCode();
    inflated_.resize(desc.TotalUncompressedSize() + rowfmt::RowColCompressionDesc::kMaxChunkSize);
    uint64_t used = 0;
    if (int err = rowfmt::RowColCompressor::Decompress(reader, inflated_.data(), inflated_.size(),
                                                       &used)) {
      return err;
    }
    ByteReader body(inflated_.data(), used);
    return Fields(&body, false, true);
  }

 private:
  int Fields(ByteReader* reader, bool isArray, bool isRoot) {
    if (reader->Left() == 0) return reader->ShortReadCode();
    while (reader->PeekByte() != 0) {
      if (int err = Field(reader, isArray, isRoot)) return err;
      if (reader->Left() == 0) return reader->ShortReadCode();
    }
    reader->Skip(1);
    return 0;
  }

  int Field(ByteReader* reader, bool isArrayElement, bool ofRoot) {
    uint8_t typeByte = 0;
    reader->ReadBytes(&typeByte, 1);
    const uint8_t type = typeByte & 0x1F;
    uint32_t keyLen = 0;
    uint32_t valueLen = 0;
    int err =
        ReadSizes(reader, isArrayElement ? 8 : rowfmt::KeyValueSizeDescriptor::BitsForType(type),
                  &keyLen, &valueLen);
    // Only a nesting field's times matter past their checks: its nodes'
    // times refer to them.
    const bool nests = type == rowfmt::FIELD_TYPE_DOCUMENT || type == rowfmt::FIELD_TYPE_ARRAY;
    rowfmt::TimeDescriptor times;
    if (err == 0) {
      if (!nests && StateByteOnly(*reader)) {
        reader->Skip(1);
      } else {
        err = times.ParseFromRowCol(reader, &ctx_);
      }
    }
    if (err != 0) return err;
    std::string_view key;
    if (isArrayElement) {
      rowfmt::ArrayIndexDescriptor index;
      err = index.ParseFromRowCol(reader, &ctx_);
    } else {
      // The field's order number: a size byte whose key part holds it.
      uint32_t orderOfField = 0;
      uint32_t unused = 0;
      err = ReadSizes(reader, 0, &orderOfField, &unused);
      if (err == 0 && keyLen > reader->Left()) err = reader->ShortReadCode();
      if (err == 0) {
        key = std::string_view(reader->Current(), keyLen);
        reader->Skip(keyLen);
      }
    }
    if (err != 0) return err;
    int64_t number = 0;
    err = Value(reader, type, valueLen, &number, times);
    if (ofRoot) root_.push_back({key, type, number});
    return err;
  }

  int Value(ByteReader* reader, uint8_t type, uint32_t valueLen, int64_t* number,
            const rowfmt::TimeDescriptor& times) {
    switch (type) {
      case rowfmt::FIELD_TYPE_NULL:
      case rowfmt::FIELD_TYPE_BOOL:
        return 0;
      case rowfmt::FIELD_TYPE_UTF8:
      case rowfmt::FIELD_TYPE_BINARY:
        if (valueLen > reader->Left()) return EINVAL;
        return reader->Skip(valueLen);
      case rowfmt::FIELD_TYPE_INT8:
      case rowfmt::FIELD_TYPE_INT16:
      case rowfmt::FIELD_TYPE_INT32:
      case rowfmt::FIELD_TYPE_INT64:
      case rowfmt::FIELD_TYPE_FLOAT:
      case rowfmt::FIELD_TYPE_DOUBLE: {
        int64_t raw = 0;
        const int err = reader->ReadInt64Bytes(&raw, kIntWidth[type - rowfmt::FIELD_TYPE_INT8]);
        *number = type == rowfmt::FIELD_TYPE_INT8 ? static_cast<int8_t>(raw) : raw;
        return err;
      }
      case rowfmt::FIELD_TYPE_DATE:
      case rowfmt::FIELD_TYPE_TIME:
      case rowfmt::FIELD_TYPE_TIMESTAMP:
      case rowfmt::FIELD_TYPE_INTERVAL: {
        if (valueLen > 8) return EINVAL;
        int64_t raw = 0;
        return reader->ReadInt64Bytes(&raw, valueLen);
      }
      case rowfmt::FIELD_TYPE_DECIMAL: {
        if (!decimals_) decimals_.emplace();
        rowfmt::DecimalValue d{};
        return rowfmt::DecimalSizeDescriptor::Deserialize(reader, &d, &*decimals_);
      }
      case rowfmt::FIELD_TYPE_DOCUMENT:
      case rowfmt::FIELD_TYPE_ARRAY: {
        if (valueLen > reader->Left()) return reader->ShortReadCode();
        if (ctx_.depth >= rowfmt::kMaxDocDepth) return EINVAL;
        // A nested node's times refer to its field's update time.
        const rowfmt::TimeAndUniq* saved = ctx_.parentTs;
        ctx_.parentTs = &times.GetUpdateTime();
        ctx_.depth++;
        const int err = ctx_.depth > rowfmt::kMaxDocDepth
                            ? EINVAL
                            : Fields(reader, type == rowfmt::FIELD_TYPE_ARRAY, false);
        ctx_.depth--;
        ctx_.parentTs = saved;
        return err;
      }
      default:
        return EINVAL;
    }
  }

  struct RootField {
    std::string_view key;
    uint8_t type;
    int64_t number;
  };

  // A root header's row time and uniquifier.
  static constexpr uint8_t kRowTimeBits =
      rowfmt::RootTimeDescriptor::TimeStampMask | rowfmt::RootTimeDescriptor::UniqSizeMask;

  // No time of the descriptor is other than unset or the reference's.
  static bool RefTimesOnly(uint8_t state) {
    for (uint8_t shift :
         {rowfmt::TimeDescriptor::CreateTimeShift, rowfmt::TimeDescriptor::UpdateTimeShift,
          rowfmt::TimeDescriptor::DeleteTimeShift}) {
      const uint8_t s = (state >> shift) & 3;
      if (s != rowfmt::NotValid && s != rowfmt::ValidWithRefTime) return false;
    }
    return true;
  }

  JsonPartFacts* facts_;
  // The root has deletes, a row time, or a time, of its own.
  bool ownTimes_ = false;
  DocumentSerializeContext ctx_;
  // The root's fields as stored, which a decoded root takes for sorted.
  std::vector<RootField> root_;
  std::vector<char> inflated_;
  std::optional<Arena> decimals_;
};

}  // namespace

bool CheckJsonPart(std::string_view bytes, JsonPartFacts* facts, std::string* why) {
  *facts = JsonPartFacts();
  ByteReader reader(bytes.data(), bytes.size());
  Walker walker(facts);
  if (int err = walker.Root(&reader)) {
    *why = "document does not parse (" + std::to_string(err) + ")";
    return false;
  }
  if (reader.Left() != 0) {
    *why = std::to_string(reader.Left()) + " bytes after the document";
    return false;
  }
  walker.Count();
  walker.Plain();
  return true;
}

}  // namespace tyrn::fs::standin
