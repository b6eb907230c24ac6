// Results filled from get reply rows, scanned rows and increment replies,
// fixtures of malformed rows included, and the get, scan and update
// outcome objects around them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/common/arena.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/tableapi/c_objects_fixture.h"

namespace tyrn::fs {
namespace {

using ResultTest = CObjectsTest;

// Family "f" (id 1): column "q" with versions 9, 7, 5 (values "a", "b",
// "c"); family id 2: column "r" = "xyz" at version 4.
const std::string kFamily1 = FromHex(
    "84 01 00 71 10 09 00 00 00 00 00 00 00 01 61 10 07 00 00 00 00 00 00 00 01 62"
    " 90 05 00 00 00 00 00 00 00 01 63");
const std::string kFamily2 = FromHex("84 01 00 72 90 04 00 00 00 00 00 00 00 03 78 79 7a");
// A column head without its value items.
const std::string kBroken = FromHex("84 05 00 72");

GetResponse_Row ReplyRow(uint32_t offset, std::initializer_list<std::pair<int, size_t>> values) {
  GetResponse_Row row;
  row.set_offset(offset);
  for (auto [id, len] : values) {
    FamilyValueIndex* v = row.add_values();
    v->set_id(id);
    v->set_length(static_cast<uint32_t>(len));
  }
  return row;
}

TyrnCResult NewResult(bool rowcol = false, bool json = false) {
  return TyrnCResult("ns", 2, "t", 1, "row", 3, rowcol, json);
}

std::string CellValue(const TyrnColumnFamily& cf, int i) {
  TyrnCCell cell;
  EXPECT_EQ(cf.getCellAt(i, &cell), 0);
  return std::string(cell.value, cell.valLen) + "@" + std::to_string(cell.ts);
}

TEST_F(ResultTest, GetRowsGiveCellCopiesInReplyOrder) {
  const std::string payload = "pad" + kFamily1 + kFamily2;
  TyrnCResult result = NewResult();
  ASSERT_EQ(
      result.extractResult(payload, ReplyRow(3, {{1, kFamily1.size()}, {2, kFamily2.size()}})), 0);
  ASSERT_EQ(result.columnFamilies.size(), 2u);
  const TyrnColumnFamily& f = *result.columnFamilies[0];
  ASSERT_EQ(f.getCellCount(), 3u);
  EXPECT_EQ(CellValue(f, 0) + " " + CellValue(f, 1) + " " + CellValue(f, 2), "a@9 b@7 c@5");
  TyrnCCell first;
  ASSERT_EQ(f.getCell("q", 1, &first), 0);
  EXPECT_EQ(first.ts, 9);
  EXPECT_EQ(CellValue(*result.columnFamilies[1], 0), "xyz@4");
  EXPECT_EQ(result.columnFamilies[1]->getFamilyId(), 2);
}

TEST_F(ResultTest, MalformedGetRowsFail) {
  const std::string payload = kFamily1 + kBroken;
  struct Case {
    const char* name;
    GetResponse_Row row;
    int err;
    size_t familiesKept;
  } cases[] = {
      {"offset past the payload", ReplyRow(100, {}), -EPROTO, 0},
      {"lengths past the payload", ReplyRow(0, {{1, kFamily1.size()}, {2, 100}}), -EPROTO, 0},
      {"lengths wrapping 32 bits", ReplyRow(4, {{1, 0xfffffffc}, {2, 8}}), -EPROTO, 0},
      {"a family that does not decode", ReplyRow(0, {{1, kFamily1.size()}, {2, kBroken.size()}}),
       -EINVAL, 1},
  };
  for (Case& c : cases) {
    TyrnCResult result = NewResult();
    EXPECT_EQ(result.extractResult(payload, c.row), c.err) << c.name;
    EXPECT_EQ(result.columnFamilies.size(), c.familiesKept) << c.name;
    EXPECT_TRUE(Traced("Decoder failed")) << c.name;
  }
  TyrnCResult json = NewResult(false, true);
  EXPECT_EQ(json.extractResult(payload, ReplyRow(1, {{1, payload.size()}})), -EPROTO);
  EXPECT_EQ(json.getRowBuffer(), nullptr);
}

TEST_F(ResultTest, JsonRowsAreReferencedWithTheirPartOffsets) {
  const std::string payload(20, 'j');
  TyrnCResult result = NewResult(false, true);
  ASSERT_EQ(result.extractResult(payload, ReplyRow(5, {{1, 10}, {2, 0}, {3, 5}})), 0);
  EXPECT_EQ(result.getRowBuffer(), payload.data() + 5);
  EXPECT_EQ(result.rowBufferLen, 15u);
  std::vector<int> offsets;
  for (auto& cf : result.columnFamilies) {
    offsets.push_back(static_cast<TyrnCColumnFamily&>(*cf).jsonOffset);
  }
  EXPECT_EQ(offsets, (std::vector<int>{0, 10, 10}));

  TyrnCResult empty = NewResult(false, true);
  ASSERT_EQ(empty.extractResult(payload, ReplyRow(0, {})), 0);
  EXPECT_TRUE(empty.columnFamilies.empty());
  EXPECT_EQ(empty.rowBufferLen, 0u);
}

struct Scanned {
  std::string data;
  std::vector<int> ids;
  std::vector<int> lengths;
  ScannedRow row;

