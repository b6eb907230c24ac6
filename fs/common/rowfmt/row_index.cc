#include "fs/common/rowfmt/row_index.h"

#include <cstring>

#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_spill.pb.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

void ToRowTime(const TimeAndUniq& t, RowTime* out) {
  out->set_time(t.time_);
  out->set_uniq(t.uniq_);
}

TimeAndUniq FromRowTime(const RowTime& t) { return {t.time(), t.uniq()}; }

void ToNodeInfo(const TimeDescriptor& td, RowIndexNodeInfo* out) {
  ToRowTime(td.GetCreateTime(), out->mutable_createtime());
  ToRowTime(td.GetUpdateTime(), out->mutable_updatetime());
  ToRowTime(td.GetDeleteTime(), out->mutable_deletetime());
}

void FromNodeInfo(const RowIndexNodeInfo& info, TimeDescriptor* td) {
  td->SetCreateTime(FromRowTime(info.createtime()));
  td->SetUpdateTime(FromRowTime(info.updatetime()));
  td->SetDeleteTime(FromRowTime(info.deletetime()));
}

}  // namespace

RowIndexInfo::RowIndexInfo() : rowIdxHeader(new RowIndexHeader()) {}

RowIndexInfo::~RowIndexInfo() {
  for (RowIndexEntry* e : rowIdx_) delete e;
  delete rowIdxHeader;
}

bool RowIndexInfo::PushAndSave(DocKeyValue* child, bool, uint64_t current_offset,
                               DocumentSerializeContext* ctx) {
  bool recorded = false;
  if (current_offset > kRowIndexInterval && current_offset - saveAfterOffset_ > kRowIndexInterval) {
    uint32_t size = 0;
    char* key = getStackKey(&arena_, qualifierChain, &size, child, ctx, false);
    if (key != nullptr) {
      rowIdxKeys_.emplace_back(key, size);
      auto* e = new RowIndexEntry();
      e->set_offset(current_offset);
      ToNodeInfo(child->timeDescriptor_, e->add_ancestorsinfo());
      for (const DocKeyValue* kv : qualifierChain) {
        ToNodeInfo(kv->timeDescriptor_, e->add_ancestorsinfo());
      }
      rowIdx_.push_back(e);
      saveAfterOffset_ = current_offset;
      recorded = true;
    }
  }
  qualifierChain.push_back(child);
  return recorded;
}

void RowIndexInfo::FillHeader(const Document* root) {
  ToRowTime(root->RowTime(), rowIdxHeader->mutable_baserowtime());
  RowIndexNodeInfo* info = rowIdxHeader->mutable_rootinfo();
  ToNodeInfo(root->timeDescriptor_, info);
  info->set_hasdeletes(root->HasDeletes());
}

char* getStackKey(Arena* arena, const std::vector<DocKeyValue*>& chain, uint32_t* stackKeySize,
                  const DocKeyValue* child, const DocumentSerializeContext* ctx,
                  bool useStackOnly) {
  *stackKeySize = 0;
  if (ctx->isArrayInDocPath_ || (child->value_ != nullptr && child->value_->IsArray()) ||
      (child->keySize_ == 0 && !useStackOnly)) {
    return nullptr;
  }
  uint32_t size = child->keySize_ + static_cast<uint32_t>(chain.size());
  for (const DocKeyValue* kv : chain) size += kv->keySize_;
  if (size == 0) return nullptr;
  char* key = arena->Allocate(size);
  uint32_t at = 0;
  for (const DocKeyValue* kv : chain) {
    if (kv->keySize_ > 0) std::memcpy(key + at, kv->key_, kv->keySize_);
    at += kv->keySize_;
    key[at++] = '\0';
  }
  if (child->keySize_ > 0) std::memcpy(key + at, child->key_, child->keySize_);
  *stackKeySize = size;
  return key;
}

uint32_t getNumLevels(const StringRef& key) {
  uint32_t zeros = 0;
  for (size_t i = 0; i < key.size(); i++) zeros += key.data()[i] == '\0';
  return zeros + 2;
}

void convertToComparable(const char* input, uint32_t len, StringRef* outKey) {
  if (len == 0) {
    *outKey = StringRef();
    return;
  }
  char* copy = new char[len];
  for (uint32_t i = 0; i < len; i++) copy[i] = input[i] == '.' ? '\0' : input[i];
  *outKey = StringRef(copy, len);
}

int Document::ParseRowIndexHeaderFromRowCol(ByteReader* reader, RowIndexHeader* header) {
  RootTimeDescriptor root;
  TimeDescriptor times;
  DocumentSerializeContext ctx;
  ctx.isRoot_ = true;
  root.ParseFromRowCol(reader, &ctx);
  times.ParseFromRowCol(reader, &ctx);
  ToRowTime(root.GetRowTime(), header->mutable_baserowtime());
  RowIndexNodeInfo* info = header->mutable_rootinfo();
  ToNodeInfo(times, info);
  info->set_hasdeletes(root.HasDeletes());
  return 0;
}

void Document::ParseFromRowIndexHeader(const RowIndexHeader& header) {
  rootTimeDescriptor_.SetRowTime(FromRowTime(header.baserowtime()));
  FromNodeInfo(header.rootinfo(), &timeDescriptor_);
  rootTimeDescriptor_.SetHasDeletes(header.rootinfo().hasdeletes());
  sorted_ = true;
}

Document* Document::ParseDocumentHeader(Arena* arena, const Document* doc) {
  Document* d = Alloc(arena, true, false);
  d->rootTimeDescriptor_.SetRowTime(doc->RowTime());
  d->timeDescriptor_ = doc->timeDescriptor_;
  d->rootTimeDescriptor_.SetHasDeletes(doc->HasDeletes());
  d->sorted_ = doc->sorted_;
  return d;
}

