#include "fs/common/rowfmt/cell_reducer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fs/common/clock.h"
#include "fs/common/rowfmt/cell_parser.h"
#include "fs/common/rowfmt/delete_list.h"

namespace tyrn::fs::rowfmt {
namespace {

using DL = RowColDeleteList;

// Column names order as unsigned bytes, the shorter first on an equal
// prefix.
int CompareBytes(const char* a, size_t alen, const char* b, size_t blen) {
  int c = std::memcmp(a, b, std::min(alen, blen));
  if (c != 0) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

bool IsDelete(RowColValType t) { return t == kRowColDeleteAll || t == kRowColDeleteExact; }

bool IsBinary(RowColValType t) {
  return t == kRowColBinary8 || t == kRowColBinary16 || t == kRowColBinary32;
}

// Writes the merged buffer: a value waits as pending (curValue) so that the last value
// of a column can carry the last flag.
class ReduceEmitter {
 public:
  ReduceEmitter(PrinterCB cb, void* cbarg, int64_t baseTS, bool compressTime,
                DBTimeRange* cellTSRange, RowMeta* rowMeta)
      : cb_(cb),
        cbarg_(cbarg),
        baseTS_(baseTS),
        compressTime_(compressTime),
        cellTSRange_(cellTSRange),
        rowMeta_(rowMeta) {}

  DL& rowDelFoldedList() { return rowDelFoldedList_; }
  const char* fieldName() const { return curField.name; }
  size_t fieldLen() const { return curField.len; }
  void SetField(const char* name, size_t len) {
    curField = {name, len};
    writtenInField_ = 0;
  }

  void EmitterAddValue(RowColValType type, const RowColTime& time, const char* payload,
                       size_t len) {
    if (nValues > 0) EmitterWriteValue(writtenInField_ == 0, false);
    curValue = {type, time, payload, len};
    nValues++;
  }
  // Ends the column: the pending value is its last.
  void EndField() {
    if (nValues > 0) EmitterWriteValue(writtenInField_ == 0, true);
    nValues = 0;
  }

  // Writes the row deletes still pending, the final one marked last when
  // `last`.
  void EmitterFlushRowDel(bool last) {
    int n = rowDelFoldedList_.NumDeletes(DL::DeleteTypeAll);
    if (n == 0) return;
    EmitBaseTS();
    const RowColTime* dels = rowDelFoldedList_.DelList(DL::DeleteTypeAll);
    for (int i = 0; i < n; i++) {
      bool isLast = last && i + 1 == n;
      Token(kRowColDeleteAll, isLast);
      Widen(dels[i].CellTS());
      EmitTime(dels[i]);
    }
    if (rowMeta_ != nullptr) rowMeta_->hasDeletes_ = true;
    rowDelFoldedList_.Clear();
  }

 private:
  struct Field {
    const char* name;
    size_t len;
  };
  struct Pending {
    RowColValType type;
    RowColTime time;
    const char* payload;
    size_t len;
  };

  void Put(const void* bytes, size_t n) {
    if (n > 0) cb_(cbarg_, static_cast<const char*>(bytes), n);
  }
  void Token(RowColValType type, bool last) {
    uint8_t t = static_cast<uint8_t>(type | (last ? kRowColLastFlag : 0));
    Put(&t, 1);
  }
  void PutLE(uint64_t v, size_t n) {
    uint8_t b[8];
    Put(b, StoreLE(b, v, n));
  }
  void EmitBaseTS() {
    if (!compressTime_ || emittedBaseTS) return;
    Token(kRowColBaseTS, false);
    PutLE(static_cast<uint64_t>(baseTS_), 8);
    emittedBaseTS = true;
  }
  void EmitTime(const RowColTime& t) {
    if (compressTime_) {
      uint8_t b[RowColTime::kMaxBufSz];
      Put(b, static_cast<size_t>(t.Encode(baseTS_, b)));
    } else {
      PutLE(static_cast<uint64_t>(t.CellTS()), 8);
    }
  }
  void Widen(int64_t cellTS) {
    if (cellTSRange_ == nullptr) return;
    cellTSRange_->mints_ = std::min(cellTSRange_->mints_, cellTS);
    cellTSRange_->maxts_ = std::max(cellTSRange_->maxts_, cellTS);
  }
  void EmitterWriteValue(bool first, bool last) {
    if (first) {
      if (nFields_ == 0) {
        EmitBaseTS();
        EmitterFlushRowDel(false);
        Token(kRowColMap, true);
      }
      PutLE(curField.len, 2);
      Put(curField.name, curField.len);
      nFields_++;
    }
    Token(curValue.type, last);
    Widen(curValue.time.CellTS());
    if (IsDelete(curValue.type) && rowMeta_ != nullptr) rowMeta_->hasDeletes_ = true;
    EmitTime(curValue.time);
    Put(curValue.payload, curValue.len);
    writtenInField_++;
  }

  PrinterCB cb_;
  void* cbarg_;
  int64_t baseTS_;
  bool compressTime_;
  bool emittedBaseTS = false;
  DBTimeRange* cellTSRange_;
  RowMeta* rowMeta_;
  DL rowDelFoldedList_;
  int nFields_ = 0;
  // The column being merged.
  Field curField{};
  int nValues = 0;
  int writtenInField_ = 0;
  Pending curValue{};
};

}  // namespace

// The state of one cell merge: a parse context per input and the row
// deletes.
class RowColReducer::Merge {
 public:
  Merge(RowColReducer* r, int nBufs) : r_(r), n_(nBufs), ctx_(new RowColParseCtx[nBufs]) {}

