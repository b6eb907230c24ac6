#include "fs/client/vardel/cc/producer/message_row.h"

#include <algorithm>
#include <cstring>

#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {

namespace {

using rowfmt::ArrayIndexDescriptor;
using rowfmt::ByteWriter;
using rowfmt::DocumentSerializeContext;
using rowfmt::KeyValueSizeDescriptor;
using rowfmt::TimeDescriptor;

// Every byte goes to a cursor over a buffer sized beforehand.
void CursorPrinter(void* arg, const char* bytes, size_t len) {
  auto** cursor = static_cast<char**>(arg);
  rowfmt::CopyBytes(*cursor, bytes, len);
  *cursor += len;
}

// A name that a field path reads as itself: no separator, index or quote.
bool PlainName(const std::string& name) {
  return name.find_first_of(".[]`\\") == std::string::npos;
}

int CompareNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

uint8_t StoredTimes(bool deleted) {
  TimeDescriptor t;
  t.SetCreateTime(rowfmt::kPlaceholderTime);
  t.SetUpdateTime(rowfmt::kPlaceholderTime);
  if (deleted) t.SetDeleteTime(rowfmt::kPlaceholderTime);
  DocumentSerializeContext ctx;
  t.GetRowColSerializedSize(&ctx);
  return t.StateByte();
}

// A map field's head: type, lengths, times, order number and key.
uint64_t HeadSize(uint8_t type, const std::string& key, uint32_t order, uint64_t valueLen) {
  KeyValueSizeDescriptor sizes;
  sizes.Init(type, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(valueLen), -1);
  KeyValueSizeDescriptor orderSize;
  orderSize.Init(0, order, 0, 0);
  return 1u + sizes.GetSerializedSize() + 1u + orderSize.GetSerializedSize() + key.size();
}

void WriteHead(uint8_t type, const std::string& key, uint32_t order, uint64_t valueLen,
               uint8_t times, ByteWriter* w) {
  const auto keyLen = static_cast<uint32_t>(key.size());
  const auto len = static_cast<uint32_t>(valueLen);
  w->WriteU8(type);
  KeyValueSizeDescriptor sizes;
  sizes.Init(type, keyLen, len, -1);
  sizes.Serialize(keyLen, len, w);
  w->WriteU8(times);
  KeyValueSizeDescriptor orderSize;
  orderSize.Init(0, order, 0, 0);
  orderSize.Serialize(order, 0, w);
  w->Write(key.data(), keyLen);
}

// A map field's head written at `out`; its length.
uint8_t HeadBytes(uint8_t type, const std::string& key, uint32_t order, uint64_t valueLen,
                  uint8_t times, uint8_t* out) {
  char* cursor = reinterpret_cast<char*>(out);
  ByteWriter w(CursorPrinter, &cursor);
  WriteHead(type, key, order, valueLen, times, &w);
  return static_cast<uint8_t>(cursor - reinterpret_cast<char*>(out));
}

char* Put(char* out, const void* bytes, size_t n) {
  if (n != 0) std::memcpy(out, bytes, n);
  return out + n;
}

StringRef Name(const std::string& s) { return StringRef(s.data(), s.size()); }

}  // namespace

rowfmt::Document* BuildMessageDocument(const VardelInternalDefaults& d,
                                       const RecordCallbackCtx* records, uint32_t n,
                                       std::string_view clientId, Arena* arena) {
  rowfmt::Document* root = rowfmt::Document::Alloc(arena, true, false);
  if (root == nullptr) return nullptr;
  auto** msgs = reinterpret_cast<rowfmt::DocValue**>(
      arena->AllocateAligned(sizeof(rowfmt::DocValue*) * std::max<size_t>(n, 1)));
  int count = 0;
  for (const RecordCallbackCtx* c = records; c != nullptr; c = c->next_, count++) {
    ProducerRecordCommon* rec = c->record_;
    rowfmt::Document* m = rowfmt::Document::Alloc(arena, false, false);
    if (rec->keySz() != 0 && !d.fmsgskey().empty()) {
      m->set(Name(d.fmsgskey()), rec->key(), rec->keySz());
    }
    if (!d.fmsgsvalue().empty()) m->set(Name(d.fmsgsvalue()), rec->value(), rec->valueSz());
    rowfmt::DocValue* v = rowfmt::DocValue::Alloc(arena);
    v->SetDocument(m);
    msgs[count] = v;
  }
  if (!d.fmsgslist().empty()) root->setArray(Name(d.fmsgslist()), msgs, count);
  if (!d.fmsgscount().empty()) root->set(Name(d.fmsgscount()), static_cast<signed char>(count));
  if (!d.fmsgsprod().empty()) {
    StringRef client(clientId.data(), clientId.size());
    root->set(Name(d.fmsgsprod()), client);
  }
  return root;
}

const MessageRowWriter& MessageRowWriter::ForProcess() {
  static const MessageRowWriter* w = new MessageRowWriter(*VardelDefaults());
  return *w;
}

