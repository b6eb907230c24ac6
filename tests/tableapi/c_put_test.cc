// Puts: the row encodings for put requests, bulk loads and check-and-put,
// the size estimate, the completion chain and the append's result.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/tableapi/c_objects_fixture.h"

namespace tyrn::fs {
namespace {

using PutTest = CObjectsTest;

std::unique_ptr<TyrnCPut> NewPut(char kind) {
  auto put = std::make_unique<TyrnCPut>("t", 1, "ns", 2, kind);
  put->setRow("row", 3);
  return put;
}

// Families f (id 1) with a = "1" at 2, and g (id 2) with b = `bValue` at 3.
std::unique_ptr<TyrnCPut> TwoFamilyPut(const char* bValue) {
  auto put = NewPut(1);
  put->addCell("f", 1, "a", 1, "1", 1, 2, false);
  put->addCell("g", 1, "b", 1, bValue, std::strlen(bValue), 3, false);
  put->rc->columnFamilies[0]->id = 1;
  put->rc->columnFamilies[1]->id = 2;
  return put;
}

TEST_F(PutTest, EncodesEachFamilyAsAStreamOfItsOwnWithItsLength) {
  auto put = TwoFamilyPut("22");
  CountingEncoder e;
  e.count = 100;  // bytes of earlier rows in the buffer
  CompressedRow crow;
  ASSERT_EQ(put->encodeRow(&crow, nullptr, &e.enc, 100, &e.count, false), 0);
  ASSERT_EQ(crow.families_size(), 2);
  EXPECT_EQ(crow.families(0).id(), 1);
  EXPECT_EQ(crow.families(0).length(), 15u);
  EXPECT_EQ(crow.families(1).length(), 16u);
  EXPECT_EQ(HexOf(e.out),
            "84 01 00 61 90 02 00 00 00 00 00 00 00 01 31 "
            "84 01 00 62 90 03 00 00 00 00 00 00 00 02 32 32");
  EXPECT_EQ(put->getNumCells(), 2);
  EXPECT_EQ(put->getRowSize(), 3 + (1 + 1 + 8) + (1 + 2 + 8));
}

TEST_F(PutTest, APutWithoutFamiliesWritesNothing) {
  auto put = NewPut(1);
  CountingEncoder e;
  CompressedRow crow;
  EXPECT_EQ(put->encodeRow(&crow, nullptr, &e.enc, 0, &e.count, false), 0);
  EXPECT_EQ(crow.families_size(), 0);
  EXPECT_EQ(put->getNumCells(), 0);
  EXPECT_EQ(put->getRowSize(), 3);
}

TEST_F(PutTest, JsonPartsPassUnchangedAndAPartlessFamilyHasLengthZero) {
  auto put = NewPut(1);
  put->isJson = true;
  for (int id : {1, 2})
    put->rc->columnFamilies.push_back(std::make_unique<TyrnCColumnFamily>(nullptr, 0, id, false));
  put->rc->columnFamilies[0]->jsonData = "docpart";
  put->rc->columnFamilies[0]->jsonSize = 7;
  CountingEncoder e;
  CompressedRow crow;
  ASSERT_EQ(put->encodeRow(&crow, nullptr, &e.enc, 0, &e.count, true), 0);
  EXPECT_EQ(e.out, "docpart");
  EXPECT_EQ(crow.families(0).length(), 7u);
  EXPECT_EQ(crow.families(1).length(), 0u);
  EXPECT_EQ(put->getNumCells(), 2);
  EXPECT_EQ(put->getRowSize(), 10);
}

TEST_F(PutTest, BulkLoadRowsCarryTimeRangesAndRefuseASixtyFifthFamily) {
  char names[65];
  for (int i = 0; i < 65; i++) names[i] = static_cast<char>('0' + i);
  auto put = NewPut(0);
  for (int i = 0; i < 65; i++) {
    put->addCell(&names[i], 1, "q", 1, "v", 1, i == 0 ? rowfmt::kRowColDefaultVersion : 50 + i,
                 false);
    put->rc->columnFamilies[i]->id = i + 1;
  }
  CountingEncoder e;
  auto brow = std::make_unique<BulkLoadRow>();
  EXPECT_EQ(put->encodeRow(nullptr, brow.get(), &e.enc, 0, &e.count, false), EINVAL);
  EXPECT_EQ(brow->nFam, BulkLoadRow::kMaxFamilies);
  EXPECT_EQ(brow->famInfos[0].timeRange.mints_, INT64_MAX);
  EXPECT_EQ(brow->famInfos[0].timeRange.maxts_, INT64_MIN);
  EXPECT_EQ(brow->famInfos[1].timeRange.mints_, 51);
  EXPECT_EQ(brow->famInfos[1].len, 15);
  EXPECT_EQ(brow->famInfos[63].id, 64);

  put->rc->columnFamilies.pop_back();
  brow = std::make_unique<BulkLoadRow>();
  CountingEncoder again;
  EXPECT_EQ(put->encodeRow(nullptr, brow.get(), &again.enc, 0, &again.count, false), 0);
}

TEST_F(PutTest, CheckAndPutEncodingFillsTheBufferAndItsFamilies) {
  auto put = TwoFamilyPut("1");
  char out[64];
  TempBuf buf{out, sizeof out, 0};
  rowfmt::RowColEncoder enc;
  enc.Init(CopyTempBytes, &buf, 0, false, false, false, nullptr);
  CheckAndPutRequest req;
  ASSERT_EQ(put->encodeRow(&enc, &buf, &req, false), 0);
  ASSERT_EQ(req.putfamilies_size(), 2);
  EXPECT_EQ(req.putfamilies(0).length(), 15u);
  EXPECT_EQ(req.putfamilies(1).length(), 15u);
  EXPECT_EQ(buf.off, 30u);

  TempBuf tooSmall{out, 20, 0};
  enc.Init(CopyTempBytes, &tooSmall, 0, false, false, false, nullptr);
  CheckAndPutRequest refused;
  EXPECT_EQ(put->encodeRow(&enc, &tooSmall, &refused, false), EINVAL);
}

TEST_F(PutTest, RowSizeOfHugeCellsIsSummedWideAndCapped) {
  auto put = NewPut(1);
  // Only the lengths are read: three values of 1 GiB each.
  for (int i = 0; i < 3; i++) put->addCell("f", 1, "q", 1, "v", size_t{1} << 30, i, false);
  EXPECT_EQ(put->getRowSize(), INT32_MAX);

  auto numeric = NewPut(0);
  numeric->addCell("f", 1, "n", 1, nullptr, 0, 1, false);
  numeric->rc->columnFamilies[0]->kvs[0]->longValueSet = true;
  EXPECT_EQ(numeric->getRowSize(), 3 + 1 + 8 + 8);
}

TEST_F(PutTest, AppendRequestsSendNumericCellsAsTheirEightBytes) {
  auto put = NewPut(0);
  put->addCell("f", 1, "s", 1, "xy", 2, 1, false);
  put->addCell("f", 1, "n", 1, nullptr, 0, 1, false);
  TyrnCKeyValue* n = put->rc->columnFamilies[0]->kvs[1].get();
  n->longValue = 258;
  n->longValueSet = true;
  put->rc->columnFamilies[0]->id = 9;
  AppendRequest req;
  ASSERT_EQ(put->readKeyValues(req.mutable_constraint(), &req, false), 0);
  ASSERT_EQ(req.values_size(), 2);
  EXPECT_EQ(req.values(0), "xy");
  EXPECT_EQ(HexOf(req.values(1)), "02 01 00 00 00 00 00 00");
  EXPECT_EQ(req.constraint().qualifiers(0).family(), 9);
  EXPECT_EQ(req.constraint().qualifiers(0).qualifiers(1), "n");
}

TEST_F(PutTest, AppendResultsTakeTheNewValuesAndTheReplyTime) {
  auto put = NewPut(0);
  put->addCell("f", 1, "a", 1, "x", 1, 1, false);
  put->addCell("g", 1, "b", 1, "y", 1, 1, false);
  AppendResponse resp;
  resp.set_status(0);
  resp.set_timestamp(77);
  resp.add_newvalues("ax");
  EXPECT_EQ(put->processResponse(&resp), 0);  // no result asked for
  EXPECT_EQ(put->result, nullptr);

  put->setNeedResult(true);
  EXPECT_EQ(put->processResponse(&resp), EPROTO);
  EXPECT_EQ(put->result, nullptr);
  resp.add_newvalues("by");
  ASSERT_EQ(put->processResponse(&resp), 0);
  std::unique_ptr<TyrnCResult> result(put->result);
  ASSERT_EQ(result->columnFamilies.size(), 2u);
  TyrnCCell cell;
  ASSERT_EQ(result->columnFamilies[1]->getCellAt(0, &cell), 0);
  EXPECT_EQ(std::string(cell.value, cell.valLen), "by");
  EXPECT_EQ(std::string(cell.family, cell.familyLen), "g");
  EXPECT_EQ(cell.ts, 77);
}

TEST_F(PutTest, FlatCellIndexesWalkTheFamilies) {
  auto put = NewPut(1);
  put->addCell("f", 1, "a", 1, "", 0, 1, false);
  put->addCell("g", 1, "b", 1, "", 0, 1, false);
  EXPECT_EQ(put->getKeyValue(1), put->rc->columnFamilies[1]->kvs[0].get());
  EXPECT_EQ(put->getKeyValue(2), nullptr);
  EXPECT_EQ(put->getKeyValue(-1), nullptr);
  EXPECT_TRUE(Traced("Incorrect index -1"));
}

TEST_F(PutTest, KeysAndKindsAsTheEngineAsks) {
  auto put = NewPut(24);
  StringRef copy;
  put->getKey(&copy);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_STREQ(copy.data(), "row");
  delete[] copy.data();
  EXPECT_EQ(put->getType(), 24);
  EXPECT_FALSE(put->shouldBeFreedDuringFlush());
  int got = -1;
  put->arow = std::make_unique<ARow>();
  put->arow->cb = [](void* arg, int status) { *static_cast<int*>(arg) = status; };
  put->arow->cbarg = &got;
  EXPECT_EQ(put->getType(), 0);
  EXPECT_TRUE(put->shouldBeFreedDuringFlush());
  put->gatewayCallback(5);
  EXPECT_EQ(got, 5);
}

struct Chain {
  std::vector<int> order;
  std::vector<TyrnCPut*> puts;
};

struct Completion {
  Chain* chain;
  int index;
};

void Completed(int status, void* arg) {
  auto* c = static_cast<Completion*>(arg);
  c->chain->order.push_back(c->index * 10 + status);
  // Each put is destroyed by its own callback, as the front ends do.
  delete c->chain->puts[c->index];
  c->chain->puts[c->index] = nullptr;
}

TEST_F(PutTest, ChainCallbacksRunInOrderEachMayDeleteItsPut) {
  Chain chain;
  std::vector<Completion> args(3);
  for (int i = 0; i < 3; i++) {
    args[i] = {&chain, i};
    auto* p = NewPut(1).release();
    p->tydbCb = Completed;
    p->cbParam = &args[i];
    if (i > 0) chain.puts[i - 1]->setNext(p);
    chain.puts.push_back(p);
  }
  chain.puts[0]->callBack(3);
  EXPECT_EQ(chain.order, (std::vector<int>{3, 13, 23}));
}

// A flusher's stack is small: a chain of many rows must not grow it.
TEST_F(PutTest, ALongChainRunsOnASmallStack) {
  constexpr int kPuts = 100000;
  std::vector<std::unique_ptr<TyrnCPut>> puts;
  int calls = 0;
  for (int i = 0; i < kPuts; i++) {
    puts.push_back(NewPut(2));
    puts.back()->tydbCb = [](int, void* arg) { ++*static_cast<int*>(arg); };
    puts.back()->cbParam = &calls;
    if (i > 0) puts[i - 1]->setNext(puts[i].get());
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* head) -> void* {
                  static_cast<TyrnCPut*>(head)->callBack(0);
                  return nullptr;
                },
                puts[0].get()),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(calls, kPuts);
}

}  // namespace
}  // namespace tyrn::fs
