// What the table server's schemas make of bytes that leave fields out, carry
// numbers outside an enumeration, or write a packed field unpacked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/proto/proto_io.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_import.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"

namespace tyrn::fs::testing {
namespace {

using google::protobuf::MessageLite;

std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

struct StatusCase {
  std::function<std::unique_ptr<MessageLite>()> make;
  bool parses_without_status;
};

template <class M>
std::function<std::unique_ptr<MessageLite>()> Make() {
  return [] { return std::make_unique<M>(); };
}

TEST(TableStatusTest, OnlyResponsesWithARequiredStatusRefuseToParseWithoutIt) {
  const std::vector<StatusCase> cases = {
      {Make<PutResponse>(), false},
      {Make<GetResponse>(), false},
      {Make<IncrementResponse>(), false},
      {Make<CheckAndPutResponse>(), false},
      {Make<AppendResponse>(), false},
      {Make<TabletStatResponse>(), false},
      {Make<UpdateAndGetResponse>(), false},
      {Make<TableCreateResponse>(), false},
      {Make<TabletLookupResponse>(), false},
      {Make<TabletSplitResponse>(), false},
      {Make<TabletCraftResponse>(), false},
      {Make<TabletCompactResponse>(), false},
      {Make<TabletMergeResponse>(), false},
      {Make<ImportSegmentResponse>(), false},
      {Make<GetPartitionSplitsResponse>(), false},
      {Make<ImportBucketResponse>(), false},
      {Make<ScanResponse>(), true},
      {Make<GetTableSchemaResponse>(), true},
      {Make<AttrModifyResponse>(), true},
      {Make<ColumnFamilyScanResponse>(), true},
      {Make<SchemaRefreshResponse>(), true},
      {Make<GatewayLookupResponse>(), true},
      {Make<TableReplicaListResponse>(), true},
      {Make<TableUpstreamAddResponse>(), true},
  };
  for (const auto& c : cases) {
    auto msg = c.make();
    SCOPED_TRACE(msg->GetTypeName());
    EXPECT_EQ(ParseMessage(msg.get(), std::string()), c.parses_without_status);
  }
}

TEST(TableStatusTest, ImportSegmentResponseNeedsTheStatusOfEverySegment) {
  ImportSegmentResponse resp;
  // status 0, then one segment holding only an empty split key.
  EXPECT_FALSE(ParseMessage(&resp, Bytes({0x08, 0x00, 0x12, 0x02, 0x12, 0x00})));
  EXPECT_TRUE(ParseMessage(&resp, Bytes({0x08, 0x00, 0x12, 0x02, 0x08, 0x00})));
}

TEST(TableDefaultsTest, AbsentFieldsReadTheirNonZeroDefaults) {
  RowConstraint constraint;
  TabletLookupRequest lookup;
  TabletCompactRequest compact;
  RegexStringComparatorProto regex;
  AccessResponse denied;
  FilterListProto list;
  PutRequest put;
  ASSERT_TRUE(ParseMessage(&constraint, std::string()));
  ASSERT_TRUE(ParseMessage(&lookup, std::string()));
  ASSERT_TRUE(ParseMessage(&compact, std::string()));
  ASSERT_TRUE(ParseMessage(&regex, std::string()));
  ASSERT_TRUE(ParseMessage(&denied, std::string()));
  ASSERT_TRUE(ParseMessage(&list, std::string()));
  ASSERT_TRUE(ParseMessage(&put, std::string()));
  EXPECT_EQ(constraint.maxversions(), 1);
  EXPECT_TRUE(lookup.lookupabove());
  EXPECT_FALSE(lookup.lookupnext());
  EXPECT_EQ(compact.type(), ForcedCompactionDefault);
  EXPECT_TRUE(regex.isutf8());
  EXPECT_EQ(denied.action(), AccessResponse::READ);
  EXPECT_EQ(list.op(), FilterListProto::MUST_PASS_ALL);
  EXPECT_EQ(put.puttype(), RecDefault);
}

TEST(TableDefaultsTest, NumbersOutsideAnEnumerationLeaveTheFieldUnset) {
  AccessResponse denied;  // action 9
  ASSERT_TRUE(ParseMessage(&denied, Bytes({0x08, 0x09})));
  EXPECT_FALSE(denied.has_action());
  EXPECT_EQ(denied.action(), AccessResponse::READ);

  FilterComparatorProto cmp;  // compareop 7, comparatormode 3
  ASSERT_TRUE(ParseMessage(&cmp, Bytes({0x08, 0x07, 0x18, 0x03})));
  EXPECT_FALSE(cmp.has_compareop());
  EXPECT_FALSE(cmp.has_comparatormode());

  FilterListProto list;  // operator 0
  ASSERT_TRUE(ParseMessage(&list, Bytes({0x08, 0x00})));
  EXPECT_EQ(list.op(), FilterListProto::MUST_PASS_ALL);

  AccessControlExpression ace;  // accesstype 8, between the table and family ranges
  ASSERT_TRUE(ParseMessage(&ace, Bytes({0x08, 0x08})));
  EXPECT_FALSE(ace.has_accesstype());
  EXPECT_EQ(ace.accesstype(), AccessTypeInval);

  SchemaFamily family;  // compression 30
  ASSERT_TRUE(ParseMessage(&family, Bytes({0x38, 0x1e})));
  EXPECT_FALSE(family.has_compression());
  EXPECT_EQ(family.compression(), FCT_OLDLZF);
}

TEST(TablePackingTest, PackedFieldsAlsoParseUnpackedAndMixed) {
  PutResponse put;  // status 0; row_status 0 and -1, each under its own tag 0x10
  ASSERT_TRUE(ParseMessage(&put, Bytes({0x08, 0x00, 0x10, 0x00, 0x10, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0x01})));
  ASSERT_EQ(put.row_status_size(), 2);
  EXPECT_EQ(put.row_status(1), -1);

  IncrementRequest inc;  // amount 1 unpacked, then a packed run of 2 and 3
  ASSERT_TRUE(ParseMessage(&inc, Bytes({0x28, 0x01, 0x2a, 0x02, 0x02, 0x03})));
  ASSERT_EQ(inc.amount_size(), 3);
  EXPECT_EQ(inc.amount(0), 1);
  EXPECT_EQ(inc.amount(2), 3);

  TimestampsFilterProto ts;  // a packed run of 1, then 2 and 3 unpacked
  ASSERT_TRUE(ParseMessage(&ts, Bytes({0x0a, 0x01, 0x01, 0x08, 0x02, 0x08, 0x03})));
  ASSERT_EQ(ts.timestamps_size(), 3);
  EXPECT_EQ(ts.timestamps(1), 2);
}

TEST(TableTypeNameTest, NestedMessagesAreNamedWithADot) {
  EXPECT_EQ(GetRequest::Row().GetTypeName(), "tyrn.fs.GetRequest.Row");
  EXPECT_EQ(UpdateAndGetRequest::RowWithCondition().GetTypeName(),
            "tyrn.fs.UpdateAndGetRequest.RowWithCondition");
  EXPECT_EQ(PutRequest().GetTypeName(), "tyrn.fs.PutRequest");
}

}  // namespace
}  // namespace tyrn::fs::testing
