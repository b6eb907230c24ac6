#include "fs/common/rowfmt/time_desc.h"

#include "fs/common/rowfmt/doc_context.h"

namespace tyrn::fs::rowfmt {

namespace {

constexpr uint32_t kTimeBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
constexpr uint64_t k48Bits = (uint64_t{1} << 48) - 1;
constexpr uint8_t kAbsoluteCode = 4;

constexpr uint8_t kStateShift[3] = {TimeDescriptor::CreateTimeShift,
                                    TimeDescriptor::UpdateTimeShift,
                                    TimeDescriptor::DeleteTimeShift};
constexpr uint16_t kSizeShift[3] = {TimeDescriptor::CreateTimeSizeShift,
                                    TimeDescriptor::UpdateTimeSizeShift,
                                    TimeDescriptor::DeleteTimeSizeShift};
constexpr uint16_t kUniqShift[3] = {TimeDescriptor::CreateTimeUniqSizeShift,
                                    TimeDescriptor::UpdateTimeUniqSizeShift,
                                    TimeDescriptor::DeleteTimeUniqSizeShift};

const TimeAndUniq& Ref(const DocumentSerializeContext* ctx) {
  static const TimeAndUniq kUnset;
  return ctx->parentTs != nullptr ? *ctx->parentTs : kUnset;
}

}  // namespace

uint8_t RootTimeDescriptor::UniqCode(uint32_t uniq) {
  if (uniq == 0) return 0;
  if (uniq <= 0xFF) return 1;
  if (uniq <= 0xFFFF) return 2;
  return 3;
}

uint32_t RootTimeDescriptor::GetRowColSerializedSize(DocumentSerializeContext*) {
  size_ = 1 + (timeStamp_.time_ != 0 ? 6 : 0) +
          TimeDescriptor::DecodeUniqSize(UniqCode(timeStamp_.uniq_));
  return size_;
}

int RootTimeDescriptor::RowColSerialize(ByteWriter* writer, DocumentSerializeContext*) {
  uint8_t code = UniqCode(timeStamp_.uniq_);
  buf_ = static_cast<uint8_t>((timeStamp_.time_ != 0 ? TimeStampMask : 0) |
                              (code << UniqSizeShift) | (hasDeletes_ << HasDeletesShift) |
                              (hasCompression_ << HasCompressionShift) |
                              ((version_ & 0x07) << VersionShift));
  writer->WriteU8(buf_);
  if (timeStamp_.time_ != 0) writer->WriteLE(timeStamp_.time_, 6);
  writer->WriteLE(timeStamp_.uniq_, TimeDescriptor::DecodeUniqSize(code));
  return 0;
}

int RootTimeDescriptor::ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx) {
  size_ = 1;
  reader->ReadBytes(&buf_, 1);
  hasDeletes_ = (buf_ & HasDeletesMask) != 0;
  hasCompression_ = (buf_ & HasCompressionMask) != 0;
  version_ = static_cast<uint8_t>((buf_ & VersionMask) >> VersionShift);
  ctx->hasDeletesInHeader_ = hasDeletes_;
  uint8_t code = static_cast<uint8_t>((buf_ & UniqSizeMask) >> UniqSizeShift);
  if (buf_ & TimeStampMask) {
    int64_t t = 0;
    timeStamp_.time_ = reader->ReadInt64Bytes(&t, 6) == 0 ? static_cast<uint64_t>(t) : 0;
    uint32_t u = 0;
    timeStamp_.uniq_ =
        reader->ReadUint32Bytes(&u, TimeDescriptor::DecodeUniqSize(code)) == 0 ? u : 0;
  } else if (code != 0) {
    // A stored uniquifier without a time joins the time set before parsing.
    uint32_t u = 0;
    timeStamp_.uniq_ =
        reader->ReadUint32Bytes(&u, TimeDescriptor::DecodeUniqSize(code)) == 0 ? u : 0;
  }
  ctx->rowTs = timeStamp_;
  ctx->parentTs = &ctx->rowTs;
  return 0;
}

uint32_t TimeDescriptor::TimeDiffSize(const TimeAndUniq& t, const TimeAndUniq& ref, uint8_t* code) {
  int64_t d = static_cast<int64_t>(t.time_ - ref.time_);
  uint8_t c;
  if (t.IsPlaceholder() || d == 0) {
    c = 0;
  } else if (d > 0) {
    uint64_t u = static_cast<uint64_t>(d);
    c = u <= 0xFF ? 1 : (u <= 0xFFFF ? 2 : (u <= 0xFFFFFFFF ? 3 : kAbsoluteCode));
  } else {
    uint64_t u = uint64_t{0} - static_cast<uint64_t>(d);
    c = u <= 0xFF ? 7 : (u <= 0xFFFF ? 6 : (u <= 0xFFFFFFFF ? 5 : kAbsoluteCode));
  }
  *code = c;
  return kTimeBytes[c];
}

uint32_t TimeDescriptor::UniqSize(const TimeAndUniq& t, const TimeAndUniq& ref) {
  if (t.IsPlaceholder() || t.uniq_ == ref.uniq_) return 0;
  if (t.uniq_ <= 0xFF) return 1;
  if (t.uniq_ <= 0xFFFF) return 2;
  return 4;
}

