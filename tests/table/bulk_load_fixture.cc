#include "tests/table/bulk_load_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "tests/support/one_cell.h"
#include "tests/table/get_fakes.h"

namespace tyrn::fs::testing {

namespace {}  // namespace

std::string BulkLoadTest::KeyOf(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "row%08d", i);
  return b;
}

std::string BulkLoadTest::ValueOf(int i) {
  return "value-" + std::to_string(i) + "-" + std::string(20 + i % 17, 'a' + i % 26);
}

std::unique_ptr<TestRow> BulkLoadTest::MakeRow(int i) {
  auto r = std::make_unique<TestRow>();
  r->key = KeyOf(i);
  r->ts = 1000 + i;
  r->f1 = OneCell("c", ValueOf(i), r->ts);
  if (i % 3 == 0) r->f2 = OneCell("c", std::to_string(i % 1000), rowfmt::kRowColDefaultVersion);
  r->row.key = StringRef(r->key.data(), r->key.size());
  BulkLoadRow::FamilyInfo* f = r->row.AddFamily();
  f->id = 1;
  f->len = static_cast<int>(r->f1.size());
  f->data = StringRef(r->f1.data(), r->f1.size());
  f->timeRange = {r->ts, r->ts};
  if (!r->f2.empty()) {
    f = r->row.AddFamily();
    f->id = 2;
    f->len = static_cast<int>(r->f2.size());
    f->data = StringRef(r->f2.data(), r->f2.size());
  }
  return r;
}

void BulkLoadTest::TearDown() {
  if (inode_ != nullptr) client_->Close(inode_, false);
  inode_ = nullptr;
  // Every Init sets the process's RPC time-out; later tests get theirs back.
  RpcBinding::timeoutSeconds_.store(savedRpcTimeout_);
  TableTest::TearDown();
}

void BulkLoadTest::StartLoad(const LoadMode& mode, int rows) {
  mode_ = mode;
  rows_ = rows;
  Start(TableSetup{mode.name, mode.secure});
  if (HasFatalFailure()) return;
  standin::TableShape shape;
  shape.attr.set_bulkload(!mode.incremental);
  shape.families = {"f", "g"};
  splits_.clear();
  for (int t = 1; t < 4; ++t) splits_.push_back(KeyOf(rows * t / 4));
  shape.splitKeys = splits_;
  table_ = MakeTable(kPath, shape);
  partitions_.assign(4, {});
  if (mode.incremental) {
    std::vector<standin::TabletView> tablets = tables().Tablets(table_);
    ASSERT_EQ(tablets.size(), 4u);
    for (int t = 0; t < 4; ++t) {
      const int base = rows * t / 4;
      partitions_[t] = {KeyOf(base + rows / 12), KeyOf(base + rows / 6)};
      ASSERT_TRUE(tables().SetPartitionKeys(tablets[t].fid, partitions_[t]));
    }
  }
  char* trail = nullptr;
  int err = 0;
  inode_ = client_->OpenTable(kPath, &trail, &err);
  free(trail);
  ASSERT_NE(inode_, nullptr) << err;
}

std::string BulkLoadTest::BoundOf(const std::string& key) const {
  size_t t = 0;
  while (t < splits_.size() && key >= splits_[t]) ++t;
  const std::string end = t < splits_.size() ? splits_[t] : std::string();
  for (const std::string& p : partitions_[t]) {
    if (p > key) return p;
  }
  return end;
}

uint32_t BulkLoadTest::Load(BulkLoader* loader, int from, int to) {
  for (int i = from; i < to; ++i) {
    std::unique_ptr<TestRow> r = MakeRow(i);
    if (uint32_t err = loader->AppendRow(&r->row)) {
      loader->FinishBulkLoad();
      return err;
    }
  }
  return loader->FinishBulkLoad();
}

uint32_t BulkLoadTest::LoadAll(const BulkLoader::Limits* limits) {
  BulkLoader loader;
  if (limits != nullptr) loader.SetLimitsForTesting(*limits);
  const std::string uuid = "table-uuid";
  if (uint32_t err = loader.Init(client_.get(), inode_, StringRef(uuid.data(), uuid.size()))) {
    return err;
  }
  uint32_t err = Load(&loader, 0, rows_);
  loader.ReleaseMem();
  return err;
}

void BulkLoadTest::ExpectRows(int count) {
  size_t stored = 0;
  for (const standin::TabletView& t : tables().Tablets(table_)) stored += t.rows;
  EXPECT_EQ(stored, static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<TestRow> want = MakeRow(i);
    std::optional<standin::MergedRow> got = tables().Row(table_, want->key);
    ASSERT_TRUE(got) << want->key;
    const auto f1 = got->cells.find(1);
    ASSERT_NE(f1, got->cells.end()) << want->key;
    ASSERT_EQ(f1->second.count("c"), 1u) << want->key;
    const std::vector<standin::MergedRow::Cell>& c = f1->second.at("c");
    ASSERT_EQ(c.size(), 1u) << want->key;
    ASSERT_EQ(c[0].value, ValueOf(i)) << want->key;
    ASSERT_EQ(c[0].version, want->ts) << want->key;
    const auto f2 = got->cells.find(2);
    ASSERT_EQ(f2 != got->cells.end(), i % 3 == 0) << want->key;
    if (i % 3 == 0) {
      ASSERT_EQ(f2->second.at("c").at(0).value, std::to_string(i % 1000));
    }
  }
}

void BulkLoadTest::ExpectGets(int count) {
  constexpr int kBatch = 5000;
  for (int from = 0; from < count; from += kBatch) {
    std::vector<std::string> keys;
    for (int i = from; i < std::min(count, from + kBatch); ++i) keys.push_back(KeyOf(i));
    Gets gets(keys);
    ASSERT_EQ(apiCommonGet(gets.ptrs, false, inode_, client_.get(), nullptr), 0) << from;
    for (size_t k = 0; k < keys.size(); ++k) {
      ASSERT_EQ(gets[k].results, 1) << keys[k];
      ASSERT_TRUE(gets[k].Holds(ValueOf(from + static_cast<int>(k)))) << keys[k];
    }
  }
}

void BulkLoadTest::ExpectScan(int count) {
  Scanner s;
  RowConstraint rc;
  rc.set_maxversions(1);
  StringRef none;
  ASSERT_EQ(s.Init(client_.get(), inode_, &none, &none, rc, false, false), 0);
  constexpr int kBatch = 256;
  ScannedRow rows[kBatch];
  int i = 0;
  for (;;) {
    int got = 0;
    ASSERT_EQ(s.Next(kBatch, rows, &got), 0);
    if (got == 0) break;
    for (int r = 0; r < got; ++r, ++i) {
      ASSERT_LT(i, count);
      std::unique_ptr<TestRow> want = MakeRow(i);
      const ScannedRow& row = rows[r];
      ASSERT_EQ(std::string_view(row.data, row.keyLength), want->key);
      size_t off = row.keyLength;
      bool f1 = false;
      bool f2 = false;
      for (int f = 0; f < row.families; ++f) {
        const std::string_view bytes(row.data + off, static_cast<size_t>(row.fLengths[f]));
        off += static_cast<size_t>(row.fLengths[f]);
        if (row.fIds[f] == 1) {
          ASSERT_EQ(bytes, want->f1) << want->key;
          f1 = true;
        }
        if (row.fIds[f] == 2) f2 = true;
      }
      ASSERT_TRUE(f1) << want->key;
      ASSERT_EQ(f2, i % 3 == 0) << want->key;
    }
  }
  EXPECT_EQ(i, count);
  s.Close();
}

}  // namespace tyrn::fs::testing
