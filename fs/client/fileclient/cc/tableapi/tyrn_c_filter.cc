#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"

#include <climits>
#include <map>

#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "fs/client/fileclient/cc/tableapi/filter_kinds.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

struct FilterName {
  std::string_view name;
  uint32_t id;
};

constexpr FilterName kFilterNames[] = {
    {"ColumnCountGetFilter", 0x186c38c3},
    {"ColumnPaginationFilter", 0x8285f556},
    {"ColumnPrefixFilter", 0x9c81c84e},
    {"ColumnRangeFilter", 0x1aad36f1},
    {"DependentColumnFilter", 0x1327171f},
    {"FamilyFilter", 0x80e32faa},
    {"FilterList", FilterId::kFilterList},
    {"FirstKeyOnlyFilter", 0xf1482e61},
    {"FirstKeyValueMatchingQualifiersFilter", 0x27a7bb52},
    {"FuzzyRowFilter", 0xd5cd0f36},
    {"InclusiveStopFilter", 0xe73dbdb8},
    {"KeyOnlyFilter", 0xbe2b7415},
    {"MultipleColumnPrefixFilter", 0x4705b87e},
    {"PageFilter", 0x36affe15},
    {"PrefixFilter", 0xe560ec58},
    {"QualifierFilter", 0xe56c8254},
    {"RandomRowFilter", 0x69918e01},
    {"RowFilter", 0x469dbd04},
    {"SingleColumnValueFilter", 0x3d83d73d},
    {"SingleColumnValueExcludeFilter", 0x8f3d668d},
    {"SkipFilter", FilterId::kSkipFilter},
    {"TimestampsFilter", 0xf97998a3},
    {"ValueFilter", 0xac0ecadb},
    {"WhileMatchFiter", FilterId::kWhileFilter},
    {"BinaryComparator", FilterId::kBinaryComparator},
    {"BinaryPrefixComparator", FilterId::kBinaryPrefixComparator},
    {"BitComparator", 0x6d0837d5},
    {"NullComparator", 0x8543f5eb},
    {"RegexStringComparator", FilterId::kRegexStringComparator},
    {"SubstringComparator", FilterId::kSubstringComparator},
};

using FilterMap = std::map<std::string_view, uint32_t>;

// Built once, by the first thread that reads it; never destroyed, since
// parses on other threads may still read it at exit.
const FilterMap& filterMap() {
  static const FilterMap* const map = [] {
    auto* m = new FilterMap;
    for (const FilterName& f : kFilterNames) m->emplace(f.name, f.id);
    for (const auto& [name, id] : *m) TRACE(LibHbaseApi, Debug, " %s:0x%x\n", name, id);
    return m;
  }();
  return *map;
}

std::string_view nameOf(uint32_t id) {
  for (const FilterName& f : kFilterNames) {
    if (f.id == id) return f.name;
  }
  return {};
}

template <class Kind>
TyrnCFilter* make(const char* text, size_t length, uint32_t id) {
  return new Kind(text, length, id, nameOf(id));
}

}  // namespace

TyrnCFilter::TyrnCFilter(const char* text, size_t length, uint32_t id, std::string_view name)
    : parseArray_(text), parseArrayLen_(length), filterName_(name), hashCode_(id) {}

TyrnCFilter::~TyrnCFilter() = default;

std::unique_ptr<FilterMsg> TyrnCFilter::takeFilterMsg() {
  if (getFilterMsg() == nullptr) return nullptr;
  return std::move(retFilterMsg_);
}

FilterMsg* TyrnCFilter::serializeProtoBuf(const google::protobuf::MessageLite& message) {
  size_t size = message.ByteSizeLong();
  if (size > INT_MAX) {
    TRACE(LibHbaseApi, Err, "Filter '%s' message of %lu bytes is too large", name(), size);
    return nullptr;
  }
  auto msg = std::make_unique<FilterMsg>();
  setHexId(msg->mutable_id(), hashCode_);
  std::string* state = msg->mutable_serializedstate();
  state->resize(size);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(state->data()));
  retFilterMsg_ = std::move(msg);
  return retFilterMsg_.get();
}

void TyrnCFilter::createFilterMap() { filterMap(); }

uint32_t TyrnCFilter::lookupFilterName(std::string_view name) {
  const FilterMap& map = filterMap();
  auto it = map.find(name);
  return it == map.end() ? 0 : it->second;
}

TyrnCFilter* TyrnCFilter::createFilter(const char* text, size_t length, uint32_t id) {
  switch (id) {
    case 0x186c38c3:
      return make<ColumnCountGetFilter>(text, length, id);
    case 0x8285f556:
      return make<ColumnPaginationFilter>(text, length, id);
    case 0x9c81c84e:
      return make<ColumnPrefixFilter>(text, length, id);
    case 0x1aad36f1:
      return make<ColumnRangeFilter>(text, length, id);
    case 0x1327171f:
      return make<DependentColumnFilter>(text, length, id);
    case 0x80e32faa:
      return make<FamilyFilter>(text, length, id);
    case 0xf1482e61:
      return make<FirstKeyOnlyFilter>(text, length, id);
    case 0x27a7bb52:
      return make<FirstKeyValueMatchingQualifiersFilter>(text, length, id);
    case 0xd5cd0f36:
      return make<FuzzyRowFilter>(text, length, id);
    case 0xe73dbdb8:
      return make<InclusiveStopFilter>(text, length, id);
    case 0xbe2b7415:
      return make<KeyOnlyFilter>(text, length, id);
    case 0x4705b87e:
      return make<MultipleColumnPrefixFilter>(text, length, id);
    case 0x36affe15:
      return make<PageFilter>(text, length, id);
    case 0xe560ec58:
      return make<PrefixFilter>(text, length, id);
    case 0xe56c8254:
      return make<QualifierFilter>(text, length, id);
    case 0x69918e01:
      return make<RandomRowFilter>(text, length, id);
    case 0x469dbd04:
      return make<RowFilter>(text, length, id);
    case 0x3d83d73d:
      return make<SingleColumnValueFilter>(text, length, id);
    case 0x8f3d668d:
      return make<SingleColumnValueExcludeFilter>(text, length, id);
    case 0xf97998a3:
      return make<TimestampsFilter>(text, length, id);
    case 0xac0ecadb:
      return make<ValueFilter>(text, length, id);
    default:
      return nullptr;
  }
}

bool TyrnCFilter::hasArgCount(const char* fmt, size_t expected) const {
  if (args_.size() == expected) return true;
  traceArgCount(fmt, expected);
  return false;
}

void TyrnCFilter::traceArgCount(const char* fmt, size_t expected) const {
  TRACE(LibHbaseApi, Err, fmt, name(), static_cast<int>(args_.size()), static_cast<int>(expected));
}

}  // namespace tyrn::fs
