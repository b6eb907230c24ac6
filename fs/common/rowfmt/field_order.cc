#include "fs/common/rowfmt/field_order.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

int traceRowIndex = 0;
bool enableReducerTraces = false;
int printJsonDocs = 0;

namespace {

// The elements of one version in ascending order number; of elements that
// share a number, the last entered stands.
std::vector<const PerElemInfo*> ByOrder(const DocInfo& d) {
  std::vector<const PerElemInfo*> v;
  for (uint32_t k = 0; k < d.numElems; k++) v.push_back(&d.elems[k]);
  std::stable_sort(v.begin(), v.end(), [](const PerElemInfo* a, const PerElemInfo* b) {
    return a->orderOfField < b->orderOfField;
  });
  std::vector<const PerElemInfo*> out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i + 1 < v.size() && v[i + 1]->orderOfField == v[i]->orderOfField) continue;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

void UpdateAndMergeOrderOfField(bool, Arena*, Document* mDoc, DocInfo* docInfo, uint32_t numDocs) {
  if (printJsonDocs) {
    for (uint32_t d = 0; d < numDocs; d++) {
      TRACE(FSCommon, Debug, "docinfo[%d] numelems %u", d, docInfo[d].numElems);
      for (uint32_t k = 0; k < docInfo[d].numElems; k++) {
        TRACE(FSCommon, Debug, "elem[%d], index %u, fieldOrder %u", k, docInfo[d].elems[k].index,
              docInfo[d].elems[k].orderOfField);
      }
    }
  }
  std::vector<std::vector<const PerElemInfo*>> orders(numDocs);
  std::vector<size_t> cursor(numDocs, 0);
  for (uint32_t d = 0; d < numDocs; d++) orders[d] = ByOrder(docInfo[d]);
  uint32_t next = 0;
  for (;;) {
    int best = -1;
    const PerElemInfo* cand = nullptr;
    for (uint32_t d = 0; d < numDocs; d++) {
      if (cursor[d] >= orders[d].size()) continue;
      const PerElemInfo* e = orders[d][cursor[d]];
      bool better = cand == nullptr;
      if (!better) {
        int c = e->createTime->Cmp(*cand->createTime);
        better = c < 0 || (c == 0 && e->orderOfField < cand->orderOfField);
      }
      if (better) {
        cand = e;
        best = static_cast<int>(d);
      }
    }
    if (cand == nullptr) break;
    if (cand->index < mDoc->numChild_ && mDoc->child_[cand->index] != nullptr) {
      mDoc->child_[cand->index]->orderOfField_ = next++;
    }
    cursor[best]++;
  }
  for (uint32_t i = 0; i < mDoc->numChild_; i++) {
    DocKeyValue* c = mDoc->child_[i];
    if (c != nullptr && c->orderOfField_ == kUnorderedField) c->orderOfField_ = next++;
  }
}

int Document::ValidateOrderOfField(const Document* doc) {
  if (doc == nullptr) return 0;
  if (!doc->isArray_) {
    std::vector<uint32_t> orders;
    for (uint32_t i = 0; i < doc->numChild_; i++) {
      if (doc->child_[i] != nullptr) orders.push_back(doc->child_[i]->orderOfField_);
    }
    std::sort(orders.begin(), orders.end());
    if (std::adjacent_find(orders.begin(), orders.end()) != orders.end()) return 1;
  }
  for (uint32_t i = 0; i < doc->numChild_; i++) {
    const DocKeyValue* c = doc->child_[i];
    if (c != nullptr && c->value_ != nullptr && c->value_->Doc() != nullptr &&
        ValidateOrderOfField(c->value_->Doc()) != 0) {
      return 1;
    }
  }
  return 0;
}

void DocInfo::ToString(char* buf, uint32_t len, uint32_t* offset) const {
  if (len < *offset || len - *offset < 512) return;
  auto put = [&](int n) {
    if (n > 0) *offset += std::min<uint32_t>(static_cast<uint32_t>(n), len - *offset - 1);
  };
  put(std::snprintf(buf + *offset, len - *offset, "maxNumElems:%d, numElems:%u",
                    static_cast<int>(maxNumElems), numElems));
  if (maxNumElems == 0 || numElems == 0) return;
  if (elems == nullptr) {
    put(std::snprintf(buf + *offset, len - *offset, "elems:NULL\n"));
    return;
  }
  for (uint32_t k = 0; k < numElems && len - *offset > 1; k++) {
    put(std::snprintf(buf + *offset, len - *offset, "\n\telem[%d], index %u, fieldOrder %u\n", k,
                      elems[k].index, elems[k].orderOfField));
  }
}

}  // namespace tyrn::fs::rowfmt