namespace {

// Name number `n` (from 0) of a key of names joined by zero bytes.
StringRef NameAt(const StringRef& key, uint32_t n) {
  size_t start = 0;
  for (size_t i = 0; i <= key.size(); i++) {
    if (i == key.size() || key.data()[i] == '\0') {
      if (n == 0) return StringRef(key.data() + start, i - start);
      n--;
      start = i + 1;
    }
  }
  return StringRef();
}

}  // namespace

Document* ParseDocFromPartialRowCol(ByteReader* b, Arena* arena, const RowIndexEntry* rie,
                                    const StringRef& start, const StringRef& target,
                                    const RowIndexHeader* riHeader, uint64_t offset) {
  uint32_t levels = getNumLevels(start);
  if (levels < 2) return nullptr;
  DocumentSerializeContext ctx;
  ctx.targetKey = target.empty() ? StringRef("\0", 1) : target;
  int entries = rie->ancestorsinfo_size();
  Document* inner = nullptr;
  bool windowEnded = false;
  for (uint32_t i = 0; i + 1 < levels; i++) {
    bool atRoot = i + 2 == levels;
    uint8_t peeked = windowEnded ? 0 : b->PeekByte();
    DocKeyValue* link = nullptr;
    if (inner != nullptr) {
      link = DocKeyValue::Alloc(arena, inner->isArray_);
      link->SetDocument(inner);
    }
    Document* node = Document::Alloc(arena, atRoot, peeked == FIELD_TYPE_ARRAY);
    if (i == 0 && offset == 0) {
      ctx.isRoot_ = true;
      node->ParseDocHeader(b, &ctx);
      peeked = b->PeekByte();
    }
    if (atRoot) {
      FromNodeInfo(riHeader->rootinfo(), &node->timeDescriptor_);
      ctx.rowTs = FromRowTime(riHeader->baserowtime());
      ctx.parentTs = &ctx.rowTs;
      node->rootTimeDescriptor_.SetRowTime(ctx.rowTs);
      node->rootTimeDescriptor_.SetHasDeletes(riHeader->rootinfo().hasdeletes());
      ctx.hasDeletesInHeader_ = riHeader->rootinfo().hasdeletes();
    } else {
      int k = static_cast<int>(levels) - 2 - static_cast<int>(i);
      if (k >= 0 && k < entries) FromNodeInfo(rie->ancestorsinfo(k), &node->timeDescriptor_);
    }
    if (link != nullptr) {
      ctx.curQualChain.push_back(link);
      int k = static_cast<int>(levels) - 1 - static_cast<int>(i);
      if (!link->isArrayElement_) {
        StringRef name = NameAt(start, levels - 2 - i);
        link->key_ = name.data();
        link->keySize_ = static_cast<uint32_t>(name.size());
      } else {
        link->SetArrayAbsIndexAndValue(0, link->value_);
      }
      if (k >= 0 && k < entries) FromNodeInfo(rie->ancestorsinfo(k), &link->timeDescriptor_);
      node->AppendElement(link, !node->isArray_);
      node->sorted_ = true;
    }
    const TimeAndUniq* savedRef = ctx.parentTs;
    ctx.parentTs = &node->timeDescriptor_.GetUpdateTime();
    if (traceRowIndex) {
      TRACE(FSCommon, Debug, "anc %d %d %d %d %d %d %d", levels, i, atRoot, node->isArray_, entries,
            peeked, static_cast<int>(offset));
      TRACE(FSCommon, Debug, " curdoc %p up=%lu", static_cast<void*>(node),
            static_cast<unsigned long>(node->timeDescriptor_.GetUpdateTime().time_));
      if (link != nullptr) {
        StringRef level = NameAt(start, levels - 2 - i);
        TRACE(FSCommon, Debug, " Child len=%d so=%d sz=%d ut=%lu key=%s - levelKey=%s",
              static_cast<int>(link->keySize_), static_cast<int>(start.size()),
              static_cast<int>(ctx.curQualChain.size()),
              static_cast<unsigned long>(link->timeDescriptor_.GetUpdateTime().time_),
              std::string_view(link->key_ != nullptr ? link->key_ : "", link->keySize_),
              std::string_view(level.data() != nullptr ? level.data() : "", level.size()));
      }
    }
    while (!windowEnded && peeked != 0) {
      DocKeyValue* kv = DocKeyValue::Alloc(arena, node->isArray_);
      ctx.curQualChain.push_back(kv);
      int err = kv->ParseFromRowCol(b, &ctx);
      ctx.curQualChain.pop_back();
      if (err == EINVAL || err == kPartialInput) {
        // A field cut by the end of the window: what came before stands.
        windowEnded = true;
        break;
      }
      if (err != 0) {
        TRACE(FSCommon, Err, "Failed to parse the partial document 2 %d.", err);
        node->sorted_ = true;
        return node;
      }
      node->AppendElement(kv, false);
      node->sorted_ = true;
      if (traceRowIndex) {
        TRACE(FSCommon, Debug, "%d - childType %d, %s", static_cast<int>(node->numChild_),
              kv->value_->type,
              std::string_view(kv->key_ != nullptr ? kv->key_ : "", kv->keySize_));
      }
      if (b->Left() == 0) windowEnded = true;
      peeked = b->PeekByte();
    }
    ctx.parentTs = savedRef;
    if (link != nullptr) ctx.curQualChain.pop_back();
    inner = node;
  }
  inner->sorted_ = true;
  return inner;
}

}  // namespace tyrn::fs::rowfmt
