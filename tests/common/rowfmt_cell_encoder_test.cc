#include <gtest/gtest.h>

#include <string>

#include "fs/common/rowfmt/cell_encoder.h"
#include "tests/common/rowfmt_cell_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

TEST(RowColEncoderTest, WritesOneColumnWithOneValue) {
  StringEncoder s;
  ASSERT_EQ(s.enc.PutColumn("q", 1), 0);
  ASSERT_EQ(s.enc.PutValue(5, true), 0);
  ASSERT_EQ(s.enc.PutBinary("v", 1), 0);
  EXPECT_EQ(HexOf(s.out), "84 01 00 71 90 05 00 00 00 00 00 00 00 01 76");
  EXPECT_EQ(s.enc.state(), RowColEncoder::kWritingFields);
}

TEST(RowColEncoderTest, PicksTheBinaryTypeByLength) {
  struct Case {
    size_t len;
    std::string head;  // token and length prefix
  } cases[] = {
      {0, "90 00"},
      {255, "90 ff"},
      {256, "91 00 01"},
      {65535, "91 ff ff"},
      {65536, "92 00 00 01 00"},
  };
  for (const Case& c : cases) {
    StringEncoder s;
    std::string value(c.len, 'x');
    ASSERT_EQ(s.enc.PutColumn("q", 1), 0);
    ASSERT_EQ(s.enc.PutValue(1, true), 0);
    ASSERT_EQ(s.enc.PutBinary(value.data(), value.size()), 0);
    std::string head = s.out.substr(4, 1) + s.out.substr(13, FromHex(c.head).size() - 1);
    EXPECT_EQ(HexOf(head), c.head) << c.len;
    EXPECT_EQ(s.out.size(), 4 + 9 + FromHex(c.head).size() - 1 + c.len);
  }
}

TEST(RowColEncoderTest, WritesDeletesFilesAndRowDeletes) {
  StringEncoder s;
  ASSERT_EQ(s.enc.PutColumn("ab", 2), 0);
  ASSERT_EQ(s.enc.PutValue(7, false), 0);
  ASSERT_EQ(s.enc.PutDelete(), 0);
  ASSERT_EQ(s.enc.PutValue(6, false), 0);
  ASSERT_EQ(s.enc.PutDeleteExact(), 0);
  ASSERT_EQ(s.enc.PutValue(5, true), 0);
  ASSERT_EQ(s.enc.PutExtFile(1, 2, 3), 0);
  EXPECT_EQ(HexOf(s.out),
            "84 02 00 61 62 01 07 00 00 00 00 00 00 00 14 06 00 00 00 00 00 00 00 "
            "88 05 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");

  StringEncoder d;
  ASSERT_EQ(d.enc.BuildRowDelete(9), 0);
  EXPECT_EQ(HexOf(d.out), "81 09 00 00 00 00 00 00 00");
}

TEST(RowColEncoderTest, RefusesCallsOutOfState) {
  StringEncoder s;
  EXPECT_EQ(s.enc.PutValue(1, true), -1);  // no column
  EXPECT_EQ(s.enc.PutBinary("v", 1), -1);
  EXPECT_EQ(s.enc.PutDelete(), -1);
  EXPECT_EQ(s.out, "");
  ASSERT_EQ(s.enc.PutColumn("q", 1), 0);
  size_t written = s.out.size();
  EXPECT_EQ(s.enc.PutColumn("r", 1), -1);  // a column is open
  EXPECT_EQ(s.enc.BuildRowDelete(1), -1);
  EXPECT_EQ(s.out.size(), written);

  StringEncoder d;
  ASSERT_EQ(d.enc.BuildRowDelete(1), 0);
  // Nothing may follow a row delete: no reader would accept it.
  EXPECT_EQ(d.enc.PutValue(1, true), -1);
  EXPECT_EQ(d.enc.PutBinary("v", 1), -1);
  EXPECT_EQ(d.enc.PutDelete(), -1);
  EXPECT_EQ(d.enc.PutColumn("q", 1), -1);
  EXPECT_EQ(d.out.size(), 9u);
  d.enc.Reset();
  EXPECT_EQ(d.enc.PutColumn("q", 1), 0);
}

