#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_parser.h"
#include "tests/common/rowfmt_cell_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

using Lines = std::vector<std::string>;

TEST(RowColDecoderTest, ReportsEveryItem) {
  struct Case {
    const char* hex;
    Lines lines;
  } cases[] = {
      {"84 01 00 71 90 05 00 00 00 00 00 00 00 01 76",
       {"column q", "value 5/0/0 last", "binary v"}},
      {"84", {}},
      {"81 09 00 00 00 00 00 00 00", {"value 9/0/0 last", "delete"}},
      // Row deletes, then two columns: a delete, a delete-exact and an
      // external file.
      {"01 08 00 00 00 00 00 00 00 84 01 00 61 01 07 00 00 00 00 00 00 00 "
       "94 06 00 00 00 00 00 00 00 01 00 62 88 05 00 00 00 00 00 00 00 "
       "01 00 00 00 02 00 00 00 03 00 00 00",
       {"value 8/0/0", "delete", "column a", "value 7/0/0", "delete", "value 6/0/0 last",
        "delete-exact", "column b", "value 5/0/0 last", "file 1.2.3"}},
      // The example of docs/formats.md.
      {"01 03 00 00 00 00 00 00 00 84 01 00 71 10 09 00 00 00 00 00 00 00 02 76 31 "
       "90 05 00 00 00 00 00 00 00 01 76 01 00 72 94 07 00 00 00 00 00 00 00",
       {"value 3/0/0", "delete", "column q", "value 9/0/0", "binary v1", "value 5/0/0 last",
        "binary v", "column r", "value 7/0/0 last", "delete-exact"}},
      // The default version stands for the default time's.
      {"84 00 00 90 ff ff ff ff ff ff ff 7f 00",
       {"column ", "value 9223372036854775807/0/0 last", "binary "}},
      // Any length the prefix holds is taken, whatever the size class.
      {"84 01 00 71 91 01 00 00 00 00 00 00 00 03 00 78 79 7a",
       {"column q", "value 1/0/0 last", "binary xyz"}},
      // Compact times against the base time 1000.
      {"16 e8 03 00 00 00 00 00 00 84 01 00 71 90 15 05 00 03 01 76",
       {"column q", "value 995/1000/3 last", "binary v"}},
  };
  for (const Case& c : cases) {
    DecodeLog log;
    EXPECT_EQ(log.Decode(FromHex(c.hex)), 0) << c.hex;
    EXPECT_EQ(log.lines, c.lines) << c.hex;
  }
}

TEST(RowColDecoderTest, RefusesMalformedBuffers) {
  const char* cases[] = {
      "",                                                          // empty
      "16 00 00 00 00 00 00 00 00 84",                             // base time 0
      "16 ff ff ff ff ff ff ff ff 84",                             // base time below 0
      "84 01 00 71 85 05 00 00 00 00 00 00 00",                    // type 5
      "84 0a 00 61 62 63 64 65 66 67 68 69",                       // name of 10, 9 bytes left
      "84 01",                                                     // truncated name length
      "84 01 00 71 90 05 00 00 00",                                // truncated time
      "84 01 00 71 90 05 00 00 00 00 00 00 00 02 76",              // value past the end
      "84 01 00 71 92 05 00 00 00 00 00 00 00 ff ff",              // truncated length prefix
      "84 01 00 71 88 05 00 00 00 00 00 00 00 01 00",              // truncated external file
      "84 01 00 71 10 05 00 00 00 00 00 00 00 00",                 // column not ended
      "16 e8 03 00 00 00 00 00 00 84 01 00 71 90 3f",              // truncated compact time
      "01 05 00 00 00 00 00 00 00",                                // row delete not ended
      "84 00 00 84 01 00 61 90 05 00 00 00 00 00 00 00 00",        // map marker in a column
      "84 01 00 71 10 05 00 00 00 00 00 00 00 00 84",              // map marker among values
      "84 01 00 71 16 e8 03 00 00 00 00 00 00 90 05 00 01 76",     // base time in a column
      "16 e8 03 00 00 00 00 00 00 16 e8 03 00 00 00 00 00 00 84",  // a second base time
  };
  for (const char* hex : cases) {
    DecodeLog log;
    EXPECT_EQ(log.Decode(FromHex(hex)), -1) << hex;
  }
}

TEST(RowColParseNextTest, StepsThroughStatesAndStopsAfterTheEnd) {
  std::string buf = FromHex("16 e8 03 00 00 00 00 00 00 84 01 00 71 90 15 05 00 03 01 76");
  RowColParseCtx ctx(buf.data(), buf.size(), RowColTime(0, kRowColDefaultVersion, 0, -1));
  std::vector<int> states;
  while (RowColParseNext(&ctx) == 0) {
    states.push_back(ctx.state);
    if (ctx.state == RowColParseCtx::kFoundValue && ctx.type == kRowColBinary8) {
      EXPECT_EQ(ctx.binOffset, 1u);
      EXPECT_EQ(ctx.dataLen, 2u);
      EXPECT_EQ(ctx.data, buf.data() + buf.size() - 2);
      EXPECT_EQ(ctx.rctime.MergeSeq(), -1);
    }
  }
  EXPECT_EQ(states, (std::vector<int>{1, 3, 2, 3, 4}));
  EXPECT_EQ(ctx.state, RowColParseCtx::kFinished);
}

