// The JSON exerciser, the library's exported main: asks for the cluster's
// location servers, connects, and runs a fixed sequence of checks of JSON
// records and of the JSON table operations on four prepared tables
// (/jsonCAPI, /jsonCAPIMCF, /jsonCAPIMCFCAP, /jsonCAPINMCF), printing a
// line after each case and "jsoncrud done." at the end. A failed check
// prints its name and line and ends the process with status 1.
//
// The main thread and the put-completion threads share the flags and the
// record slots; the main thread waits while completions run and touches
// the arena only when none can.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {
namespace {

using rowfmt::Document;
using rowfmt::JsonValue;

constexpr int kRecords = 7;
constexpr int numArrayElem = 4;
constexpr size_t kInputSize = 1024;
constexpr int64_t kStandardLong = 44444;

Arena* arena = nullptr;
FenClient* fenClient = nullptr;
Inode* inode = nullptr;
JsonRecord* recs[kRecords];
std::atomic<bool> putDone{false};
std::atomic<bool> getDone{false};
std::atomic<bool> notAllPuts{false};

const char* const keys[kRecords] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6"};
const uint32_t keySzs[kRecords] = {4, 4, 4, 4, 4, 4, 4};
const char s1[] = "a";
const char s2[] = "aa";
const char s21[] = "abcd";
const char s3[] = "aaa";
const char s4[] = "aaaa";
const char DUMMY_FIELD_X[] = "X";

[[noreturn]] void Fail(const char* check, int line) {
  std::printf("jsoncrud: check failed at line %d: %s\n", line, check);
  std::fflush(stdout);
  _exit(1);
}

#define CHECK(cond)                     \
  do {                                  \
    if (!(cond)) Fail(#cond, __LINE__); \
  } while (0)

// A field path; documents keep the name's bytes, so it must be a literal.
StringRef F(const char* path) { return StringRef(path, std::strlen(path)); }

// Fields of the document that are in use.
int FieldCount(const Document* d) {
  int n = 0;
  for (uint32_t i = 0; d != nullptr && i < d->NumChildren(); i++) {
    if (d->GetKeyValueAtIndex(i) != nullptr) n++;
  }
  return n;
}

bool StringIs(JsonRecord* r, const char* path, const char* want) {
  rowfmt::StringValue* v = r->getString(F(path));
  return v != nullptr && v->len == std::strlen(want) && std::memcmp(v->data, want, v->len) == 0;
}

bool LongIs(JsonRecord* r, const char* path, int64_t want) {
  int64_t v = 0;
  return r->getLong(F(path), v) == 0 && v == want;
}

bool ValidType(uint8_t t) {
  return t == 0 || t == 2 || t == 3 || t == 7 || t == 15 || t == 16 || t == 17;
}

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) sleep(1);
}

JsonRecord* NewRecord(const char* key, uint32_t keyLen) {
  return new JsonRecord(key, keyLen, arena, true, false, true);
}

// The standard content: strings, a long and a four-element array.
void SetStandard(JsonRecord* r) {
  StringRef v2(s2, 2), v1(s1, 1), v21(s21, 4), v3(s3, 3), v4(s4, 4);
  r->set(F("a.b.d"), v2);
  r->set(F("a.b.c"), v1);
  r->set(F("a.b.e.q"), v21);
  r->set(F("c.b.e"), v3);
  r->set(F("d.e"), v4);
  r->set(F("e.f.x"), kStandardLong);
  JsonValue* vals[numArrayElem];
  for (auto& v : vals) v = rowfmt::JsonValueAlloc(arena);
  vals[0]->SetBool(true);
  vals[1]->SetBool(false);
  vals[2]->SetInt64(333444);
  StringRef text("xyzabc1", 7);
  vals[3]->SetUtf8(arena, text);
  r->setArray(F("f.g"), vals, numArrayElem);
}

// ---- Conditions ----