TEST(RowColEncoderTest, ATooLongFirstNameLeavesTheMapMarker) {
  StringEncoder s;
  std::string name(65536, 'n');
  EXPECT_EQ(s.enc.PutColumn(name.data(), name.size()), -1);
  EXPECT_EQ(HexOf(s.out), "84");
  DecodeLog log;
  EXPECT_EQ(log.Decode(s.out), 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(s.enc.PutColumn(name.data(), 65535), 0);
}

TEST(RowColEncoderTest, KeepsTheColumnOpenUntilTheLastValue) {
  StringEncoder s;
  ASSERT_EQ(s.enc.PutColumn("q", 1), 0);
  ASSERT_EQ(s.enc.PutValue(3, false), 0);
  ASSERT_EQ(s.enc.PutBinary("a", 1), 0);
  ASSERT_EQ(s.enc.PutBinary("b", 1), 0);
  EXPECT_EQ(s.enc.state(), RowColEncoder::kWritingValues);
  EXPECT_EQ(HexOf(s.out),
            "84 01 00 71 10 03 00 00 00 00 00 00 00 01 61 10 03 00 00 00 00 00 00 00 01 62");
}

TEST(RowColEncoderTest, WritesCompactTimesWhenAsked) {
  std::string out;
  RowColEncoder enc;
  const int64_t base = 1000000;
  enc.Init(StringPrinter, &out, base, true, false, false, nullptr);
  ASSERT_EQ(enc.PutColumn("q", 1), 0);
  ASSERT_EQ(enc.PutValue(RowColTime(base, base - 5, 3, 0), true), 0);
  ASSERT_EQ(enc.PutDelete(), 0);
  EXPECT_EQ(HexOf(out), "84 01 00 71 81 15 05 00 03");
}

TEST(RowColEncoderTest, CopiesEncodedBytesInAnyState) {
  StringEncoder s;
  ASSERT_EQ(s.enc.BuildRowDelete(1), 0);
  EXPECT_EQ(s.enc.CopyEncodedBuffer("xyz", 3), 0);
  EXPECT_EQ(s.out.substr(9), "xyz");

  // Bytes copied into an open column follow its head.
  StringEncoder c;
  ASSERT_EQ(c.enc.PutColumn("q", 1), 0);
  EXPECT_EQ(c.enc.CopyEncodedBuffer("\x90", 1), 0);
  EXPECT_EQ(HexOf(c.out), "84 01 00 71 90");
}

TEST(RowColEncoderTest, LetsTheCallerReuseANameBeforeItsValue) {
  StringEncoder s;
  std::string name = "q";
  ASSERT_EQ(s.enc.PutColumn(name.data(), name.size()), 0);
  name = "x";
  ASSERT_EQ(s.enc.PutValue(5, true), 0);
  ASSERT_EQ(s.enc.PutBinary("v", 1), 0);
  name = "r";
  ASSERT_EQ(s.enc.PutColumn(name.data(), name.size()), 0);
  name = "y";
  ASSERT_EQ(s.enc.PutValue(4, true), 0);
  ASSERT_EQ(s.enc.PutDelete(), 0);
  EXPECT_EQ(HexOf(s.out),
            "84 01 00 71 90 05 00 00 00 00 00 00 00 01 76 01 00 72 81 04 00 00 00 00 00 00 00");
}

TEST(RowColEncoderTest, WritesLongNamesAndValuesAsTheyCome) {
  StringEncoder s;
  std::string name(300, 'n');
  std::string value(300, 'v');
  ASSERT_EQ(s.enc.PutColumn("a", 1), 0);
  ASSERT_EQ(s.enc.PutValue(1, true), 0);
  ASSERT_EQ(s.enc.PutBinary("x", 1), 0);
  ASSERT_EQ(s.enc.PutColumn(name.data(), name.size()), 0);
  EXPECT_EQ(s.out.size(), 15u + 2 + 300);  // a long name is written at once
  ASSERT_EQ(s.enc.PutValue(2, true), 0);
  ASSERT_EQ(s.enc.PutBinary(value.data(), value.size()), 0);
  EXPECT_EQ(s.out.size(), 15u + 2 + 300 + 1 + 8 + 2 + 300);
  DecodeLog log;
  ASSERT_EQ(log.Decode(s.out), 0);
  EXPECT_EQ(log.lines.size(), 6u);
  EXPECT_EQ(log.lines[3], "column " + name);
  EXPECT_EQ(log.lines[5], "binary " + value);
}

TEST(RowColTimeTest, EncodesCompactTimes) {
  const int64_t B = 1700000000000;
  struct Case {
    RowColTime time;
    std::string hex;
  } cases[] = {
      {RowColTime(B, B - 5, 3, 0), "15 05 00 03"},
      {RowColTime(0, 0, 0, 0), "00"},
      // A cell equal to the base, entry time elsewhere: difference 0, code 1.
      {RowColTime(B - 10, B, 0, 0), "24 0a 00 00 00 00 00"},
      {RowColTime(B, B, 0, 0), "10"},
      {RowColTime(0, B - 40000, 256, 0), "0a 40 9c 00 00 00 01"},
      {RowColTime(7, 7, 70000, 0), "33 07 00 00 00 00 00 00 00 70 11 01 00"},
      {RowColTime(B - (int64_t{1} << 40), 5, 0, 0),
       "3c 00 68 e5 cf 8b 00 00 00 05 00 00 00 00 00 00 00"},
      {RowColTime(INT64_MIN, INT64_MAX, 0xffffffff, 0),
       "3f 00 00 00 00 00 00 00 80 ff ff ff ff ff ff ff 7f ff ff ff ff"},
  };
  for (const Case& c : cases) {
    uint8_t buf[RowColTime::kMaxBufSz];
    int n = c.time.Encode(B, buf);
    EXPECT_EQ(HexOf(std::string(reinterpret_cast<char*>(buf), n)), c.hex);
    EXPECT_EQ(RowColTime::ByteSize(buf[0]), n - 1);
    RowColTime back;
    back.DecodeFrom(B, buf[0], buf + 1, -2);
    EXPECT_TRUE(back.Equals(c.time)) << c.hex;
    EXPECT_EQ(back.MergeSeq(), -2);
  }
}

TEST(RowColTimeTest, OrdersByCellThenEntryOrMergeSequence) {
  struct Case {
    RowColTime a, b;
    int cmp;
  } cases[] = {
      {{0, 5, 0, 0}, {0, 4, 0, 0}, 1},
      {{100, 5, 0, 0}, {200, 5, 0, 0}, -1},
      {{100, 5, 2, 0}, {100, 5, 1, 0}, 1},
      {{100, 5, 0, -1}, {0, 5, 0, 0}, -1},  // one without entry time: merge sequence
      {{0, 5, 0, 0}, {0, 5, 0, -1}, 1},
      {{100, 5, 7, 0}, {100, 5, 7, -3}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Cmp(c.b), c.cmp);
    EXPECT_EQ(c.b.Cmp(c.a), -c.cmp);
  }
  EXPECT_TRUE(RowColTime(1, 2, 3, 0).Equals(RowColTime(1, 2, 3, 5)));
}

}  // namespace
}  // namespace tyrn::fs::rowfmt