TEST(RowColDecoderTest, TakesEightByteTimesFromTheDefaultTime) {
  std::string buf =
      FromHex("84 01 00 71 90 ff ff ff ff ff ff ff 7f 00 90 04 00 00 00 00 00 00 00 00");
  RowColParseCtx ctx(buf.data(), buf.size(), RowColTime(50, 42, 6, -3));
  ASSERT_EQ(RowColParseNext(&ctx), 0);  // map marker
  ASSERT_EQ(RowColParseNext(&ctx), 0);  // column
  ASSERT_EQ(RowColParseNext(&ctx), 0);
  EXPECT_TRUE(ctx.rctime.Equals(RowColTime(50, 42, 6, 0)));
  EXPECT_EQ(ctx.rctime.MergeSeq(), -3);
}

TEST(RowColDecoderTest, HandsTheWholeBufferToTheDocumentCallbackInJsonMode) {
  static const RowColDecoder::TokenCallbacks cbs = {nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    [](void* a, const char* buf, size_t len) {
                                                      *static_cast<std::string*>(a) =
                                                          std::string(buf, len);
                                                      return 7;
                                                    }};
  RowColDecoder dec;
  dec.Init(&cbs, true);
  std::string seen;
  EXPECT_EQ(dec.Decode("\x01\x02", 2, &seen), 7);
  EXPECT_EQ(seen, "\x01\x02");
}

// Decodes the buffers into one ParsedRow.
ParsedRow Parse(const std::vector<std::string>& bufs, int* rc, const std::string& whole) {
  ParsedRow row;
  row.baseAddr = whole.data();
  RowColDecoder dec;
  dec.Init(&RowColToParsedRow, false);
  *rc = 0;
  size_t at = 0;
  for (const std::string& b : bufs) {
    if (*rc == 0) *rc = dec.Decode(whole.data() + at, b.size(), &row);
    at += b.size();
  }
  return row;
}

TEST(ParsedRowTest, FillsTheVectorsOfAColumn) {
  std::string buf =
      FromHex("84 01 00 71 10 05 00 00 00 00 00 00 00 01 76 90 04 00 00 00 00 00 00 00 02 77 78");
  int rc;
  ParsedRow row = Parse({buf}, &rc, buf);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(row.coff, (std::vector<uint32_t>{3}));
  EXPECT_EQ(row.clen, (std::vector<uint32_t>{1}));
  EXPECT_EQ(row.ts, (std::vector<int64_t>{5, 4}));
  EXPECT_EQ(row.valoff, (std::vector<uint32_t>{14, 25}));
  EXPECT_EQ(row.vallen, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(row.isDelete, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(row.versions, (std::vector<int>{2}));
}

TEST(ParsedRowTest, KeepsOneVersionCountPerColumnWhateverTheDeletes) {
  struct Case {
    const char* what;
    std::vector<std::string> hex;  // family buffers, decoded in turn
    std::vector<uint32_t> clen;
    std::vector<int> versions;
    std::vector<uint32_t> isDelete;
    std::vector<uint32_t> isDeleteExact;
  } cases[] = {
      {"a whole-row delete", {"81 09 00 00 00 00 00 00 00"}, {0}, {1}, {1}, {0}},
      {"two row deletes before a column",
       {"01 09 00 00 00 00 00 00 00 01 08 00 00 00 00 00 00 00 84 01 00 71 90 05 00 00 00 00 00 00 "
        "00 01 76"},
       {0, 0, 1},
       {1, 1, 1},
       {1, 1, 0},
       {0, 0, 0}},
      {"two delete-alls and a delete-exact in one column",
       {"84 01 00 71 01 09 00 00 00 00 00 00 00 01 08 00 00 00 00 00 00 00 "
        "14 07 00 00 00 00 00 00 00 90 05 00 00 00 00 00 00 00 01 76"},
       {1},
       {4},
       {1, 1, 0, 0},
       {0, 0, 1, 0}},
      {"a column ending in a delete, then another",
       {"84 01 00 71 81 09 00 00 00 00 00 00 00 01 00 72 90 05 00 00 00 00 00 00 00 01 76"},
       {1, 1},
       {1, 1},
       {1, 0},
       {0, 0}},
      {"two families, the second a row delete",
       {"84 01 00 71 90 05 00 00 00 00 00 00 00 01 76", "81 09 00 00 00 00 00 00 00"},
       {1, 0},
       {1, 1},
       {0, 1},
       {0, 0}},
  };
  for (const Case& c : cases) {
    std::string whole;
    std::vector<std::string> bufs;
    for (const std::string& h : c.hex) {
      bufs.push_back(FromHex(h));
      whole += bufs.back();
    }
    int rc;
    ParsedRow row = Parse(bufs, &rc, whole);
    ASSERT_EQ(rc, 0) << c.what;
    EXPECT_EQ(row.clen, c.clen) << c.what;
    EXPECT_EQ(row.coff.size(), row.versions.size()) << c.what;
    EXPECT_EQ(row.versions, c.versions) << c.what;
    int sum = 0;
    for (int v : row.versions) sum += v;
    EXPECT_EQ(static_cast<size_t>(sum), row.ts.size()) << c.what;
    EXPECT_EQ(row.ts.size(), row.valoff.size()) << c.what;
    EXPECT_EQ(row.isDelete, c.isDelete) << c.what;
    EXPECT_EQ(row.isDeleteExact, c.isDeleteExact) << c.what;
  }
}

TEST(ParsedRowTest, RefusesAnExternalFileValue) {
  std::string buf =
      FromHex("84 01 00 71 88 05 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
  int rc;
  Parse({buf}, &rc, buf);
  EXPECT_EQ(rc, -1);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
