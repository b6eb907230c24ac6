// One put of one cell in family 1 (qualifier "q", version 1) for the table
// benchmarks, owned by the benchmark and reused after each flush.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::bench {

inline constexpr size_t kBenchKeyLen = 16;

class BenchPut final : public fs::ApiCommonPut {
 public:
  BenchPut(std::string key, size_t value) : key_(std::move(key)), value_(value, 'v') {
    ref_ = fs::StringRef(key_);
  }
  fs::StringRef* getTableUuid() override { return nullptr; }
  void getTableUuid(fs::StringRef* out) override { *out = fs::StringRef(); }
  fs::ARow* getARow() override { return nullptr; }
  int readKeyValues(fs::RowConstraint*, fs::AppendRequest*, bool) override { return 0; }
  void setTimeStamp(int64_t) override {}
  int64_t getTimeStamp() override { return 1; }
  char getType() override { return 0; }
  int getNumCells() override { return 1; }
  int getNumFamilies() override { return 1; }
  // Key, value and the cell's name and version.
  int getRowSize() override { return static_cast<int>(kBenchKeyLen + value_.size() + 16); }
  void getKey(fs::StringRef* out) override { *out = ref_; }
  const fs::StringRef* getKey() override { return &ref_; }
  void releaseKey() override {}
  // A new key for a reuse of the put after its flush.
  void Rekey(std::string key) {
    key_ = std::move(key);
    ref_ = fs::StringRef(key_);
  }
  int encodeRow(fs::CompressedRow* crow, fs::BulkLoadRow*, fs::rowfmt::RowColEncoder* enc,
                size_t start, size_t* counter, bool) override {
    enc->Reset();
    if (enc->PutColumn("q", 1) != 0 || enc->PutValue(int64_t{1}, true) != 0 ||
        enc->PutBinary(value_.data(), value_.size()) != 0) {
      return EINVAL;
    }
    fs::FamilyValueIndex* f = crow->add_families();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(*counter - start));
    return 0;
  }
  int encodeRow(fs::rowfmt::RowColEncoder*, fs::TempBuf*, fs::CheckAndPutRequest*, bool) override {
    return EINVAL;
  }
  void releaseInternalReference() override {}
  void acquireGlobalReference() override {}
  void callBack(int) override {}
  void gatewayCallback(int) override {}
  void setNext(fs::ApiCommonPut*) override {}
  void setStatus(int) override {}
  fs::ApiCommonKeyValue* getKeyValue(int) override { return nullptr; }
  void releaseKeyValue(fs::ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override {}
  void setEnv(void*) override {}
  int processResponse(fs::AppendResponse*) override { return 0; }
  bool shouldBeFreedDuringFlush() override { return false; }

 private:
  std::string key_;
  fs::StringRef ref_;
  std::string value_;
};

}  // namespace tyrn::bench
