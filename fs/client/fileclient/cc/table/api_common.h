// The operation objects: the interfaces through which every table front end
// (the C table objects, the HBase-style API, the Java natives, the streams
// client) hands its rows, gets and scans to the operation engine, and the
// small helpers of the engine's unit.
//
// The engine never copies an operation object: it holds the caller's object
// by pointer for the call, and a put accepted into a put buffer
// (acquireGlobalReference) stays referenced until its flush completes. An
// object is called from the caller's thread and, for gets and puts, from
// write-queue flusher threads, never from two threads at once.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

namespace rowfmt {
class RowColEncoder;
}  // namespace rowfmt

class AppendRequest;
class AppendResponse;
class Arena;
class CheckAndPutRequest;
class ColumnFamilyAttr;
class CompressedRow;
class FenClient;
class FidMsg;
class FilterMsg;
class GetResponse_Row;
class IncrementRequest;
class IncrementResponse;
class Inode;
class RowConstraint;
class UpdateAndGetResponse;
struct BatchedGetOp;
struct ScannedRow;

// A row that arrives encoded (the exported row-put functions): its record,
// its bytes (key first) and the completion that travels with it.
struct ARow {
  CompressedRow* crow = nullptr;
  iovec* putVec = nullptr;
  int numPutVec = 0;
  uint64_t streamId = 0;
  void (*cb)(void* cbarg, int status) = nullptr;
  void* cbarg = nullptr;
};

// A flat output buffer: `len` bytes of room at `buffer`, `off` of them
// written. CopyTempBytes refuses what does not fit and sets `overflowed`,
// which stays set: the row written into it is then incomplete.
struct TempBuf {
  char* buffer = nullptr;
  size_t len = 0;
  size_t off = 0;
  bool overflowed = false;

  // 0, or EINVAL once a write did not fit.
  int status() const;
};

class ApiCommonKeyValue {
 public:
  virtual ~ApiCommonKeyValue() = default;
  // Replaces the cell's value with the one an append returned.
  virtual void updateValue(const std::string& value) = 0;
};

class ApiCommonRowConstraint {
 public:
  explicit ApiCommonRowConstraint(bool maxVersions) : setMaxVersions(maxVersions) {}
  virtual ~ApiCommonRowConstraint() = default;
  // Writes families, columns, time range and versions into `out`.
  virtual void encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) = 0;

  bool setMaxVersions;
};

// A row mutation: a put, a delete, an append or a bulk-load row. Its kind
// (getType) tells the engine how to treat it:
//  - asynchronous (1, 18, 24, 28) and buffered (2, 19, 25, 29): held by a
//    put buffer, completed through setNext/callBack, released by
//    releaseAsyncBufferedInternalReference;
//  - whole-row deletes (17, 18, 19): no cells encoded;
//  - bit 0x10 set (16 to 31): deletes, submitted even without cells;
//  - any other (0 is the plain put): synchronous.
class ApiCommonPut {
 public:
  static constexpr char kDeleteKindBit = 0x10;

  virtual ~ApiCommonPut() = default;

