// RowColReducer merges several versions of one row and column family, newest
// input first, into one: row cell buffers into a buffer of the same format
// (Reduce over buffers), or JSON documents into one Document (Reduce over
// documents, ReduceJson). It applies delete markers, version limits, time
// windows, a projection and a push-down filter, and optionally keeps the
// deletes that still matter. Table servers run it when they read and compact
// rows; the client joins the pieces of a projected document read with it.
//
// Initialise once per merge (Init, then the setters). One merge at a time,
// on one thread; the inputs must not change during it. Output goes only
// through the callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/row_col_time.h"

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {

class Document;
class DocKeyValue;
class DocValue;
class JsonFieldNameParser;
struct DocInfo;
struct TimeAndUniq;

// The lowest possible version.
inline constexpr int64_t ReducerMinVersion = INT64_MIN;

// What a merge reports about its output.
struct RowMeta {
  bool hasCompressedTimes_ = false;
  bool hasDeletes_ = false;
};

// An entry time, ordered by time, then uniquifier.
struct RowColEntryTime {
  int64_t entryTS = 0;
  uint32_t msUniq = 0;
};

// Lowest and highest cell timestamp.
struct DBTimeRange {
  int64_t mints_ = 0;
  int64_t maxts_ = 0;
};

// A byte string given to the push-down filter.
struct KeyValueBytes {
  const char* data = nullptr;
  size_t len = 0;
};

// The record given to the push-down filter. The cell merge fills qualifier_
// (the column name), value_ (the payload without its length prefix),
// version_ and familyId_.
struct KeyValue {
  KeyValueBytes key_;
  KeyValueBytes family_;
  KeyValueBytes qualifier_;
  KeyValueBytes value_;
  bool copiedKey_ = false;
  bool copiedFamily_ = false;
  bool copiedQualifier_ = false;
  bool copiedValue_ = false;
  int64_t version_ = 0;
  int familyId_ = 0;
  RowColEntryTime entryTm_;
};

// True drops the value.
using PushDownFilterCB = bool (*)(void* arg, KeyValue* kv);
// The document output; merged may be null.
using PrintDocCB = void (*)(void* cbarg, Document* merged);

// The push-down filter of documents: StartNode is called with the first
// input version of a field before it is merged (non-zero drops the field);
// StopNode when the field's merge ends.
struct JsonReducerCallbacks {
  int (*StartNode)(void* ctx, DocKeyValue* kv) = nullptr;
  int (*StopNode)(void* ctx) = nullptr;
  void* ctx = nullptr;
};

class RowColReducer {
 public:
  void Init(int familyId, int64_t minCellTS, int64_t maxCellTS, int64_t reqMinCellTS,
            int64_t minDelEntryTS, int minNumValues, int maxNumValues, int nField,
            const char** field, size_t* fieldLen, bool keepDeletes, bool compressTime, int ttl,
            bool insOrder, bool isFinalReduce, bool getDeletes, bool readAllCFs, bool isRowIdx);

  void SetFilterKeyValueCB(PushDownFilterCB cb, void* arg) {
    filterKeyValueCB_ = cb;
    filterKeyValueArg_ = arg;
  }
  void SetJsonReducerCB(int (*startNode)(void*, DocKeyValue*), int (*stopNode)(void*), void* ctx) {
    jsonFilterCB_.StartNode = startNode;
    jsonFilterCB_.StopNode = stopNode;
    jsonFilterCB_.ctx = ctx;
  }
  void SetTimeRange(DBTimeRange* range) { cellTSRange_ = range; }
  void SetMaxEntryTm(RowColEntryTime* entryTm) { maxEntryTm_ = entryTm; }
  void SetMergeDelete(bool flag) { mergeDeletes = flag ? 1 : 0; }
  bool MergeDelete() const { return mergeDeletes != 0; }
  void SetIsReplWithProjection(bool flag) { isReplWithProjection_ = flag; }
  bool IsReplWithProjection() const { return isReplWithProjection_; }

  // Merges nBufs row cell buffers, writing the result through cb. defTS (one
  // time per input) and meta may be null. 0, or -1 for a malformed input. A
  // merge that keeps nothing writes nothing.
  int Reduce(int nBufs, const char* const* buf, const size_t* bufLen, const RowColTime* defTS,
             RowMeta* meta, PrinterCB cb, void* cbarg);

  // The document merge: nDocs root documents into one, allocated in arena,
  // handed to cb (also when null). Always 0.
  int Reduce(Arena* arena, int nDocs, Document** docs, const RowColTime* defV, RowMeta* meta,
             PrintDocCB cb, void* cbarg);
  int Reduce(int nDocs, Document** docs, const RowColTime* defV, RowMeta* meta, PrintDocCB cb,
             void* cbarg);
  // Parses nBufs serialised documents and merges them: 0 or a parse error.
  int ReduceJson(Arena* arena, int nBufs, const char* const* buf, const size_t* bufLen,
                 const RowColTime* defTs, PrintDocCB cb, void* cbarg);
  Document* ReduceDoc(Arena* arena, Document** inDoc, int size, bool isRoot, int fieldIndex,
                      bool projectionNeeded, const TimeAndUniq* inDeleteTime);
  DocKeyValue* ReduceDocKeyValue(Arena* arena, DocKeyValue** inKeyValue, int count, int fieldIndex,
                                 bool projectionNeeded, const TimeAndUniq* inDeleteTime,
                                 int fieldType, bool* keyExist, bool parentPresOrder,
                                 DocInfo* docInfo, const int* matches, int iter, int nDocs);
  void UpdateDocInfo(bool preserveOrder, DocKeyValue** inKeyValue, DocInfo* docInfo,
                     const int* matches, int nFields, int minCTIndex, bool returnedValidKeyValue,
                     int finalIndex);
  DocKeyValue* GetMergedReplUpdateDocKeyValue(Arena* arena, JsonFieldNameParser* fpList, int curFp,
                                              int lastFp, const TimeAndUniq& updateTime);
  DocValue* GetMergedReplUpdateDocValue(Arena* arena, JsonFieldNameParser* fpList, int curFp,
                                        int lastFp, const TimeAndUniq& updateTime);
  // Calls the document callbacks' StopNode with their context.
  void CleanupFilterCtx();

  // The fields below are shared with the document merge.
  int64_t minCellTS_ = 0;
  int64_t maxCellTS_ = 0;
  int64_t reqMinCellTS_ = 0;
  int64_t minDelEntryTS_ = 0;
  int minNumValues_ = 0;
  int maxNumValues_ = 0;
  int familyId_ = 0;
  int nField_ = 0;
  int ttl_ = 0;
  const char** field_ = nullptr;
  size_t* fieldLen_ = nullptr;
  bool rowIdxCaller_ = false;
  uint8_t mergeDeletes = 0;
  DBTimeRange* cellTSRange_ = nullptr;
  RowColEntryTime* maxEntryTm_ = nullptr;
  JsonFieldNameParser* jsonFieldNameParser_ = nullptr;
  uint32_t* jsonFieldCommonLen_ = nullptr;
  bool keepDeletes_ : 1 = false;
  bool compressTime_ : 1 = false;
  bool jsonProjectionContainsArray_ : 1 = false;
  bool applyFilter_ : 1 = false;
  bool insertionOrder_ : 1 = false;
  bool isFinalReduce_ : 1 = false;
  bool isReplWithProjection_ : 1 = false;
  bool replHasDeletes_ : 1 = false;
  bool readAllCFs_ : 1 = false;
  PushDownFilterCB filterKeyValueCB_ = nullptr;
  void* filterKeyValueArg_ = nullptr;
  JsonReducerCallbacks jsonFilterCB_;
  // The first input of a document merge that failed to decode.
  int jsonDecodeError_ = 0;

 private:
  class Merge;
  friend class Merge;
  // Raised to the newest entry time seen, when maxEntryTm_ is set.
  void UpdateMaxEntryTm(const RowColTime& ts);
};

}  // namespace tyrn::fs::rowfmt