// Holds when the long at `path` in family `familyId` equals `value`.
FilterMsg* FieldMatchLongValueFilter(Arena* a, const char* path, int familyId, int64_t value) {
  Document* d = Document::Alloc(a, true, false);
  d->set(StringRef(DUMMY_FIELD_X, 1), value);
  std::string doc;
  rowfmt::RowColEncoder enc;
  enc.Init(rowfmt::StringPrinter, &doc, 0, false, true, false, a);
  enc.SetJsonDoc(d);
  CHECK(enc.SerializeJsonDoc(static_cast<rowfmt::RowIndexInfo*>(nullptr)) == 0);
  BinaryComparatorProto binary;
  binary.set_comparable(doc);
  ComparatorProto comparator;
  comparator.set_name("45a94888");
  comparator.set_serializedcomparator(binary.SerializeAsString());
  FilterComparatorProto fc;
  fc.set_compareop(EQUAL);
  *fc.mutable_comparator() = comparator;
  ConditionFilterProto cond;
  cond.set_familyid(familyId);
  cond.set_fieldpath(path);
  *cond.mutable_filtercomparator() = fc;
  auto* msg = new FilterMsg();
  msg->set_id("8cbdcd12");
  msg->set_serializedstate(cond.SerializeAsString());
  return msg;
}

// ---- Puts ----

struct cbCtx {
  Inode* cb_inode;
  Arena* cb_arena;
  int num_issued;
  int num_compl;
};

void testJsonGet();

void cbFunc(void* ctx, int* errs, int* indexes, int count) {
  (void)indexes;
  auto* c = static_cast<cbCtx*>(ctx);
  c->num_compl += count;
  for (int i = 0; i < count; i++) CHECK(errs[i] == 0);
  if (c->num_compl < c->num_issued) return;
  putDone = true;
  if (!notAllPuts) {
    CHECK(c->num_compl == kRecords);
    testJsonGet();
  }
  delete c;
}

void testJsonPut(Arena* a, JsonRecord** rs, int n) {
  auto* c = new cbCtx{inode, a, n, 0};
  CHECK(jsonPut(inode, a, fenClient, rs, static_cast<uint32_t>(n), cbFunc, c) == 0);
}

// Puts `r` alone and waits for its completion, saying so first when told.
void PutOne(JsonRecord* r, const char* announce = nullptr) {
  JsonRecord* one[1] = {r};
  putDone = false;
  testJsonPut(arena, one, 1);
  if (announce) std::printf("%s\n", announce);
  WaitFor(putDone);
}

// The record of `key`, required to exist.
JsonRecord* GetOne(const char* key, const StringRef* fields = nullptr, uint32_t nFields = 0) {
  StringRef id(key, std::strlen(key));
  int32_t* errs = nullptr;
  JsonRecord* out[1] = {nullptr};
  CHECK(jsonGet(inode, arena, fenClient, &id, 1, fields, nFields, &errs, out) == 0);
  CHECK(errs != nullptr && errs[0] == 0);
  CHECK(out[0] != nullptr);
  return out[0];
}

int put513() {
  static const char key[] = "row513";
  JsonRecord* r = NewRecord(key, 6);
  std::vector<JsonValue*> vals(513);
  for (size_t i = 0; i < vals.size(); i++) {
    vals[i] = rowfmt::JsonValueAlloc(arena);
    vals[i]->SetInt64(static_cast<int64_t>(i));
  }
  r->setArray(F("feedIds"), vals.data(), static_cast<int>(vals.size()));
  notAllPuts = true;
  PutOne(r);
  JsonRecord* got = GetOne(key);
  JsonValue** arr = got->getArray(F("feedIds"));
  CHECK(arr != nullptr);
  int n = 0;
  CHECK(got->getArraySize(F("feedIds"), n) == 0 && n == 513);
  CHECK(arr[1]->GetType() == rowfmt::FIELD_TYPE_INT64 && arr[1]->INT64Value() == 1);
  StringRef id(key, 6);
  int32_t* errs = nullptr;
  int err = jsonDelete(inode, arena, fenClient, &id, 1, &errs);
  putDone = true;
  notAllPuts = false;
  delete r;
  return err;
}

