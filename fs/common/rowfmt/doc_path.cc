// Reads and writes of documents by field path.
#include <cstring>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

void StampCreateUpdate(TimeDescriptor* t) {
  t->SetCreateTime(kPlaceholderTime);
  t->SetUpdateTime(kPlaceholderTime);
}

// The node a field's value holds when it is of the wanted kind.
Document* NodeOfKind(const DocKeyValue* kv, bool wantArray) {
  if (kv->value_ == nullptr) return nullptr;
  FIELDTYPE want = wantArray ? FIELD_TYPE_ARRAY : FIELD_TYPE_DOCUMENT;
  Document* d = kv->value_->type == want ? kv->value_->Doc() : nullptr;
  return d != nullptr && d->isArray_ == wantArray ? d : nullptr;
}

struct Step {
  const char* name = nullptr;
  uint32_t len = 0;
  JsonFieldNameParserFieldType type = JsonFieldTypeScalar;
};

// The next component of a path; on a malformed path traces `what` and
// returns the parser's code.
int NextStep(JsonFieldNameParser* parser, Step* step, const char* what) {
  int err = parser->GetNextField(&step->name, &step->len, &step->type);
  if (err != 0) TRACE(FSCommon, Err, "%s", what);
  return err;
}

}  // namespace

int Document::FindByComponent(const char* name, uint32_t len) const {
  if (isArray_) return FindElement(static_cast<uint32_t>(StringToNum(name, len)));
  return FindElement(name, len);
}

DocKeyValue* Document::NewField(const char* name, uint32_t len, DocValue* value, bool stampCreate) {
  DocKeyValue* kv = DocKeyValue::Alloc(arena_, isArray_);
  if (stampCreate) kv->timeDescriptor_.SetCreateTime(kPlaceholderTime);
  kv->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
  kv->SetKeyValue(name, len, value);
  return kv;
}

Document* Document::NewChildNode(const char* name, uint32_t len, bool isArray, bool stampCreate,
                                 DocKeyValue** fieldOut) {
  Document* child = Alloc(arena_, false, isArray);
  if (stampCreate) child->timeDescriptor_.SetCreateTime(kPlaceholderTime);
  child->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
  DocKeyValue* kv = NewField(name, len, nullptr, stampCreate);
  kv->SetDocument(child);
  AppendElement(kv, !isArray);
  if (fieldOut != nullptr) *fieldOut = kv;
  return child;
}

void Document::createOrInsertElement(JsonFieldNameParser* parser, DocValue* value) {
  if (isRoot_) {
    StampCreateUpdate(&timeDescriptor_);
    timeDescriptor_.SetDeleteTime(kPlaceholderTime);
  }
  Document* node = this;
  for (;;) {
    Step st;
    if (NextStep(parser, &st, "Failed to parse the fieldname") != 0) return;
    int pos = node->FindByComponent(st.name, st.len);
    DocKeyValue* kv = pos >= 0 ? node->child_[pos] : nullptr;
    if (st.type != JsonFieldTypeScalar) {
      bool wantArray = st.type == JsonFieldTypeArray;
      if (kv == nullptr) {
        node = node->NewChildNode(st.name, st.len, wantArray, true, nullptr);
        continue;
      }
      StampCreateUpdate(&kv->timeDescriptor_);
      Document* next = NodeOfKind(kv, wantArray);
      if (next == nullptr) {
        // The path goes on through a field of another kind: it becomes a
        // node of the kind the path needs.
        next = Alloc(arena_, false, wantArray);
        StampCreateUpdate(&next->timeDescriptor_);
        kv->SetDocument(next);
      }
      node = next;
      continue;
    }
    if (kv == nullptr) {
      node->AppendElement(node->NewField(st.name, st.len, value, true), true);
    } else {
      StampCreateUpdate(&kv->timeDescriptor_);
      if (kv->isArrayElement_) {
        kv->SetValue(value);  // the element keeps its index
      } else {
        kv->SetKeyValue(st.name, st.len, value);
      }
    }
    return;
  }
}

