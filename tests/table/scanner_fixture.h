// A table of one family "f" on the stand-in, plain or (on a secure cluster)
// wire-secure, opened through the client, with rows put through the put
// path, and helpers that read a scanner to its end.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "standin/cluster/node.h"
#include "tests/table/fake_put.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {

class ScannerTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 public:
  using TableTest::cluster_;
  using TableTest::OnAllNodes;
  using TableTest::tables;

 public:
  void SetUp() override { Start(GetParam()); }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    inode_ = nullptr;
    TableTest::TearDown();
  }

  // Makes and opens table `name` split at `splitKeys`.
  void OpenScanTable(const std::string& name, std::vector<std::string> splitKeys = {}) {
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = std::move(splitKeys);
    shape.mode = 0666;
    table_ = MakeTable(std::string(kDir) + "/" + name, shape);
    if (GetParam().secure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
    }
    char* trail = nullptr;
    int err = 0;
    inode_ = client_->OpenTable((std::string(kDir) + "/" + name).c_str(), &trail, &err);
    free(trail);
    ASSERT_NE(inode_, nullptr) << err;
  }

  // Puts one row of one cell per key (`valueBytes` of value), flushed.
  void PutRows(const std::vector<std::string>& keys, size_t valueBytes = 8) {
    std::vector<std::unique_ptr<FakePut>> puts;
    std::vector<ApiCommonPut*> v;
    for (const std::string& k : keys) puts.push_back(NewPut(k, valueBytes));
    for (auto& p : puts) v.push_back(p.get());
    ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), 0);
  }
  // A put of one row, whose key the put keeps.
  std::unique_ptr<FakePut> NewPut(const std::string& key, size_t valueBytes) {
    keys_.push_back(std::make_unique<std::string>(key));
    auto p = std::make_unique<FakePut>(
        0, std::vector<Family>{{1, {{"q", 7, std::string(valueBytes, 'v')}}}});
    p->SetKey(*keys_.back());
    p->cells_ = 1;
    p->rowSize_ = static_cast<int>(key.size() + valueBytes + 64);
    return p;
  }
  static std::vector<std::string> Keys(const char* prefix, int n) {
    std::vector<std::string> out;
    char k[32];
    for (int i = 0; i < n; i++) {
      snprintf(k, sizeof k, "%s%05d", prefix, i);
      out.emplace_back(k);
    }
    return out;
  }

  // A table scan of [start, stop).
  std::unique_ptr<Scanner> NewScanner(const std::string& start = "", const std::string& stop = "",
                                      bool flush = false) {
    auto s = std::make_unique<Scanner>();
    RowConstraint rc;
    rc.set_maxversions(1);
    StringRef a(start), b(stop);
    EXPECT_EQ(s->Init(client_.get(), inode_, &a, &b, rc, flush, false), 0);
    return s;
  }
  // The keys of every row Next hands out, `batch` at a time; the error
  // that ended the scan in *err.
  static std::vector<std::string> ReadAll(Scanner* s, int* err, int batch = 1000) {
    std::vector<std::string> keys;
    std::vector<ScannedRow> rows(static_cast<size_t>(batch));
    for (;;) {
      int got = 0;
      *err = s->Next(batch, rows.data(), &got);
      if (*err != 0 || got == 0) break;
      for (int i = 0; i < got; i++) keys.emplace_back(rows[i].data, rows[i].keyLength);
    }
    return keys;
  }

  // Whether some node holds a reply within a few seconds.
  bool WaitForAHeldReply() {
    for (int round = 0; round < 100; round++) {
      for (int i = 0; i < cluster_->size(); i++) {
        if (cluster_->node(i).WaitForHeld(1, std::chrono::milliseconds(20))) return true;
      }
    }
    return false;
  }
  // `fault` for the next call of the procedure on every node.
  void OnNextCall(uint32_t proc, standin::Fault fault) {
    for (int i = 0; i < cluster_->size(); i++) {
      int next = cluster_->node(i).log().CountOf(standin::kTableProgram, proc) + 1;
      cluster_->node(i).faults().Add(standin::kTableProgram, proc, next, fault, 1);
    }
  }
  void ReleaseHeld() {
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).ReleaseHeld();
  }

  FidMsg table_;
  Inode* inode_ = nullptr;
  std::vector<std::unique_ptr<std::string>> keys_;
};

}  // namespace tyrn::fs::testing
