// What the bulk-load tests share: a table of four tablets made in the
// stand-in (in an incremental load each tablet has three partitions),
// rows of two families encoded as the bulk loader takes them, and a load
// that appends them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/rpc/rpc_binding.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {

struct LoadMode {
  const char* name;
  bool secure;
  bool incremental;
};

inline const LoadMode kLoadModes[] = {{"PlainFull", false, false},
                                      {"PlainIncremental", false, true},
                                      {"SecureFull", true, false},
                                      {"SecureIncremental", true, true}};
inline std::string LoadModeName(const ::testing::TestParamInfo<LoadMode>& info) {
  return info.param.name;
}

// One encoded row: family 1 always, family 2 on every third row.
struct TestRow {
  std::string key;
  std::string f1;
  std::string f2;
  int64_t ts = 0;
  BulkLoadRow row;
};

class BulkLoadTest : public TableTest {
 public:
  static std::string KeyOf(int i);
  static std::string ValueOf(int i);
  // Row i, encoded.
  static std::unique_ptr<TestRow> MakeRow(int i);

 protected:
  static constexpr const char* kPath = "/tables/load";

  void TearDown() override;
  // Starts the cluster and makes the table of `rows` keys (split in four
  // tablets), in bulk-load mode unless incremental.
  void StartLoad(const LoadMode& mode, int rows);

  // Appends rows [from, to) and finishes; the result of FinishBulkLoad, or
  // the first refusal of AppendRow.
  uint32_t Load(BulkLoader* loader, int from, int to);
  // Inits a loader with `limits` (none: the computed ones) and loads every
  // row of the table.
  uint32_t LoadAll(const BulkLoader::Limits* limits = nullptr);
  // Every row stored in the table is the row made for it: families, cells,
  // values and times; rows [0, count) and no other.
  void ExpectRows(int count);
  // Gets through the client of rows [0, count), in batches, each answered
  // with its row's value.
  void ExpectGets(int count);
  // A scan of the whole table through the client gives rows [0, count),
  // each with its family 1 cells as made and family 2 where it has one.
  void ExpectScan(int count);
  // The key bound a spill of row `key` has in this table's layout.
  std::string BoundOf(const std::string& key) const;

  int savedRpcTimeout_ = RpcBinding::timeoutSeconds_.load();
  LoadMode mode_{};
  int rows_ = 0;
  FidMsg table_;
  Inode* inode_ = nullptr;
  std::vector<std::string> splits_;
  std::vector<std::vector<std::string>> partitions_;  // per tablet
};

}  // namespace tyrn::fs::testing
