// The kinds that compare: row, family, qualifier and value, the two
// single-column kinds and the dependent column.
#include <cerrno>

#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "fs/client/fileclient/cc/tableapi/filter_kinds.h"
#include "fs/client/fileclient/cc/tableapi/filter_scratch.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

constexpr size_t kComparisonArgs = 2;
constexpr size_t kColumnValueArgs = 4;
constexpr size_t kColumnValueArgsWithFlags = 6;
constexpr size_t kDependentMinArgs = 2;
constexpr size_t kDependentFlagArg = 2;
constexpr size_t kDependentOpArg = 3;
constexpr size_t kDependentComparatorArgs = 5;

// The body of the four comparison kinds: operator, comparator.
template <class Body>
bool fillComparison(std::span<const StringRef> args, Body* body) {
  return setComparison(body->mutable_filtercomparator(), args[0], args[1]) == 0;
}

// The single-column body shared by both single-column kinds; false
// (traced) when the arguments are unusable.
bool fillColumnValue(std::string_view name, std::span<const StringRef> args,
                     SingleColumnValueFilterProto* body) {
  if (args.size() != kColumnValueArgs && args.size() != kColumnValueArgsWithFlags) {
    TRACE(LibHbaseApi, Err, "ERROR: Filter '%s' num args %d invalid, expected 4 or 6", name,
          static_cast<int>(args.size()));
    return false;
  }
  if (!args[0].empty()) {
    body->set_columnfamily(args[0].data(), args[0].size());
    TRACE(LibHbaseApi, Debug, "Family: %s", Shown(args[0]));
  }
  if (!args[1].empty()) {
    body->set_columnqualifier(args[1].data(), args[1].size());
    TRACE(LibHbaseApi, Debug, "Qualifier: %s", Shown(args[1]));
  }
  if (setComparison(body->mutable_filtercomparator(), args[2], args[3]) != 0) return false;
  if (args.size() == kColumnValueArgsWithFlags) {
    bool flag = false;
    if (getBool(args[4].data(), args[4].size(), &flag) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve filterIfMissing");
      return false;
    }
    body->set_filterifmissing(flag);
    TRACE(LibHbaseApi, Debug, "FilterIfMissing: %d", flag);
    if (getBool(args[5].data(), args[5].size(), &flag) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve latestVersionOnly");
      return false;
    }
    body->set_latestversiononly(flag);
    TRACE(LibHbaseApi, Debug, "LatestVersionOnly: %d", flag);
  }
  return true;
}

}  // namespace

FilterMsg* RowFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Filter '%s' num args %d invalid, expected %d", kComparisonArgs)) {
    return nullptr;
  }
  BodyScratch scratch;
  RowFilterProto& body = scratch.make<RowFilterProto>();
  if (!fillComparison(args_, &body)) return nullptr;
  return serializeProtoBuf(body);
}

FilterMsg* FamilyFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d", kComparisonArgs)) {
    return nullptr;
  }
  BodyScratch scratch;
  FamilyFilterProto& body = scratch.make<FamilyFilterProto>();
  if (!fillComparison(args_, &body)) return nullptr;
  return serializeProtoBuf(body);
}

FilterMsg* QualifierFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Filter '%s' num args %d invalid, expected %d", kComparisonArgs)) {
    return nullptr;
  }
  BodyScratch scratch;
  QualifierFilterProto& body = scratch.make<QualifierFilterProto>();
  if (!fillComparison(args_, &body)) return nullptr;
  return serializeProtoBuf(body);
}

FilterMsg* ValueFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d", kComparisonArgs)) {
    return nullptr;
  }
  BodyScratch scratch;
  ValueFilterProto& body = scratch.make<ValueFilterProto>();
  if (!fillComparison(args_, &body)) return nullptr;
  return serializeProtoBuf(body);
}

FilterMsg* SingleColumnValueFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  SingleColumnValueFilterProto& body = scratch.make<SingleColumnValueFilterProto>();
  if (!fillColumnValue(name(), args_, &body)) return nullptr;
  return serializeProtoBuf(body);
}

FilterMsg* SingleColumnValueExcludeFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  SingleColumnValueExcludeFilterProto& body = scratch.make<SingleColumnValueExcludeFilterProto>();
  if (!fillColumnValue(name(), args_, body.mutable_singlecolumnvaluefilter())) return nullptr;
  return serializeProtoBuf(body);
}

// family, qualifier[, drop flag[, operator[, comparator]]]; the comparator
// counts only in a call of exactly five arguments.
FilterMsg* DependentColumnFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (args_.size() < kDependentMinArgs) {
    traceArgCount("ERROR: Filter '%s' num args %d invalid, expected %d", kDependentMinArgs);
    return nullptr;
  }
  BodyScratch scratch;
  DependentColumnFilterProto& body = scratch.make<DependentColumnFilterProto>();
  FilterComparatorProto* comparison = body.mutable_filtercomparator();
  if (!args_[0].empty()) {
    body.set_columnfamily(args_[0].data(), args_[0].size());
    TRACE(LibHbaseApi, Debug, "Family: %s", Shown(args_[0]));
  }
  if (!args_[1].empty()) {
    body.set_columnqualifier(args_[1].data(), args_[1].size());
    TRACE(LibHbaseApi, Debug, "Qualifier: %s", Shown(args_[1]));
  }
  TRACE(LibHbaseApi, Err, " cf=%s qual=%s", Shown(args_[0]), Shown(args_[1]));
  if (args_.size() > kDependentFlagArg) {
    const StringRef& a = args_[kDependentFlagArg];
    bool drop = false;
    if (getBool(a.data(), a.size(), &drop) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve dropDependentColumn");
      return nullptr;
    }
    body.set_dropdependentcolumn(drop);
    TRACE(LibHbaseApi, Debug, "DropDependentColumn: %d", drop);
  }
  if (args_.size() > kDependentOpArg) {
    const StringRef& op = args_[kDependentOpArg];
    if (!op.empty() && setCompareOp(comparison, op.data(), op.size()) != 0) return nullptr;
  }
  TRACE(LibHbaseApi, Err, " compOp=%d", static_cast<int>(comparison->compareop()));
  if (args_.size() == kDependentComparatorArgs) {
    const StringRef& c = args_[kDependentComparatorArgs - 1];
    if (setComparatorProto(comparison->mutable_comparator(), c.data(), c.size()) != 0) {
      return nullptr;
    }
  }
  return serializeProtoBuf(body);
}

}  // namespace tyrn::fs
