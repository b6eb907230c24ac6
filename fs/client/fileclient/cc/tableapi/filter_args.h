// Readers of filter-call arguments and the comparison part shared by the
// comparing kinds. An argument is a byte range with no terminating zero;
// nothing here reads past it. Traces go to the filter module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fs/common/string_ref.h"
#include "fs/proto/table_filters.pb.h"

namespace tyrn::fs {

// Argument texts shown in traces are cut to this many bytes.
inline constexpr size_t kShownArgBytes = 64;

// The argument as traced: at most its first kShownArgBytes bytes, "" when
// empty.
inline std::string_view Shown(const char* text, size_t length) {
  if (text == nullptr || length == 0) return std::string_view("", 0);
  return std::string_view(text, length < kShownArgBytes ? length : kShownArgBytes);
}
inline std::string_view Shown(const StringRef& a) { return Shown(a.data(), a.size()); }

// true or false in any case; 0, or -1 for anything else or a null text.
int getBool(const char* text, size_t length, bool* out);
// Decimal digits only, at most 20, wrapping modulo 2^64; an empty text is 0.
// 0, or -1 with *out 0.
int getLong(const char* text, size_t length, int64_t* out);
// At most 10 bytes, read as a base-10 strtol would (leading blanks, a sign,
// the digits up to the first other byte; nothing else checked), keeping the
// low 32 bits. 0, or -1 for a null or longer text.
int getInt(const char* text, size_t length, int32_t* out);
// A number of at most 20 bytes read as sscanf "%f" would; 0, or -1 when the
// text is longer or holds no number.
int getFloat(const char* text, size_t length, float* out);

// Sets compareop from one of <, <=, =, !=, >=, >; 0, or 22 (traced).
int setCompareOp(FilterComparatorProto* filterComparator, const char* text, size_t length);
// The position of the first ':', or -1.
ptrdiff_t getComparatorTypeValueSeparator(const char* text, size_t length);
// Fills a comparator envelope from "type:value", where the type is any
// leading part of binary, binaryprefix, regexstring or substring (first
// match wins); 0, or 22 (traced).
int setComparatorProto(ComparatorProto* comparator, const char* text, size_t length);

// The comparison part of a comparing kind: a non-empty operator through
// setCompareOp, a non-empty comparator through setComparatorProto; 0 or 22.
int setComparison(FilterComparatorProto* filterComparator, const StringRef& op,
                  const StringRef& comparator);

// "%08x" of an id, into an 8-byte string.
void setHexId(std::string* out, uint32_t id);

}  // namespace tyrn::fs
