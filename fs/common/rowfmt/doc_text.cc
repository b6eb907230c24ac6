// The debug text of documents.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

constexpr uint32_t kMinRoom = 512;
constexpr uint32_t kMinChildRoom = 128;

__attribute__((format(printf, 4, 5))) void Append(char* buf, uint32_t len, uint32_t* offset,
                                                  const char* fmt, ...) {
  if (*offset >= len) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf + *offset, len - *offset, fmt, ap);
  va_end(ap);
  if (n > 0)
    *offset +=
        static_cast<uint32_t>(n) < len - *offset ? static_cast<uint32_t>(n) : len - *offset - 1;
}

unsigned long long T(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void DocKeyValue::ToString(char* buf, uint32_t len, uint32_t* offset, bool detail) const {
  if (len < *offset || len - *offset < kMinRoom) return;
  const TimeDescriptor& td = timeDescriptor_;
  if (detail) {
    Append(buf, len, offset, "ct:%llx.%llx, ut:%llx.%llx, dt:%llx.%llx, ",
           T(td.GetCreateTime().time_), T(td.GetCreateTime().uniq_), T(td.GetUpdateTime().time_),
           T(td.GetUpdateTime().uniq_), T(td.GetDeleteTime().time_), T(td.GetDeleteTime().uniq_));
  }
  uint8_t type = value_ != nullptr ? value_->type : 0;
  Append(buf, len, offset, "type %u, keysize %u, valuesize %u, ", type, keySize_, valueSize_);
  if (isArrayElement_ && arrayIndexDescriptor_ != nullptr &&
      arrayIndexDescriptor_->type_ == ArrayIndexTypeAssociative) {
    const ArrayIndexDescriptor* d = arrayIndexDescriptor_;
    if (detail) {
      Append(buf, len, offset, "arrayindex type:%u, time:%llx.%llx ", d->type_, T(d->index_.time_),
             T(d->index_.uniq_));
    }
    uint32_t u = 0;
    uint32_t n = d->uniqSize_ == 1 || d->uniqSize_ == 2 ? d->uniqSize_ : 4;
    for (uint32_t i = 0; i < n && i < d->uniqSize_; i++) u |= uint32_t{d->uniq_[i]} << (8 * i);
    Append(buf, len, offset, "uniqsize:%u, uniq %x ", d->uniqSize_, u);
  } else if (!isArrayElement_) {
    Append(buf, len, offset, "order %u, key:%.*s, ", orderOfField_, static_cast<int>(keySize_),
           key_ != nullptr ? key_ : "");
  }
  if (value_ == nullptr) return;
  const auto& v = value_->value;
  switch (type) {
    case FIELD_TYPE_NULL:
      Append(buf, len, offset, "value:NULL ");
      break;
    case FIELD_TYPE_BOOL:
      Append(buf, len, offset, "value: %u", v.v_bool ? 1u : 0u);
      break;
    case FIELD_TYPE_UTF8:
      Append(buf, len, offset, "value:strsize %u, ", v.v_utf8 != nullptr ? v.v_utf8->len : 0);
      break;
    case FIELD_TYPE_INT8:
    case FIELD_TYPE_INT16:
    case FIELD_TYPE_INT32:
      Append(buf, len, offset, "value: %d ", static_cast<int>(value_->INT64Value()));
      break;
    case FIELD_TYPE_INT64:
    case FIELD_TYPE_TIMESTAMP:
      Append(buf, len, offset, "value: %lld ", static_cast<long long>(v.v_int64));
      break;
    case FIELD_TYPE_FLOAT:
    case FIELD_TYPE_DOUBLE:
      Append(buf, len, offset, "value: %f ", value_->DoubleValue());
      break;
    case FIELD_TYPE_DECIMAL:
      if (v.v_decimal != nullptr) {
        Append(buf, len, offset, "value: decimal precision %d, scale %d, len %d ",
               static_cast<int>(v.v_decimal->precision), static_cast<int>(v.v_decimal->scale),
               static_cast<int>(v.v_decimal->len));
      }
      break;
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_TIME:
    case FIELD_TYPE_INTERVAL:
      Append(buf, len, offset, "value: %llx ", T(static_cast<uint64_t>(v.v_int64)));
      break;
    case FIELD_TYPE_BINARY:
      Append(buf, len, offset, "value:binary size %u, ",
             v.v_binary != nullptr ? v.v_binary->len : 0);
      break;
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY:
      if (v.v_doc != nullptr) v.v_doc->ToString(buf, len, offset, detail);
      break;
    default:
      TRACE(FSCommon, Err, "Invalid type (%u) in the json document", type);
      break;
  }
}

void Document::ToString(char* buf, uint32_t len, uint32_t* offset, bool detail) const {
  if (len < *offset || len - *offset < kMinRoom) return;
  if (isRoot_ && detail) {
    const TimeAndUniq& r = RowTime();
    const TimeDescriptor& td = timeDescriptor_;
    Append(buf, len, offset,
           "hasDeletes %u, rowts:%llx.%llx, ct:%llx.%llx, ut:%llx.%llx: dt:%llx.%llx, ",
           HasDeletes() ? 1u : 0u, T(r.time_), T(r.uniq_), T(td.GetCreateTime().time_),
           T(td.GetCreateTime().uniq_), T(td.GetUpdateTime().time_), T(td.GetUpdateTime().uniq_),
           T(td.GetDeleteTime().time_), T(td.GetDeleteTime().uniq_));
  }
  if (isRoot_ && !isFullyDecoded_) {
    Append(buf, len, offset, "not fully encoded, bufLen %u, bufOffset %u\n", bufLen_, bufOffset_);
    return;
  }
  Append(buf, len, offset, "numchild %u :  { ", numChild_);
  for (uint32_t i = 0; i < numChild_; i++) {
    if (child_[i] == nullptr || len - *offset < kMinChildRoom) continue;
    Append(buf, len, offset, "\n");
    child_[i]->ToString(buf, len, offset, detail);
    if (i + 1 < numChild_) Append(buf, len, offset, ", ");
  }
  Append(buf, len, offset, " }%s", isRoot_ ? "\n" : "");
}

void Document::print(bool detail) {
  char buf[4000];
  uint32_t offset = 0;
  buf[0] = '\0';
  ToString(buf, sizeof(buf), &offset, detail);
  std::printf("%s", buf);
}

void DocKeyValue::printOrder() const {
  if (!isArrayElement_) {
    std::printf(" (%c/%d %d)", keySize_ > 0 ? key_[0] : ' ', static_cast<int>(keySize_),
                static_cast<int>(orderOfField_));
  }
}

void Document::printChildOrder() const {
  for (uint32_t i = 0; i < numChild_; i++) {
    if (child_[i] != nullptr) child_[i]->printOrder();
  }
}

}  // namespace tyrn::fs::rowfmt
