// The C objects that describe what to read and receive the outcome of
// numeric and conditional updates: a single-row get (TyrnCGet), a scan
// (TyrnCScan), an increment of counters in one row (TyrnCIncrement) and the
// outcome of a conditional update (TyrnCUpdateAndGet). The caller's identity
// is TyrnCUserInfo of the identity layer.
//
// Keys and names are referenced in the caller's memory; the objects own
// their row constraints and filter serializers. Results built for them
// belong to whoever takes them. An object is built by one thread and handed
// to the engine, which may complete it on one of its own threads; the front
// end does not touch it until then.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"

namespace tyrn::fs {

// The filter of a get or scan: the serializer's root message, or null.
FilterMsg* FilterMsgOf(FilterSerializer* filtSer);
void ReleaseFilterMsgOf(FilterSerializer* filtSer, FilterMsg* msg);

class TyrnCGet final : public ApiCommonGet {
 public:
  TyrnCGet(const char* key, size_t keyLength) : rowKey(key), rowKeyLen(keyLength) {}
  // Frees the filter serializer and the constraint's families; not the
  // result.
  ~TyrnCGet() override = default;

  void setAllocator(uint64_t a) override { arena = reinterpret_cast<Arena*>(a); }
  ApiCommonRowConstraint* getRowConstraint() override { return &rc; }
  void releaseRowConstraint(ApiCommonRowConstraint*) override {}
  FilterMsg* getFilterMsg() override { return FilterMsgOf(filtSer.get()); }
  void releaseFilterMsg(FilterMsg* msg) override { ReleaseFilterMsgOf(filtSer.get(), msg); }
  // A reference to the key (not a copy), held in the get so that asking
  // for it allocates nothing; valid until the key is set again.
  StringRef* getKey() override {
    keyRef = StringRef(rowKey, rowKeyLen);
    return &keyRef;
  }
  void releaseKey(StringRef*) override {}
  // Builds the result on the first call (in `resultArena` when given, JSON
  // when isJson; else on the heap, not JSON) and fills it from the row.
  int setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool isJson,
                Arena* resultArena) override;
  void setEnv(void*) override {}
  void* getEnv() override { return nullptr; }

  const char* rowKey;
  size_t rowKeyLen;
  const char* tableName = nullptr;
  size_t tableLen = 0;
  const char* nsName = nullptr;
  size_t nsLen = 0;
  Arena* arena = nullptr;
  TyrnCRowConstraint rc;
  TyrnCResult* result = nullptr;
  std::unique_ptr<FilterSerializer> filtSer;

 private:
  StringRef keyRef;
};

class TyrnCScan final : public ApiCommonScan {
 public:
  TyrnCScan(const char* table, size_t tableLength, const char* ns, size_t nsLength)
      : tableName(table), tableLen(tableLength), nsName(ns), nsLen(nsLength) {}
  // Releases the names shared through familyIdMap.
  ~TyrnCScan() override;
  TyrnCScan(const TyrnCScan&) = delete;
  TyrnCScan& operator=(const TyrnCScan&) = delete;

  ApiCommonRowConstraint* getRowConstraint() override { return &rowConstraint; }
  void releaseRowConstraint(ApiCommonRowConstraint*) override {}
  FilterMsg* getFilterMsg() override { return FilterMsgOf(filtSer.get()); }
  void releaseFilterMsg(FilterMsg* msg) override { ReleaseFilterMsgOf(filtSer.get(), msg); }
  StringRef* getStartKey() override { return new StringRef(startKey, startKeyLen); }
  StringRef* getStopKey() override { return new StringRef(stopKey, stopKeyLen); }
  void releaseStartKey(StringRef* ref) override { delete ref; }
  void releaseStopKey(StringRef* ref) override { delete ref; }
  bool getShouldFlush() override { return true; }
  bool getShouldDecompress() override { return false; }

  const char* tableName;
  size_t tableLen;
  const char* nsName;
  size_t nsLen;
  const char* startKey = nullptr;
  size_t startKeyLen = 0;
  const char* stopKey = nullptr;
  size_t stopKeyLen = 0;
  TyrnCRowConstraint rowConstraint;
  // Kept for the scanner front end; the scan does not read them.
  uint32_t numVersions = 0;
  uint32_t maxRows = 0;
  std::unique_ptr<FilterSerializer> filtSer;
  // The names resolved for this scan's rows, one count each.
  std::map<int, SharedStringRef*> familyIdMap;
};

// Counters in one row: one cell per counter, its amount in longValue.
class TyrnCIncrement final : public TyrnCMutation, public ApiCommonIncrement {
 public:
  static constexpr char kKind = 0;

  TyrnCIncrement(const char* table, size_t tableLength, const char* ns, size_t nsLength)
      : TyrnCMutation(table, tableLength, ns, nsLength, kKind) {}

  int setRow(const char* key, size_t length) override;
  // Adds a counter of `amount` to the family of that name.
  void addCounter(const char* family, size_t familyLength, const char* qual, size_t qualLength,
                  int64_t amount);

  // The constraint's own encoding, with readallcfs false.
  void encodeRowConstraintMsg(RowConstraint* msg, bool isJson, bool isStream) override;
  int getNumColumns() override;
  void encodeIncDeltas(IncrementRequest* req) override;
  StringRef* getKey() override { return new StringRef(rowKey, rowKeyLen); }
  void releaseKey(StringRef* ref) override { delete ref; }
  // Stores the new counters in the result (built on the first reply): the
  // status of the last failing cell, 0, or 71 when the reply has another
  // count than the counters (nothing changed).
  int processResponse(IncrementResponse* resp) override;

  const char* rowKey = nullptr;
  size_t rowKeyLen = 0;
  int numColumns = 0;
};

class TyrnCUpdateAndGet final : public ApiCommonUpdateAndGet {
 public:
  void setStatus(int status) override { setUpdateStatus(status); }
  // condStatus becomes 0 when the condition held, else 22.
  void setConditionSuccess(bool ok) override { condStatus = ok ? 0 : EINVAL; }
  void setUpdateStatus(int status) override { updateStatus = status; }
  void setConditionStatus(int status) override { condStatus = status; }
  // Each reply row's statuses in order: the last row's remain. 0.
  int processResponse(UpdateAndGetResponse* resp, int index) override;

  int numObj = 1;
  int updateStatus = 0;
  int condStatus = 0;
};

}  // namespace tyrn::fs
