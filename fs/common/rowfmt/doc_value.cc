#include "fs/common/rowfmt/doc_value.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::fs::rowfmt {

char* AllocAndCopy(Arena* arena, const void* src, size_t n) {
  if (n == 0) return nullptr;
  char* p = arena->Allocate(n);
  std::memcpy(p, src, n);
  return p;
}

DocValue* DocValue::Alloc(Arena* arena) {
  return new (arena->AllocateAligned(sizeof(DocValue))) DocValue();
}

JsonValue* JsonValueAlloc(Arena* arena) { return DocValue::Alloc(arena); }

void DocValue::SetUtf8(Arena* arena, const char* data, uint32_t len) {
  auto* s = new (arena->AllocateAligned(sizeof(StringValue))) StringValue{data, len};
  Set(FIELD_TYPE_UTF8).v_utf8 = s;
}
void DocValue::SetUtf8(Arena* arena, std::string& s) {
  SetUtf8(arena, s.data(), static_cast<uint32_t>(s.size()));
}
void DocValue::SetUtf8(Arena* arena, StringRef& s) {
  SetUtf8(arena, s.data(), static_cast<uint32_t>(s.size()));
}
void DocValue::SetBinary(Arena* arena, const unsigned char* bytes, uint32_t len) {
  auto* b = new (arena->AllocateAligned(sizeof(BinaryValue))) BinaryValue{bytes, len};
  Set(FIELD_TYPE_BINARY).v_binary = b;
}
void DocValue::SetArray(JsonRecordBase* doc) {
  Set(FIELD_TYPE_ARRAY).v_doc = static_cast<Document*>(doc);
}
void DocValue::SetDocument(JsonRecordBase* doc) {
  Set(FIELD_TYPE_DOCUMENT).v_doc = static_cast<Document*>(doc);
}

int64_t DocValue::INT64Value() const {
  switch (type) {
    case FIELD_TYPE_INT8:
      return value.v_int8;
    case FIELD_TYPE_INT16:
      return value.v_int16;
    case FIELD_TYPE_INT32:
      return value.v_int32;
    default:
      return value.v_int64;
  }
}

double DocValue::DoubleValue() const {
  switch (type) {
    case FIELD_TYPE_FLOAT:
      return value.v_float;
    case FIELD_TYPE_DOUBLE:
      return value.v_double;
    default:
      return static_cast<double>(INT64Value());
  }
}

void DocValue::GetStringValue(StringValue& out) const {
  out = value.v_utf8 != nullptr ? *value.v_utf8 : StringValue{};
}
void DocValue::GetBinaryValue(BinaryValue& out) const {
  out = value.v_binary != nullptr ? *value.v_binary : BinaryValue{};
}
JsonRecordBase* DocValue::GetDocument() const { return value.v_doc; }