int Document::AddElement(JsonFieldNameParser* parser, DocValue* value) {
  if (isRoot_) StampCreateUpdate(&timeDescriptor_);
  Document* node = this;
  for (;;) {
    Step st;
    int err = NextStep(parser, &st, "Failed to parse the fieldname 2");
    if (err != 0) return err;
    if (st.type == JsonFieldTypeScalar) {
      DocKeyValue* kv = node->NewField(st.name, st.len, value, true);
      kv->timeDescriptor_.SetDeleteTime(kPlaceholderTime);
      node->AppendElement(kv, true);
      return 0;
    }
    node = node->NewChildNode(st.name, st.len, st.type == JsonFieldTypeArray, true, nullptr);
  }
}

void Document::setDelete(JsonFieldNameParser* parser, DocValue* value) {
  Document* node = this;
  for (;;) {
    Step st;
    if (NextStep(parser, &st, "Failed to parse the fieldname") != 0) return;
    // The root is stamped once its first component has parsed.
    if (node->isRoot_) node->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
    // Arrays are not searched by position here.
    int pos = node->isArray_ ? -1 : node->FindElement(st.name, st.len);
    DocKeyValue* kv = pos >= 0 ? node->child_[pos] : nullptr;
    if (st.type != JsonFieldTypeScalar) {
      bool wantArray = st.type == JsonFieldTypeArray;
      if (kv == nullptr) {
        node = node->NewChildNode(st.name, st.len, wantArray, false, nullptr);
        continue;
      }
      Document* next = NodeOfKind(kv, wantArray);
      if (next == nullptr) {
        next = Alloc(arena_, false, wantArray);
        next->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
        kv->SetDocument(next);
        kv->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
      }
      node = next;
      continue;
    }
    if (kv == nullptr) {
      kv = node->NewField(st.name, st.len, value, false);
      kv->timeDescriptor_.SetDeleteTime(kPlaceholderTime);
      node->AppendElement(kv, true);
    } else {
      kv->timeDescriptor_.SetDeleteTime(kPlaceholderTime);
      kv->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
      kv->SetKeyValue(st.name, st.len, value);
    }
    return;
  }
}

void Document::setDelete(const StringRef& field) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetNull();
  JsonFieldNameParser parser(field.data(), static_cast<uint32_t>(field.size()));
  setDelete(&parser, v);
}

int Document::DeleteElement(JsonFieldNameParser* parser) {
  Document* node = this;
  for (;;) {
    Step st;
    int err = NextStep(parser, &st, "Failed to parse the fieldname in delete");
    if (err != 0) return err;
    int pos = node->FindByComponent(st.name, st.len);
    if (pos < 0) return 0;
    if (st.type == JsonFieldTypeScalar) {
      node->child_[pos] = nullptr;
      return 0;
    }
    node = NodeOfKind(node->child_[pos], st.type == JsonFieldTypeArray);
    if (node == nullptr) return 0;  // the path does not exist as written
  }
}

int Document::deleteField(const StringRef& field) {
  JsonFieldNameParser parser(field.data(), static_cast<uint32_t>(field.size()));
  return DeleteElement(&parser);
}

DocKeyValue* Document::WalkPath(JsonFieldNameParser* parser, DocValue** wholeArray) {
  Document* node = this;
  for (;;) {
    Step st;
    if (NextStep(parser, &st, "Failed to parse the fieldname.") != 0) return nullptr;
    if (wholeArray != nullptr && parser->isEntireArray()) {
      if (st.type != JsonFieldTypeScalar) {
        TRACE(FSCommon, Err, "Array IN() was used followed by subfield.");
      } else {
        *wholeArray = &node->asDocValue_;
      }
      return nullptr;
    }
    int pos = node->FindByComponent(st.name, st.len);
    if (pos < 0) return nullptr;
    DocKeyValue* kv = node->child_[pos];
    if (st.type == JsonFieldTypeScalar) return kv;
    node = NodeOfKind(kv, st.type == JsonFieldTypeArray);
    if (node == nullptr) return nullptr;
  }
}

DocValue* Document::GetValueAtPath(JsonFieldNameParser* parser) {
  DocValue* whole = nullptr;
  DocKeyValue* kv = WalkPath(parser, &whole);
  return whole != nullptr ? whole : (kv != nullptr ? kv->value_ : nullptr);
}

