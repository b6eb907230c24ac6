#include "fs/client/fileclient/cc/table/iovbuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "fs/common/compress/xor_crc32.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/common/rowfmt_cell_fixture.h"
#include "tests/table/fake_put.h"

namespace tyrn::fs {
namespace {

using rowfmt::FromHex;
using RowWithCond = UpdateAndGetRequest_RowWithCondition;

const char kQV5[] = "84 01 00 71 90 05 00 00 00 00 00 00 00 01 76";     // q = "v" at 5
const char kRW7[] = "84 01 00 72 90 07 00 00 00 00 00 00 00 02 77 78";  // r = "wx" at 7

std::string Bytes(const IovBuffer& b) {
  std::string s;
  for (const iovec& v : b.pages()) s.append(static_cast<const char*>(v.iov_base), v.iov_len);
  return s;
}

// A row's bytes: its key, then its cells.
std::string RowOf(std::string key, const char* cellsHex) {
  key += FromHex(cellsHex);
  return key;
}

uint32_t Crc(const std::string& s) {
  return XorCrc32::Compute({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// A put of one cell whose bound (7 + 1 + rowSize) holds it.
FakePut CellPut(std::string_view key, Family family) {
  FakePut put(0, {std::move(family)});
  put.SetKey(key);
  put.cells_ = 1;
  put.rowSize_ = 16;
  return put;
}

TEST(IovBufferTest, RowsGoInKeyOrderThenTheCondition) {
  FakePut b1 = CellPut("b", {1, {{"r", 7, "wx"}}});
  FakePut a = CellPut("a", {1, {{"q", 5, "v"}}});
  FakePut b2 = CellPut("b", {2, {{"q", 5, "v"}}});
  std::string uuid = "U1";
  StringRef uuidRef(uuid);
  b2.uuid = &uuidRef;
  std::vector<ApiCommonPut*> puts = {&b1, &a, &b2};
  const std::string cond = "COND";
  const StringRef condRef(cond), key("b", 1);
  IovBuffer buf;
  RowWithCond row;
  ASSERT_EQ(buf.PrepareCompressedRowWithCond(&key, &condRef, puts, &row, false), 0);

  EXPECT_EQ(puts, (std::vector<ApiCommonPut*>{&a, &b1, &b2}));
  const std::string rowA = RowOf("a", kQV5), rowB1 = RowOf("b", kRW7), rowB2 = RowOf("b", kQV5);
  EXPECT_EQ(Bytes(buf), rowA + rowB1 + rowB2 + "COND");
  ASSERT_EQ(buf.pages().size(), 1u);
  EXPECT_EQ(buf.bytesCopied(), 53u);
  EXPECT_EQ(row.filtermsglength(), 4u);

  ASSERT_EQ(row.mutations_size(), 3);
  const CompressedRow& m0 = row.mutations(0);
  EXPECT_EQ(m0.compressedkeylength(), 1u);
  EXPECT_EQ(m0.payloadlength(), 16u);
  EXPECT_FALSE(m0.isdelete());
  ASSERT_EQ(m0.families_size(), 1);
  EXPECT_EQ(m0.families(0).id(), 1);
  EXPECT_EQ(m0.families(0).length(), 15u);
  // 61 84 01 00 | 71 90 05 00 | 00 00 00 00 | 00 00 01 76, as words.
  EXPECT_EQ(m0.crc(), 0x00018461u ^ 0x00059071u ^ 0x76010000u);
  EXPECT_EQ(row.mutations(1).payloadlength(), 17u);
  EXPECT_EQ(row.mutations(1).crc(), Crc(rowB1));
  EXPECT_EQ(row.mutations(2).families(0).id(), 2);
  EXPECT_EQ(row.mutations(2).crc(), Crc(rowB2));
  EXPECT_EQ(m0.uuids_size(), 0);
  ASSERT_EQ(row.mutations(2).uuids_size(), 1);
  EXPECT_EQ(row.mutations(2).uuids(0), "U1");
}

// A row cut by a page end keeps the checksum of its bytes in order.
TEST(IovBufferTest, ChecksumCoversARowAcrossAPageCut) {
  FakePut tail(17), head(17);
  tail.SetKey("abcde");
  tail.rowSize_ = 5;
  const std::string longKey(8190, 'A');
  head.SetKey(longKey);
  head.rowSize_ = 8190;
  std::vector<ApiCommonPut*> puts = {&tail, &head};
  IovBuffer buf;
  RowWithCond row;
  ASSERT_EQ(buf.PrepareCompressedRowWithCond(nullptr, nullptr, puts, &row, false), 0);
  ASSERT_EQ(buf.pages().size(), 2u);
  EXPECT_EQ(buf.pages()[0].iov_len, 8192u);
  EXPECT_EQ(buf.pages()[1].iov_len, 3u);
  EXPECT_EQ(Bytes(buf), longKey + "abcde");
  ASSERT_EQ(row.mutations_size(), 2);
  const CompressedRow& m = row.mutations(1);
  EXPECT_TRUE(m.isdelete());
  EXPECT_EQ(m.timestamp(), 42);
  EXPECT_EQ(m.payloadlength(), 5u);
  EXPECT_EQ(m.crc(), 0x64636204u);  // "ab" | "cde" over the cut
  EXPECT_EQ(row.filtermsglength(), 0u);
}

TEST(IovBufferTest, PutsWithoutCellsGoOnlyWhenTheyDelete) {
  FakePut empty(0), del(16);
  empty.SetKey("x");
  del.SetKey("y");
  del.rowSize_ = 1;
  {
    std::vector<ApiCommonPut*> puts = {&empty, &del};
    IovBuffer buf;
    RowWithCond row;
    ASSERT_EQ(buf.PrepareCompressedRowWithCond(nullptr, nullptr, puts, &row, false), 0);
    ASSERT_EQ(row.mutations_size(), 1);
    EXPECT_EQ(row.mutations(0).payloadlength(), 1u);
    EXPECT_EQ(Bytes(buf), "y");
  }
  // Nothing to carry: no page and no record.
  std::vector<ApiCommonPut*> puts = {&empty};
  IovBuffer buf;
  RowWithCond row;
  ASSERT_EQ(buf.PrepareCompressedRowWithCond(nullptr, nullptr, puts, &row, false), 0);
  EXPECT_EQ(row.mutations_size(), 0);
  EXPECT_TRUE(buf.pages().empty());
  EXPECT_EQ(empty.encodes, 0);
}

TEST(IovBufferTest, BoundsAboveTheLimitOrNegativeAreRefusedBeforeAnyPage) {
  struct Case {
    const char* what;
    int cells;
    int rowSize;
    int copies;
    int result;
  } cases[] = {
      {"one past the limit", 1, INT_MAX - 8, 1, E2BIG},
      {"two rows past it together", 1, 1200000000, 2, E2BIG},
      {"cells times 7 past 32 bits", 400000000, 1, 1, E2BIG},
      {"a negative size", 1, -100, 1, EINVAL},
  };
  for (const Case& c : cases) {
    std::vector<FakePut> owned;
    for (int i = 0; i < c.copies; ++i) {
      owned.push_back(CellPut(i == 0 ? "k2" : "k1", {1, {{"q", 5, "v"}}}));
      owned.back().cells_ = c.cells;
      owned.back().rowSize_ = c.rowSize;
    }
    std::vector<ApiCommonPut*> puts;
    for (FakePut& p : owned) puts.push_back(&p);
    IovBuffer buf;
    RowWithCond row;
    EXPECT_EQ(buf.PrepareCompressedRowWithCond(nullptr, nullptr, puts, &row, false), c.result)
        << c.what;
    EXPECT_TRUE(buf.pages().empty()) << c.what;
    EXPECT_EQ(buf.bytesAlloced(), 0u) << c.what;
    EXPECT_EQ(row.mutations_size(), 0) << c.what;
    if (c.copies == 2) {
      EXPECT_EQ(puts[0], &owned[1]) << c.what;
    }
  }
  IovBuffer buf;
  EXPECT_EQ(buf.AllocSpace(IovBuffer::kMaxBytes + 1), E2BIG);
  EXPECT_EQ(buf.AllocSpace(-1), E2BIG);
  EXPECT_EQ(buf.AllocSpace(0), 0);
  EXPECT_TRUE(buf.pages().empty());
  ASSERT_EQ(buf.AllocSpace(20000), 0);
  EXPECT_EQ(buf.pages().size(), 3u);
  EXPECT_EQ(buf.bytesAlloced(), 3u * 8192);
}

TEST(IovBufferTest, AppendsPastCapacityFailAndWriteNothing) {
  IovBuffer buf;
  EXPECT_EQ(buf.AddBytes("x", 1), EINVAL);  // no pages at all
  buf.Reset();
  EXPECT_EQ(buf.AddBytes("", 0), 0);
  ASSERT_EQ(buf.AllocSpace(100), 0);
  const std::string fill(8190, 'f');
  ASSERT_EQ(buf.AddBytes(fill.data(), fill.size()), 0);
  EXPECT_EQ(buf.AddBytes("abc", 3), EINVAL);
  EXPECT_EQ(buf.bytesCopied(), 8190u);
  // Once refused, a later append that would fit is refused too.
  EXPECT_EQ(buf.AddBytes("a", 1), EINVAL);
  EXPECT_EQ(buf.bytesCopied(), 8190u);

  // A row that writes more than its bound reserved fails the request.
  FakePut big(0, {{1, {{"q", 5, std::string(9000, 'v')}}}});
  big.cells_ = 1;
  big.rowSize_ = 10;
  std::vector<ApiCommonPut*> puts = {&big};
  RowWithCond row;
  EXPECT_EQ(buf.PrepareCompressedRowWithCond(nullptr, nullptr, puts, &row, false), EINVAL);
  EXPECT_TRUE(buf.pages().empty());
}

TEST(IovBufferTest, EncodingErrorsAndEmptyListsFailTheRequest) {
  IovBuffer buf;
  ASSERT_EQ(buf.AllocSpace(100), 0);
  std::vector<ApiCommonPut*> none;
  RowWithCond row;
  const std::string cond = "C";
  const StringRef condRef(cond);
  EXPECT_EQ(buf.PrepareCompressedRowWithCond(nullptr, &condRef, none, &row, false), EINVAL);
  EXPECT_EQ(buf.bytesAlloced(), 8192u);  // left as it was

  FakePut a = CellPut("a", {1, {{"q", 5, "v"}}});
  FakePut b = CellPut("b", {1, {{"q", 5, "v"}}});
  b.encodeError = EIO;
  std::vector<ApiCommonPut*> puts = {&b, &a};
  EXPECT_EQ(buf.PrepareCompressedRowWithCond(nullptr, &condRef, puts, &row, false), EIO);
  EXPECT_TRUE(buf.pages().empty());
  EXPECT_EQ(row.mutations_size(), 2);
  EXPECT_EQ(a.releases + b.releases, 0);  // the puts stay the caller's
}

}  // namespace
}  // namespace tyrn::fs
