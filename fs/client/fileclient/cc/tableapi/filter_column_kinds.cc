// The kinds that pick columns: by count, page, prefix, prefixes, range or
// qualifier list.
#include <cstring>

#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "fs/client/fileclient/cc/tableapi/filter_kinds.h"
#include "fs/client/fileclient/cc/tableapi/filter_scratch.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

constexpr size_t kRangeArgs = 4;

// Reads a non-empty int argument into `set`; false (traced with `failure`)
// when it cannot be read. An empty argument sets nothing.
template <class Set>
bool readInt(const StringRef& a, const char* failure, const char* debug, Set set) {
  if (a.empty()) return true;
  int32_t v = 0;
  if (getInt(a.data(), a.size(), &v) != 0) {
    TRACE(LibHbaseApi, Err, failure);
    return false;
  }
  TRACE(LibHbaseApi, Debug, debug, v);
  set(v);
  return true;
}

// Argument a sorts before b over the shorter of their lengths, as unsigned
// bytes.
bool smallerPrefix(const StringRef& a, const StringRef& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  return n > 0 && memcmp(a.data(), b.data(), n) < 0;
}

}  // namespace

FilterMsg* ColumnCountGetFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d\n", 1)) return nullptr;
  BodyScratch scratch;
  ColumnCountGetFilterProto& body = scratch.make<ColumnCountGetFilterProto>();
  if (!readInt(args_[0], "Could not retrieve limit", "Limit: %d",
               [&](int32_t v) { body.set_limit(v); })) {
    return nullptr;
  }
  return serializeProtoBuf(body);
}

FilterMsg* ColumnPaginationFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Error: Filter '%s' num args %d invalid, expected %d\n", 2)) return nullptr;
  BodyScratch scratch;
  ColumnPaginationFilterProto& body = scratch.make<ColumnPaginationFilterProto>();
  if (!readInt(args_[0], "Could not retrieve limit", "Limit: %d",
               [&](int32_t v) { body.set_limit(v); }) ||
      !readInt(args_[1], "Could not retrieve offset", "Offset: %d",
               [&](int32_t v) { body.set_offset(v); })) {
    return nullptr;
  }
  return serializeProtoBuf(body);
}

FilterMsg* ColumnPrefixFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d", 1)) return nullptr;
  BodyScratch scratch;
  ColumnPrefixFilterProto& body = scratch.make<ColumnPrefixFilterProto>();
  if (!args_[0].empty()) {
    body.set_prefix(args_[0].data(), args_[0].size());
    TRACE(LibHbaseApi, Debug, "Prefix: %s", Shown(args_[0]));
  }
  return serializeProtoBuf(body);
}

// min column, min inclusive, max column, max inclusive; a flag counts only
// beside its non-empty column.
FilterMsg* ColumnRangeFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d\n", kRangeArgs)) {
    return nullptr;
  }
  BodyScratch scratch;
  ColumnRangeFilterProto& body = scratch.make<ColumnRangeFilterProto>();
  bool flag = false;
  if (!args_[0].empty()) {
    body.set_mincolumn(args_[0].data(), args_[0].size());
    TRACE(LibHbaseApi, Debug, "Min: %s", Shown(args_[0]));
    if (getBool(args_[1].data(), args_[1].size(), &flag) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve minInclusive");
      return nullptr;
    }
    body.set_mincolumninclusive(flag);
    TRACE(LibHbaseApi, Debug, "Min included: %d\n", flag);
  }
  if (!args_[2].empty()) {
    body.set_maxcolumn(args_[2].data(), args_[2].size());
    TRACE(LibHbaseApi, Debug, "Max: %s", Shown(args_[2]));
    if (getBool(args_[3].data(), args_[3].size(), &flag) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve maxInclusive");
      return nullptr;
    }
    body.set_maxcolumninclusive(flag);
    TRACE(LibHbaseApi, Debug, "Max included: %d\n", flag);
  }
  return serializeProtoBuf(body);
}

FilterMsg* FirstKeyValueMatchingQualifiersFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  FirstKeyValueMatchingQualifiersFilterProto& body =
      scratch.make<FirstKeyValueMatchingQualifiersFilterProto>();
  for (const StringRef& a : args_) {
    body.add_qualifiers(a.data(), a.size());
    TRACE(LibHbaseApi, Debug, "Qualifier: %s", Shown(a));
  }
  return serializeProtoBuf(body);
}

// The prefixes by a selection over their positions: the order is not a
// strict weak one (a prefix and a longer text it begins compare equal), so
// the result follows this loop, not a sort.
FilterMsg* MultipleColumnPrefixFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  MultipleColumnPrefixFilterProto& body = scratch.make<MultipleColumnPrefixFilterProto>();
  const size_t count = args_.size();
  std::vector<bool> taken(count, false);
  size_t c = 0;
  while (c < count) {
    if (taken[c]) {
      c++;
      continue;
    }
    size_t candidate = c;
    for (size_t i = 0; i < count; i++) {
      if (taken[i] || i == candidate) continue;
      if (smallerPrefix(args_[i], args_[candidate])) candidate = i;
    }
    taken[candidate] = true;
    body.add_sortedprefixes(args_[candidate].data(), args_[candidate].size());
    TRACE(LibHbaseApi, Debug, "Qualifier Prefix: %s", Shown(args_[candidate]));
  }
  return serializeProtoBuf(body);
}

}  // namespace tyrn::fs
