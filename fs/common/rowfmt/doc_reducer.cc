// The merge of document versions: which version of each field survives
// its create, update and delete times, the projection, the time to live
// and the insertion order of the result.
#include "fs/common/rowfmt/doc_reducer.h"

#include <cstring>
#include <new>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/rowfmt/field_order.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

const TimeAndUniq kNoTime;

const TimeAndUniq& Latest(const TimeAndUniq& a, const TimeAndUniq& b) { return b.Later(a) ? b : a; }

int64_t Signed(uint64_t t) { return static_cast<int64_t>(t); }

uint8_t TypeOf(const DocKeyValue* kv) { return kv->value_ != nullptr ? kv->value_->type : 0; }

bool IsMap(uint8_t t) { return t == FIELD_TYPE_DOCUMENT; }
bool IsArr(uint8_t t) { return t == FIELD_TYPE_ARRAY; }

// A new field with the key (or index) of `like`.
DocKeyValue* FieldLike(Arena* arena, const DocKeyValue* like) {
  DocKeyValue* kv = DocKeyValue::Alloc(arena, like->isArrayElement_);
  kv->key_ = like->key_;
  kv->keySize_ = like->keySize_;
  kv->arrayIndexDescriptor_ = like->arrayIndexDescriptor_;
  kv->orderOfField_ = 0;
  return kv;
}

bool SameComponent(JsonFieldNameParser* p, const char* name, uint32_t len,
                   JsonFieldNameParserFieldType kind) {
  const char* n2 = nullptr;
  uint32_t l2 = 0;
  JsonFieldNameParserFieldType k2 = JsonFieldTypeScalar;
  if (!p->HasMoreFields() || p->PeekNextField(&n2, &l2, &k2) != 0) return false;
  return l2 == len && k2 == kind && (len == 0 || std::memcmp(n2, name, len) == 0);
}

}  // namespace

uint32_t CommonLen(const char* c1, uint32_t c1Len, const char* c2, uint32_t c2Len) {
  uint32_t n = c1Len < c2Len ? c1Len : c2Len;
  uint32_t i = 0;
  while (i < n && c1[i] == c2[i]) i++;
  return i;
}

bool ValidateDocsSorted(Document* const* docs, int size) {
  for (int i = 0; i < size; i++) {
    if (docs[i] != nullptr && !docs[i]->sorted_) return false;
  }
  return true;
}

void ProcessDocsForTTLExpiry(Document** inDoc, int size, int64_t minTs, int64_t ttl) {
  if (enableReducerTraces) {
    TRACE(FSCommon, Debug, "ProcessDocsForTTLExpiry: numdocs %u, minTs %llx, ttl %llx", size,
          static_cast<unsigned long long>(minTs), static_cast<unsigned long long>(ttl));
  }
  bool skipped = false;
  for (int i = 0; i < size; i++) {
    if (i == 0) skipped = false;
    Document* d = inDoc[i];
    if (d == nullptr) continue;
    int64_t ut = Signed(d->timeDescriptor_.GetUpdateTime().time_);
    int64_t ct = Signed(d->timeDescriptor_.GetCreateTime().time_);
    if (enableReducerTraces) {
      TRACE(FSCommon, Debug, "doc index %u, updatetime %llx, createtime %llx", i,
            static_cast<unsigned long long>(ut), static_cast<unsigned long long>(ct));
    }
    if (ut < minTs) {
      if (enableReducerTraces) TRACE(FSCommon, Debug, "skipping doc at index %u", i);
      skipped = true;
      continue;
    }
    if (ct != 0 && ct - ttl < minTs) {
      minTs = ct - ttl;
      if (skipped) i = -1;  // start again with the lowered floor
    }
  }
  if (enableReducerTraces) {
    TRACE(FSCommon, Debug, "ProcessDocsForTTLExpiry: calculated mints %llx",
          static_cast<unsigned long long>(minTs));
  }
  if (!skipped) return;
  for (int i = 0; i < size; i++) {
    Document* d = inDoc[i];
    if (d != nullptr && Signed(d->timeDescriptor_.GetUpdateTime().time_) < minTs) {
      if (enableReducerTraces) {
        TRACE(FSCommon, Debug, "Skipping doc index %u, updatetime %llx", i,
              static_cast<unsigned long long>(d->timeDescriptor_.GetUpdateTime().time_));
      }
      inDoc[i] = nullptr;
    }
  }
}

