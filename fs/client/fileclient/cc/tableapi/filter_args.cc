#include "fs/client/fileclient/cc/tableapi/filter_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

constexpr size_t kMaxLongText = 20;
constexpr size_t kMaxIntText = 10;
constexpr size_t kMaxFloatText = 20;

bool EqualsFolded(const char* text, size_t length, std::string_view lower) {
  if (length != lower.size()) return false;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

struct CompareOpText {
  std::string_view text;
  CompareOpProto op;
  const char* trace;
};

constexpr CompareOpText kCompareOps[] = {
    {"<", LESS, "CompareOp: LESS"},
    {"<=", LESS_OR_EQUAL, "CompareOp: LESS_OR_EQUAL"},
    {"=", EQUAL, "CompareOp: EQUAL"},
    {"!=", NOT_EQUAL, "CompareOp: NOT_EQUAL"},
    {">=", GREATER_OR_EQUAL, "CompareOp: GREATER_OR_EQUAL"},
    {">", GREATER, "CompareOp: GREATER"},
};

enum class ComparatorType { kBinary, kBinaryPrefix, kRegexString, kSubstring };

struct ComparatorName {
  std::string_view name;
  ComparatorType type;
};

// In matching order: a leading part selects the first name it begins.
constexpr ComparatorName kComparatorNames[] = {
    {"binary", ComparatorType::kBinary},
    {"binaryprefix", ComparatorType::kBinaryPrefix},
    {"regexstring", ComparatorType::kRegexString},
    {"substring", ComparatorType::kSubstring},
};

template <class Body>
void SerializeComparator(ComparatorProto* comparator, uint32_t id, const Body& body) {
  setHexId(comparator->mutable_name(), id);
  std::string* out = comparator->mutable_serializedcomparator();
  out->resize(body.ByteSizeLong());
  body.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out->data()));
}

// Builds the comparator's body where the comparator lives: in the kind's
// scratch, or on the stack when the comparator is on the heap.
template <class Body, class Fill>
void BuildComparator(ComparatorProto* comparator, uint32_t id, Fill fill) {
  if (google::protobuf::Arena* arena = comparator->GetArena()) {
    Body& body = *google::protobuf::Arena::CreateMessage<Body>(arena);
    fill(body);
    SerializeComparator(comparator, id, body);
  } else {
    Body body;
    fill(body);
    SerializeComparator(comparator, id, body);
  }
}

}  // namespace

void setHexId(std::string* out, uint32_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->resize(8);
  for (int i = 7; i >= 0; i--, id >>= 4) (*out)[i] = kDigits[id & 0xF];
}

int getBool(const char* text, size_t length, bool* out) {
  if (text == nullptr) return -1;
  if (EqualsFolded(text, length, "true")) {
    *out = true;
    return 0;
  }
  if (EqualsFolded(text, length, "false")) {
    *out = false;
    return 0;
  }
  return -1;
}

int getLong(const char* text, size_t length, int64_t* out) {
  if (text == nullptr || length > kMaxLongText) return -1;
  uint64_t value = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) {
      *out = 0;
      return -1;
    }
    value = value * 10 + digit;  // wraps modulo 2^64
  }
  *out = static_cast<int64_t>(value);
  return 0;
}

int getInt(const char* text, size_t length, int32_t* out) {
  if (text == nullptr || length > kMaxIntText) return -1;
  char copy[kMaxIntText + 1];
  memcpy(copy, text, length);
  copy[length] = '\0';
  *out = static_cast<int32_t>(static_cast<uint32_t>(strtol(copy, nullptr, 10)));
  return 0;
}

int getFloat(const char* text, size_t length, float* out) {
  if (text == nullptr || length > kMaxFloatText) return -1;
  char copy[kMaxFloatText + 1];
  memcpy(copy, text, length);
  copy[length] = '\0';
  return sscanf(copy, "%f", out) == 1 ? 0 : -1;
}

int setCompareOp(FilterComparatorProto* filterComparator, const char* text, size_t length) {
  std::string_view arg(text != nullptr ? text : "", text != nullptr ? length : 0);
  for (const CompareOpText& c : kCompareOps) {
    if (arg == c.text) {
      filterComparator->set_compareop(c.op);
      TRACE(LibHbaseApi, Debug, c.trace);
      return 0;
    }
  }
  TRACE(LibHbaseApi, Err, "Invalid compare op: %s", arg.substr(0, 2));
  return EINVAL;
}

ptrdiff_t getComparatorTypeValueSeparator(const char* text, size_t length) {
  if (text == nullptr) return -1;
  const void* colon = memchr(text, ':', length);
  return colon == nullptr ? -1 : static_cast<const char*>(colon) - text;
}

int setComparatorProto(ComparatorProto* comparator, const char* text, size_t length) {
  ptrdiff_t sep = getComparatorTypeValueSeparator(text, length);
  if (sep < 0) {
    TRACE(LibHbaseApi, Err, " %s is not a valid comparator.", Shown(text, length));
    TRACE(LibHbaseApi, Err, "No separator found in comparator argument");
    return EINVAL;
  }
  std::string_view type(text, sep);
  std::string_view value(text + sep + 1, length - sep - 1);
  const ComparatorName* match = nullptr;
  for (const ComparatorName& c : kComparatorNames) {
    if (c.name.substr(0, type.size()) == type) {
      match = &c;
      break;
    }
  }
  if (match == nullptr) {
    TRACE(LibHbaseApi, Err, "Invalid comparator format");
    return EINVAL;
  }
  std::string_view shown = Shown(value.data(), value.size());
  switch (match->type) {
    case ComparatorType::kBinary:
      TRACE(LibHbaseApi, Debug, "BinaryComparator: %s", shown);
      BuildComparator<BinaryComparatorProto>(comparator, FilterId::kBinaryComparator, [&](auto& b) {
        b.set_comparable(value.data(), value.size());
      });
      break;
    case ComparatorType::kBinaryPrefix:
      TRACE(LibHbaseApi, Debug, "BinaryPrefixComparator: %s", shown);
      BuildComparator<BinaryPrefixComparatorProto>(
          comparator, FilterId::kBinaryPrefixComparator,
          [&](auto& b) { b.set_comparable(value.data(), value.size()); });
      break;
    case ComparatorType::kRegexString:
      TRACE(LibHbaseApi, Debug, "RegexStringComparator: %s", shown);
      BuildComparator<RegexStringComparatorProto>(
          comparator, FilterId::kRegexStringComparator,
          [&](auto& b) { b.set_pattern(value.data(), value.size()); });
      break;
    case ComparatorType::kSubstring:
      TRACE(LibHbaseApi, Debug, "SubstringComparator: %s", shown);
      BuildComparator<SubstringComparatorProto>(
          comparator, FilterId::kSubstringComparator,
          [&](auto& b) { b.set_substr(value.data(), value.size()); });
      break;
  }
  return 0;
}

int setComparison(FilterComparatorProto* filterComparator, const StringRef& op,
                  const StringRef& comparator) {
  if (!op.empty() && setCompareOp(filterComparator, op.data(), op.size()) != 0) return EINVAL;
  if (!comparator.empty() && setComparatorProto(filterComparator->mutable_comparator(),
                                                comparator.data(), comparator.size()) != 0) {
    return EINVAL;
  }
  return 0;
}

}  // namespace tyrn::fs