namespace {

bool IsNumber(uint8_t t) { return t >= FIELD_TYPE_INT8 && t <= FIELD_TYPE_DOUBLE; }

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareSpans(const void* a, uint32_t alen, const void* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return Order(alen, blen);
}

// The magnitude of a two's-complement big-endian integer as 32-bit limbs,
// least significant first, and its sign.
int Magnitude(const DecimalValue& d, std::vector<uint32_t>* limbs) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d.data);
  if (d.len == 0 || b == nullptr) return 0;
  bool neg = (b[0] & 0x80) != 0;
  std::vector<uint8_t> mag(b, b + d.len);
  if (neg) {
    for (auto& x : mag) x = static_cast<uint8_t>(~x);
    for (size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  limbs->assign((mag.size() + 3) / 4, 0);
  for (size_t i = 0; i < mag.size(); i++) {
    size_t fromEnd = mag.size() - 1 - i;
    (*limbs)[fromEnd / 4] |= static_cast<uint32_t>(mag[i]) << (8 * (fromEnd % 4));
  }
  while (!limbs->empty() && limbs->back() == 0) limbs->pop_back();
  if (limbs->empty()) return 0;
  return neg ? -1 : 1;
}

uint64_t BitLength(const std::vector<uint32_t>& l) {
  uint32_t top = l.back();
  uint64_t bits = 32 * (l.size() - 1);
  while (top != 0) {
    bits++;
    top >>= 1;
  }
  return bits;
}

void MulSmall(std::vector<uint32_t>* l, uint32_t m) {
  uint64_t carry = 0;
  for (auto& x : *l) {
    uint64_t v = static_cast<uint64_t>(x) * m + carry;
    x = static_cast<uint32_t>(v);
    carry = v >> 32;
  }
  if (carry != 0) l->push_back(static_cast<uint32_t>(carry));
}

int CompareLimbs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

int CompareDecimalValues(const DecimalValue& a, const DecimalValue& b) {
  std::vector<uint32_t> ma, mb;
  int sa = Magnitude(a, &ma), sb = Magnitude(b, &mb);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Orders of magnitude first: log10 |a| lies in [(bits-1) L, bits L) - scale.
  const double kLog2 = 0.30102999566398120;
  double loA = static_cast<double>(BitLength(ma) - 1) * kLog2 - a.scale;
  double hiA = static_cast<double>(BitLength(ma)) * kLog2 - a.scale;
  double loB = static_cast<double>(BitLength(mb) - 1) * kLog2 - b.scale;
  double hiB = static_cast<double>(BitLength(mb)) * kLog2 - b.scale;
  int magOrder = 0;
  if (hiA + 1 < loB) {
    magOrder = -1;
  } else if (hiB + 1 < loA) {
    magOrder = 1;
  } else {
    // Close in magnitude, so the scales differ by little more than the
    // digits of the inputs: bring both to the larger scale.
    std::vector<uint32_t>& up = a.scale < b.scale ? ma : mb;
    uint64_t diff = a.scale < b.scale ? b.scale - a.scale : a.scale - b.scale;
    for (; diff >= 9; diff -= 9) MulSmall(&up, 1000000000u);
    for (; diff > 0; diff--) MulSmall(&up, 10);
    magOrder = CompareLimbs(ma, mb);
  }
  return sa > 0 ? magOrder : -magOrder;
}

bool DocValue::IsComparableTo(const DocValue* other) const {
  if (!IsComparable()) return false;
  if (other == nullptr || other == this || other->type == type) return true;
  return IsNumber(type) && IsNumber(other->type);
}

int DocValue::CompareNumber(const DocValue* o) const {
  if (type == o->type) {
    switch (type) {
      case FIELD_TYPE_FLOAT:
        return Order(value.v_float, o->value.v_float);
      case FIELD_TYPE_DOUBLE:
        return Order(value.v_double, o->value.v_double);
      default:
        return Order(INT64Value(), o->INT64Value());
    }
  }
  bool fp = type == FIELD_TYPE_FLOAT || type == FIELD_TYPE_DOUBLE || o->type == FIELD_TYPE_FLOAT ||
            o->type == FIELD_TYPE_DOUBLE;
  if (fp) return Order(DoubleValue(), o->DoubleValue());
  return Order(INT64Value(), o->INT64Value());
}

int DocValue::CompareDecimal(const DocValue* o) const {
  return CompareDecimalValues(*value.v_decimal, *o->value.v_decimal);
}

int DocValue::CompareTo(const DocValue* o) const {
  if (o == nullptr) return 1;
  if (IsNumber(type)) return CompareNumber(o);
  switch (type) {
    case FIELD_TYPE_BOOL:
      return Order(static_cast<uint8_t>(value.v_bool), static_cast<uint8_t>(o->value.v_bool));
    case FIELD_TYPE_UTF8: {
      StringValue a, b;
      GetStringValue(a);
      o->GetStringValue(b);
      return CompareSpans(a.data, a.len, b.data, b.len);
    }
    case FIELD_TYPE_BINARY: {
      BinaryValue a, b;
      GetBinaryValue(a);
      o->GetBinaryValue(b);
      return CompareSpans(a.data, a.len, b.data, b.len);
    }
    case FIELD_TYPE_DECIMAL:
      return CompareDecimal(o);
    default:
      return Order(value.v_int64, o->value.v_int64);  // dates, times, intervals
  }
}

bool DocValue::Equals(const DocValue* o) const {
  if (o == nullptr) return false;
  if (IsNumber(type) && IsNumber(o->type)) return CompareNumber(o) == 0;
  if (type == FIELD_TYPE_DECIMAL && o->type == FIELD_TYPE_DECIMAL) return CompareDecimal(o) == 0;
  if (type != o->type) return false;
  switch (type) {
    case FIELD_TYPE_EOD:
    case FIELD_TYPE_NULL:
      return true;
    case FIELD_TYPE_BOOL:
      return value.v_bool == o->value.v_bool;
    case FIELD_TYPE_UTF8:
    case FIELD_TYPE_BINARY:
      return CompareTo(o) == 0;
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY:
      return value.v_doc != nullptr && value.v_doc->Equals(o->value.v_doc);
    default:
      return value.v_int64 == o->value.v_int64;
  }
}

DocValue* DocValue::CopyToArena(Arena* arena) const {
  DocValue* c = Alloc(arena);
  c->type = type;
  c->opType = opType;
  c->value = value;
  switch (type) {
    case FIELD_TYPE_UTF8: {
      StringValue s;
      GetStringValue(s);
      c->SetUtf8(arena, AllocAndCopy(arena, s.data, s.len), s.len);
      break;
    }
    case FIELD_TYPE_BINARY: {
      BinaryValue b;
      GetBinaryValue(b);
      c->SetBinary(
          arena, reinterpret_cast<const unsigned char*>(AllocAndCopy(arena, b.data, b.len)), b.len);
      break;
    }
    case FIELD_TYPE_DECIMAL:
      if (value.v_decimal != nullptr) {
        auto* d = new (arena->AllocateAligned(sizeof(DecimalValue))) DecimalValue(*value.v_decimal);
        d->data = reinterpret_cast<int8_t*>(AllocAndCopy(arena, d->data, d->len));
        c->value.v_decimal = d;
      }
      break;
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY:
      if (value.v_doc != nullptr) c->value.v_doc = value.v_doc->CopyToArena(arena);
      break;
    default:
      break;
  }
  return c;
}

}  // namespace tyrn::fs::rowfmt