MessageRowWriter::MessageRowWriter(const VardelInternalDefaults& d) {
  root_[kList].name = d.fmsgslist();
  root_[kCount].name = d.fmsgscount();
  root_[kClient].name = d.fmsgsprod();
  key_.name = d.fmsgskey();
  value_.name = d.fmsgsvalue();
  // Order numbers count the fields in the order they are set.
  uint32_t order = 0;
  for (Field& f : root_) {
    f.present = !f.name.empty();
    if (f.present) f.order = order++;
  }
  key_.present = !key_.name.empty();
  value_.present = !value_.name.empty();
  for (const Field* f : {&root_[0], &root_[1], &root_[2], &key_, &value_}) {
    if (!PlainName(f->name)) usable_ = false;
  }
  for (int i = 0; i < 3; i++) {
    for (int j = i + 1; j < 3; j++) {
      if (root_[i].present && root_[i].name == root_[j].name) usable_ = false;
    }
  }
  if (key_.present && key_.name == value_.name) usable_ = false;
  // A message's heads are kept in fixed buffers.
  if (key_.name.size() > kMaxFastName || value_.name.size() > kMaxFastName) usable_ = false;
  // A message row needs a root field: without one nothing is stored.
  if (!root_[kList].present && !root_[kCount].present && !root_[kClient].present) usable_ = false;
  std::sort(std::begin(stored_), std::end(stored_), [&](RootField a, RootField b) {
    return CompareNames(root_[a].name, root_[b].name) < 0;
  });
  keyFirst_ = CompareNames(key_.name, value_.name) < 0;
  rootTime_ = StoredTimes(true);
  fieldTime_ = StoredTimes(false);
  // Lists this short all take one-byte uniquifiers: an element's index
  // depends on its position alone.
  indexTable_.reserve(kTabledList);
  for (uint32_t position = 0; position < kTabledList; position++) {
    indexTable_.push_back(ComputeIndex(position, kTabledList));
  }
}

bool MessageRowWriter::RootHasField(std::string_view component) const {
  for (const Field& f : root_) {
    if (f.present && f.name == component) return true;
  }
  return false;
}

MessageRowWriter::Index MessageRowWriter::ComputeIndex(uint32_t position, uint32_t n) {
  DocumentSerializeContext ctx;
  ctx.numElementsInArray = n;
  ArrayIndexDescriptor index;
  index.SetAssocFromPosition(position);
  index.GetRowColSerializedSize(&ctx);
  char bytes[64];
  char* cursor = bytes;
  ByteWriter w(CursorPrinter, &cursor);
  index.RowColSerialize(&w, &ctx);
  Index out;
  out.len =
      static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(cursor - bytes), sizeof out.bytes));
  std::memcpy(out.bytes, bytes, out.len);
  return out;
}

MessageRowWriter::Index MessageRowWriter::IndexOf(uint32_t position, uint32_t n) const {
  if (n <= kTabledList && position < n) return indexTable_[position];
  return ComputeIndex(position, n);
}

void MessageRowWriter::FillHeads(uint32_t keySz, uint32_t valueSz, Heads* h) const {
  if (h->valid && h->keySz == keySz && h->valueSz == valueSz) return;
  h->valid = true;
  h->keySz = keySz;
  h->valueSz = valueSz;
  const bool keyed = key_.present && keySz != 0;
  uint64_t body = 1;  // the end of the message's fields
  h->keyLen = 0;
  if (keyed) {
    h->keyLen = HeadBytes(rowfmt::FIELD_TYPE_BINARY, key_.name, 0, keySz, fieldTime_, h->key);
    body += h->keyLen + uint64_t{keySz};
  }
  h->valueLen = 0;
  if (value_.present) {
    h->valueLen = HeadBytes(rowfmt::FIELD_TYPE_BINARY, value_.name, keyed ? 1 : 0, valueSz,
                            fieldTime_, h->value);
    body += h->valueLen + uint64_t{valueSz};
  }
  h->body = body;
  char* cursor = reinterpret_cast<char*>(h->element);
  ByteWriter w(CursorPrinter, &cursor);
  w.WriteU8(rowfmt::FIELD_TYPE_DOCUMENT);
  KeyValueSizeDescriptor sizes;
  sizes.Init(rowfmt::FIELD_TYPE_DOCUMENT, 0, static_cast<uint32_t>(body), 8);
  sizes.Serialize(0, static_cast<uint32_t>(body), &w);
  w.WriteU8(fieldTime_);
  h->elementLen = static_cast<uint8_t>(cursor - reinterpret_cast<char*>(h->element));
}

void MessageRowWriter::AddMessage(ListSizer* sizer, const RecordCallbackCtx* c) const {
  ProducerRecordCommon* r = c->record_;
  const uint32_t keySz = r->keySz();
  // The bytes are copied next; start bringing them in.
  if (keySz != 0) __builtin_prefetch(r->key());
  FillHeads(keySz, r->valueSz(), &sizer->heads);
  sizer->size +=
      sizer->heads.elementLen + IndexOf(sizer->position++, sizer->n).len + sizer->heads.body;
}