// ---- Records and values ----

Document* MapOf(const char* name, const char* value) {
  Document* d = Document::Alloc(arena, false, false);
  d->set(F(name), reinterpret_cast<const unsigned char*>(value),
         static_cast<uint32_t>(std::strlen(value)));
  return d;
}

// The record's parts as a put splits them.
std::vector<PerCFRowCol> Split(JsonRecord* r) {
  std::vector<PerCFRowCol> parts;
  CHECK(EncodeJsonRecord(inode, fenClient, arena, r, &parts) == 0);
  return parts;
}

void testJsonRecordAndValue() {
  {
    auto r = std::make_unique<JsonRecord>(nullptr, 0, arena, true, false, true);
    JsonValue* mes[16];
    for (auto& v : mes) {
      Document* m = Document::Alloc(arena, false, false);
      m->set(F("k"), reinterpret_cast<const unsigned char*>("kkkk"), 4);
      m->set(F("v"), reinterpret_cast<const unsigned char*>("vvvv"), 4);
      v = rowfmt::JsonValueAlloc(arena);
      v->SetDocument(m);
    }
    r->setArray(F("mes"), mes, 16);
    CHECK(!Split(r.get()).empty());
  }
  {
    auto r = std::make_unique<JsonRecord>(nullptr, 0, arena, true, false, true);
    r->set(F("tm.sn"), int64_t{1111});
    JsonValue* fid[3];
    for (auto& v : fid) {
      v = rowfmt::JsonValueAlloc(arena);
      v->SetDocument(MapOf("k", "myv"));
    }
    r->setArray(F("tm.fid"), fid, 3);
    CHECK(LongIs(r.get(), "tm.sn", 1111));
    JsonValue* arr = r->getValue(F("tm.fid"));
    CHECK(arr != nullptr && arr->GetType() == rowfmt::FIELD_TYPE_ARRAY);
    int n = 0;
    CHECK(r->getArraySize(F("tm.fid"), n) == 0 && n == 3);
    int m = 0;
    JsonValue** elems = r->getArrayAndSize(F("tm.fid"), m);
    CHECK(elems != nullptr && m == 3);
    for (int i = 0; i < m; i++) {
      CHECK(ValidType(elems[i]->GetType()));
      auto* e = static_cast<Document*>(elems[i]->GetDocument());
      CHECK(e != nullptr);
      rowfmt::BinaryValue* k = e->getBytes(F("k"));
      CHECK(k != nullptr && k->len == 3);
    }
    JsonValue* tm = r->getValue(F("tm"));
    CHECK(tm != nullptr && tm->GetType() == rowfmt::FIELD_TYPE_DOCUMENT);
    auto* doc = static_cast<Document*>(tm->GetDocument());
    JsonRecord* wrap = static_cast<JsonRecord*>(doc->jsonCtx_);
    if (wrap == nullptr) {
      wrap = new (arena->AllocateAligned(sizeof(JsonRecord)))
          JsonRecord(nullptr, 0, arena, false, false, false);
      wrap->jsonDoc_ = doc;
    }
    CHECK(LongIs(wrap, "sn", 1111));
  }
  for (int j = 0; j < kRecords; j++) {
    JsonRecord* r = NewRecord(keys[j], keySzs[j]);
    CHECK(r->getTimeStamp() == 0);
    CHECK(r->getKey()->size() == keySzs[j] &&
          std::memcmp(r->getKey()->data(), keys[j], keySzs[j]) == 0);
    const int before = FieldCount(r->getDocument());
    r->set(StringRef("x", 0), int64_t{1122});
    r->set(StringRef(nullptr, 1111), int64_t{1122});
    CHECK(FieldCount(r->getDocument()) == before);
    SetStandard(r);
    auto* inner = new (arena->AllocateAligned(sizeof(JsonRecord)))
        JsonRecord(keys[j], keySzs[j], arena, false, false, true);
    StringRef xyz("xyz", 3), mno("mno", 3);
    inner->set(F("x.y.z"), xyz);
    inner->set(F("m.n.o"), mno);
    inner->set(F("p"), int64_t{141414});
    r->set(F("g.h"), inner);
    CHECK(StringIs(r, "a.b.d", s2));
    CHECK(StringIs(r, "a.b.c", s1));
    CHECK(StringIs(r, "a.b.e.q", s21));
    CHECK(StringIs(r, "d.e", s4));
    CHECK(LongIs(r, "e.f.x", kStandardLong));
    int n = 0;
    CHECK(r->getArraySize(F("f.g"), n) == 0 && n == numArrayElem);
    JsonValue** fg = r->getArray(F("f.g"));
    CHECK(fg != nullptr);
    CHECK(fg[0]->GetType() == rowfmt::FIELD_TYPE_BOOL && fg[0]->BoolValue());
    CHECK(fg[1]->GetType() == rowfmt::FIELD_TYPE_BOOL && !fg[1]->BoolValue());
    CHECK(fg[2]->GetType() == rowfmt::FIELD_TYPE_INT64 && fg[2]->INT64Value() == 333444);
    rowfmt::StringValue text;
    CHECK(fg[3]->GetType() == rowfmt::FIELD_TYPE_UTF8);
    fg[3]->GetStringValue(text);
    CHECK(text.len == 7);
    JsonValue* gh = r->getValue(F("g.h"));
    CHECK(gh != nullptr && gh->GetType() == rowfmt::FIELD_TYPE_DOCUMENT);
    auto* ghDoc = static_cast<Document*>(gh->GetDocument());
    CHECK(ghDoc->jsonCtx_ == inner);
    CHECK(FieldCount(ghDoc) == FieldCount(inner->getDocument()));
    CHECK(r->deleteField(F("d.e")) == 0);
    CHECK(r->getValue(F("d.e")) == nullptr);
    recs[j] = r;
  }
  for (int j = 0; j < kRecords; j++) {
    std::vector<PerCFRowCol> parts = Split(recs[j]);
    CHECK(parts.size() == 1);
    PerCFRowCol* p = &parts[0];
    auto decoded = std::make_unique<JsonRecord>(keys[j], keySzs[j], arena, true, false, false);
    CHECK(JsonCoDec::decode(arena, inode, &p, 1, decoded.get()) == 0);
    CHECK(FieldCount(decoded->getDocument()) == FieldCount(recs[j]->getDocument()));
    CHECK(decoded->getKey()->size() == recs[j]->getKey()->size());
  }
  for (auto& r : recs) {
    delete r;
    r = nullptr;
  }
}

