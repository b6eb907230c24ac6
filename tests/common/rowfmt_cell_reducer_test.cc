#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "tests/common/rowfmt_cell_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

using Lines = std::vector<std::string>;

// One item of a column: a value, or a delete marker when `value` is "del"
// (delete-all) or "exact" (delete-exact).
struct Item {
  int64_t cell;
  std::string value;
  int64_t entry = 0;
  uint32_t uniq = 0;
};
struct Column {
  std::string name;
  std::vector<Item> items;
};
struct Input {
  std::vector<Item> rowDeletes;
  std::vector<Column> columns;
  int64_t base = 0;  // compact times against it when above 0
};

std::string Build(const Input& in) {
  std::string out;
  auto putTime = [&](const Item& it) {
    if (in.base > 0) {
      uint8_t b[RowColTime::kMaxBufSz];
      out.append(reinterpret_cast<char*>(b),
                 static_cast<size_t>(RowColTime(it.entry, it.cell, it.uniq, 0).Encode(in.base, b)));
    } else {
      for (int i = 0; i < 8; i++)
        out += static_cast<char>(static_cast<uint64_t>(it.cell) >> (8 * i));
    }
  };
  if (in.base > 0) {
    out += '\x16';
    for (int i = 0; i < 8; i++) out += static_cast<char>(static_cast<uint64_t>(in.base) >> (8 * i));
  }
  for (size_t i = 0; i < in.rowDeletes.size(); i++) {
    bool last = in.columns.empty() && i + 1 == in.rowDeletes.size();
    out += static_cast<char>(last ? 0x81 : 0x01);
    putTime(in.rowDeletes[i]);
  }
  if (in.columns.empty()) return out;
  RowColEncoder enc;
  enc.Init(StringPrinter, &out, in.base, in.base > 0, false, false, nullptr);
  for (const Column& c : in.columns) {
    EXPECT_EQ(enc.PutColumn(c.name.data(), c.name.size()), 0);
    for (size_t i = 0; i < c.items.size(); i++) {
      const Item& it = c.items[i];
      EXPECT_EQ(enc.PutValue(RowColTime(it.entry, it.cell, it.uniq, 0), i + 1 == c.items.size()),
                0);
      if (it.value == "del") {
        enc.PutDelete();
      } else if (it.value == "exact") {
        enc.PutDeleteExact();
      } else {
        enc.PutBinary(it.value.data(), it.value.size());
      }
    }
  }
  return out;
}

struct Limits {
  int64_t minCellTS = ReducerMinVersion;
  int64_t maxCellTS = INT64_MAX;
  int64_t reqMinCellTS = ReducerMinVersion;
  int64_t minDelEntryTS = 0;
  int minNumValues = 0;
  int maxNumValues = 1000;
  bool keepDeletes = false;
  bool compressTime = false;
  std::vector<std::string> projection;
};

struct Result {
  int rc;
  std::string bytes;
  Lines lines;
};

Result Reduce(const std::vector<Input>& inputs, const Limits& lim,
              const std::vector<RowColTime>* defTS = nullptr, RowColReducer* reducer = nullptr,
              RowMeta* meta = nullptr) {
  std::vector<std::string> bufs;
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
  for (const Input& in : inputs) bufs.push_back(Build(in));
  for (const std::string& b : bufs) {
    ptrs.push_back(b.data());
    lens.push_back(b.size());
  }
  std::vector<const char*> fields;
  std::vector<size_t> fieldLens;
  for (const std::string& f : lim.projection) {
    fields.push_back(f.data());
    fieldLens.push_back(f.size());
  }
  RowColReducer own;
  RowColReducer* r = reducer != nullptr ? reducer : &own;
  if (reducer == nullptr) {
    r->Init(3, lim.minCellTS, lim.maxCellTS, lim.reqMinCellTS, lim.minDelEntryTS, lim.minNumValues,
            lim.maxNumValues, static_cast<int>(fields.size()), fields.data(), fieldLens.data(),
            lim.keepDeletes, lim.compressTime, 0, false, false, false, false, false);
  }
  Result res;
  res.rc = r->Reduce(static_cast<int>(bufs.size()), ptrs.data(), lens.data(),
                     defTS != nullptr ? defTS->data() : nullptr, meta, StringPrinter, &res.bytes);
  if (res.rc == 0 && !res.bytes.empty()) {
    DecodeLog log;
    EXPECT_EQ(log.Decode(res.bytes), 0) << HexOf(res.bytes);
    res.lines = log.lines;
  }
  return res;
}

