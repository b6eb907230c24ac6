// The JSON condition that the streams client and the JSON exerciser build:
// the long at a field path of a family's document against a value.
#pragma once

#include <cstdint>
#include <string>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/table_filters.pb.h"

namespace tyrn::fs::standin::testing {

// A document's stored bytes.
inline std::string DocBytes(rowfmt::Document* d) {
  std::string doc(d->GetRowColSerializedSize(false), '\0');
  uint32_t used = 0;
  d->SerializeToBuffer(doc.data(), static_cast<uint32_t>(doc.size()), false, nullptr, &used);
  doc.resize(used);
  return doc;
}

// The comparator's operand is a document whose one field "X" holds `value`.
inline FilterMsg JsonCondition(int32_t family, const std::string& path, CompareOpProto op,
                               int64_t value, const char* comparator = "45a94888") {
  Arena arena;
  rowfmt::Document* d = rowfmt::Document::Alloc(&arena, true, false);
  d->set(StringRef("X", 1), value);
  BinaryComparatorProto b;
  b.set_comparable(DocBytes(d));
  ConditionFilterProto c;
  c.set_familyid(family);
  c.set_fieldpath(path);
  c.mutable_filtercomparator()->set_compareop(op);
  c.mutable_filtercomparator()->mutable_comparator()->set_name(comparator);
  c.mutable_filtercomparator()->mutable_comparator()->set_serializedcomparator(
      b.SerializeAsString());
  FilterMsg m;
  m.set_id("8cbdcd12");
  m.set_serializedstate(c.SerializeAsString());
  return m;
}

}  // namespace tyrn::fs::standin::testing