int RowColReducer::Reduce(Arena* arena, int nDocs, Document** docs, const RowColTime*,
                          RowMeta* meta, PrintDocCB cb, void* cbarg) {
  if (nDocs <= 0) return 0;
  std::vector<JsonFieldNameParser> parsers(static_cast<size_t>(nField_ > 0 ? nField_ : 0));
  std::vector<uint32_t> common(parsers.size(), 0);
  if (nField_ > 0) {
    jsonProjectionContainsArray_ = false;
    for (int i = 0; i < nField_; i++) {
      parsers[i].Init(field_[i], static_cast<uint32_t>(fieldLen_[i]));
      if (i > 0) {
        common[i] = CommonLen(field_[i], static_cast<uint32_t>(fieldLen_[i]), field_[i - 1],
                              static_cast<uint32_t>(fieldLen_[i - 1]));
      }
      if (printJsonDocs) {
        TRACE(FSCommon, Debug, "Reducer Projection Field #%d, %s", i,
              std::string_view(field_[i], fieldLen_[i]));
      }
    }
  }
  jsonFieldNameParser_ = parsers.data();
  jsonFieldCommonLen_ = common.data();
  jsonDecodeError_ = 0;
  if (printJsonDocs) {
    TRACE(FSCommon, Debug, "Reduce keepDeletes_ %uReducer input numdocs %u", keepDeletes_ ? 1u : 0u,
          nDocs);
    TRACE(FSCommon, Debug, "Reducer isReplWithProjection_ %u", isReplWithProjection_ ? 1u : 0u);
    std::vector<char> text(65536);
    for (int i = 0; i < nDocs; i++) {
      uint32_t off = 0;
      text[0] = '\0';
      if (docs[i] != nullptr) docs[i]->ToString(text.data(), 65536, &off, true);
      TRACE(FSCommon, Debug, "Reducer DOC #%d\n %s", i, text.data());
    }
  }
  Document* merged = ReduceDoc(arena, docs, nDocs, true, 0, nField_ > 0, nullptr);
  jsonFieldNameParser_ = nullptr;
  jsonFieldCommonLen_ = nullptr;
  if (jsonDecodeError_ != 0) return jsonDecodeError_;
  if (merged != nullptr) {
    if (jsonProjectionContainsArray_) merged->createdWithJsonProjectionWithArray_ = true;
    if (merged->timeDescriptor_.GetDeleteTime().IsValid() &&
        !merged->timeDescriptor_.GetCreateTime().IsValid() && meta != nullptr) {
      meta->hasDeletes_ = true;
    }
  }
  if (printJsonDocs) {
    if (merged != nullptr) {
      std::vector<char> text(65536);
      uint32_t off = 0;
      text[0] = '\0';
      merged->ToString(text.data(), 65536, &off, true);
      TRACE(FSCommon, Debug, "REDUCED DOC %s", text.data());
    } else {
      TRACE(FSCommon, Debug, "Reducer output is NULL");
    }
  }
  cb(cbarg, merged);
  return 0;
}

int RowColReducer::Reduce(int nDocs, Document** docs, const RowColTime* defV, RowMeta* meta,
                          PrintDocCB cb, void* cbarg) {
  if (nDocs <= 0) return 0;
  return Reduce(docs[0]->arena_, nDocs, docs, defV, meta, cb, cbarg);
}

int RowColReducer::ReduceJson(Arena* arena, int nBufs, const char* const* buf, const size_t* bufLen,
                              const RowColTime* defTs, PrintDocCB cb, void* cbarg) {
  std::vector<Document*> docs(static_cast<size_t>(nBufs > 0 ? nBufs : 0));
  for (int i = 0; i < nBufs; i++) {
    Document* d = Document::Alloc(arena, true, false);
    if (defTs != nullptr) {
      d->rootTimeDescriptor_.SetRowTime(
          {static_cast<uint64_t>(defTs[i].EntryTS()), defTs[i].MsUniq()});
    }
    ByteReader reader(buf[i], bufLen[i]);
    int err = d->ParseFromRowCol(&reader, nullptr, false);
    if (err != 0) {
      TRACE(FSCommon, Err, "Failed to decode the document from rowcol, err %u", err);
      return err;
    }
    docs[i] = d;
  }
  return Reduce(arena, nBufs, docs.data(), nullptr, nullptr, cb, cbarg);
}