void setJsonRecord() {
  for (int j = 0; j < kRecords; j++) {
    recs[j] = NewRecord(keys[j], keySzs[j]);
    recs[j]->set(StringRef(nullptr, 1111), int64_t{1122});
    SetStandard(recs[j]);
  }
}

// ---- Gets and scans ----

void CheckStandardValues(JsonRecord* r) {
  CHECK(StringIs(r, "c.b.e", s3));
  CHECK(LongIs(r, "e.f.x", kStandardLong));
}

void testJsonGet() {
  StringRef ids[kRecords];
  for (int i = 0; i < kRecords; i++) ids[i] = StringRef(keys[i], keySzs[i]);
  int32_t* errs = nullptr;
  JsonRecord* out[kRecords] = {};
  CHECK(jsonGet(inode, arena, fenClient, ids, kRecords, &errs, out) == 0);
  for (int i = 0; i < kRecords; i++) {
    CHECK(out[i] != nullptr && errs[i] == 0);
    CHECK(out[i]->getKey()->size() == recs[i]->getKey()->size());
    CHECK(FieldCount(out[i]->getDocument()) == FieldCount(recs[i]->getDocument()));
    CheckStandardValues(out[i]);
    JsonValue* fg = out[i]->getValue(F("f.g"));
    CHECK(fg != nullptr && fg->GetType() == rowfmt::FIELD_TYPE_ARRAY);
    int n = 0, m = 0;
    CHECK(out[i]->getArraySize(F("f.g"), n) == 0 && n == numArrayElem);
    JsonValue** elems = out[i]->getArrayAndSize(F("f.g"), m);
    CHECK(elems != nullptr && m == n);
    for (int k = 0; k < m; k++) CHECK(ValidType(elems[k]->GetType()));
  }
  std::printf("gets done\n");
  const StringRef fields[] = {F("c.b.e"), F("e.f.x")};
  JsonRecord* projected[kRecords] = {};
  CHECK(jsonGet(inode, arena, fenClient, ids, kRecords, fields, 2, &errs, projected) == 0);
  for (int i = 0; i < kRecords; i++) {
    CHECK(projected[i] != nullptr && errs[i] == 0);
    CHECK(FieldCount(projected[i]->getDocument()) == 2);
    CheckStandardValues(projected[i]);
    CHECK(projected[i]->getValue(F("a.b.c")) == nullptr);
  }
  std::printf("gets with projections done\n");
  getDone = true;
}