uint64_t MessageRowWriter::ListBodySize(const RecordCallbackCtx* records, uint32_t n) const {
  ListSizer sizer(n);
  for (const RecordCallbackCtx* c = records; c != nullptr; c = c->next_) AddMessage(&sizer, c);
  return sizer.size;
}

uint64_t MessageRowWriter::RowSize(uint64_t listBody, std::string_view clientId) const {
  uint64_t size = 2 + 1;  // the root's header and the end of its fields
  for (RootField f : stored_) {
    if (root_[f].present) size += RootFieldSize(f, listBody, clientId);
  }
  return size;
}

char* MessageRowWriter::WriteMessages(const RecordCallbackCtx* records, uint32_t n,
                                      char* out) const {
  Heads h;
  uint32_t position = 0;
  for (const RecordCallbackCtx* c = records; c != nullptr; c = c->next_, position++) {
    ProducerRecordCommon* r = c->record_;
    const uint32_t keySz = r->keySz();
    const uint32_t valueSz = r->valueSz();
    FillHeads(keySz, valueSz, &h);
    out = Put(out, h.element, h.elementLen);
    const Index index = IndexOf(position, n);
    out = Put(out, index.bytes, index.len);
    const bool keyed = key_.present && keySz != 0;
    if (keyed && keyFirst_) out = Put(Put(out, h.key, h.keyLen), r->key(), keySz);
    if (value_.present) out = Put(Put(out, h.value, h.valueLen), r->value(), valueSz);
    if (keyed && !keyFirst_) out = Put(Put(out, h.key, h.keyLen), r->key(), keySz);
    *out++ = 0;
  }
  *out++ = 0;
  return out;
}

uint64_t MessageRowWriter::RootFieldSize(RootField f, uint64_t listBody,
                                         std::string_view clientId) const {
  const Field& field = root_[f];
  switch (f) {
    case kList:
      return HeadSize(rowfmt::FIELD_TYPE_ARRAY, field.name, field.order, listBody) + listBody;
    case kCount:
      return HeadSize(rowfmt::FIELD_TYPE_INT8, field.name, field.order, 1) + 1;
    case kClient:
      return HeadSize(rowfmt::FIELD_TYPE_UTF8, field.name, field.order, clientId.size()) +
             clientId.size();
  }
  return 0;
}

char* MessageRowWriter::WriteRootField(RootField f, const RecordCallbackCtx* records, uint32_t n,
                                       uint64_t listBody, std::string_view clientId,
                                       char* out) const {
  const Field& field = root_[f];
  ByteWriter w(CursorPrinter, &out);
  switch (f) {
    case kList:
      WriteHead(rowfmt::FIELD_TYPE_ARRAY, field.name, field.order, listBody, fieldTime_, &w);
      return WriteMessages(records, n, out);
    case kCount:
      WriteHead(rowfmt::FIELD_TYPE_INT8, field.name, field.order, 1, fieldTime_, &w);
      // The count is stored in one signed byte, as the document holds it.
      w.WriteU8(static_cast<uint8_t>(static_cast<signed char>(n)));
      return out;
    case kClient:
      WriteHead(rowfmt::FIELD_TYPE_UTF8, field.name, field.order, clientId.size(), fieldTime_, &w);
      w.Write(clientId.data(), clientId.size());
      return out;
  }
  return out;
}

uint64_t MessageRowWriter::Size(const RecordCallbackCtx* records, uint32_t n,
                                std::string_view clientId, uint64_t* listBodyOut) const {
  const uint64_t listBody = root_[kList].present ? ListBodySize(records, n) : 0;
  if (listBodyOut != nullptr) *listBodyOut = listBody;
  return RowSize(listBody, clientId);
}

void MessageRowWriter::Write(const RecordCallbackCtx* records, uint32_t n,
                             std::string_view clientId, char* out) const {
  WriteSized(records, n, clientId, root_[kList].present ? ListBodySize(records, n) : 0, out);
}

void MessageRowWriter::WriteSized(const RecordCallbackCtx* records, uint32_t n,
                                  std::string_view clientId, uint64_t listBody, char* out) const {
  // The root: no row time, no deletes, not compressed, format version 0.
  *out++ = 0;
  *out++ = static_cast<char>(rootTime_);
  for (RootField f : stored_) {
    if (root_[f].present) out = WriteRootField(f, records, n, listBody, clientId, out);
  }
  *out = 0;
}

StringRef MessageRowWriter::Encode(const RecordCallbackCtx* records, uint32_t n,
                                   std::string_view clientId, uint32_t compression,
                                   Arena* arena) const {
  const uint64_t size = Size(records, n, clientId);
  char* buf = arena->Allocate(size);
  if (buf == nullptr) return StringRef();
  Write(records, n, clientId, buf);
  return rowfmt::Document::CompressSerializedDoc(StringRef(buf, size), false, compression, arena);
}

}  // namespace tyrn::fs