DocValue* Document::GetValueAtPath(const char* path, uint32_t len) {
  JsonFieldNameParser parser(path, len);
  return GetValueAtPath(&parser);
}

DocKeyValue* Document::GetKeyValueAtPath(JsonFieldNameParser* parser) {
  return WalkPath(parser, nullptr);
}

DocKeyValue* Document::GetKeyValueAtPath(const char* path, uint32_t len) {
  JsonFieldNameParser parser(path, len);
  return GetKeyValueAtPath(&parser);
}

void Document::set(const StringRef& field, DocValue* v) {
  JsonFieldNameParser parser(field.data(), static_cast<uint32_t>(field.size()));
  createOrInsertElement(&parser, v);
}

void Document::set(const StringRef& field, const unsigned char* bytes, uint32_t len) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetBinary(arena_, bytes, len);
  set(field, v);
}
void Document::set(const StringRef& field, signed char x) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetInt8(x);
  set(field, v);
}
void Document::set(const StringRef& field, int64_t x) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetInt64(x);
  set(field, v);
}
void Document::set(const StringRef& field, bool x) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetBool(x);
  set(field, v);
}
void Document::set(const StringRef& field, std::string& s) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetUtf8(arena_, s);
  set(field, v);
}
void Document::set(const StringRef& field, StringRef& s) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetUtf8(arena_, s);
  set(field, v);
}
void Document::set(const StringRef& field, Document* d) {
  DocValue* v = DocValue::Alloc(arena_);
  v->SetDocument(d);
  set(field, v);
}
void Document::set(const StringRef& field, JsonRecordBase* d) {
  set(field, static_cast<Document*>(d));
}

void Document::setArray(const StringRef& field, DocValue** values, int count) {
  bool root = field.size() == 1 && field.data()[0] == '\0';
  Document* arr = Alloc(arena_, root, true);
  for (int i = 0; i < count; i++) {
    DocKeyValue* kv = DocKeyValue::Alloc(arena_, true);
    auto* idx = ArrayIndexDescriptor::Alloc(arena_);
    idx->SetAssocFromPosition(static_cast<uint32_t>(i));
    DocValue* v = values[i];
    if (v != nullptr && v->type == FIELD_TYPE_DOCUMENT && v->Doc() != nullptr) {
      v->Doc()->isRoot_ = false;
    }
    kv->SetArrayKeyValue(idx, v);
    StampCreateUpdate(&kv->timeDescriptor_);
    arr->AppendElement(kv, false);
  }
  set(field, &arr->asDocValue_);
}

void Document::setArray(const StringRef& field, JsonValue** values, int count) {
  setArray(field, reinterpret_cast<DocValue**>(values), count);
}

JsonValue* Document::getValue(const StringRef& field) {
  return GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
}

BinaryValue* Document::getBytes(const StringRef& field) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  return v != nullptr && v->type == FIELD_TYPE_BINARY ? v->value.v_binary : nullptr;
}

StringValue* Document::getString(const StringRef& field) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  return v != nullptr && v->type == FIELD_TYPE_UTF8 ? v->value.v_utf8 : nullptr;
}

int Document::getInt8(const StringRef& field, int8_t& out) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  if (v == nullptr || v->type != FIELD_TYPE_INT8) return EINVAL;
  out = v->value.v_int8;
  return 0;
}

int Document::getLong(const StringRef& field, int64_t& out) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  if (v == nullptr || v->type != FIELD_TYPE_INT64) return EINVAL;
  out = v->value.v_int64;
  return 0;
}

int Document::getBoolean(const StringRef& field, bool& out) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  if (v == nullptr || v->type != FIELD_TYPE_BOOL) return EINVAL;
  out = v->value.v_bool;
  return 0;
}

int Document::getArraySize(const StringRef& field, int& n) {
  Document* a = getArrayDoc(field);
  if (a == nullptr) return EINVAL;
  n = static_cast<int>(a->numChild_);
  return 0;
}

Document* Document::getArrayDoc(const StringRef& field) {
  DocValue* v = GetValueAtPath(field.data(), static_cast<uint32_t>(field.size()));
  return v != nullptr && v->type == FIELD_TYPE_ARRAY ? v->Doc() : nullptr;
}

}  // namespace tyrn::fs::rowfmt
