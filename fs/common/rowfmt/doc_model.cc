// Nodes and fields of documents: allocation, children, lookups, sorting,
// equality and deep copy.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::fs::rowfmt {

namespace {

constexpr uint32_t kInitialChildren = 8;

int CompareBytes(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

}  // namespace

long StringToNum(const char* text, uint32_t len) {
  char buf[32];
  uint32_t n = len < sizeof(buf) - 1 ? len : static_cast<uint32_t>(sizeof(buf) - 1);
  if (n > 0) std::memcpy(buf, text, n);
  buf[n] = '\0';
  return std::strtol(buf, nullptr, 10);
}

Document* Document::Alloc(Arena* arena, bool isRoot, bool isArray) {
  void* mem = arena->AllocateAligned(sizeof(Document));
  if (mem == nullptr) return nullptr;
  auto* d = new (mem) Document();
  d->arena_ = arena;
  d->isRoot_ = isRoot;
  d->isArray_ = isArray;
  d->isFullyDecoded_ = true;
  d->asDocValue_.type = isArray ? FIELD_TYPE_ARRAY : FIELD_TYPE_DOCUMENT;
  d->asDocValue_.value.v_doc = d;
  return d;
}

DocKeyValue* DocKeyValue::Alloc(Arena* arena, bool isArrayElement) {
  auto* kv = new (arena->AllocateAligned(sizeof(DocKeyValue))) DocKeyValue();
  kv->arena_ = arena;
  kv->isArrayElement_ = isArrayElement;
  return kv;
}

ArrayIndexDescriptor* ArrayIndexDescriptor::Alloc(Arena* arena) {
  return new (arena->AllocateAligned(sizeof(ArrayIndexDescriptor))) ArrayIndexDescriptor();
}

void DocKeyValue::SetKeyValue(const char* key, uint32_t len, DocValue* value) {
  if (isArrayElement_) {
    SetArrayAbsIndexAndValue(static_cast<uint32_t>(StringToNum(key, len)), value);
    return;
  }
  key_ = key;
  keySize_ = len;
  value_ = value;
}

void DocKeyValue::SetArrayAbsIndexAndValue(uint32_t position, DocValue* value) {
  arrayIndexDescriptor_ = ArrayIndexDescriptor::Alloc(arena_);
  arrayIndexDescriptor_->SetAbsolute(position);
  keySize_ = 0;
  value_ = value;
}

void DocKeyValue::SetArrayKeyValue(ArrayIndexDescriptor* descriptor, DocValue* value) {
  arrayIndexDescriptor_ = descriptor;
  keySize_ = 0;
  value_ = value;
}

void DocKeyValue::SetDocument(Document* document) {
  DocValue* v = DocValue::Alloc(arena_);
  if (document->isArray_) {
    v->SetArray(document);
  } else {
    v->SetDocument(document);
  }
  value_ = v;
}

bool DocKeyValue::IsDeleteMarker() const {
  return value_ != nullptr && value_->type == FIELD_TYPE_NULL &&
         timeDescriptor_.GetDeleteTime().IsValid() && !timeDescriptor_.GetCreateTime().IsValid();
}

int DocKeyValue::CompareKey(const DocKeyValue* other) const {
  if (isArrayElement_ || other->isArrayElement_) {
    const ArrayIndexDescriptor* a = arrayIndexDescriptor_;
    const ArrayIndexDescriptor* b = other->arrayIndexDescriptor_;
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    return a->Compare(*b);
  }
  return CompareBytes(key_, keySize_, other->key_, other->keySize_);
}

bool DocKeyValue::Comparator(const DocKeyValue* a, const DocKeyValue* b) {
  if (a == nullptr) return b != nullptr;
  if (b == nullptr) return false;
  return a->CompareKey(b) < 0;
}

DocKeyValue* DocKeyValue::CopyToArena(Arena* arena) const {
  auto* c = new (arena->AllocateAligned(sizeof(DocKeyValue))) DocKeyValue(*this);
  c->arena_ = arena;
  if (arrayIndexDescriptor_ != nullptr) {
    c->arrayIndexDescriptor_ = ArrayIndexDescriptor::Alloc(arena);
    *c->arrayIndexDescriptor_ = *arrayIndexDescriptor_;
  }
  if (!isArrayElement_) c->key_ = AllocAndCopy(arena, key_, keySize_);
  if (value_ != nullptr) c->value_ = value_->CopyToArena(arena);
  return c;
}

void Document::AppendElement(DocKeyValue* child, bool setOrderOfField) {
  if (numChild_ == numAllocChild_) {
    uint32_t cap = numAllocChild_ == 0 ? kInitialChildren : numAllocChild_ * 2;
    auto** grown = reinterpret_cast<DocKeyValue**>(arena_->AllocateAligned(sizeof(void*) * cap));
    if (numChild_ > 0) std::memcpy(grown, child_, sizeof(void*) * numChild_);
    child_ = grown;
    numAllocChild_ = cap;
  }
  // A map stays sorted when the new key is its greatest.
  if (sorted_ && !isArray_) {
    const DocKeyValue* last = nullptr;
    for (uint32_t i = numChild_; i-- > 0 && last == nullptr;) last = child_[i];
    sorted_ = child != nullptr && (last == nullptr || last->CompareKey(child) < 0);
  } else {
    sorted_ = false;
  }
  if (numChild_ == 0 && !isArray_ && child != nullptr) sorted_ = true;
  if (setOrderOfField && child != nullptr) child->orderOfField_ = numChild_;
  child_[numChild_++] = child;
}

bool Document::HasFields() const {
  for (uint32_t i = 0; i < numChild_; i++) {
    if (child_[i] != nullptr) return true;
  }
  return false;
}

int Document::FindElement(const char* key, uint32_t len) const {
  if (isArray_ || numChild_ == 0) return -1;
  if (!sorted_) {
    for (uint32_t i = 0; i < numChild_; i++) {
      const DocKeyValue* c = child_[i];
      if (c != nullptr && c->keySize_ == len && (len == 0 || std::memcmp(c->key_, key, len) == 0)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  uint32_t lo = 0, hi = numChild_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    // A removed slot has no key: decide by the next field to its right.
    uint32_t probe = mid;
    while (probe < hi && child_[probe] == nullptr) probe++;
    if (probe == hi) {
      hi = mid;
      continue;
    }
    const DocKeyValue* c = child_[probe];
    int cmp = CompareBytes(c->key_, c->keySize_, key, len);
    if (cmp == 0) return static_cast<int>(probe);
    if (cmp > 0) {
      hi = mid;
    } else {
      lo = probe + 1;
    }
  }
  return -1;
}

int Document::FindElementInArray(uint32_t index) const {
  for (uint32_t i = 0; i < numChild_; i++) {
    const DocKeyValue* c = child_[i];
    if (c != nullptr && c->arrayIndexDescriptor_ != nullptr &&
        c->arrayIndexDescriptor_->type_ == ArrayIndexTypeAbsolute &&
        c->arrayIndexDescriptor_->index_.time_ == index) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int Document::FindElement(uint32_t index) const {
  if (!isArray_ || numChild_ == 0) return -1;
  const DocKeyValue* first = nullptr;
  for (uint32_t i = 0; i < numChild_ && first == nullptr; i++) first = child_[i];
  if (first == nullptr) return -1;
  if (first->arrayIndexDescriptor_ != nullptr &&
      first->arrayIndexDescriptor_->type_ == ArrayIndexTypeAbsolute) {
    return FindElementInArray(index);
  }
  // Associative indexes: the index is a position.
  return index < numChild_ && child_[index] != nullptr ? static_cast<int>(index) : -1;
}

int Document::FindElementInArray(const ArrayIndexDescriptor* d) const {
  for (uint32_t i = 0; i < numChild_; i++) {
    const DocKeyValue* c = child_[i];
    if (c != nullptr && c->arrayIndexDescriptor_ != nullptr &&
        c->arrayIndexDescriptor_->Matches(*d)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

DocKeyValue* Document::GetKeyValueAt(const DocKeyValue* field, bool* badPath) const {
  if (field->isArrayElement_ != isArray_) {
    *badPath = true;
    return nullptr;
  }
  int pos;
  if (isArray_) {
    const ArrayIndexDescriptor* d = field->arrayIndexDescriptor_;
    if (d == nullptr) return nullptr;
    pos = d->type_ == ArrayIndexTypeAssociative
              ? FindElementInArray(d)
              : FindElementInArray(static_cast<uint32_t>(d->index_.time_));
  } else {
    pos = FindElement(field->key_, field->keySize_);
  }
  return pos < 0 ? nullptr : child_[pos];
}

DocKeyValue* Document::GetKeyValueAtOrderIndex(uint32_t order) const {
  for (uint32_t i = 0; i < numChild_; i++) {
    if (child_[i] != nullptr && child_[i]->orderOfField_ == order) return child_[i];
  }
  return nullptr;
}

void Document::SortChildren() {
  if (!sorted_ && !isArray_ && numChild_ > 1) {
    std::sort(child_, child_ + numChild_, DocKeyValue::Comparator);
  }
  sorted_ = true;
}

void Document::SortRecursive() {
  SortChildren();
  for (uint32_t i = 0; i < numChild_; i++) {
    DocKeyValue* c = child_[i];
    if (c != nullptr && c->value_ != nullptr && c->value_->Doc() != nullptr) {
      c->value_->Doc()->SortRecursive();
    }
  }
}

bool Document::Equals(const Document* other) const {
  if (other == nullptr || other->numChild_ != numChild_ || other->isArray_ != isArray_) {
    return false;
  }
  for (uint32_t i = 0; i < numChild_; i++) {
    const DocKeyValue* a = child_[i];
    const DocKeyValue* b = other->child_[i];
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
      continue;
    }
    if (!isArray_ && a->CompareKey(b) != 0) return false;
    if (a->value_ == nullptr || b->value_ == nullptr) {
      if (a->value_ != b->value_) return false;
      continue;
    }
    if (!a->value_->Equals(b->value_)) return false;
  }
  return true;
}

Document* Document::CopyToArena(Arena* arena) const {
  auto* c = new (arena->AllocateAligned(sizeof(Document))) Document(*this);
  c->arena_ = arena;
  c->asDocValue_.value.v_doc = c;
  if (isRoot_ && !isFullyDecoded_) {
    c->buf_ = AllocAndCopy(arena, buf_, bufLen_);
    return c;
  }
  c->child_ =
      numChild_ == 0
          ? nullptr
          : reinterpret_cast<DocKeyValue**>(arena->AllocateAligned(sizeof(void*) * numChild_));
  c->numAllocChild_ = numChild_;
  for (uint32_t i = 0; i < numChild_; i++) {
    c->child_[i] = child_[i] != nullptr ? child_[i]->CopyToArena(arena) : nullptr;
  }
  return c;
}

int Document::ValidateNoAbsIndex() const {
  for (uint32_t i = 0; i < numChild_; i++) {
    const DocKeyValue* c = child_[i];
    if (c == nullptr) continue;
    if (isArray_ && (!c->isArrayElement_ || c->arrayIndexDescriptor_ == nullptr ||
                     (c->arrayIndexDescriptor_->type_ != ArrayIndexTypeAssociative &&
                      !c->arrayIndexDescriptor_->assocIndexAsAbsIndex_))) {
      return EINVAL;
    }
    if (c->value_ != nullptr && c->value_->Doc() != nullptr) {
      int err = c->value_->Doc()->ValidateNoAbsIndex();
      if (err != 0) return err;
    }
  }
  return 0;
}

}  // namespace tyrn::fs::rowfmt