TEST(RowColReducerTest, MergesColumnsAndVersions) {
  const int64_t B = 1000000;
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    Limits lim;
    Lines lines;
  } cases[] = {
      {"columns of all inputs, in order",
       {{{}, {{"b", {{5, "b0"}}}, {"d", {{5, "d0"}}}}},
        {{}, {{"a", {{4, "a1"}}}, {"b", {{6, "b1"}}}}}},
       {},
       {"column a", "value 4/0/0 last", "binary a1", "column b", "value 6/0/0", "binary b1",
        "value 5/0/0 last", "binary b0", "column d", "value 5/0/0 last", "binary d0"}},
      {"equal versions without entry times: input 0 wins",
       {{{}, {{"q", {{7, "zero"}}}}}, {{}, {{"q", {{7, "one"}}}}}},
       {},
       {"column q", "value 7/0/0 last", "binary zero"}},
      {"equal versions: the later entry time wins",
       {{{}, {{"q", {{7, "early", B - 200}}}}, B}, {{}, {{"q", {{7, "late", B - 100}}}}, B}},
       {},
       {"column q", "value 7/0/0 last", "binary late"}},
      {"equal versions and entry times: the higher uniquifier wins",
       {{{}, {{"q", {{7, "one", B, 1}}}}, B}, {{}, {{"q", {{7, "two", B, 2}}}}, B}},
       {},
       {"column q", "value 7/0/0 last", "binary two"}},
      {"a full tie of times: the greater payload wins",
       {{{}, {{"q", {{7, "abd", B}}}}, B}, {{}, {{"q", {{7, "abc", B}}}}, B}},
       {},
       {"column q", "value 7/0/0 last", "binary abd"}},
      {"a full tie of times: on an equal prefix the longer wins",
       {{{}, {{"q", {{7, "ab", B}}}}, B}, {{}, {{"q", {{7, "abc", B}}}}, B}},
       {},
       {"column q", "value 7/0/0 last", "binary abc"}},
      {"maxNumValues 1 keeps the newest surviving version",
       {{{}, {{"q", {{9, "exact", B - 1}, {9, "nine", B - 5}, {8, "eight", B - 5}}}}, B}},
       {.maxNumValues = 1},
       {"column q", "value 8/0/0 last", "binary eight"}},
      {"minCellTS keeps minNumValues below it",
       {{{}, {{"q", {{50, "50"}, {40, "40"}, {30, "30"}}}}}},
       {.minCellTS = 100, .minNumValues = 2},
       {"column q", "value 50/0/0", "binary 50", "value 40/0/0 last", "binary 40"}},
      {"reqMinCellTS counts what it does not write",
       {{{}, {{"q", {{150, "150"}, {90, "90"}, {80, "80"}}}}}},
       {.reqMinCellTS = 100, .maxNumValues = 2},
       {"column q", "value 150/0/0 last", "binary 150"}},
      {"maxCellTS leaves newer versions out",
       {{{}, {{"q", {{20, "20"}, {10, "10"}}}}}},
       {.maxCellTS = 20},
       {"column q", "value 10/0/0 last", "binary 10"}},
      {"a row delete removes what was entered before it, at or below its version",
       {{{{10, "", B}}, {{"q", {{11, "11", B - 5}, {10, "10", B - 5}, {9, "9", B - 5}}}}, B}},
       {},
       {"column q", "value 11/0/0 last", "binary 11"}},
      {"a row delete from a later input is older than what it would delete",
       {{{}, {{"q", {{9, "9"}}}}}, {{{10, ""}}, {}}},
       {},
       {"column q", "value 9/0/0 last", "binary 9"}},
      {"column deletes of another input",
       {{{}, {{"q", {{100, "del", B}, {8, "exact", B}}}}, B},
        {{}, {{"q", {{9, "9"}, {8, "8"}, {7, "7"}}}}}},
       {},
       {}},
      {"a delete-exact takes only its own version",
       {{{}, {{"q", {{8, "exact", B}}}}, B}, {{}, {{"q", {{9, "9"}, {8, "8"}, {7, "7"}}}}}},
       {},
       {"column q", "value 9/0/0", "binary 9", "value 7/0/0 last", "binary 7"}},
      {"a projection writes only its columns",
       {{{}, {{"a", {{1, "a"}}}, {"b", {{1, "b"}}}, {"c", {{1, "c"}}}, {"d", {{1, "d"}}}}},
        {{}, {{"d", {{2, "d2"}}}}}},
       {.projection = {"b", "d", "e"}},
       {"column b", "value 1/0/0 last", "binary b", "column d", "value 2/0/0", "binary d2",
        "value 1/0/0 last", "binary d"}},
      {"a row of deletes only comes out empty without keepDeletes",
       {{{{10, ""}, {5, ""}}, {}}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    Result r = Reduce(c.inputs, c.lim);
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(r.lines, c.lines) << c.what << ": " << HexOf(r.bytes);
  }
}

TEST(RowColReducerTest, KeepsTheDeletesThatStillMatter) {
  const int64_t B = 1000000;
  Limits keep{.keepDeletes = true};
  // Row delete at 10 entered after every value: versions at or below 10 go,
  // 11 stays, and the delete is written before the map marker.
  Result r = Reduce({{{{10, "", B}}, {{"q", {{11, "11", B - 5}, {10, "10", B - 5}}}}, B}}, keep);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(HexOf(r.bytes.substr(0, 10)), "01 0a 00 00 00 00 00 00 00 84");
  EXPECT_EQ(r.lines,
            (Lines{"value 10/0/0", "delete", "column q", "value 11/0/0 last", "binary 11"}));

  // Only deletes: they come out as row deletes ending in 0x81.
  r = Reduce({{{{10, ""}, {5, ""}}, {}}}, keep);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(HexOf(r.bytes), "81 0a 00 00 00 00 00 00 00");  // one delete-all without compact times
  Limits multi{.keepDeletes = true, .compressTime = true};
  r = Reduce({{{{10, "", B - 1}, {5, "", B}}, {}, B}}, multi);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.lines, (Lines{"value 10/999999/0", "delete", "value 5/1000000/0 last", "delete"}));

  // Column deletes are kept before the values, delete-alls first.
  r = Reduce({{{}, {{"q", {{20, "del", B}, {12, "exact", B}, {15, "15", B - 9}}}}, B},
              {{}, {{"q", {{25, "25", B + 9}}}}, B}},
             keep);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.lines, (Lines{"column q", "value 20/0/0", "delete", "value 25/0/0 last",
                            "binary 25"}));  // the exact one at 12 is covered
}

