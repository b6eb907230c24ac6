// Operation objects for the single-row mutation tests, as a front end
// writes them: cells of family 1, one version each at the server's time,
// recording what the engine asks and hands back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/row_col_time.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs::testing {

using CellMap = std::map<std::string, std::string>;

// Puts, deletes and appends of the cells `cells` of family 1.
class CellsPut final : public ApiCommonPut {
 public:
  CellsPut(std::string key, char kind, CellMap cells = {})
      : key_(std::move(key)), kind_(kind), cells_(std::move(cells)) {}

  StringRef* getTableUuid() override { return nullptr; }
  void getTableUuid(StringRef* out) override { *out = StringRef(); }
  ARow* getARow() override { return nullptr; }
  int readKeyValues(RowConstraint* rc, AppendRequest* req, bool) override {
    Qualifier* q = rc->add_qualifiers();
    q->set_family(1);
    for (const auto& [name, value] : cells_) {
      q->add_qualifiers(name);
      req->add_values(value);
    }
    rc->set_maxversions(1);
    return readError;
  }
  void setTimeStamp(int64_t) override {}
  int64_t getTimeStamp() override { return rowfmt::kRowColDefaultVersion; }
  char getType() override { return kind_; }
  int getNumCells() override { return static_cast<int>(cells_.size()); }
  int getNumFamilies() override { return cells_.empty() ? 0 : 1; }
  int getRowSize() override {
    if (rowSize >= 0) return rowSize;
    size_t n = key_.size();
    for (const auto& [q, v] : cells_) n += q.size() + v.size() + 16;
    return static_cast<int>(n);
  }
  void getKey(StringRef* out) override { *out = StringRef(std::string_view(key_)); }
  const StringRef* getKey() override {
    ref_ = StringRef(std::string_view(key_));
    return &ref_;
  }
  void releaseKey() override { keyReleases++; }
  int encodeRow(CompressedRow* crow, BulkLoadRow*, rowfmt::RowColEncoder* enc, size_t start,
                size_t* counter, bool) override {
    if (cells_.empty()) return 0;
    if (int err = Encode(enc); err != 0) return err;
    FamilyValueIndex* f = crow->add_families();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(*counter - start));
    return 0;
  }
  int encodeRow(rowfmt::RowColEncoder* enc, TempBuf* buf, CheckAndPutRequest* req, bool) override {
    if (int err = Encode(enc); err != 0) return err;
    FamilyValueIndex* f = req->add_putfamilies();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(buf->off));
    return 0;
  }
  void releaseInternalReference() override {}
  void acquireGlobalReference() override {}
  void callBack(int) override {}
  void gatewayCallback(int) override {}
  void setNext(ApiCommonPut*) override {}
  void setStatus(int status) override { statuses.push_back(status); }
  ApiCommonKeyValue* getKeyValue(int) override { return nullptr; }
  void releaseKeyValue(ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override { valueReleases++; }
  void setEnv(void*) override {}
  int processResponse(AppendResponse* resp) override {
    responses++;
    newValues.assign(resp->newvalues().begin(), resp->newvalues().end());
    return 0;
  }
  bool shouldBeFreedDuringFlush() override { return false; }

  int readError = 0;
  int rowSize = -1;  // the size the put reports, when not negative
  std::vector<int> statuses;
  int responses = 0;
  std::vector<std::string> newValues;
  int keyReleases = 0;
  int valueReleases = 0;

 private:
  int Encode(rowfmt::RowColEncoder* enc) {
    enc->Reset();
    for (const auto& [q, v] : cells_) {
      if (enc->PutColumn(q.data(), q.size()) != 0 ||
          enc->PutValue(rowfmt::kRowColDefaultVersion, true) != 0 ||
          enc->PutBinary(v.data(), v.size()) != 0) {
        return EINVAL;
      }
    }
    return 0;
  }

  std::string key_;
  char kind_;
  CellMap cells_;
  StringRef ref_;
};

// Counters of family 1.
class Counters final : public ApiCommonIncrement {
 public:
  Counters(std::string key, std::vector<std::pair<std::string, int64_t>> amounts)
      : key_(std::move(key)), amounts_(std::move(amounts)) {}

  void encodeRowConstraintMsg(RowConstraint* out, bool, bool) override {
    Qualifier* q = out->add_qualifiers();
    q->set_family(1);
    for (const auto& a : amounts_) q->add_qualifiers(a.first);
    out->set_maxversions(1);
  }
  int getNumColumns() override { return static_cast<int>(amounts_.size()); }
  void encodeIncDeltas(IncrementRequest* req) override {
    for (const auto& a : amounts_) req->add_amount(a.second);
  }
  StringRef* getKey() override {
    ref_ = StringRef(std::string_view(key_));
    return &ref_;
  }
  void releaseKey(StringRef*) override { keyReleases++; }
  // The first cell's error, else `result`.
  int processResponse(IncrementResponse* resp) override {
    responses++;
    values.clear();
    for (const IncrementResponse_Cell& c : resp->cells()) {
      if (c.status() != 0) return c.status();
      values.push_back(c.newvalue());
    }
    return result;
  }

  int result = 0;
  int responses = 0;
  std::vector<int64_t> values;
  int keyReleases = 0;

 private:
  std::string key_;
  std::vector<std::pair<std::string, int64_t>> amounts_;
  StringRef ref_;
};

// The columns of family 1 that an update's condition reads.
class Columns final : public ApiCommonRowConstraint {
 public:
  explicit Columns(std::vector<std::string> names)
      : ApiCommonRowConstraint(false), names_(std::move(names)) {}
  void encodeRowConstraintMsg(RowConstraint* out, bool, bool) override {
    Qualifier* q = out->add_qualifiers();
    q->set_family(1);
    for (const std::string& n : names_) q->add_qualifiers(n);
    out->set_maxversions(1);
    out->set_readallcfs(true);
  }

 private:
  std::vector<std::string> names_;
};

// Records the outcome of a conditional update.
class Outcome final : public ApiCommonUpdateAndGet {
 public:
  void setStatus(int s) override { statuses.push_back(s); }
  void setConditionSuccess(bool ok) override {
    if (!ok) conditionFailures++;
  }
  void setUpdateStatus(int) override {}
  void setConditionStatus(int) override {}
  int processResponse(UpdateAndGetResponse*, int) override {
    responses++;
    return result;
  }

  int result = 0;
  int responses = 0;
  int conditionFailures = 0;
  std::vector<int> statuses;
};

}  // namespace tyrn::fs::testing