// The records of a scan of [start, stop) under `rc`, each handed to
// `check` while the scanner still holds its data; their keys and documents
// stay readable in the arena after the scanner closes, their values not.
template <class Check>
std::vector<JsonRecord*> Scan(const char* start, const char* stop, const RowConstraint& rc,
                              Check check) {
  Scanner scanner;
  StringRef from(start, std::strlen(start)), to(stop, std::strlen(stop));
  CHECK(scanner.Init(fenClient, inode, &from, &to, rc, false, true) == 0);
  std::vector<JsonRecord*> out;
  while (JsonRecord* r = jsonScanNext(&scanner, arena)) {
    check(r);
    out.push_back(r);
  }
  CHECK(jsonScanError(&scanner) == 0);
  scanner.Close();
  return out;
}

std::vector<JsonRecord*> Scan(const char* start, const char* stop) {
  return Scan(start, stop, RowConstraint(), [](JsonRecord*) {});
}

void testJsonScan() {
  std::vector<JsonRecord*> got = Scan("", "");
  std::printf("scan got %d, exp %d ", static_cast<int>(got.size()), kRecords);
  CHECK(got.size() == kRecords);
  for (int i = 0; i < kRecords; i++) {
    CHECK(got[i]->getKey()->size() == recs[i]->getKey()->size() &&
          std::memcmp(got[i]->getKey()->data(), recs[i]->getKey()->data(), keySzs[i]) == 0);
    CHECK(FieldCount(got[i]->getDocument()) == FieldCount(recs[i]->getDocument()));
  }
  std::printf("scan done.\n");
}

void testJsonScanSS() {
  std::vector<JsonRecord*> got = Scan("key2", "key5");
  std::printf("scanSS got %d, exp %d ", static_cast<int>(got.size()), 3);
  CHECK(got.size() == 3);
  for (int i = 0; i < 3; i++) {
    CHECK(FieldCount(got[i]->getDocument()) == FieldCount(recs[i + 2]->getDocument()));
  }
  std::printf("scan range done.\n");
}

void testJsonDelete() {
  StringRef id(keys[0], keySzs[0]);
  int32_t* errs = nullptr;
  CHECK(jsonDelete(inode, arena, fenClient, &id, 1, &errs) == 0);
  CHECK(errs[0] == 0);
  JsonRecord* out[1] = {nullptr};
  CHECK(jsonGet(inode, arena, fenClient, &id, 1, &errs, out) == 0);
  CHECK(errs[0] == 0 && out[0] == nullptr);
  std::printf("delete done.\n");
}

// ---- Conditional puts ----

JsonRecord* TopicMeta(int64_t crDel, int feedIds, int64_t updateSeq) {
  static const char key[] = "capRow";
  JsonRecord* r = NewRecord(key, 6);
  r->set(F("topicMeta.crDelTimeMillis"), crDel);
  std::vector<JsonValue*> ids(static_cast<size_t>(feedIds));
  for (int i = 0; i < feedIds; i++) {
    ids[static_cast<size_t>(i)] = rowfmt::JsonValueAlloc(arena);
    ids[static_cast<size_t>(i)]->SetInt64(i);
  }
  r->setArray(F("topicMeta.feedIds"), ids.data(), feedIds);
  r->set(F("topicMeta.isDeleted"), false);
  r->set(F("topicMeta.updateSeq"), updateSeq);
  return r;
}