TEST(RowColReducerTest, WritesCompactTimesBehindABase) {
  const int64_t B = 1000000;
  Limits compact{.compressTime = true};
  // The base is the first default time's entry time.
  std::vector<RowColTime> defs = {RowColTime(B + 7, kRowColDefaultVersion, 2, 0)};
  Result r = Reduce({{{}, {{"q", {{5, "v"}}}}}}, compact, &defs);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(HexOf(r.bytes.substr(0, 9)), "16 47 42 0f 00 00 00 00 00");
  EXPECT_EQ(r.lines, (Lines{"column q", "value 5/1000007/2 last", "binary v"}));
  // Without default times the input's own base is taken.
  r = Reduce({{{}, {{"q", {{5, "v", B - 3}}}}, B}}, compact);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(HexOf(r.bytes.substr(0, 9)), "16 40 42 0f 00 00 00 00 00");
  EXPECT_EQ(r.lines, (Lines{"column q", "value 5/999997/0 last", "binary v"}));
  // With neither, the base is the clock's time in whole seconds, as
  // milliseconds.
  ManualClock clock(1'234'567'891'234);
  Clock::SetForTesting(&clock);
  r = Reduce({{{}, {{"q", {{5, "v"}}}}}}, compact);
  Clock::SetForTesting(nullptr);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(HexOf(r.bytes.substr(0, 9)), "16 58 ff 95 49 00 00 00 00");
  EXPECT_EQ(r.lines, (Lines{"column q", "value 5/0/0 last", "binary v"}));
}