  Scanned(const std::string& key, std::vector<std::pair<int, std::string>> families) : data(key) {
    for (auto& [id, bytes] : families) {
      ids.push_back(id);
      lengths.push_back(static_cast<int>(bytes.size()));
      data += bytes;
    }
    row.keyLength = key.size();
    row.rowLength = data.size() - key.size();
    row.data = data.data();
    row.fIds = ids.data();
    row.fLengths = lengths.data();
    row.families = static_cast<int>(ids.size());
  }
};

TEST_F(ResultTest, ScannedRowsAreCopiedOnceAndReadInPlace) {
  auto s = std::make_unique<Scanned>(
      "key", std::vector<std::pair<int, std::string>>{{1, kFamily1}, {2, kFamily2}});
  rowfmt::ParsedRow work;
  TyrnCResult result = NewResult(true);
  ASSERT_EQ(result.parseScannedRow(s->row, work, false), 0);
  EXPECT_TRUE(work.coff.empty());
  s.reset();  // the scanner's buffer moves on
  EXPECT_EQ(std::string(result.rowKey, result.rowKeyLen), "key");
  EXPECT_EQ(result.rowKey, result.rowBuffer);
  ASSERT_EQ(result.columnFamilies.size(), 2u);
  EXPECT_EQ(CellValue(*result.columnFamilies[0], 2), "c@5");
  EXPECT_EQ(CellValue(*result.columnFamilies[1], 0), "xyz@4");
}

TEST_F(ResultTest, MalformedScannedRowsFailUnread) {
  struct Case {
    const char* name;
    const std::string& bytes;
    int lengthChange;
    int err;
  } cases[] = {
      {"past the row", kFamily1, 1, -EPROTO},
      {"negative length", kFamily1, -1000, -EPROTO},
      {"a family that does not decode", kBroken, 0, -EINVAL},
  };
  for (const Case& c : cases) {
    Scanned s("k", {{1, c.bytes}});
    s.lengths[0] += c.lengthChange;
    rowfmt::ParsedRow work;
    TyrnCResult result = NewResult(true);
    EXPECT_EQ(result.parseScannedRow(s.row, work, false), c.err) << c.name;
    EXPECT_TRUE(result.columnFamilies.empty()) << c.name;
    EXPECT_EQ(result.rowBuffer == nullptr, c.err == -EPROTO) << c.name;
    EXPECT_TRUE(work.coff.empty()) << c.name;
    EXPECT_TRUE(Traced("Decoder failed")) << c.name;
  }
}

TEST_F(ResultTest, AScanSharesOneNamePerFamilyAcrossItsRows) {
  TyrnCScan scan("t", 1, "ns", 2);
  scan.familyIdMap[1] = new SharedStringRef(duplicateString("f", 1), 1, true, false);
  Scanned s("key", {{1, kFamily2}});
  rowfmt::ParsedRow work;
  auto a = std::make_unique<TyrnCResult>("ns", 2, "t", 1, "row", 3, true, false);
  auto b = std::make_unique<TyrnCResult>("ns", 2, "t", 1, "row", 3, true, false);
  for (auto* r : {a.get(), b.get()}) {
    ASSERT_EQ(r->parseScannedRow(s.row, work, false), 0);
    // No client: the name must come from the map.
    ASSERT_EQ(r->populateFamilyNames(nullptr, nullptr, &scan.familyIdMap), 0);
  }
  EXPECT_EQ(scan.familyIdMap[1]->refCount.load(), 3u);
  EXPECT_EQ(a->columnFamilies[0]->name(), "f");
  b.reset();
  EXPECT_EQ(scan.familyIdMap[1]->refCount.load(), 2u);

  TyrnCResult unnamed = NewResult(true);
  Scanned other("key", {{7, kFamily2}});
  ASSERT_EQ(unnamed.parseScannedRow(other.row, work, false), 0);
  EXPECT_EQ(unnamed.populateFamilyNames(nullptr, nullptr, &scan.familyIdMap), ENOMEM);
}

TEST_F(ResultTest, GetsBuildTheirResultInTheArenaFromTheBatchPayload) {
  const std::string payload = kFamily2;
  BatchedGetOp op;
  op.iov = {const_cast<char*>(payload.data()), payload.size()};
  TyrnCGet get("row", 3);
  EXPECT_EQ(get.batchIdx, -1);
  Arena arena;
  ASSERT_EQ(get.setResult(&op, ReplyRow(0, {{2, payload.size()}}), false, &arena), 0);
  ASSERT_NE(get.result, nullptr);
  EXPECT_EQ(CellValue(*get.result->columnFamilies[0], 0), "xyz@4");
  get.result->~TyrnCResult();

  TyrnCGet past("row", 3);
  EXPECT_EQ(past.setResult(&op, ReplyRow(1, {{2, payload.size()}}), false, nullptr), -EPROTO);
  delete past.result;

  StringRef* key = get.getKey();
  EXPECT_EQ(key->data(), get.rowKey);
  get.releaseKey(key);
  EXPECT_EQ(get.getFilterMsg(), nullptr);
  get.releaseFilterMsg(nullptr);
}

TEST_F(ResultTest, GetsAndScansCarryTheirFilter) {
  TyrnCScan scan("t", 1, "ns", 2);
  const char text[] = "PrefixFilter('ab')";
  scan.filtSer = std::make_unique<FilterSerializer>(text, sizeof text - 1);
  ASSERT_NE(scan.filtSer->parseFilter(), nullptr);
  FilterMsg* msg = scan.getFilterMsg();
  ASSERT_NE(msg, nullptr);
  scan.releaseFilterMsg(msg);
  EXPECT_NE(scan.getFilterMsg(), nullptr);  // built again
  StringRef* start = scan.getStartKey();
  EXPECT_EQ(start->size(), 0u);
  scan.releaseStartKey(start);
  EXPECT_TRUE(scan.getShouldFlush());
  EXPECT_FALSE(scan.getShouldDecompress());
}

TEST_F(ResultTest, IncrementsStoreEveryNewValueAndReportTheLastFailure) {
  TyrnCIncrement inc("t", 1, "ns", 2);
  inc.setRow("row", 3);
  for (const char* q : {"a", "b", "c"}) inc.addCounter("f", 1, q, 1, 2);
  inc.rc->columnFamilies[0]->id = 4;
  RowConstraint rc;
  inc.encodeRowConstraintMsg(&rc, false, false);
  EXPECT_TRUE(rc.has_readallcfs());
  EXPECT_FALSE(rc.readallcfs());
  IncrementRequest req;
  inc.encodeIncDeltas(&req);
  EXPECT_EQ(req.amount_size(), 3);
  EXPECT_EQ(inc.numColumns, 3);

  IncrementResponse resp;
  resp.set_status(0);
  resp.set_timestamp(66);
  for (int status : {0, 5, 7}) {
    IncrementResponse_Cell* cell = resp.add_cells();
    cell->set_status(status);
    cell->set_newvalue(100 + status);
  }
  IncrementResponse shortReply = resp;
  shortReply.mutable_cells()->RemoveLast();
  EXPECT_EQ(inc.processResponse(&shortReply), EPROTO);
  EXPECT_EQ(inc.result, nullptr);

  ASSERT_EQ(inc.processResponse(&resp), 7);
  std::unique_ptr<TyrnCResult> result(inc.result);
  const auto& kvs = static_cast<TyrnCColumnFamily&>(*result->columnFamilies[0]).kvs;
  EXPECT_EQ(kvs[1]->longValue, 105);
  EXPECT_EQ(kvs[2]->longValue, 107);
  EXPECT_EQ(kvs[2]->ts, 66);
  EXPECT_TRUE(Traced("Error in increment operation for cell 2"));
  EXPECT_TRUE(Traced("Error in increment operation for column family: 0"));
}

TEST_F(ResultTest, ConditionalOutcomesKeepTheLastRow) {
  TyrnCUpdateAndGet outcome;
  UpdateAndGetResponse resp;
  outcome.processResponse(&resp, 0);
  EXPECT_EQ(outcome.condStatus, 0);
  for (int s : {1, 2}) {
    UpdateAndGetResponse_Row* row = resp.add_rows();
    row->set_condition_status(s);
    row->set_update_status(10 + s);
  }
  EXPECT_EQ(outcome.processResponse(&resp, 0), 0);
  EXPECT_EQ(outcome.condStatus, 2);
  EXPECT_EQ(outcome.updateStatus, 12);
  outcome.setConditionSuccess(false);
  EXPECT_EQ(outcome.condStatus, EINVAL);
  outcome.setConditionSuccess(true);
  EXPECT_EQ(outcome.condStatus, 0);
}

}  // namespace
}  // namespace tyrn::fs
