#include "fs/common/rowfmt/jsonrecord.h"

#include <cerrno>
#include <cstdint>

#include "fs/common/arena.h"

namespace tyrn::fs::rowfmt {

namespace {

// The document's fields take 32-bit path lengths: a longer name would be
// read as another path.
bool ValidName(const StringRef& field) {
  return field.data() != nullptr && field.size() != 0 && field.size() <= UINT32_MAX;
}

// The time a whole-document delete carries.
constexpr TimeAndUniq kWholeDocumentDelete{1, 0};

}  // namespace

JsonRecord::JsonRecord(const char* key, uint32_t keyLen, Arena* arena, bool isRoot, bool isArray,
                       bool init)
    : rowkey_(key, keyLen), userArena_(arena) {
  if (init) jsonDoc_ = Document::Alloc(arena, isRoot, isArray);
}

JsonRecord::~JsonRecord() { jsonDoc_ = nullptr; }

Document* JsonRecord::DocFor(const StringRef& field) const {
  return ValidName(field) ? jsonDoc_ : nullptr;
}

int64_t JsonRecord::getTimeStamp() { return jsonDoc_ != nullptr ? jsonDoc_->getTimeStamp() : 0; }

void JsonRecord::set(const StringRef& field, const unsigned char* bytes, uint32_t len) {
  if (Document* d = DocFor(field)) d->set(field, bytes, len);
}

void JsonRecord::set(const StringRef& field, int64_t v) {
  if (Document* d = DocFor(field)) d->set(field, v);
}

void JsonRecord::set(const StringRef& field, bool v) {
  if (Document* d = DocFor(field)) d->set(field, v);
}

void JsonRecord::set(const StringRef& field, std::string& v) {
  if (Document* d = DocFor(field)) d->set(field, v);
}

void JsonRecord::set(const StringRef& field, StringRef& v) {
  if (Document* d = DocFor(field)) d->set(field, v);
}

void JsonRecord::set(const StringRef& field, JsonRecordBase* sub) {
  Document* d = DocFor(field);
  if (d == nullptr || sub == nullptr) return;
  Document* subDoc = nullptr;
  if (auto* rec = dynamic_cast<JsonRecord*>(sub)) {
    subDoc = rec->jsonDoc_;
    if (subDoc != nullptr) subDoc->jsonCtx_ = rec;
  } else {
    // A bare document is set as it is; no record wraps it.
    subDoc = dynamic_cast<Document*>(sub);
  }
  if (subDoc != nullptr) d->set(field, subDoc);
}

void JsonRecord::setArray(const StringRef& field, JsonValue** values, int count) {
  if (Document* d = DocFor(field)) d->setArray(field, values, count);
}

JsonValue* JsonRecord::getValue(const StringRef& field) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getValue(field) : nullptr;
}

BinaryValue* JsonRecord::getBytes(const StringRef& field) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getBytes(field) : nullptr;
}

StringValue* JsonRecord::getString(const StringRef& field) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getString(field) : nullptr;
}

int JsonRecord::getLong(const StringRef& field, int64_t& v) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getLong(field, v) : EINVAL;
}

int JsonRecord::getBoolean(const StringRef& field, bool& v) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getBoolean(field, v) : EINVAL;
}

int JsonRecord::getArraySize(const StringRef& field, int& n) {
  Document* d = DocFor(field);
  return d != nullptr ? d->getArraySize(field, n) : EINVAL;
}

JsonValue** JsonRecord::ElementsOf(const Document* arr, uint32_t count) {
  if (count == 0) return nullptr;
  Arena* arena = userArena_ != nullptr ? userArena_ : arr->arena_;
  // An array of element pointers, not of elements.
  auto** out = reinterpret_cast<JsonValue**>(
      arena->AllocateAligned(sizeof(JsonValue*) * count));  // NOLINT(bugprone-sizeof-expression)
  for (uint32_t i = 0; i < count; i++) {
    // A removed element leaves an empty slot.
    const DocKeyValue* kv = i < arr->NumChildren() ? arr->GetKeyValueAtIndex(i) : nullptr;
    out[i] = kv != nullptr ? kv->value_ : nullptr;
  }
  return out;
}

JsonValue** JsonRecord::getArrayAndSize(const StringRef& field, int& n) {
  Document* d = DocFor(field);
  Document* arr = d != nullptr ? d->getArrayDoc(field) : nullptr;
  if (arr == nullptr) return nullptr;
  n = static_cast<int>(arr->NumChildren());
  return ElementsOf(arr, arr->NumChildren());
}

JsonValue** JsonRecord::getArray(const StringRef& field) {
  Document* d = DocFor(field);
  Document* arr = d != nullptr ? d->getArrayDoc(field) : nullptr;
  if (arr == nullptr) return nullptr;
  int count = 0;
  if (getArraySize(field, count) != 0 || count <= 0) return nullptr;
  return ElementsOf(arr, static_cast<uint32_t>(count));
}

int JsonRecord::deleteField(const StringRef& field) {
  if (jsonDoc_ == nullptr) return EINVAL;
  if (field.data() == nullptr) {
    if (field.size() != 0) return EINVAL;
    jsonDoc_->timeDescriptor_.SetDeleteTime(&kWholeDocumentDelete);
    return 0;
  }
  if (field.size() > UINT32_MAX) return EINVAL;
  return jsonDoc_->deleteField(field);
}

void JsonRecord::destroy() {
  if (jsonDoc_ != nullptr) jsonDoc_->destroy();
}

void JsonRecord::print(bool detail) {
  if (jsonDoc_ != nullptr) jsonDoc_->print(detail);
}

}  // namespace tyrn::fs::rowfmt