Document* RowColReducer::ReduceDoc(Arena* arena, Document** inDoc, int size, bool isRoot,
                                   int fieldIndex, bool projectionNeeded,
                                   const TimeAndUniq* inDeleteTime) {
  std::vector<Document*> live;
  TimeAndUniq D = inDeleteTime != nullptr ? *inDeleteTime : kNoTime;
  Document* merged = nullptr;
  bool isFamilyDelete = false;
  if (isRoot) {
    std::vector<Document*> docs(inDoc, inDoc + size);
    if (minCellTS_ > 0) ProcessDocsForTTLExpiry(docs.data(), size, minCellTS_, ttl_);
    TimeAndUniq U;
    for (Document* d : docs) {
      if (d == nullptr) continue;
      U = Latest(U, d->timeDescriptor_.GetUpdateTime());
      D = Latest(D, d->timeDescriptor_.GetDeleteTime());
    }
    for (Document* d : docs) {
      if (d != nullptr && !D.Later(d->timeDescriptor_.GetUpdateTime())) live.push_back(d);
    }
    if (live.empty()) return nullptr;
    TimeAndUniq C;
    for (Document* d : live) {
      const TimeAndUniq& c = d->timeDescriptor_.GetCreateTime();
      if (c.IsValid() && (!C.IsValid() || C.Later(c))) C = c;
    }
    if (cellTSRange_ != nullptr) {
      if (enableReducerTraces) {
        TRACE(FSCommon, Debug, "REDUCER adding time to cellTSRange %llx-%llx",
              static_cast<unsigned long long>(C.IsValid() ? C.time_ : 0),
              static_cast<unsigned long long>(U.time_));
      }
      int64_t u = Signed(U.time_);
      if (u < cellTSRange_->mints_) cellTSRange_->mints_ = u;
      if (u > cellTSRange_->maxts_) cellTSRange_->maxts_ = u;
      if (C.IsValid()) {
        int64_t c = Signed(C.time_);
        if (c < cellTSRange_->mints_) cellTSRange_->mints_ = c;
        if (c > cellTSRange_->maxts_) cellTSRange_->maxts_ = c;
      }
    }
    if (!C.IsValid()) {
      if (!keepDeletes_ || Signed(D.time_) < minDelEntryTS_) return nullptr;
      isFamilyDelete = D.IsValid() && D == U;
    }
    if (live.size() == 1 && !projectionNeeded && !applyFilter_ &&
        Signed(live[0]->timeDescriptor_.GetCreateTime().time_) > minDelEntryTS_ &&
        (keepDeletes_ || !live[0]->HasDeletes())) {
      return live[0];
    }
    bool anyDeletes = false;
    for (Document* d : live) {
      int err = d->EnsureFullyDecoded();
      if (err != 0) {
        jsonDecodeError_ = err;
        return nullptr;
      }
      anyDeletes = anyDeletes || d->HasDeletes();
    }
    merged = Document::Alloc(arena, true, live[0]->isArray_);
    merged->rootTimeDescriptor_.SetHasDeletes(keepDeletes_ && anyDeletes);
    merged->rootTimeDescriptor_.SetRowTime(U);
    if (C.IsValid()) merged->timeDescriptor_.SetCreateTime(C);
    merged->timeDescriptor_.SetUpdateTime(U);
    merged->timeDescriptor_.SetDeleteTime(D);
  } else {
    for (int i = 0; i < size; i++) {
      if (inDoc[i] != nullptr) live.push_back(inDoc[i]);
    }
    if (live.empty()) return nullptr;
    if (live.size() == 1 && !projectionNeeded && keepDeletes_ && !applyFilter_ &&
        Signed(live[0]->timeDescriptor_.GetCreateTime().time_) > minDelEntryTS_) {
      return live[0];
    }
    merged = Document::Alloc(arena, false, live[0]->isArray_);
  }
  const size_t nLive = live.size();
  bool preserveOrder = insertionOrder_ && nLive > 1;
  for (Document* d : live) {
    if (d->isArray_) preserveOrder = false;
    d->SortChildren();
  }
  std::vector<DocInfo> docInfo(preserveOrder ? nLive : 0);
  std::vector<std::vector<PerElemInfo>> elems(docInfo.size());
  for (size_t j = 0; j < docInfo.size(); j++) {
    elems[j].resize(live[j]->numChild_);
    docInfo[j].elems = elems[j].data();
    docInfo[j].maxNumElems = live[j]->numChild_;
  }
  std::vector<uint32_t> cursor(nLive, 0);
  std::vector<DocKeyValue*> fields;
  std::vector<int> matches;
  int iter = -1;
  bool fixFieldOrder = false;

  // Appends a merged field; a field from a single input keeps its order.
  auto append = [&](DocKeyValue* kv, DocKeyValue* from) {
    if (nLive == 1 && !kv->isArrayElement_ && from != nullptr)
      kv->orderOfField_ = from->orderOfField_;
    merged->AppendElement(kv, false);
  };
  auto currentChild = [&](size_t j) -> DocKeyValue* {
    Document* d = live[j];
    while (cursor[j] < d->numChild_ && d->child_[cursor[j]] == nullptr) cursor[j]++;
    return cursor[j] < d->numChild_ ? d->child_[cursor[j]] : nullptr;
  };
  // Gathers the next group of equal children, smallest first.
  auto gather = [&]() -> bool {
    fields.clear();
    matches.clear();
    DocKeyValue* smallest = nullptr;
    for (size_t j = 0; j < nLive; j++) {
      DocKeyValue* c = currentChild(j);
      if (c != nullptr && (smallest == nullptr || c->CompareKey(smallest) < 0)) smallest = c;
    }
    if (smallest == nullptr) return false;
    for (size_t j = 0; j < nLive; j++) {
      DocKeyValue* c = currentChild(j);
      if (c != nullptr && c->CompareKey(smallest) == 0) {
        fields.push_back(c);
        matches.push_back(static_cast<int>(j));
        cursor[j]++;
      }
    }
    return true;
  };
  auto mergeGroup = [&](int fi, bool proj, int kind, bool* keyExist) -> DocKeyValue* {
    iter++;
    DocKeyValue* r =
        ReduceDocKeyValue(arena, fields.data(), static_cast<int>(fields.size()), fi, proj, &D, kind,
                          keyExist, preserveOrder, docInfo.empty() ? nullptr : docInfo.data(),
                          matches.data(), iter, static_cast<int>(nLive));
    if (r == nullptr && preserveOrder) iter--;
    return r;
  };

  if (!projectionNeeded) {
    while (gather()) {
      bool keyExist = false;
      DocKeyValue* r = mergeGroup(fieldIndex, false, JsonFieldTypeScalar, &keyExist);
      if (r != nullptr) append(r, fields[0]);
    }
  } else {
    JsonFieldNameParser* parsers = jsonFieldNameParser_;
    int64_t inFieldOffset = parsers[fieldIndex].lastIndex();
    int cur = fieldIndex;
    while (cur < nField_) {
      if (!isRoot && cur != fieldIndex &&
          static_cast<int64_t>(jsonFieldCommonLen_[cur]) <= inFieldOffset) {
        break;
      }
      const char* name = nullptr;
      uint32_t len = 0;
      JsonFieldNameParserFieldType kind = JsonFieldTypeScalar;
      if (!parsers[cur].HasMoreFields() || parsers[cur].GetNextField(&name, &len, &kind) != 0) {
        if (enableReducerTraces) {
          TRACE(FSCommon, Debug, "Invalid field %s", std::string_view(field_[cur], fieldLen_[cur]));
        }
        return nullptr;
      }
      int next = cur + 1;
      while (next < nField_ &&
             static_cast<int64_t>(jsonFieldCommonLen_[next]) >= parsers[cur].lastIndex() &&
             SameComponent(&parsers[next], name, len, kind)) {
        parsers[next].ConsumePeekField();
        next++;
      }
      if (merged->isArray_ && isFinalReduce_) {
        // Final merge of a projected array element: only position k.
        long k = StringToNum(name, len);
        std::vector<JsonFieldNameParser> saved(parsers, parsers + nField_);
        long position = 0;
        while (gather()) {
          for (int p = 0; p < nField_; p++) parsers[p] = saved[p];
          bool keyExist = false;
          DocKeyValue* r = mergeGroup(cur, true, kind, &keyExist);
          if (r == nullptr && !keyExist) continue;
          jsonProjectionContainsArray_ = true;
          if (position == k && r != nullptr) {
            DocKeyValue* c = DocKeyValue::Alloc(arena, true);
            *c = *r;
            c->arena_ = arena;
            c->SetArrayAbsIndexAndValue(static_cast<uint32_t>(k), r->value_);
            merged->AppendElement(c, false);
          }
          position++;
        }
        for (int p = 0; p < nField_; p++) parsers[p] = saved[p];
        break;
      }
      fields.clear();
      matches.clear();
      for (size_t j = 0; j < nLive; j++) {
        Document* d = live[j];
        DocKeyValue* c = nullptr;
        while ((c = currentChild(j)) != nullptr) {
          int cmp = d->isArray_ ? 0 : StringRef(c->key_, c->keySize_).cmp(StringRef(name, len));
          if (cmp >= 0) break;
          cursor[j]++;
        }
        if (c != nullptr && !d->isArray_ && c->keySize_ == len &&
            (len == 0 || std::memcmp(c->key_, name, len) == 0)) {
          fields.push_back(c);
          matches.push_back(static_cast<int>(j));
        }
      }
      bool keyExist = false;
      DocKeyValue* r = mergeGroup(cur, true, kind, &keyExist);
      if (r == nullptr && isReplWithProjection_ &&
          (isFamilyDelete || (D.IsValid() && (fields.empty() || isRoot)))) {
        r = DocKeyValue::Alloc(arena, merged->isArray_);
        r->key_ = name;
        r->keySize_ = len;
        r->timeDescriptor_.SetUpdateTime(D);
        if (kind == JsonFieldTypeScalar) {
          r->value_ = DocValue::Alloc(arena);
          r->value_->SetNull();
          r->timeDescriptor_.SetDeleteTime(D);
          replHasDeletes_ = true;
        }
        if (fields.empty()) {
          r->orderOfField_ = kUnorderedField;
          fixFieldOrder = true;
        }
        iter++;
      }
      if (r != nullptr) {
        append(r, fields.empty() ? nullptr : fields[0]);
        if (isReplWithProjection_ && r->value_ == nullptr &&
            !r->timeDescriptor_.GetCreateTime().IsValid()) {
          Document* m = Document::Alloc(arena, false, false);
          for (int p = cur; p < next; p++) {
            if (!parsers[p].HasMoreFields()) continue;
            DocKeyValue* f = GetMergedReplUpdateDocKeyValue(arena, parsers, p, next,
                                                            r->timeDescriptor_.GetUpdateTime());
            if (f != nullptr) m->AppendElement(f, true);
          }
          m->sorted_ = true;
          r->SetDocument(m);
        }
      }
      cur = next;
    }
  }

  if (projectionNeeded && !merged->HasFields()) {
    if (!((keepDeletes_ || isFinalReduce_) && readAllCFs_)) return nullptr;
    if (isReplWithProjection_ && !merged->timeDescriptor_.GetDeleteTime().IsValid()) return nullptr;
  }
  if (projectionNeeded && isReplWithProjection_ && isRoot) {
    if (!merged->HasDeletes()) merged->rootTimeDescriptor_.SetHasDeletes(replHasDeletes_);
    merged->timeDescriptor_.ResetDeleteTime();
  }
  merged->sorted_ = true;
  if (merged->isArray_ || merged->numChild_ < 2) return merged;
  if (preserveOrder) {
    for (size_t j = 0; j < docInfo.size(); j++) docInfo[j].maxNumElems = live[j]->numChild_;
    UpdateAndMergeOrderOfField(projectionNeeded, arena, merged, docInfo.data(),
                               static_cast<uint32_t>(docInfo.size()));
  } else if (fixFieldOrder) {
    uint32_t max = 0;
    for (uint32_t i = 0; i < merged->numChild_; i++) {
      DocKeyValue* c = merged->child_[i];
      if (c != nullptr && c->orderOfField_ != kUnorderedField && c->orderOfField_ > max) {
        max = c->orderOfField_;
      }
    }
    for (uint32_t i = 0; i < merged->numChild_; i++) {
      DocKeyValue* c = merged->child_[i];
      if (c != nullptr && c->orderOfField_ == kUnorderedField) c->orderOfField_ = ++max;
    }
  }
  return merged;
}