TEST(RowColReducerTest, ReportsTimesDeletesAndFilteredValues) {
  const int64_t B = 1000000;
  RowColReducer r;
  r.Init(3, ReducerMinVersion, INT64_MAX, ReducerMinVersion, 0, 0, 100, 0, nullptr, nullptr, true,
         false, 0, false, false, false, false, false);
  DBTimeRange range{INT64_MAX, INT64_MIN};
  RowColEntryTime maxEntry;
  r.SetTimeRange(&range);
  r.SetMaxEntryTm(&maxEntry);
  struct Seen {
    std::vector<std::string> values;
  } seen;
  r.SetFilterKeyValueCB(
      [](void* arg, KeyValue* kv) {
        static_cast<Seen*>(arg)->values.push_back(
            std::string(kv->qualifier_.data, kv->qualifier_.len) + "=" +
            std::string(kv->value_.data, kv->value_.len) + "@" + std::to_string(kv->version_) +
            "/" + std::to_string(kv->familyId_));
        return std::string(kv->value_.data, kv->value_.len) == "drop";
      },
      &seen);
  RowMeta meta;
  Result res =
      Reduce({{{}, {{"q", {{10, "exact", B}, {30, "keep", B - 5, 9}, {20, "drop", B + 4}}}}, B}},
             {}, nullptr, &r, &meta);
  ASSERT_EQ(res.rc, 0);
  EXPECT_EQ(res.lines, (Lines{"column q", "value 10/0/0", "delete-exact", "value 30/0/0 last",
                              "binary keep"}));
  EXPECT_EQ(seen.values, (std::vector<std::string>{"q=keep@30/3", "q=drop@20/3"}));
  EXPECT_EQ(range.mints_, 10);
  EXPECT_EQ(range.maxts_, 30);
  EXPECT_EQ(maxEntry.entryTS, B + 4);
  EXPECT_TRUE(meta.hasDeletes_);
  EXPECT_FALSE(meta.hasCompressedTimes_);
}

TEST(RowColReducerTest, RefusesMalformedInput) {
  RowColReducer r;
  r.Init(0, ReducerMinVersion, INT64_MAX, ReducerMinVersion, 0, 0, 100, 0, nullptr, nullptr, false,
         false, 0, false, false, false, false, false);
  std::string good = Build({{}, {{"q", {{5, "v"}}}}});
  for (std::string bad :
       {std::string(), FromHex("84 01 00 71 85 05"), good.substr(0, good.size() - 1),
        // A base time after the first item would switch the times mid-buffer.
        FromHex("84 01 00 71 16 e8 03 00 00 00 00 00 00 90 05 00 01 76")}) {
    const char* bufs[] = {good.data(), bad.data()};
    size_t lens[] = {good.size(), bad.size()};
    std::string out;
    EXPECT_EQ(r.Reduce(2, bufs, lens, nullptr, nullptr, StringPrinter, &out), -1) << HexOf(bad);
  }
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