  // The identity of the table the row was read from; when non-null and
  // non-empty it goes into the sent row's uuids.
  virtual StringRef* getTableUuid() = 0;
  // The same, copied into `out`.
  virtual void getTableUuid(StringRef* out) = 0;
  // A pre-encoded row, or null.
  virtual ARow* getARow() = 0;
  // For an append: the cells to append into req's values, the columns to
  // return into `rc`. 0 or an error.
  virtual int readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) = 0;
  virtual void setTimeStamp(int64_t ts) = 0;
  // The row timestamp (whole-row deletes).
  virtual int64_t getTimeStamp() = 0;
  virtual char getType() = 0;
  virtual int getNumCells() = 0;
  virtual int getNumFamilies() = 0;
  // The row's payload in bytes.
  virtual int getRowSize() = 0;
  // The row key, copied into `out`.
  virtual void getKey(StringRef* out) = 0;
  // The row key, valid until releaseKey.
  virtual const StringRef* getKey() = 0;
  virtual void releaseKey() = 0;
  // Encodes the cells family by family through `encoder`, whose output the
  // caller has pointed at its pages. With `crow`: one FamilyValueIndex {id,
  // length} per family, the length being the growth of *counter (whose
  // value at the row's start is `start`) over the family's cells. With
  // `brow` instead (crow null): one family entry per family (id, length,
  // time range). 0 or an error.
  virtual int encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                        size_t start, size_t* counter, bool isJson) = 0;
  // For check-and-put: encodes the cells into `buf` (the encoder writes
  // through CopyTempBytes) and one FamilyValueIndex per family into req's
  // putfamilies. 0 or an error.
  virtual int encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                        bool isJson) = 0;
  // The engine is done with the object.
  virtual void releaseInternalReference() = 0;
  // Called once when a put buffer accepts the row: the object must then
  // outlive the caller's call until the flush completes.
  virtual void acquireGlobalReference() = 0;
  // Completion of a flush, on the first row of the request's chain (see
  // setNext), with the request's status.
  virtual void callBack(int status) = 0;
  // Completion of a flush of pre-encoded rows, on every row.
  virtual void gatewayCallback(int status) = 0;
  // Links the asynchronous and buffered rows of one request, in buffer
  // order, before callBack.
  virtual void setNext(ApiCommonPut* next) = 0;
  // The outcome of a conditional operation (1: check-and-put executed).
  virtual void setStatus(int status) = 0;
  // The i-th cell, or null.
  virtual ApiCommonKeyValue* getKeyValue(int i) = 0;
  virtual void releaseKeyValue(ApiCommonKeyValue* kv) = 0;
  // Releases everything readKeyValues pinned.
  virtual void releaseAllKeyValues() = 0;
  // The flusher thread's environment handle, set before the row is sent.
  virtual void setEnv(void* env) = 0;
  // Hands the append reply to the object: 0, or the error that fails the
  // append (a reply that does not match the cells).
  virtual int processResponse(AppendResponse* resp) = 0;
  // After a flush's callbacks, on every row still held by the buffer.
  virtual void releaseAsyncBufferedInternalReference() {
    if (isAsyncRequest() || isBufferedRequest()) releaseInternalReference();
  }
  // True when the put buffer releases the row after the flush; false when
  // the owner keeps it.
  virtual bool shouldBeFreedDuringFlush() = 0;

  void setNeedResult(bool need) { needResult = need; }
  bool isAsyncRequest() { return IsAsyncKind(getType()); }
  bool isBufferedRequest() { return IsBufferedKind(getType()); }

  static bool IsAsyncKind(char kind) { return kind == 1 || kind == 18 || kind == 24 || kind == 28; }
  static bool IsBufferedKind(char kind) {
    return kind == 2 || kind == 19 || kind == 25 || kind == 29;
  }
  static bool IsWholeRowDeleteKind(char kind) { return kind >= 17 && kind <= 19; }
  static bool IsDeleteKind(char kind) { return (kind & kDeleteKindBit) != 0; }

  bool needResult = false;
};

// One single-row get. The front end's constructor leaves batchOp null and
// batchIdx -1; the engine sets them, from flusher threads, when a reply row
// with status 0 arrives. Per object the engine asks for the filter, the key
// and the constraint, in that order, and releases the constraint, the filter
// and the key, in that order, once the request row is built.
class ApiCommonGet {
 public:
  virtual ~ApiCommonGet() = default;
  // After a successful batched get, on the first object: the head of the
  // chain of arenas holding all result data (freed later with
  // apiCommonFreeArenas).
  virtual void setAllocator(uint64_t arena) = 0;
  // Never null.
  virtual ApiCommonRowConstraint* getRowConstraint() = 0;
  virtual void releaseRowConstraint(ApiCommonRowConstraint* rc) = 0;
  // A serialised filter, or null.
  virtual FilterMsg* getFilterMsg() = 0;
  // Called also with null.
  virtual void releaseFilterMsg(FilterMsg* filter) = 0;
  virtual StringRef* getKey() = 0;
  virtual void releaseKey(StringRef* key) = 0;
  // The answer: row's values ({family id, length} in order) locate its
  // cells in op's reply data from row's offset on. Result objects may come
  // from `arena` (may be null). Nonzero fails the whole get.
  virtual int setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool isJson,
                        Arena* arena) = 0;
  virtual void setEnv(void* env) = 0;
  virtual void* getEnv() = 0;

  void* getBatchOp() const { return batchOp; }
  void setBatchOp(void* op) { batchOp = op; }
  int getBatchIdx() const { return batchIdx; }
  void setBatchIdx(int idx) { batchIdx = idx; }

  void* batchOp = nullptr;
  int batchIdx = -1;
};

// The description of a scan, read once when the scanner is made.
class ApiCommonScan {
 public:
  virtual ~ApiCommonScan() = default;
  // Or null.
  virtual ApiCommonRowConstraint* getRowConstraint() = 0;
  // Called only when a constraint was returned.
  virtual void releaseRowConstraint(ApiCommonRowConstraint* rc) = 0;
  // Or null.
  virtual FilterMsg* getFilterMsg() = 0;
  // Always called.
  virtual void releaseFilterMsg(FilterMsg* filter) = 0;
  // Inclusive; empty is the start of the table.
  virtual StringRef* getStartKey() = 0;
  // Exclusive; empty is the end of the table.
  virtual StringRef* getStopKey() = 0;
  virtual void releaseStartKey(StringRef* key) = 0;
  virtual void releaseStopKey(StringRef* key) = 0;
  // Flush the table's buffered puts before every scan request.
  virtual bool getShouldFlush() = 0;
  // Decompress compressed documents of stream tables in fetched rows.
  virtual bool getShouldDecompress() = 0;
};