void RowColReducer::UpdateDocInfo(bool preserveOrder, DocKeyValue** inKeyValue, DocInfo* docInfo,
                                  const int* matches, int, int minCTIndex,
                                  bool returnedValidKeyValue, int finalIndex) {
  if (!preserveOrder || !returnedValidKeyValue || docInfo == nullptr) return;
  int j = minCTIndex < 0 ? 0 : minCTIndex;
  DocKeyValue* kv = inKeyValue[j];
  DocInfo& d = docInfo[matches[j]];
  if (d.numElems >= d.maxNumElems) return;
  d.elems[d.numElems++] = {static_cast<uint32_t>(finalIndex), kv->orderOfField_,
                           &kv->timeDescriptor_.GetCreateTime()};
}

DocKeyValue* RowColReducer::ReduceDocKeyValue(Arena* arena, DocKeyValue** in, int count,
                                              int fieldIndex, bool projectionNeeded,
                                              const TimeAndUniq* inDeleteTime, int fieldType,
                                              bool* keyExist, bool parentPresOrder,
                                              DocInfo* docInfo, const int* matches, int iter, int) {
  if (count == 0) return nullptr;
  *keyExist = true;
  bool preserveOrder = parentPresOrder && !in[0]->isArrayElement_;
  TimeAndUniq maxDeleteTime = inDeleteTime != nullptr ? *inDeleteTime : kNoTime;
  TimeAndUniq maxUpdateTime, maxScalarUpdateTime, maxMapUpdateTime, maxArrayUpdateTime,
      maxUpdateNoCreateMapTime, maxUpdateNoCreateArrayTime;
  uint8_t maxUpdateTimeType = 0;
  for (int i = 0; i < count; i++) {
    const DocKeyValue* f = in[i];
    const TimeDescriptor& td = f->timeDescriptor_;
    uint8_t t = TypeOf(f);
    maxDeleteTime = Latest(maxDeleteTime, td.GetDeleteTime());
    const TimeAndUniq& up = td.GetUpdateTime();
    if (td.GetCreateTime().IsValid()) {
      TimeAndUniq& kindTime =
          IsMap(t) ? maxMapUpdateTime : (IsArr(t) ? maxArrayUpdateTime : maxScalarUpdateTime);
      kindTime = Latest(kindTime, up);
      if (maxUpdateTime.IsValid() && maxUpdateTime.Later(up)) continue;
      bool updateConflict = up == maxUpdateTime;
      if (maxUpdateTime.IsValid() && t != maxUpdateTimeType)
        maxDeleteTime = Latest(maxDeleteTime, maxUpdateTime);
      maxUpdateTime = up;
      maxUpdateTimeType = updateConflict && maxUpdateTimeType > t ? maxUpdateTimeType : t;
    } else if (IsMap(t)) {
      maxUpdateNoCreateMapTime = Latest(maxUpdateNoCreateMapTime, up);
    } else if (IsArr(t)) {
      maxUpdateNoCreateArrayTime = Latest(maxUpdateNoCreateArrayTime, up);
    }
  }
  uint8_t type = maxUpdateTimeType;
  if (IsMap(maxUpdateTimeType)) {
    maxDeleteTime = Latest(Latest(maxDeleteTime, maxScalarUpdateTime), maxArrayUpdateTime);
    if (maxUpdateNoCreateArrayTime.Later(maxMapUpdateTime)) {
      type = FIELD_TYPE_ARRAY;
      maxUpdateTime = maxUpdateNoCreateArrayTime;
      maxDeleteTime = Latest(maxDeleteTime, maxMapUpdateTime);
    } else {
      maxUpdateTime = Latest(maxUpdateTime, maxUpdateNoCreateMapTime);
    }
  } else if (IsArr(maxUpdateTimeType)) {
    maxDeleteTime = Latest(Latest(maxDeleteTime, maxScalarUpdateTime), maxMapUpdateTime);
  } else if (maxUpdateTimeType == 0) {
    type = maxUpdateNoCreateArrayTime.Later(maxUpdateNoCreateMapTime) ? FIELD_TYPE_ARRAY
                                                                      : FIELD_TYPE_DOCUMENT;
  } else {
    maxDeleteTime = Latest(Latest(maxDeleteTime, maxArrayUpdateTime), maxMapUpdateTime);
    if (maxUpdateNoCreateArrayTime.Later(maxScalarUpdateTime)) {
      type = FIELD_TYPE_ARRAY;
      maxUpdateTime = maxUpdateNoCreateArrayTime;
      maxDeleteTime = Latest(maxDeleteTime, maxScalarUpdateTime);
    }
  }
  bool composite = IsMap(type) || IsArr(type);
  std::vector<int> candidates;
  for (int i = 0; i < count; i++) {
    if (TypeOf(in[i]) == type && !maxDeleteTime.Later(in[i]->timeDescriptor_.GetUpdateTime())) {
      candidates.push_back(i);
    }
  }
  // Of scalar candidates one is kept: the greatest value of the latest update.
  int keep = -1;
  if (!composite) {
    for (int i : candidates) {
      if (!(in[i]->timeDescriptor_.GetUpdateTime() == maxUpdateTime)) continue;
      const DocValue* v = in[i]->value_;
      bool wins = keep < 0 || (v->type != FIELD_TYPE_NULL && v->IsComparableTo(in[keep]->value_) &&
                               v->CompareTo(in[keep]->value_) >= 0);
      if (wins) keep = i;
    }
    if (keep < 0 && !candidates.empty()) keep = candidates[0];
  }
  TimeAndUniq minCreateTime;
  int minCTIndex = -1;
  for (int i : candidates) {
    const TimeAndUniq& c = in[i]->timeDescriptor_.GetCreateTime();
    if (c.IsValid() && (!minCreateTime.IsValid() || !c.Later(minCreateTime))) {
      minCreateTime = c;
      minCTIndex = i;
    }
  }
  if (!composite && keep >= 0) candidates.assign(1, keep);

  bool filtered = applyFilter_ && jsonFilterCB_.StartNode != nullptr;
  if (filtered && jsonFilterCB_.StartNode(jsonFilterCB_.ctx, in[0]) != 0) {
    *keyExist = false;
    return nullptr;
  }
  auto done = [&](DocKeyValue* r) {
    if (filtered && jsonFilterCB_.StopNode != nullptr) jsonFilterCB_.StopNode(jsonFilterCB_.ctx);
    if (r != nullptr) {
      UpdateDocInfo(preserveOrder, in, docInfo, matches, count, minCTIndex, true, iter);
    }
    return r;
  };
  const DocKeyValue* like = candidates.empty() ? in[0] : in[candidates[0]];
  if (!keepDeletes_ && !minCreateTime.IsValid()) {
    *keyExist = false;
    return done(nullptr);
  }
  if (candidates.empty()) {
    *keyExist = false;
    bool marker =
        isReplWithProjection_ ||
        (keepDeletes_ && (inDeleteTime == nullptr || maxDeleteTime.Later(*inDeleteTime)) &&
         Signed(maxDeleteTime.time_) >= minDelEntryTS_);
    if (!marker) return done(nullptr);
    DocKeyValue* r = FieldLike(arena, like);
    r->timeDescriptor_.SetUpdateTime(maxDeleteTime);
    if (!(isReplWithProjection_ && projectionNeeded && fieldType == JsonFieldTypeDoc)) {
      r->value_ = DocValue::Alloc(arena);
      r->value_->SetNull();
      r->timeDescriptor_.SetDeleteTime(maxDeleteTime);
    }
    return done(r);
  }
  bool projBelow = false;
  if (projectionNeeded) {
    const DocKeyValue* first = in[candidates[0]];
    if (fieldType == JsonFieldTypeArray) {
      if (!IsArr(TypeOf(first))) return done(nullptr);
      projBelow = isFinalReduce_;
    } else if (fieldType == JsonFieldTypeDoc) {
      if (!IsMap(TypeOf(first))) {
        if (!isReplWithProjection_) return done(nullptr);
        DocKeyValue* r = FieldLike(arena, like);
        r->timeDescriptor_.SetUpdateTime(maxDeleteTime);
        return done(r);
      }
      projBelow = true;
    }
  }
  if (candidates.size() == 1 && !projBelow && keepDeletes_ && minCreateTime.IsValid() &&
      Signed(minCreateTime.time_) > minDelEntryTS_) {
    const DocKeyValue* c = in[candidates[0]];
    DocKeyValue* r = FieldLike(arena, c);
    r->value_ = c->value_;
    r->timeDescriptor_.SetCreateTime(minCreateTime);
    r->timeDescriptor_.SetUpdateTime(c->timeDescriptor_.GetUpdateTime());
    r->timeDescriptor_.SetDeleteTime(c->timeDescriptor_.GetDeleteTime());
    if (maxDeleteTime.Later(c->timeDescriptor_.GetDeleteTime()) && composite &&
        !(inDeleteTime != nullptr && !maxDeleteTime.Later(*inDeleteTime) &&
          !isReplWithProjection_)) {
      r->timeDescriptor_.SetDeleteTime(maxDeleteTime);
    }
    r->timeDescriptor_.SetUpdateTime(Latest(r->timeDescriptor_.GetUpdateTime(), maxUpdateTime));
    return done(r);
  }
  if (!composite) {
    const DocKeyValue* c = in[candidates[0]];
    DocKeyValue* r = FieldLike(arena, c);
    r->value_ = c->value_;
    if (minCreateTime.IsValid()) r->timeDescriptor_.SetCreateTime(minCreateTime);
    r->timeDescriptor_.SetUpdateTime(Latest(c->timeDescriptor_.GetUpdateTime(), maxUpdateTime));
    return done(r);
  }
  std::vector<Document*> docs;
  docs.reserve(candidates.size());
  for (int i : candidates) docs.push_back(in[i]->value_->Doc());
  Document* m = ReduceDoc(arena, docs.data(), static_cast<int>(docs.size()), false, fieldIndex,
                          projBelow, &maxDeleteTime);
  if (m == nullptr) return done(nullptr);
  DocKeyValue* r = FieldLike(arena, like);
  r->SetDocument(m);
  if (minCreateTime.IsValid()) r->timeDescriptor_.SetCreateTime(minCreateTime);
  if (!(inDeleteTime != nullptr && *inDeleteTime == maxDeleteTime)) {
    r->timeDescriptor_.SetDeleteTime(maxDeleteTime);
  }
  r->timeDescriptor_.SetUpdateTime(
      maxUpdateTime.IsValid() ? maxUpdateTime
                              : Latest(maxUpdateNoCreateMapTime, maxUpdateNoCreateArrayTime));
  if (projectionNeeded && isReplWithProjection_) {
    bool keepCreate = m->HasFields() && !m->timeDescriptor_.GetDeleteTime().IsValid();
    bool anyCreated = false;
    for (uint32_t i = 0; i < m->numChild_; i++) {
      if (m->child_[i] != nullptr && m->child_[i]->timeDescriptor_.GetCreateTime().IsValid()) {
        anyCreated = true;
      }
    }
    if (!(keepCreate && anyCreated)) r->timeDescriptor_.ResetCreateTime();
  }
  return done(r);
}