  int Run(const char* const* buf, const size_t* bufLen, const RowColTime* defTS, RowMeta* meta,
          PrinterCB cb, void* cbarg);

 private:
  // Steps past the current item; `*ended` tells whether it was its column's
  // last.
  int Advance(int i, bool* ended) {
    *ended = ctx_[i].isLast;
    return RowColParseNext(&ctx_[i]);
  }
  // Steps to the next column, or the end, past any values.
  int ToColumn(int i) {
    while (ctx_[i].state != RowColParseCtx::kFoundField &&
           ctx_[i].state != RowColParseCtx::kFinished) {
      if (RowColParseNext(&ctx_[i]) != 0) return -1;
    }
    return 0;
  }
  int SkipColumn(int i) {
    if (RowColParseNext(&ctx_[i]) != 0) return -1;
    return ToColumn(i);
  }
  int ReduceRowDeletes(int i);
  int ReduceMap(ReduceEmitter* em);
  int ReduceCellDeletes(const int* on, int count, bool* inColumn, DL* colDel);
  int ReduceValues(const int* on, int count, ReduceEmitter* em);
  // Of two values of equal cell timestamps, whether context a's wins over
  // context b's (b the later context).
  bool Wins(int a, int b) const;

  RowColReducer* r_;
  int n_;
  std::unique_ptr<RowColParseCtx[]> ctx_;
  DL rowDel_;
};

int RowColReducer::Merge::ReduceRowDeletes(int i) {
  RowColParseCtx& c = ctx_[i];
  while (c.state == RowColParseCtx::kFoundValue && c.type == kRowColDeleteAll) {
    rowDel_.Add(c.rctime, DL::DeleteTypeAll);
    r_->UpdateMaxEntryTm(c.rctime);
    if (RowColParseNext(&c) != 0) return -1;
  }
  return 0;
}

int RowColReducer::Merge::Run(const char* const* buf, const size_t* bufLen, const RowColTime* defTS,
                              RowMeta* meta, PrinterCB cb, void* cbarg) {
  if (meta != nullptr) meta->hasCompressedTimes_ = r_->compressTime_;
  int64_t base = 0;
  for (int i = 0; i < n_; i++) {
    RowColTime def = defTS != nullptr ? defTS[i] : RowColTime(0, kRowColDefaultVersion, 0, 0);
    def.Init(def.EntryTS(), def.CellTS(), def.MsUniq(), static_cast<int8_t>(-i));
    if (r_->compressTime_ && base == 0 && def.EntryTS() > 0) base = def.EntryTS();
    RowColParseCtx& c = ctx_[i];
    c.Init(buf[i], bufLen[i], def);
    do {
      if (RowColParseNext(&c) != 0) return -1;
    } while (c.state == RowColParseCtx::kFoundBaseTS);
    if (ReduceRowDeletes(i) != 0) return -1;
    if (r_->compressTime_ && base == 0 && c.baseTS >= 0) base = c.baseTS;
  }
  if (r_->compressTime_ && base == 0) base = Clock::Get()->WallMicros() / 1000000 * 1000;
  ReduceEmitter em(cb, cbarg, base, r_->compressTime_, r_->cellTSRange_, meta);
  if (r_->keepDeletes_) {
    rowDel_.Fold(nullptr, r_->minCellTS_, r_->minDelEntryTS_, r_->compressTime_,
                 &em.rowDelFoldedList());
  }
  int rc = ReduceMap(&em);
  if (rc == 0) em.EmitterFlushRowDel(true);
  return rc;
}

int RowColReducer::Merge::ReduceMap(ReduceEmitter* em) {
  for (int i = 0; i < n_; i++) {
    if (ToColumn(i) != 0) return -1;
  }
  auto on = std::make_unique<int[]>(static_cast<size_t>(n_));
  auto gather = [&](const char* name, size_t len) {
    int count = 0;
    for (int i = 0; i < n_; i++) {
      const RowColParseCtx& c = ctx_[i];
      if (c.state == RowColParseCtx::kFoundField &&
          CompareBytes(c.name, c.nameLen, name, len) == 0) {
        on[count++] = i;
      }
    }
    return count;
  };
  if (r_->nField_ <= 0) {
    for (;;) {
      const RowColParseCtx* least = nullptr;
      for (int i = 0; i < n_; i++) {
        const RowColParseCtx& c = ctx_[i];
        if (c.state != RowColParseCtx::kFoundField) continue;
        if (least == nullptr || CompareBytes(c.name, c.nameLen, least->name, least->nameLen) < 0) {
          least = &c;
        }
      }
      if (least == nullptr) return 0;
      const char* name = least->name;
      size_t len = least->nameLen;
      int count = gather(name, len);
      em->SetField(name, len);
      if (ReduceValues(on.get(), count, em) != 0) return -1;
    }
  }
  for (int f = 0; f < r_->nField_; f++) {
    const char* name = r_->field_[f];
    size_t len = r_->fieldLen_[f];
    for (int i = 0; i < n_; i++) {
      while (ctx_[i].state == RowColParseCtx::kFoundField &&
             CompareBytes(ctx_[i].name, ctx_[i].nameLen, name, len) < 0) {
        if (SkipColumn(i) != 0) return -1;
      }
    }
    int count = gather(name, len);
    if (count == 0) continue;
    em->SetField(ctx_[on[0]].name, ctx_[on[0]].nameLen);
    if (ReduceValues(on.get(), count, em) != 0) return -1;
  }
  return 0;
}

int RowColReducer::Merge::ReduceCellDeletes(const int* on, int count, bool* inColumn, DL* colDel) {
  for (int k = 0; k < count; k++) {
    int i = on[k];
    RowColParseCtx& c = ctx_[i];
    if (RowColParseNext(&c) != 0) return -1;  // to the column's first item
    inColumn[k] = true;
    bool ended = false;
    while (!ended && c.type == kRowColDeleteAll) {
      colDel->Add(c.rctime, DL::DeleteTypeAll);
      r_->UpdateMaxEntryTm(c.rctime);
      if (Advance(i, &ended) != 0) return -1;
    }
    while (!ended && c.type == kRowColDeleteExact) {
      if (c.rctime.CellTS() < r_->maxCellTS_) colDel->Add(c.rctime, DL::DeleteTypeExact);
      r_->UpdateMaxEntryTm(c.rctime);
      if (Advance(i, &ended) != 0) return -1;
    }
    inColumn[k] = !ended;
  }
  return 0;
}

bool RowColReducer::Merge::Wins(int a, int b) const {
  const RowColParseCtx& x = ctx_[a];
  const RowColParseCtx& y = ctx_[b];
  int c = x.rctime.CmpEntryTS(y.rctime);
  if (c != 0) return c > 0;
  c = std::memcmp(x.data, y.data, std::min(x.dataLen, y.dataLen));
  if (c != 0) return c > 0;
  // On an equal prefix the longer wins, the later context on a full tie.
  return x.dataLen > y.dataLen;
}

int RowColReducer::Merge::ReduceValues(const int* on, int count, ReduceEmitter* em) {
  auto inColumn = std::make_unique<bool[]>(static_cast<size_t>(count));
  DL colDel;
  if (ReduceCellDeletes(on, count, inColumn.get(), &colDel) != 0) return -1;
  if (r_->keepDeletes_) {
    DL folded;
    colDel.Fold(&rowDel_, r_->minCellTS_, r_->minDelEntryTS_, r_->compressTime_, &folded);
    for (DL::Iterator it(&folded, DL::DeleteTypeAll); it.IsValid(); it.Advance()) {
      em->EmitterAddValue(kRowColDeleteAll, it.Time(), nullptr, 0);
    }
    for (DL::Iterator it(&folded, DL::DeleteTypeExact); it.IsValid(); it.Advance()) {
      em->EmitterAddValue(kRowColDeleteExact, it.Time(), nullptr, 0);
    }
  }
  int versions = 0;
  for (;;) {
    int best = -1;  // index into on
    for (int k = 0; k < count; k++) {
      if (!inColumn[k]) continue;
      int i = on[k];
      RowColParseCtx& c = ctx_[i];
      bool ended = false;
      // Deletes among the values, and values deleted, are passed over.
      while (IsDelete(c.type) || rowDel_.Matches(c.rctime) || colDel.Matches(c.rctime)) {
        if (!IsDelete(c.type)) r_->UpdateMaxEntryTm(c.rctime);
        if (Advance(i, &ended) != 0) return -1;
        if (ended) break;
      }
      if (ended) {
        inColumn[k] = false;
        continue;
      }
      r_->UpdateMaxEntryTm(c.rctime);
      if (best < 0) {
        best = k;
        continue;
      }
      int cmp = c.rctime.CmpCellTS(ctx_[on[best]].rctime);
      if (cmp < 0) continue;
      if (cmp > 0) {
        best = k;
        continue;
      }
      // Equal cell timestamps: the loser is passed over for good.
      int loser = Wins(on[best], i) ? k : best;
      if (loser == best) best = k;
      if (Advance(on[loser], &ended) != 0) return -1;
      if (ended) inColumn[loser] = false;
    }
    if (best < 0) {
      em->EndField();
      return 0;
    }
    RowColParseCtx& c = ctx_[on[best]];
    bool take = true;
    if (r_->filterKeyValueCB_ != nullptr) {
      KeyValue kv;
      kv.qualifier_ = {em->fieldName(), em->fieldLen()};
      size_t prefix = IsBinary(c.type) ? c.binOffset : 0;
      kv.value_ = {c.data + prefix, c.dataLen - prefix};
      kv.version_ = c.rctime.CellTS();
      kv.familyId_ = r_->familyId_;
      take = !r_->filterKeyValueCB_(r_->filterKeyValueArg_, &kv);
    }
    if (take) {
      int64_t cell = c.rctime.CellTS();
      if (cell >= r_->maxCellTS_ || versions >= r_->maxNumValues_ ||
          (cell < r_->minCellTS_ && versions >= r_->minNumValues_)) {
        take = false;
      } else {
        versions++;
        take = cell >= r_->reqMinCellTS_;
      }
    }
    if (take) em->EmitterAddValue(c.type, c.rctime, c.data, c.dataLen);
    bool ended = false;
    if (Advance(on[best], &ended) != 0) return -1;
    if (ended) inColumn[best] = false;
  }
}

void RowColReducer::Init(int familyId, int64_t minCellTS, int64_t maxCellTS, int64_t reqMinCellTS,
                         int64_t minDelEntryTS, int minNumValues, int maxNumValues, int nField,
                         const char** field, size_t* fieldLen, bool keepDeletes, bool compressTime,
                         int ttl, bool insOrder, bool isFinalReduce, bool getDeletes,
                         bool readAllCFs, bool isRowIdx) {
  familyId_ = familyId;
  minCellTS_ = minCellTS;
  maxCellTS_ = maxCellTS;
  reqMinCellTS_ = reqMinCellTS;
  minDelEntryTS_ = minDelEntryTS;
  minNumValues_ = minNumValues;
  maxNumValues_ = maxNumValues;
  nField_ = nField;
  field_ = field;
  fieldLen_ = fieldLen;
  keepDeletes_ = keepDeletes;
  compressTime_ = compressTime;
  ttl_ = ttl;
  insertionOrder_ = insOrder;
  isFinalReduce_ = isFinalReduce;
  readAllCFs_ = readAllCFs;
  rowIdxCaller_ = isRowIdx;
  isReplWithProjection_ = getDeletes && nField > 0;
  jsonProjectionContainsArray_ = false;
  applyFilter_ = false;
  replHasDeletes_ = false;
  mergeDeletes = 0;
  cellTSRange_ = nullptr;
  maxEntryTm_ = nullptr;
  jsonFieldNameParser_ = nullptr;
  jsonFieldCommonLen_ = nullptr;
  filterKeyValueCB_ = nullptr;
  filterKeyValueArg_ = nullptr;
}

int RowColReducer::Reduce(int nBufs, const char* const* buf, const size_t* bufLen,
                          const RowColTime* defTS, RowMeta* meta, PrinterCB cb, void* cbarg) {
  if (nBufs <= 0) {
    if (meta != nullptr) meta->hasCompressedTimes_ = compressTime_;
    return 0;
  }
  Merge merge(this, nBufs);
  return merge.Run(buf, bufLen, defTS, meta, cb, cbarg);
}

void RowColReducer::UpdateMaxEntryTm(const RowColTime& ts) {
  if (maxEntryTm_ == nullptr) return;
  RowColEntryTime e = ts.HasEntryTS() ? RowColEntryTime{ts.EntryTS(), ts.MsUniq()}
                                      : RowColEntryTime{ts.CellTS(), 0};
  if (e.entryTS > maxEntryTm_->entryTS ||
      (e.entryTS == maxEntryTm_->entryTS && e.msUniq > maxEntryTm_->msUniq)) {
    *maxEntryTm_ = e;
  }
}

void RowColReducer::CleanupFilterCtx() {
  if (jsonFilterCB_.StopNode != nullptr) jsonFilterCB_.StopNode(jsonFilterCB_.ctx);
}

}  // namespace tyrn::fs::rowfmt