void testJsonCheckAndPut(Arena* a, bool multiCF) {
  notAllPuts = true;
  JsonRecord* first = TopicMeta(0, 2, 2);
  PutOne(first);
  GetOne("capRow");
  FilterMsg* cond = multiCF ? FieldMatchLongValueFilter(a, "v.updateSeq", 2, 2)
                            : FieldMatchLongValueFilter(a, "topicMeta.updateSeq", 1, 2);
  JsonRecord* second = TopicMeta(110, 3, 3);
  int32_t* errs = nullptr;
  bool* executed = nullptr;
  CHECK(jsonCheckAndPut(inode, a, fenClient, &cond, &second, 1, &errs, &executed) == 0);
  std::printf("checkandput: (err put) - ");
  std::printf(" (%d %d) \n", errs[0], executed[0] ? 1 : 0);
  CHECK(errs[0] == 0 && executed[0]);
  JsonRecord* got = GetOne("capRow");
  int n = 0;
  CHECK(got->getArraySize(F("topicMeta.feedIds"), n) == 0 && n == 3);
  delete second;
  JsonRecord* third = TopicMeta(110, 3, 3);
  CHECK(jsonCheckAndPut(inode, a, fenClient, &cond, &third, 1, &errs, &executed) == 0);
  std::printf("re checkandput : (err put) - ");
  std::printf(" (%d %d)\n", errs[0], executed[0] ? 1 : 0);
  CHECK(errs[0] == 0 && !executed[0]);
  GetOne("capRow");
  delete cond;
  delete third;
  delete first;
  putDone = true;
  notAllPuts = false;
  std::printf("checkAndPut done.\n");
}

// ---- Several families ----

Inode* OpenTable(const char* path) {
  char* trail = nullptr;
  int err = 0;
  Inode* t = fenClient->OpenTable(path, &trail, &err);
  free(trail);
  CHECK(t != nullptr);
  return t;
}

void CheckFourValues(JsonRecord* r, const char* abcde) {
  CHECK(StringIs(r, "c.x", "cx"));
  CHECK(StringIs(r, "a.b.c.d.e", abcde));
  CHECK(StringIs(r, "p.q", "pq"));
}

void testJsonMultiCF() {
  inode = OpenTable("/jsonCAPIMCF");
  notAllPuts = true;
  static const char key[] = "key0";
  JsonRecord* r = NewRecord(key, 4);
  StringRef abcde("abcde", 5), de("de", 2), pq("pq", 2), cx("cx", 2);
  r->set(F("a.b.c.d.e"), abcde);
  r->set(F("d.e"), de);
  r->set(F("p.q"), pq);
  r->set(F("c.x"), cx);
  PutOne(r, "mcf put done. waiting for callback...");

  std::vector<JsonRecord*> got = Scan("", "", RowConstraint(), [](JsonRecord* g) {
    CheckFourValues(g, "abcde");
    CHECK(StringIs(g, "d.e", "de"));
  });
  std::printf("scan got %d, exp %d \n", static_cast<int>(got.size()), 1);
  CHECK(got.size() == 1);
  const StringRef fields[] = {F("c.x"), F("a.b.c.d.e"), F("p.q")};
  RowConstraint rc;
  CHECK(getJsonRowConstraint(inode, &rc, arena, fenClient, fields, 3) == 0);
  got = Scan("", "", rc, [](JsonRecord* g) {
    CHECK(g->getValue(F("d.e")) == nullptr);
    CheckFourValues(g, "abcde");
  });
  std::printf("scan with proj got %d, exp %d \n", static_cast<int>(got.size()), 1);
  CHECK(got.size() == 1);

  JsonRecord* whole = GetOne(key);
  CheckFourValues(whole, "abcde");
  CHECK(StringIs(whole, "d.e", "de"));
  JsonRecord* projected = GetOne(key, fields, 3);
  CHECK(FieldCount(projected->getDocument()) == 3);
  CHECK(projected->getKey()->size() == 4 && std::memcmp(projected->getKey()->data(), key, 4) == 0);
  CheckFourValues(projected, "abcde");
  CHECK(projected->getValue(F("d.e")) == nullptr);

  StringRef longer("abcdefgh", 8);
  r->set(F("a.b.c.d.e"), longer);
  PutOne(r, "mcf 2 put done. waiting for callback...");
  JsonRecord* again = GetOne(key);
  CHECK(StringIs(again, "c.x", "cx"));
  CHECK(StringIs(again, "a.b.c.d.e", "abcdefgh"));

  r->set(F("a.b.c.d.e"), abcde);
  r->set(F("d.e"), int64_t{10});
  CHECK(r->deleteField(F("d.e")) == 0);
  r->set(F("p.q"), pq);
  PutOne(r, "mcf 3 put done. waiting for callback...");
  GetOne(key);
  delete r;
  notAllPuts = false;
  std::printf("multiCF done.\n");
}