// One result row.
class ApiCommonResult {
 public:
  virtual ~ApiCommonResult() = default;
  // Fills the result from one scanned row; `scratch` is the caller's
  // reusable parse record. Nonzero fails the scan call.
  virtual int parseScannedRow(ScannedRow& row, rowfmt::ParsedRow& scratch, bool isJson) = 0;
  // Fills the result from encoded values `data` described by row's
  // families; called by front ends, not by the engine.
  virtual int extractResult(const char* data, const CompressedRow* row) = 0;

  rowfmt::RowColDecoder decoder;
};

// An increment of one row.
class ApiCommonIncrement {
 public:
  virtual ~ApiCommonIncrement() = default;
  // The columns to increment and return.
  virtual void encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) = 0;
  virtual int getNumColumns() = 0;
  // The deltas into req's amount list, in column order.
  virtual void encodeIncDeltas(IncrementRequest* req) = 0;
  virtual StringRef* getKey() = 0;
  virtual void releaseKey(StringRef* key) = 0;
  // Hands back the new counter values.
  virtual int processResponse(IncrementResponse* resp) = 0;
};

// The receiver of a conditional update's outcome.
class ApiCommonUpdateAndGet {
 public:
  virtual ~ApiCommonUpdateAndGet() = default;
  virtual void setStatus(int status) = 0;
  virtual void setConditionSuccess(bool success) = 0;
  virtual void setUpdateStatus(int status) = 0;
  virtual void setConditionStatus(int status) = 0;
  // Hands the index-th reply row to the object.
  virtual int processResponse(UpdateAndGetResponse* resp, int index) = 0;
};

// ---- Row encoding ----

// The bytes the engine budgets for a row's encoding: cells × 7 + families +
// row size, summed in 64 bits; -1 when a count is negative.
int64_t EncodedRowBound(ApiCommonPut* put);

// Encodes one row for a put request (crow) or a bulk load (brow): a
// whole-row delete (17, 18, 19) marks crow isdelete and, unless the table
// is a JSON table, gives it the put's timestamp, and encodes nothing;
// anything else clears crow's isdelete and is the put's encodeRow.
int ParseRowNoReleaseRef(ApiCommonPut* put, CompressedRow* crow, BulkLoadRow* brow,
                         rowfmt::RowColEncoder* encoder, size_t start, size_t* counter,
                         bool isJson);
// ParseRowNoReleaseRef, then releaseInternalReference unless the put is
// asynchronous or buffered (also when encoding failed).
int ParseRow(ApiCommonPut* put, CompressedRow* crow, BulkLoadRow* brow,
             rowfmt::RowColEncoder* encoder, size_t start, size_t* counter, bool isJson);

// ---- Copying encoded bytes ----

// Appends `len` bytes to the caller's pages at the cursor and advances it:
// true, or false with nothing written and the cursor unchanged when the
// pages from the cursor hold fewer bytes (the caller fails with EINVAL).
bool CreateIov(const char* input, size_t len, iovec* iovs, int niovs, int& currentIov,
               int& currentOffset);
// Encoder output callback (a PrinterCB) appending into the TempBuf
// `tempBuf`. Bytes that do not fit are not written; the buffer is marked
// overflowed and refuses everything after.
void CopyTempBytes(void* tempBuf, const char* input, size_t len);

// ---- Small helpers ----

// Whether `key` lies in [start, end); an empty bound is open.
bool InRange(const StringRef& start, const StringRef& end, const StringRef& key);
// The worker pools' queue limit (0 = none); a negative setting gives the
// default.
int getMaxThreadPoolQueueSize();

// ---- Forwarders; each returns its callee's result ----

// EIO (clearing it) when a background flush of the table failed; else
// flushes the table's put buffers and waits.
int apiCommonFlushPuts(FenClient* client, Inode* inode);
// A new zero-terminated copy (delete[]) of the family's name, or null.
char* apiCommonGetFamilyName(FenClient* client, Inode* inode, int id);
// 0 with *id, or ENOENT with *id 0 for a null or unknown name (the schema
// is refreshed once on a miss).
int apiCommonGetFamilyId(FenClient* client, Inode* inode, const char* fname, int* id);
// The same for a name of `len` bytes, not necessarily terminated.
int apiCommonGetFamilyId(FenClient* client, Inode* inode, const char* fname, size_t len, int* id);
int apiCommonDeleteColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname);
int apiCommonModifyColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname,
                                const ColumnFamilyAttr* attr);
int apiCommonCreateColumnFamily(FenClient* client, const FidMsg* tableFid, const char* fname,
                                const ColumnFamilyAttr* attr);
// The table's inode with a reference for the caller, or null with *err set
// (and for 136 *trailPath).
Inode* apiCommonOpenTable(FenClient* client, const char* path, char** trailPath, int* err);

}  // namespace tyrn::fs
