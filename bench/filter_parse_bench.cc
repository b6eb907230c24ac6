// Filter expressions parsed into their root FilterMsg, against building the
// same messages directly with the generated classes: six calls joined by
// AND and OR, a SKIP and a group.
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/harness.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/proto/table_filters.pb.h"

namespace tyrn::bench {
namespace {

constexpr std::string_view kExpression =
    "(RowFilter(=, 'binary:row1') OR PrefixFilter('pre')) AND SKIP ValueFilter(!=, "
    "'substring:x') AND QualifierFilter(>=, 'binaryprefix:q') OR PageFilter(10) AND "
    "ColumnRangeFilter('a', true, 'c', false)";

uint64_t Parsed(uint64_t iterations) {
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < iterations; i++) {
    fs::FilterSerializer ser(kExpression.data(), static_cast<uint32_t>(kExpression.size()));
    fs::FilterMsg* msg = ser.parseFilter();
    if (msg == nullptr) std::abort();
    bytes += msg->serializedstate().size();
  }
  return bytes > 0 ? iterations : 0;
}

void Wrap(fs::FilterMsg* msg, const char* id, const google::protobuf::MessageLite& body) {
  msg->set_id(id);
  body.SerializeToString(msg->mutable_serializedstate());
}

void Comparison(fs::FilterComparatorProto* fc, fs::CompareOpProto op, const char* name,
                const google::protobuf::MessageLite& comparator) {
  fc->set_compareop(op);
  fc->mutable_comparator()->set_name(name);
  comparator.SerializeToString(fc->mutable_comparator()->mutable_serializedcomparator());
}

void BuildDirectly(fs::FilterMsg* root) {
  using namespace fs;
  FilterListProto inner;  // (row OR prefix)
  inner.set_op(FilterListProto_OperatorProto_MUST_PASS_ONE);
  {
    RowFilterProto row;
    BinaryComparatorProto bin;
    bin.set_comparable("row1");
    Comparison(row.mutable_filtercomparator(), EQUAL, "05f39865", bin);
    Wrap(inner.add_filters(), "469dbd04", row);
    PrefixFilterProto prefix;
    prefix.set_prefix("pre");
    Wrap(inner.add_filters(), "e560ec58", prefix);
  }
  FilterListProto all;  // group AND SKIP value AND qualifier
  all.set_op(FilterListProto_OperatorProto_MUST_PASS_ALL);
  Wrap(all.add_filters(), "a42ebf64", inner);
  {
    ValueFilterProto value;
    SubstringComparatorProto sub;
    sub.set_substr("x");
    Comparison(value.mutable_filtercomparator(), NOT_EQUAL, "0f960e99", sub);
    SkipFilterProto skip;
    Wrap(skip.mutable_filter(), "ac0ecadb", value);
    Wrap(all.add_filters(), "f3df8d05", skip);
    QualifierFilterProto qualifier;
    BinaryPrefixComparatorProto pre;
    pre.set_comparable("q");
    Comparison(qualifier.mutable_filtercomparator(), GREATER_OR_EQUAL, "df087157", pre);
    Wrap(all.add_filters(), "e56c8254", qualifier);
  }
  FilterListProto pageAndRange;
  pageAndRange.set_op(FilterListProto_OperatorProto_MUST_PASS_ALL);
  {
    PageFilterProto page;
    page.set_pagesize(10);
    page.set_rowsaccepted(0);
    Wrap(pageAndRange.add_filters(), "36affe15", page);
    ColumnRangeFilterProto range;
    range.set_mincolumn("a");
    range.set_mincolumninclusive(true);
    range.set_maxcolumn("c");
    range.set_maxcolumninclusive(false);
    Wrap(pageAndRange.add_filters(), "1aad36f1", range);
  }
  FilterListProto any;
  any.set_op(FilterListProto_OperatorProto_MUST_PASS_ONE);
  Wrap(any.add_filters(), "a42ebf64", all);
  Wrap(any.add_filters(), "a42ebf64", pageAndRange);
  Wrap(root, "a42ebf64", any);
}

uint64_t Built(uint64_t iterations) {
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < iterations; i++) {
    fs::FilterMsg msg;
    BuildDirectly(&msg);
    bytes += msg.serializedstate().size();
  }
  return bytes > 0 ? iterations : 0;
}

// Both sides must build the same bytes, or the comparison means nothing.
void SameBytes() {
  fs::FilterSerializer ser(kExpression.data(), static_cast<uint32_t>(kExpression.size()));
  fs::FilterMsg* parsed = ser.parseFilter();
  fs::FilterMsg built;
  BuildDirectly(&built);
  if (parsed == nullptr || parsed->SerializeAsString() != built.SerializeAsString()) std::abort();
}

const bool kRegistered = Register({"filter_parse", Unit::kOpsPerSecond, Parsed, Built, SameBytes});

}  // namespace
}  // namespace tyrn::bench