DocKeyValue* RowColReducer::GetMergedReplUpdateDocKeyValue(Arena* arena,
                                                           JsonFieldNameParser* fpList, int curFp,
                                                           int lastFp,
                                                           const TimeAndUniq& updateTime) {
  JsonFieldNameParser& p = fpList[curFp];
  if (!p.HasMoreFields()) return nullptr;
  const char* name = nullptr;
  uint32_t len = 0;
  JsonFieldNameParserFieldType kind = JsonFieldTypeScalar;
  if (p.PeekNextField(&name, &len, &kind) != 0) return nullptr;
  p.ConsumePeekField();
  int end = curFp + 1;
  while (end < lastFp && static_cast<int64_t>(jsonFieldCommonLen_[end]) >= p.lastIndex() &&
         SameComponent(&fpList[end], name, len, kind)) {
    fpList[end].ConsumePeekField();
    end++;
  }
  DocKeyValue* kv = DocKeyValue::Alloc(arena, false);
  kv->value_ = GetMergedReplUpdateDocValue(arena, fpList, curFp, end, updateTime);
  kv->key_ = name;
  kv->keySize_ = len;
  kv->timeDescriptor_.SetUpdateTime(updateTime);
  if (kv->value_->type == FIELD_TYPE_NULL) {
    kv->timeDescriptor_.SetDeleteTime(updateTime);
    replHasDeletes_ = true;
  }
  return kv;
}

DocValue* RowColReducer::GetMergedReplUpdateDocValue(Arena* arena, JsonFieldNameParser* fpList,
                                                     int curFp, int lastFp,
                                                     const TimeAndUniq& updateTime) {
  Document* m = Document::Alloc(arena, false, false);
  DocValue* v = DocValue::Alloc(arena);
  v->SetDocument(m);
  for (int i = curFp; i < lastFp;) {
    if (!fpList[i].HasMoreFields()) {
      // The path ends here: its leaf is deleted.
      v->SetNull();
      return v;
    }
    int end = i + 1;
    const char* name = nullptr;
    uint32_t len = 0;
    JsonFieldNameParserFieldType kind = JsonFieldTypeScalar;
    if (fpList[i].PeekNextField(&name, &len, &kind) == 0) {
      while (end < lastFp && SameComponent(&fpList[end], name, len, kind)) end++;
    }
    // Null only for a malformed path: that field is left out.
    DocKeyValue* f = GetMergedReplUpdateDocKeyValue(arena, fpList, i, end, updateTime);
    if (f != nullptr) m->AppendElement(f, true);
    i = end;
  }
  m->sorted_ = true;
  return v;
}

}  // namespace tyrn::fs::rowfmt
