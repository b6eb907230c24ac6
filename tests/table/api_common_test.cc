#include "fs/client/fileclient/cc/table/api_common.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/table/page_writer.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/common/rowfmt_cell_fixture.h"
#include "tests/table/fake_put.h"

namespace tyrn::fs {
namespace {

using namespace std::string_literals;
using rowfmt::FromHex;
using rowfmt::HexOf;
using rowfmt::RowColEncoder;

// Encoder output into pages, counting the bytes as a put buffer does.
struct PageSink {
  PageWriter* writer;
  size_t* counter;
  static void Print(void* arg, const char* bytes, size_t len) {
    auto* s = static_cast<PageSink*>(arg);
    if (s->writer->Write(bytes, len)) *s->counter += len;
  }
};

const char kQV5[] = "84 01 00 71 90 05 00 00 00 00 00 00 00 01 76";     // q = "v" at 5
const char kRW7[] = "84 01 00 72 90 07 00 00 00 00 00 00 00 02 77 78";  // r = "wx" at 7

TEST(ApiCommonTest, ParseRowReleasesOnlySynchronousKinds) {
  struct Case {
    char kind;
    int releases;
  } cases[] = {{0, 1},  {1, 0},  {2, 0},  {16, 1}, {17, 1}, {18, 0},
               {19, 0}, {24, 0}, {25, 0}, {28, 0}, {29, 0}};
  for (const Case& c : cases) {
    for (int encodeError : {0, EINVAL}) {
      FakePut put(c.kind);
      put.encodeError = encodeError;
      CompressedRow crow;
      size_t counter = 0;
      const int err = ParseRow(&put, &crow, nullptr, nullptr, 0, &counter, false);
      const bool encodes = !ApiCommonPut::IsWholeRowDeleteKind(c.kind);
      EXPECT_EQ(err, encodes ? encodeError : 0) << int{c.kind};
      EXPECT_EQ(put.releases, c.releases) << int{c.kind};
      EXPECT_EQ(put.encodes, encodes ? 1 : 0) << int{c.kind};
      EXPECT_EQ(crow.isdelete(), !encodes) << int{c.kind};
    }
  }
  // The interface's own release after a flush follows the same kinds.
  FakePut async(24), sync(0);
  async.releaseAsyncBufferedInternalReference();
  sync.releaseAsyncBufferedInternalReference();
  EXPECT_EQ(async.releases, 1);
  EXPECT_EQ(sync.releases, 0);
}

TEST(ApiCommonTest, WholeRowDeleteCarriesTheTimestampOnlyOnCellTables) {
  for (bool isJson : {false, true}) {
    FakePut put(17, {{1, {{"q", 5, "v"}}}});
    CompressedRow crow;
    size_t counter = 9;
    ASSERT_EQ(ParseRowNoReleaseRef(&put, &crow, nullptr, nullptr, 9, &counter, isJson), 0);
    EXPECT_TRUE(crow.isdelete());
    EXPECT_EQ(crow.has_timestamp(), !isJson);
    EXPECT_EQ(crow.timestamp(), isJson ? 0 : 42);
    EXPECT_EQ(crow.families_size(), 0);
    EXPECT_EQ(counter, 9u);
  }
}

TEST(ApiCommonTest, ParseRowEncodesFamiliesIntoPages) {
  // Pages of 8 bytes, so that both families cross page boundaries, behind
  // 3 bytes of an earlier row.
  std::string bytes(48, '.');
  std::vector<iovec> iov;
  for (size_t at = 0; at < bytes.size(); at += 8) iov.push_back({bytes.data() + at, 8});
  PageWriter writer(iov.data(), static_cast<int>(iov.size()), {0, 3});
  size_t counter = 3;
  PageSink sink{&writer, &counter};
  RowColEncoder enc;
  enc.Init(PageSink::Print, &sink, 0, false, false, false, nullptr);

  FakePut put(0, {{1, {{"q", 5, "v"}}}, {2, {{"r", 7, "wx"}}}});
  CompressedRow crow;
  crow.set_isdelete(true);
  ASSERT_EQ(ParseRow(&put, &crow, nullptr, &enc, 3, &counter, false), 0);
  EXPECT_FALSE(crow.isdelete());
  ASSERT_EQ(crow.families_size(), 2);
  EXPECT_EQ(crow.families(0).id(), 1);
  EXPECT_EQ(crow.families(0).length(), 15u);
  EXPECT_EQ(crow.families(1).id(), 2);
  EXPECT_EQ(crow.families(1).length(), 16u);
  EXPECT_EQ(counter, 34u);
  EXPECT_EQ(HexOf(bytes.substr(3, 31)), std::string(kQV5) + " " + kRW7);
  EXPECT_EQ(bytes.substr(0, 3) + bytes.substr(34), std::string(17, '.'));
}

TEST(ApiCommonTest, ParseRowFillsBulkLoadFamilies) {
  std::string out;
  size_t counter = 0;
  RowColEncoder enc;
  struct StringSink {
    std::string* out;
    size_t* counter;
  } sink{&out, &counter};
  enc.Init(
      [](void* a, const char* b, size_t n) {
        auto* s = static_cast<StringSink*>(a);
        s->out->append(b, n);
        *s->counter += n;
      },
      &sink, 0, false, false, false, nullptr);
  FakePut put(1, {{3, {{"q", 5, "v"}, {"r", 7, "wx"}}}});
  BulkLoadRow row;
  ASSERT_EQ(ParseRow(&put, nullptr, &row, &enc, 0, &counter, false), 0);
  EXPECT_EQ(put.releases, 0);
  ASSERT_EQ(row.nFam, 1);
  EXPECT_EQ(row.famInfos[0].id, 3);
  EXPECT_EQ(row.famInfos[0].len, 30);
  EXPECT_EQ(row.famInfos[0].timeRange.mints_, 5);
  EXPECT_EQ(row.famInfos[0].timeRange.maxts_, 7);
  // The second column follows the first without a second map marker.
  EXPECT_EQ(HexOf(out), std::string(kQV5) + " " + std::string(kRW7).substr(3));
}

TEST(ApiCommonTest, BulkLoadRowHoldsAtMostItsFamilies) {
  BulkLoadRow row;
  for (int i = 0; i < BulkLoadRow::kMaxFamilies; ++i) {
    BulkLoadRow::FamilyInfo* info = row.AddFamily();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->timeRange.mints_, INT64_MAX);
    EXPECT_EQ(info->timeRange.maxts_, INT64_MIN);
  }
  EXPECT_EQ(row.AddFamily(), nullptr);
  EXPECT_EQ(row.nFam, BulkLoadRow::kMaxFamilies);
  row.nFam = -1;
  EXPECT_EQ(row.AddFamily(), nullptr);
}

TEST(ApiCommonTest, CheckAndPutRowFitsItsTempBuffer) {
  FakePut put(0, {{1, {{"q", 5, "v"}}}, {2, {{"r", 7, "wx"}}}});
  std::string buf(31, '.');
  TempBuf tb{buf.data(), buf.size(), 0};
  RowColEncoder enc;
  enc.Init(CopyTempBytes, &tb, 0, false, false, false, nullptr);
  CheckAndPutRequest req;
  ASSERT_EQ(put.encodeRow(&enc, &tb, &req, false), 0);
  EXPECT_EQ(tb.status(), 0);
  EXPECT_EQ(tb.off, 31u);
  EXPECT_EQ(HexOf(buf), std::string(kQV5) + " " + kRW7);
  ASSERT_EQ(req.putfamilies_size(), 2);
  EXPECT_EQ(req.putfamilies(1).length(), 16u);
}

TEST(ApiCommonTest, TempBufferOverflowWritesNothingAndStaysMarked) {
  // One byte short of the second family.
  std::string buf(30, '.');
  TempBuf tb{buf.data(), buf.size(), 0};
  RowColEncoder enc;
  enc.Init(CopyTempBytes, &tb, 0, false, false, false, nullptr);
  FakePut put(0, {{1, {{"q", 5, "v"}}}, {2, {{"r", 7, "wx"}}}});
  CheckAndPutRequest req;
  put.encodeRow(&enc, &tb, &req, false);
  EXPECT_TRUE(tb.overflowed);
  EXPECT_EQ(tb.status(), EINVAL);
  EXPECT_EQ(tb.off, 15u);
  EXPECT_EQ(HexOf(buf.substr(0, 15)), kQV5);
  EXPECT_EQ(buf.substr(15), std::string(15, '.'));
  // A write that would fit is refused too: the row is already incomplete.
  CopyTempBytes(&tb, "x", 1);
  EXPECT_EQ(tb.off, 15u);
  EXPECT_EQ(buf[15], '.');
}

TEST(ApiCommonTest, CreateIovMovesOnAfterAFilledPage) {
  std::string bytes(8, '.');
  iovec iov[2] = {{bytes.data(), 4}, {bytes.data() + 4, 4}};
  int cur = 0, off = 0;
  ASSERT_TRUE(CreateIov("abcd", 4, iov, 2, cur, off));
  EXPECT_EQ(cur, 0);
  EXPECT_EQ(off, 4);
  ASSERT_TRUE(CreateIov("ef", 2, iov, 2, cur, off));
  EXPECT_EQ(cur, 1);
  EXPECT_EQ(off, 2);
  // Past the last page: nothing written, the cursor stays.
  EXPECT_FALSE(CreateIov("xyz", 3, iov, 2, cur, off));
  EXPECT_EQ(cur, 1);
  EXPECT_EQ(off, 2);
  EXPECT_EQ(bytes, "abcdef..");
  EXPECT_TRUE(CreateIov("xyz", 0, iov, 2, cur, off));
  off = -1;
  EXPECT_FALSE(CreateIov("x", 1, iov, 2, cur, off));
  EXPECT_EQ(bytes, "abcdef..");
}

TEST(ApiCommonTest, InRangeTreatsEmptyBoundsAsOpen) {
  struct Case {
    const char* start;
    const char* end;
    std::string key;
    bool in;
  } cases[] = {
      {"", "", "", true},        {"", "", "zz", true},      {"a", "b", "b", false},
      {"a", "b", "a", true},     {"ab", "", "a", false},    {"", "b", "", true},
      {"a", "", "", false},      {"a", "b", "a\xff", true}, {"\x7f", "", "\x80", true},
      {"a", "ab", "a\0"s, true}, {"a", "ab", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InRange(StringRef(std::string_view(c.start)), StringRef(std::string_view(c.end)),
                      StringRef(std::string_view(c.key))),
              c.in)
        << c.start << " " << c.end << " " << c.key;
  }
}

TEST(ApiCommonTest, RowBoundSumsInSixtyFourBits) {
  FakePut put(0, {{1, {}}});
  put.cells_ = INT_MAX;
  put.rowSize_ = INT_MAX;
  EXPECT_EQ(EncodedRowBound(&put), int64_t{INT_MAX} * 7 + 1 + INT_MAX);
  put.rowSize_ = -1;
  EXPECT_EQ(EncodedRowBound(&put), -1);
}

TEST(ApiCommonTest, NegativeQueueLimitTakesTheDefault) {
  const int32_t saved = maxThreadPoolQueueSize.load();
  maxThreadPoolQueueSize = -5;
  EXPECT_EQ(getMaxThreadPoolQueueSize(), 10000);
  maxThreadPoolQueueSize = 0;
  EXPECT_EQ(getMaxThreadPoolQueueSize(), 0);
  maxThreadPoolQueueSize = saved;
}

}  // namespace
}  // namespace tyrn::fs