void TimeDescriptor::WriteTime(const TimeAndUniq& t, const TimeAndUniq& ref, uint8_t code,
                               ByteWriter* writer) {
  uint64_t v;
  if (code == kAbsoluteCode) {
    v = t.time_ & k48Bits;
  } else if (code >= 1 && code <= 3) {
    v = t.time_ - ref.time_;
  } else {
    v = ref.time_ - t.time_;
  }
  writer->WriteLE(v, kTimeBytes[code & 7]);
}

void TimeDescriptor::WriteUniq(const TimeAndUniq& t, uint8_t code, ByteWriter* writer) {
  writer->WriteLE(t.uniq_, DecodeUniqSize(code));
}

void TimeDescriptor::ReadTime(uint8_t timeCode, uint8_t uniqCode, ByteReader* reader,
                              const TimeAndUniq& ref, TimeAndUniq* out) {
  int64_t sv = 0;
  timeCode &= 7;
  bool have = reader->ReadInt64Bytes(&sv, kTimeBytes[timeCode]) == 0;
  uint64_t v = static_cast<uint64_t>(sv);
  if (timeCode == kAbsoluteCode) {
    out->time_ = have ? v : 0;
  } else if (timeCode == 0 || !have) {
    out->time_ = ref.time_;
  } else {
    out->time_ = timeCode <= 3 ? ref.time_ + v : ref.time_ - v;
  }
  if (uniqCode == 0) {
    out->uniq_ = ref.uniq_;
  } else {
    uint32_t u = 0;
    out->uniq_ = reader->ReadUint32Bytes(&u, DecodeUniqSize(uniqCode)) == 0 ? u : 0;
  }
}

uint8_t TimeDescriptor::State(int i, const DocumentSerializeContext* ctx) const {
  const TimeAndUniq& t = times_[i];
  if (!t.IsValid()) return NotValid;
  if (!ctx->storeFullTs_ || t == Ref(ctx) || t.IsPlaceholder()) return ValidWithRefTime;
  return ValidWithExternalTime;
}

uint32_t TimeDescriptor::GetRowColSerializedSize(DocumentSerializeContext* ctx) {
  size_ = 1;
  externalSizeInfo_ = 0;
  buf_ = 0;
  const TimeAndUniq& ref = Ref(ctx);
  bool external = false;
  for (int i = 0; i < 3; i++) {
    uint8_t s = State(i, ctx);
    buf_ |= static_cast<uint8_t>(s << kStateShift[i]);
    if (s != ValidWithExternalTime) continue;
    uint8_t code = 0;
    uint32_t tb = TimeDiffSize(times_[i], ref, &code);
    if (!ref.IsValid() && code != 0) {
      // Nothing to be relative to: the time is stored whole.
      code = kAbsoluteCode;
      tb = kTimeBytes[code];
    }
    uint32_t ub = UniqSize(times_[i], ref);
    size_ += tb + ub;
    externalSizeInfo_ |=
        static_cast<uint16_t>((code << kSizeShift[i]) | (EncodeUniqSize(ub) << kUniqShift[i]));
    external = true;
  }
  if (external) size_ += 2;
  return size_;
}

int TimeDescriptor::RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx) {
  writer->WriteU8(buf_);
  if (buf_ == 0 || (buf_ & 0x2A) == 0) return 0;  // no state 2
  writer->WriteLE(externalSizeInfo_, 2);
  const TimeAndUniq& ref = Ref(ctx);
  for (int i = 0; i < 3; i++) {
    if (((buf_ >> kStateShift[i]) & 3) != ValidWithExternalTime) continue;
    WriteTime(times_[i], ref, static_cast<uint8_t>((externalSizeInfo_ >> kSizeShift[i]) & 7),
              writer);
    WriteUniq(times_[i], static_cast<uint8_t>((externalSizeInfo_ >> kUniqShift[i]) & 3), writer);
  }
  return 0;
}

int TimeDescriptor::ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx) {
  size_ = 0;
  reader->ReadBytes(&buf_, 1);
  const TimeAndUniq& ref = Ref(ctx);
  bool external = false;
  for (int i = 0; i < 3; i++) {
    switch ((buf_ >> kStateShift[i]) & 3) {
      case NotValid:
        times_[i] = {};
        break;
      case ValidWithRefTime:
        times_[i] = ref.IsValid() ? ref : kPlaceholderTime;
        break;
      case ValidWithExternalTime:
        external = true;
        break;
      default:
        break;  // undefined: the time stays as it was
    }
  }
  if (!external) return 0;
  uint16_t info = 0;
  if (reader->ReadUint16Bytes(&info, 2) != 0) info = 0;
  externalSizeInfo_ = info;
  for (int i = 0; i < 3; i++) {
    if (((buf_ >> kStateShift[i]) & 3) != ValidWithExternalTime) continue;
    uint8_t code = static_cast<uint8_t>((info >> kSizeShift[i]) & 7);
    if (!ref.IsValid() && code != 0 && code != kAbsoluteCode) return EINVAL;
    ReadTime(code, static_cast<uint8_t>((info >> kUniqShift[i]) & 3), reader, ref, &times_[i]);
  }
  return 0;
}

}  // namespace tyrn::fs::rowfmt
