// Cells, families and row constraints: the bytes a cell encodes to, the
// sort and run order, the cell records, the row constraint message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/tableapi/c_objects_fixture.h"

namespace tyrn::fs {
namespace {

using CellsTest = CObjectsTest;

std::string Encode(const TyrnCColumnFamily& cf, char kind, rowfmt::DBTimeRange* range = nullptr) {
  CountingEncoder e;
  for (size_t i = 0; i < cf.kvs.size(); i++) {
    EXPECT_EQ(cf.kvs[i]->readKeyValue(static_cast<int>(i), &e.enc, range, kind), 0);
  }
  return HexOf(e.out);
}

TEST_F(CellsTest, VersionsOfAColumnSortNewestFirstAndNameTheColumnOnce) {
  TyrnCRowConstraint rc;
  for (int64_t ts : {5, 9, 7}) {
    const char* v = ts == 5 ? "c" : ts == 9 ? "a" : "b";
    rc.addCell("f", 1, "q", 1, v, 1, ts, false);
  }
  rc.columnFamilies[0]->id = 3;
  SortAndMarkCells(&rc);
  const auto& kvs = rc.columnFamilies[0]->kvs;
  ASSERT_EQ(kvs.size(), 3u);
  EXPECT_EQ(kvs[0]->ts, 9);
  EXPECT_EQ(kvs[2]->ts, 5);
  EXPECT_TRUE(kvs[0]->firstCell && !kvs[0]->lastCell);
  EXPECT_TRUE(!kvs[1]->firstCell && !kvs[1]->lastCell);
  EXPECT_TRUE(!kvs[2]->firstCell && kvs[2]->lastCell);
  // Map marker, name; binary items (0x10, last 0x90), version, length, byte.
  EXPECT_EQ(Encode(*rc.columnFamilies[0], 1),
            "84 01 00 71 "
            "10 09 00 00 00 00 00 00 00 01 61 "
            "10 07 00 00 00 00 00 00 00 01 62 "
            "90 05 00 00 00 00 00 00 00 01 63");
}

TEST_F(CellsTest, QualifiersSortByUnsignedBytesPrefixFirstAndFamiliesById) {
  TyrnCRowConstraint rc;
  const char ff[] = "\xff";
  const char one[] = "\x01";
  for (const char* q : {"ab", "b", ff, "a", one})
    rc.addCell("g", 1, q, std::strlen(q), "", 0, 1, 0);
  rc.addCell("f", 1, "x", 1, "", 0, 1, false);
  rc.columnFamilies[0]->id = 7;
  rc.columnFamilies[1]->id = -2;
  SortAndMarkCells(&rc);
  EXPECT_EQ(rc.columnFamilies[0]->name(), "f");
  std::vector<std::string> order;
  for (const auto& kv : rc.columnFamilies[1]->kvs)
    order.emplace_back(kv->qualifier, kv->qualLength);
  EXPECT_EQ(order, (std::vector<std::string>{one, "a", "ab", "b", ff}));
  for (const auto& kv : rc.columnFamilies[1]->kvs) EXPECT_TRUE(kv->firstCell && kv->lastCell);
}

TEST_F(CellsTest, DeletesWriteTheirMarkersByKind) {
  struct Case {
    char kind;
    const char* qual;
    bool deleteColumn;
    const char* hex;
  } cases[] = {
      // A named column: kind 24 deletes all versions even when exact is asked.
      {24, "c", true, "84 01 00 63 81 03 00 00 00 00 00 00 00"},
      {28, "c", true, "84 01 00 63 94 03 00 00 00 00 00 00 00"},
      {20, "c", false, "84 01 00 63 81 03 00 00 00 00 00 00 00"},
      {25, "c", true, "84 01 00 63 94 03 00 00 00 00 00 00 00"},
      // No qualifier: the whole family at the version.
      {24, "", false, "81 03 00 00 00 00 00 00 00"},
      {28, "", false, "81 03 00 00 00 00 00 00 00"},
      // Kinds that write no cells.
      {29, "c", false, ""},
      {17, "c", false, ""},
  };
  for (const Case& c : cases) {
    TyrnCColumnFamily cf("f", 1, 1, false);
    cf.addCell(c.qual, std::strlen(c.qual), nullptr, 0, 3, c.deleteColumn);
    EXPECT_EQ(Encode(cf, c.kind), c.hex) << "kind " << int(c.kind) << " qual " << c.qual;
  }
}

TEST_F(CellsTest, TimeRangeWidensExceptForTheDefaultVersion) {
  TyrnCColumnFamily cf("f", 1, 1, false);
  cf.addCell("a", 1, "1", 1, rowfmt::kRowColDefaultVersion, false);
  rowfmt::DBTimeRange range{INT64_MAX, INT64_MIN};
  Encode(cf, 1, &range);
  EXPECT_EQ(range.mints_, INT64_MAX);
  EXPECT_EQ(range.maxts_, INT64_MIN);
  cf.addCell("b", 1, "1", 1, 40, false);
  cf.addCell("c", 1, "1", 1, 10, false);
  Encode(cf, 1, &range);
  EXPECT_EQ(range.mints_, 10);
  EXPECT_EQ(range.maxts_, 40);
}

TEST_F(CellsTest, AFailingEncoderStepIsTracedAndReturned) {
  TyrnCColumnFamily cf("f", 1, 1, false);
  std::string longName(70000, 'q');
  cf.addCell(longName.data(), longName.size(), "v", 1, 1, false);
  CountingEncoder e;
  EXPECT_EQ(cf.kvs[0]->readKeyValue(0, &e.enc, nullptr, 1), -1);
  EXPECT_TRUE(Traced("Put row failed -1 type 1"));
}

TEST_F(CellsTest, CopiesOfBuffersAndStrings) {
  EXPECT_EQ(duplicateString(nullptr, 3), nullptr);
  EXPECT_EQ(duplicateBuffer(nullptr, 3, 0), nullptr);
  EXPECT_EQ(duplicateBuffer("abc", 1, 2), nullptr);
  char* empty = duplicateBuffer("abc", 0, 0);
  EXPECT_NE(empty, nullptr);
  delete[] empty;
  char* s = duplicateString("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  delete[] s;
}

TEST_F(CellsTest, CellRecordsReferenceOrCopyAndKeepTheirContentsOnAMiss) {
  TyrnCColumnFamily cf("fam", 3, 4, true);
  cf.addCell("a", 1, "va", 2, 11, false);
  TyrnCKeyValue* counter = cf.addCell("n", 1, nullptr, 0, 12, false);
  counter->longValue = 0x0102030405060708;
  counter->longValueSet = true;

  TyrnCCell ref;
  ASSERT_EQ(cf.getCell("a", 1, &ref), 0);
  EXPECT_EQ(ref.value, cf.kvs[0]->value);
  EXPECT_EQ(std::string(ref.family, ref.familyLen), "fam");
  EXPECT_EQ(ref.familyId, 4);
  EXPECT_EQ(ref.ts, 11);

  TyrnCCell copy;
  copy.doesCopyMem = true;
  ASSERT_EQ(cf.getCellAt(0, &copy), 0);
  EXPECT_NE(copy.value, cf.kvs[0]->value);
  EXPECT_STREQ(copy.family, "fam");
  ASSERT_EQ(cf.getCellAt(1, &copy), 0);  // frees the first copies
  ASSERT_EQ(copy.valLen, 8u);
  int64_t n = 0;
  std::memcpy(&n, copy.value, 8);
  EXPECT_EQ(n, 0x0102030405060708);

  EXPECT_EQ(cf.getCellAt(2, &copy), ERANGE);
  EXPECT_TRUE(Traced("Invalid index 2, only 2 cells present"));
  EXPECT_EQ(cf.getCell("zz", 2, &copy), ENOENT);
  EXPECT_EQ(copy.ts, 12);
  delete[] copy.family;
  delete[] copy.qualifier;
  delete[] copy.value;
}

TEST_F(CellsTest, RowcolFamiliesReadCellsInPlace) {
  const char row[] = "keyqqvalue";
  TyrnCRowcolColumnFamily cf(2, row, 2);
  cf.addOffset(3, 1, 5, 5, 7);
  cf.addOffset(4, 1, 5, 0, 6);
  TyrnCCell cell;
  ASSERT_EQ(cf.getCell("q", 1, &cell), 0);
  EXPECT_EQ(cell.value, row + 5);
  EXPECT_EQ(cell.valLen, 5u);
  EXPECT_EQ(cell.ts, 7);
  EXPECT_EQ(cf.getCellAt(-1, &cell), ERANGE);
  EXPECT_EQ(cell.ts, 7);
}

TEST_F(CellsTest, SharedNamesLiveWhileAFamilyHoldsThem) {
  auto* ref = new SharedStringRef(duplicateString("fam", 3), 3, true, false);
  {
    TyrnCColumnFamily a(nullptr, 0, 1, true);
    a.setFamily(ref);
    ref->release();  // the creator's count; the family keeps the name
    EXPECT_EQ(a.name(), "fam");
    EXPECT_EQ(ref->refCount.load(), 1u);
  }  // freed with the family (the address sanitizer sees a leak otherwise)
}

TEST_F(CellsTest, RowConstraintSendsNoDefaultBoundsAndAFamilyWithoutColumns) {
  TyrnCRowConstraint rc;
  rc.addCell("f", 1, "a", 1, nullptr, 0, 0, false);
  rc.addCell("f", 1, "b", 1, nullptr, 0, 0, false);
  rc.columnFamilies[0]->id = 5;
  rc.columnFamilies.push_back(std::make_unique<TyrnCColumnFamily>("g", 1, 6, false));
  RowConstraint msg;
  rc.encodeRowConstraintMsg(&msg, false, false);
  EXPECT_FALSE(msg.has_mintimestamp() || msg.has_maxtimestamp() || msg.has_maxversions());
  ASSERT_EQ(msg.qualifiers_size(), 2);
  EXPECT_EQ(msg.qualifiers(0).family(), 5);
  EXPECT_EQ(msg.qualifiers(0).qualifiers_size(), 2);
  EXPECT_EQ(msg.qualifiers(0).qualifiers(1), "b");
  EXPECT_EQ(msg.qualifiers(1).family(), 6);
  EXPECT_EQ(msg.qualifiers(1).qualifiers_size(), 0);

  RowConstraint bounded;
  rc.minStamp = TyrnCRowConstraint::kNoMinStamp - 1;
  rc.maxStamp = 100;
  rc.numVersions = 3;
  rc.setMaxVersions = true;
  rc.encodeRowConstraintMsg(&bounded, false, false);
  EXPECT_EQ(bounded.mintimestamp(), INT64_MIN);
  EXPECT_EQ(bounded.maxtimestamp(), 100);
  EXPECT_EQ(bounded.maxversions(), 3);
}

}  // namespace
}  // namespace tyrn::fs