namespace tyrn::fs::rowfmt {
namespace {

// Writes two columns through `cb`.
void EncodeTwoColumns(PrinterCB cb, void* arg) {
  RowColEncoder enc;
  enc.Init(cb, arg, 0, false, false, false, nullptr);
  std::string value(300, 'v');
  ASSERT_EQ(enc.PutColumn("q", 1), 0);
  ASSERT_EQ(enc.PutValue(5, false), 0);
  ASSERT_EQ(enc.PutBinary("v", 1), 0);
  ASSERT_EQ(enc.PutValue(4, true), 0);
  ASSERT_EQ(enc.PutBinary(value.data(), value.size()), 0);
  ASSERT_EQ(enc.PutColumn("r", 1), 0);
  ASSERT_EQ(enc.PutValue(3, true), 0);
  ASSERT_EQ(enc.PutDeleteExact(), 0);
}

TEST(RowColEncoderTest, WritesTheSameBytesIntoAFixedBufferAndStopsAtItsEnd) {
  std::string expected;
  EncodeTwoColumns(StringPrinter, &expected);
  std::string fixed(expected.size(), '\0');
  WriteContext ctx{fixed.data(), static_cast<uint32_t>(fixed.size()), 0, false};
  EncodeTwoColumns(WriteContextPrinter, &ctx);
  EXPECT_FALSE(ctx.overflow);
  EXPECT_EQ(ctx.offset, expected.size());
  EXPECT_EQ(fixed, expected);

  // One byte short: what fits is written, nothing beyond, and the overrun
  // is flagged.
  std::string small(expected.size(), '\0');
  WriteContext shortCtx{small.data(), static_cast<uint32_t>(small.size() - 1), 0, false};
  EncodeTwoColumns(WriteContextPrinter, &shortCtx);
  EXPECT_TRUE(shortCtx.overflow);
  EXPECT_LT(shortCtx.offset, expected.size());
  EXPECT_EQ(small.back(), '\0');
  EXPECT_EQ(small.substr(0, shortCtx.offset), expected.substr(0, shortCtx.offset));
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
