// A put for tests of the row encoding paths: it encodes its families as a
// front end does (one column per cell, one version each) and counts what
// the engine asks of it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

// One column per cell, one version each.
struct Cell {
  std::string qualifier;
  int64_t version;
  std::string value;
};
struct Family {
  int id;
  std::vector<Cell> cells;
};

// The parts of a put that the put tests leave alone: no key values, no
// append answers, owned by the test.
class PutStub : public ApiCommonPut {
 public:
  int readKeyValues(RowConstraint*, AppendRequest*, bool) override { return 0; }
  void releaseKey() override {}
  void setStatus(int) override {}
  ApiCommonKeyValue* getKeyValue(int) override { return nullptr; }
  void releaseKeyValue(ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override {}
  void setEnv(void*) override {}
  int processResponse(AppendResponse*) override { return 0; }
  bool shouldBeFreedDuringFlush() override { return false; }
};

// A put that encodes its families as a front end does and counts what the
// engine asks of it.
class FakePut final : public PutStub {
 public:
  explicit FakePut(char kind, std::vector<Family> families = {})
      : kind_(kind), families_(std::move(families)) {}

  StringRef* getTableUuid() override { return uuid; }
  void getTableUuid(StringRef*) override {}
  ARow* getARow() override { return nullptr; }
  void setTimeStamp(int64_t ts) override { ts_ = ts; }
  int64_t getTimeStamp() override { return ts_; }
  char getType() override { return kind_; }
  int getNumCells() override { return cells_; }
  int getNumFamilies() override { return static_cast<int>(families_.size()); }
  int getRowSize() override { return rowSize_; }
  void getKey(StringRef* out) override { *out = key_; }
  const StringRef* getKey() override { return &key_; }
  int encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* enc, size_t start,
                size_t* counter, bool) override {
    ++encodes;
    if (encodeError != 0) return encodeError;
    size_t prev = start;
    for (const Family& f : families_) {
      BulkLoadRow::FamilyInfo* info = crow == nullptr ? brow->AddFamily() : nullptr;
      if (crow == nullptr && info == nullptr) return E2BIG;
      if (info != nullptr) info->id = f.id;
      if (int err = EncodeCells(f, enc, info); err != 0) return err;
      const auto len = static_cast<uint32_t>(*counter - prev);
      if (crow != nullptr) {
        FamilyValueIndex* fvi = crow->add_families();
        fvi->set_id(f.id);
        fvi->set_length(len);
      } else {
        info->len = static_cast<int>(len);
      }
      prev = *counter;
    }
    return 0;
  }
  int encodeRow(rowfmt::RowColEncoder* enc, TempBuf* buf, CheckAndPutRequest* req, bool) override {
    size_t prev = 0;
    for (const Family& f : families_) {
      if (int err = EncodeCells(f, enc, nullptr); err != 0) return err;
      FamilyValueIndex* fvi = req->add_putfamilies();
      fvi->set_id(f.id);
      fvi->set_length(static_cast<uint32_t>(buf->off - prev));
      prev = buf->off;
    }
    return 0;
  }
  void releaseInternalReference() override { ++releases; }
  void acquireGlobalReference() override {}
  void callBack(int) override {}
  void gatewayCallback(int) override {}
  void setNext(ApiCommonPut*) override {}

  void SetKey(std::string_view key) { key_ = StringRef(key); }

  StringRef* uuid = nullptr;
  int releases = 0;
  int encodes = 0;
  int encodeError = 0;
  int cells_ = 0;
  int rowSize_ = 0;

 private:
  static int EncodeCells(const Family& f, rowfmt::RowColEncoder* enc,
                         BulkLoadRow::FamilyInfo* info) {
    enc->Reset();
    for (const Cell& c : f.cells) {
      if (enc->PutColumn(c.qualifier.data(), c.qualifier.size()) != 0 ||
          enc->PutValue(c.version, true) != 0 ||
          enc->PutBinary(c.value.data(), c.value.size()) != 0) {
        return EINVAL;
      }
      if (info != nullptr) {
        info->timeRange.mints_ = std::min(info->timeRange.mints_, c.version);
        info->timeRange.maxts_ = std::max(info->timeRange.maxts_, c.version);
      }
    }
    return 0;
  }

  char kind_;
  std::vector<Family> families_;
  int64_t ts_ = 42;
  StringRef key_{std::string_view("row")};
};

}  // namespace tyrn::fs
