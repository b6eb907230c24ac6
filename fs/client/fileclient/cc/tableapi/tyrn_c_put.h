// The C row mutations: TyrnCMutation, the base that holds the names, the
// kind and the cells, and TyrnCPut, the row mutation that the operation
// engine sizes, encodes, sends and completes: a put of cells, a whole-row
// delete, a delete of families, columns or versions, an append, a JSON
// document split into family parts, or a row the caller encoded already.
//
// A put references its key, names, qualifiers and values in the caller's
// memory; it owns its ARow record, its row constraint with the families and
// cells. A result built for an append belongs to whoever takes `result`.
// A put is built by one thread; once handed to the engine only the engine
// touches it (encoding and completion on a flusher thread) until its
// callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"

namespace tyrn::fs {

class TyrnCMutation {
 public:
  TyrnCMutation(const char* table, size_t tableLength, const char* ns, size_t nsLength, char kind);
  virtual ~TyrnCMutation() = default;
  TyrnCMutation(const TyrnCMutation&) = delete;
  TyrnCMutation& operator=(const TyrnCMutation&) = delete;

  virtual void setNeedResult(bool) {}
  // Stores the key reference; 0.
  virtual int setRow(const char* key, size_t length) = 0;

  const char* tableName;
  size_t tableLen;
  const char* nsName;
  size_t nsLen;
  char type;
  std::unique_ptr<TyrnCRowConstraint> rc = std::make_unique<TyrnCRowConstraint>();
  // Built by an append or increment; not owned.
  TyrnCResult* result = nullptr;
};

// A put's completion: its status and the caller's argument.
using putOrDeleteCB = void (*)(int status, void* arg);
class TyrnCPut;
// The completion of a run of `n` puts that follow one another in a flushed
// chain from `first` and share the callback: one call for them all, so that
// a caller delivers a flush's outcomes together. A put may go once it is
// completed: its successor is read first.
using putRunCB = void (*)(int status, TyrnCPut* first, size_t n);

class TyrnCPut final : public TyrnCMutation, public ApiCommonPut {
 public:
  TyrnCPut(const char* table, size_t tableLength, const char* ns, size_t nsLength, char kind)
      : TyrnCMutation(table, tableLength, ns, nsLength, kind) {}

  void setNeedResult(bool need) override { needResult = need; }
  int setRow(const char* rowKey, size_t length) override;
  // Adds a cell to the family of that name (made, referencing the name,
  // when missing).
  void addCell(const char* family, size_t familyLength, const char* qual, size_t qualLength,
               const char* val, size_t valLength, int64_t ts, bool deleteColumn);
  // The same from a record: its family, qualifier, value and version.
  void addCell(const TyrnCCell* cell);

  StringRef* getTableUuid() override { return nullptr; }
  void getTableUuid(StringRef*) override {}
  ARow* getARow() override { return arow.get(); }
  int readKeyValues(RowConstraint* rowConstraint, AppendRequest* req, bool isJson) override;
  void setTimeStamp(int64_t ts) override { timestamp = ts; }
  int64_t getTimeStamp() override { return timestamp; }
  char getType() override { return arow != nullptr ? 0 : type; }
  int getNumCells() override;
  int getNumFamilies() override { return static_cast<int>(rc->columnFamilies.size()); }
  // Summed in 64 bits and reported as at most INT32_MAX, which the engine
  // refuses as too large.
  int getRowSize() override;
  // A new zero-terminated copy (delete[]) of the key.
  void getKey(StringRef* out) override;
  const StringRef* getKey() override { return &key; }
  void releaseKey() override {}
  int encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                size_t start, size_t* counter, bool isJson) override;
  int encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                bool isJson) override;
  void releaseInternalReference() override {}
  void acquireGlobalReference() override {}
  // Runs the callbacks of this put and the ones linked after it, in order;
  // a callback may destroy its own put.
  void callBack(int status) override;
  void gatewayCallback(int status) override;
  void setNext(ApiCommonPut* n) override { next = dynamic_cast<TyrnCPut*>(n); }
  void setStatus(int status) override { putExecuted = status != 0; }
  // The cell at a flat index across the families, or null.
  ApiCommonKeyValue* getKeyValue(int index) override;
  void releaseKeyValue(ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override {}
  void setEnv(void*) override {}
  // Stores an append's new values in the result (built on the first reply)
  // when needResult: 0, or 71 when the count differs from the cells.
  int processResponse(AppendResponse* resp) override;
  void releaseAsyncBufferedInternalReference() override {}
  bool shouldBeFreedDuringFlush() override { return arow != nullptr; }

  StringRef key;
  std::unique_ptr<ARow> arow;
  int64_t timestamp = rowfmt::kRowColDefaultVersion;
  int rowSize = 0;
  TyrnCPut* next = nullptr;
  void* cbParam = nullptr;
  putOrDeleteCB tydbCb = nullptr;
  // Takes the place of tydbCb when set.
  putRunCB runCb = nullptr;
  bool putExecuted = false;
  bool isJson = false;

 private:
  int encodeFamily(TyrnCColumnFamily* cf, rowfmt::RowColEncoder* encoder,
                   rowfmt::DBTimeRange* timeRange, int* cellPos);
};

}  // namespace tyrn::fs