void testJsonMultiCFCheckAnPut() {
  fenClient->Close(inode, true);
  inode = OpenTable("/jsonCAPIMCFCAP");
  putDone = false;
  notAllPuts = true;
  testJsonCheckAndPut(arena, true);
  putDone = false;
  notAllPuts = false;
  std::printf("multiCF CaP done.\n");
}

void testJsonNestedMultiCF() {
  fenClient->Close(inode, true);
  inode = OpenTable("/jsonCAPINMCF");
  static const char key[] = "key0";
  JsonRecord* r = NewRecord(key, 4);
  StringRef ax("ax", 2), abx("abx", 3), abcx("abcx", 4), abcdx("abcdx", 5);
  r->set(F("a.x"), ax);
  r->set(F("a.b.x"), abx);
  r->set(F("a.b.c.x"), abcx);
  r->set(F("a.b.c.d.x"), abcdx);
  notAllPuts = true;
  PutOne(r, "mcf put done. waiting for callback...");
  const StringRef fields[] = {F("a.x"), F("a.b.c.x")};
  JsonRecord* got = GetOne(key, fields, 2);
  CHECK(StringIs(got, "a.x", "ax"));
  delete r;
  notAllPuts = false;
  std::printf("Nested multiCF done.\n");
}

int Run() {
  arena = new Arena();
  std::printf("Enter QARN IPs(<ip:port>[,<ip:port]: ");
  std::fflush(stdout);
  char hosts[kInputSize] = {};
  int items = std::scanf("%1023s", hosts);
  if (items != 1) {
    std::printf("ERROR: Unable to parse input qarns. Erroring out %d.\n", items);
    return -1;
  }
  fenClient = connectTyrnDBCluster(hosts);
  if (fenClient == nullptr) {
    std::printf("ERROR: Cannot connect to db cluster %s\n", hosts);
    return -1;
  }
  inode = OpenTable("/jsonCAPI");
  CHECK(put513() == 0);
  testJsonRecordAndValue();
  setJsonRecord();
  testJsonPut(arena, recs, kRecords);
  std::printf("puts done. waiting for callbacks...\n");
  std::fflush(stdout);
  WaitFor(getDone);
  testJsonScan();
  testJsonScanSS();
  testJsonDelete();
  testJsonCheckAndPut(arena, false);
  fenClient->Close(inode, true);
  testJsonMultiCF();
  testJsonMultiCFCheckAnPut();
  testJsonNestedMultiCF();
  fenClient->Close(inode, true);
  for (auto& r : recs) {
    delete r;
    r = nullptr;
  }
  apiCommonFreeArenas(arena);
  arena = nullptr;
  std::printf("jsoncrud done.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tyrn::fs

// Exported from the library: bin/jsoncrud has no code of its own.
__attribute__((visibility("default"))) int main() { return tyrn::fs::Run(); }
