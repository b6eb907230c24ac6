// The JSON document operations against the stand-in: field paths mapped to
// the families that hold them, records split into their families' parts and
// put with outcomes delivered in batches, records that do not encode and
// puts the buffers refuse still reported, and deletes.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/common/arena.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_json.h"
#include "tests/standin/json_condition.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using rowfmt::JsonRecord;

constexpr int kDefault = 1;
constexpr int kA = 2;   // at a
constexpr int kAB = 3;  // at a.b

StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }
// Documents keep the field names they are given: literals outlive them.
StringRef Lit(const char* s) { return StringRef(s, std::strlen(s)); }

// The outcomes a put delivers, by record index.
struct Outcomes {
  static void Take(void* arg, int* errs, int* indexes, int count) {
    auto* o = static_cast<Outcomes*>(arg);
    std::lock_guard<std::mutex> l(o->mu);
    o->batches.push_back(count);
    for (int k = 0; k < count; k++) o->byRecord[indexes[k]] = errs[k];
    o->delivered += count;
    o->cv.notify_all();
  }
  // Waits until `n` outcomes came; false when they do not.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return delivered >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> batches;
  std::map<int, int> byRecord;
  int delivered = 0;
};

class JsonOpsTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.attr.set_json(true);
    shape.families = {"default", "a", "a.b"};
    shape.jsonPaths = {"", "a", "a.b"};
    shape.splitKeys = {"key2", "key3", "key4"};
    inode_ = MakeAndOpenTable("docs", shape, &table_);
    ASSERT_NE(inode_, nullptr);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    // What gets chained behind the arena.
    apiCommonFreeArenas(arena_.getNext());
    arena_.setNext(nullptr);
    TableTest::TearDown();
  }

  // Record i: a.b.c = i, a.x = 2i, d = 3i and ab = 4i, under key "key" + i.
  JsonRecord* Record(int i) {
    keys_.push_back(std::make_unique<std::string>("key" + std::to_string(i)));
    const std::string& k = *keys_.back();
    auto* r = new (arena_.AllocateAligned(sizeof(JsonRecord)))
        JsonRecord(k.data(), static_cast<uint32_t>(k.size()), &arena_, true, false, true);
    r->set(Lit("a.b.c"), int64_t{i});
    r->set(Lit("a.x"), int64_t{2 * i});
    r->set(Lit("d"), int64_t{3 * i});
    r->set(Lit("ab"), int64_t{4 * i});
    return r;
  }
  // Every row of the table, decoded, by key.
  std::map<std::string, JsonRecord*> Rows() {
    std::map<std::string, JsonRecord*> out;
    for (const standin::TabletView& t : tables().Tablets(table_)) {
      ScanRequest req;
      EXPECT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
      req.set_startkey(t.start);
      req.set_bufsz(1 << 20);
      req.mutable_constraint()->set_maxversions(1);
      ScanResponse resp;
      char* data = nullptr;
      size_t size = 0;
      size_t copied = 0;
      EXPECT_EQ(
          client_->DBScanRPC(inode_, &t.fid, &req, &resp, nullptr, nullptr, &data, &size, &copied),
          0);
      scanned_.emplace_back(data);
      size_t at = 0;
      for (const ScanRow& row : resp.rows()) {
        keys_.push_back(std::make_unique<std::string>(data + at, row.keylength()));
        at += row.keylength();
        std::vector<PerCFRowCol> parts;
        for (const FamilyValueIndex& v : row.values()) {
          parts.push_back({v.id(), StringRef(data + at, v.length())});
          at += v.length();
        }
        std::vector<PerCFRowCol*> ptrs;
        for (PerCFRowCol& p : parts) ptrs.push_back(&p);
        const std::string& k = *keys_.back();
        auto* r = new (arena_.AllocateAligned(sizeof(JsonRecord)))
            JsonRecord(k.data(), static_cast<uint32_t>(k.size()), &arena_, true, false, false);
        EXPECT_EQ(JsonCoDec::decode(&arena_, inode_, ptrs.data(), static_cast<int>(ptrs.size()), r),
                  0);
        out[k] = r;
      }
    }
    return out;
  }
  // Puts records `first` .. `last` and waits for their outcomes.
  void PutRecords(int first, int last) {
    std::vector<JsonRecord*> recs;
    for (int i = first; i <= last; i++) recs.push_back(Record(i));
    Outcomes o;
    ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(),
                      static_cast<uint32_t>(recs.size()), Outcomes::Take, &o),
              0);
    ASSERT_EQ(apiCommonFlushPuts(client_.get(), inode_), 0);
    ASSERT_TRUE(o.WaitFor(static_cast<int>(recs.size())));
  }
  // The keys of a JSON scan of [start, stop), and its error.
  std::string ScanKeys(const std::string& start, const std::string& stop, int* err) {
    Scanner s;
    const StringRef from = Ref(start), to = Ref(stop);
    RowConstraint rc;
    EXPECT_EQ(s.Init(client_.get(), inode_, &from, &to, rc, false, true), 0);
    std::string keys;
    while (JsonRecord* r = jsonScanNext(&s, &arena_)) {
      if (!keys.empty()) keys += ' ';
      keys.append(r->rowkey_.data(), r->rowkey_.size());
      EXPECT_EQ(Long(r, "d") % 3, 0);
    }
    *err = jsonScanError(&s);
    s.Close();
    return keys;
  }
  static int64_t Long(JsonRecord* r, const char* path) {
    int64_t v = -1;
    return r->getLong(StringRef(path, std::strlen(path)), v) == 0 ? v : -1;
  }

  Arena arena_;
  std::vector<std::unique_ptr<std::string>> keys_;
  std::vector<std::unique_ptr<char[]>> scanned_;
  FidMsg table_;
  Inode* inode_ = nullptr;
};

TEST_P(JsonOpsTest, AFieldBelongsToTheFamilyWhosePathLeadsIt) {
  struct Case {
    const char* path;
    int family;
    const char* field;
    const char* label;
  };
  const Case cases[] = {
      {"a.b.c.x", kAB, "v.c.x", "a.b"},
      {"a.b", kAB, "v", "a.b"},
      {"a.bc", kA, "v.bc", "a"},
      {"a[2].x", kA, "v[2].x", "a"},
      {"a", kA, "v", "a"},
      {"ab.x", kDefault, "ab.x", "default"},
      {"d.e", kDefault, "d.e", "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* field = nullptr;
    const char* label = nullptr;
    uint32_t fieldLen = 0, labelLen = 0;
    int id = 0;
    ASSERT_EQ(GetFamilyNameAndId(inode_, &arena_, client_.get(), c.path,
                                 static_cast<uint32_t>(std::strlen(c.path)), &field, &fieldLen,
                                 &label, &labelLen, &id),
              0);
    EXPECT_EQ(id, c.family);
    EXPECT_EQ(std::string(field, fieldLen), c.field);
    EXPECT_EQ(std::string(label, labelLen), c.label);
  }

  const std::vector<std::string> fields = {"a.b.c", "d", "a.x", "ab", "a.b"};
  std::vector<StringRef> refs;
  for (const std::string& f : fields) refs.push_back(Ref(f));
  RowConstraint rc;
  ASSERT_EQ(getJsonRowConstraint(inode_, &rc, &arena_, client_.get(), refs.data(),
                                 static_cast<uint32_t>(refs.size())),
            0);
  EXPECT_EQ(rc.maxversions(), 1);
  ASSERT_EQ(rc.qualifiers_size(), 3);
  const std::vector<std::vector<std::string>> want = {{"d", "ab"}, {"v.x"}, {"v.c", "v"}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(rc.qualifiers(i).family(), i + 1);
    EXPECT_EQ(std::vector<std::string>(rc.qualifiers(i).qualifiers().begin(),
                                       rc.qualifiers(i).qualifiers().end()),
              want[static_cast<size_t>(i)]);
  }
}

// 45 records, one without a document, over four tablets: the outcomes come
// in batches of at most 21 that add up to every record, the one that does
// not encode in the first, and each stored row holds its fields in their
// families.
TEST_P(JsonOpsTest, PutsDeliverEveryOutcomeInBatchesAndStoreEachFamilysPart) {
  constexpr int kRecords = 45;
  constexpr int kNoDocument = 7;
  std::vector<JsonRecord*> recs;
  for (int i = 0; i < kRecords; i++) recs.push_back(Record(i));
  recs[kNoDocument]->jsonDoc_ = nullptr;
  Outcomes o;
  ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(), kRecords, Outcomes::Take, &o), 0);
  ASSERT_EQ(apiCommonFlushPuts(client_.get(), inode_), 0);
  ASSERT_TRUE(o.WaitFor(kRecords));
  int sum = 0;
  for (int b : o.batches) {
    EXPECT_LE(b, 21);
    sum += b;
  }
  EXPECT_EQ(sum, kRecords);
  EXPECT_GE(o.batches.size(), 3u);
  ASSERT_EQ(o.byRecord.size(), static_cast<size_t>(kRecords));
  for (auto [i, err] : o.byRecord) EXPECT_EQ(err, i == kNoDocument ? EINVAL : 0) << i;

  std::map<std::string, JsonRecord*> rows = Rows();
  EXPECT_EQ(rows.size(), static_cast<size_t>(kRecords - 1));
  for (int i = 0; i < kRecords; i++) {
    auto it = rows.find("key" + std::to_string(i));
    if (i == kNoDocument) {
      EXPECT_EQ(it, rows.end());
      continue;
    }
    ASSERT_NE(it, rows.end()) << i;
    EXPECT_EQ(Long(it->second, "a.b.c"), i);
    EXPECT_EQ(Long(it->second, "a.x"), 2 * i);
    EXPECT_EQ(Long(it->second, "d"), 3 * i);
    EXPECT_EQ(Long(it->second, "ab"), 4 * i);
  }
  // "ab" is no field of the family at "a": it stays in the default part.
  std::vector<standin::StoredVersion> v = tables().Versions(table_, "key3");
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(v[0].families.size(), 3u);
  Arena arena;
  std::string why;
  rowfmt::Document* part = standin::ParseJsonPart(&arena, v[0].families[0].bytes, &why);
  ASSERT_NE(part, nullptr) << why;
  int64_t ab = 0;
  EXPECT_EQ(part->getLong(StringRef("ab", 2), ab), 0);
  EXPECT_EQ(ab, 12);
}

// Rows of four tablets complete on several flushers at once; every outcome
// arrives once and the call's context goes with the last.
TEST_P(JsonOpsTest, ManyPutsOverFourTabletsCompleteOnceEach) {
  constexpr int kRecords = 500;
  std::vector<JsonRecord*> recs;
  for (int i = 0; i < kRecords; i++) recs.push_back(Record(i));
  Outcomes o;
  ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(), kRecords, Outcomes::Take, &o), 0);
  ASSERT_EQ(apiCommonFlushPuts(client_.get(), inode_), 0);
  ASSERT_TRUE(o.WaitFor(kRecords));
  EXPECT_EQ(o.delivered, kRecords);
  ASSERT_EQ(o.byRecord.size(), static_cast<size_t>(kRecords));
  for (auto [i, err] : o.byRecord) EXPECT_EQ(err, 0) << i;
  EXPECT_EQ(Rows().size(), static_cast<size_t>(kRecords));
}

TEST_P(JsonOpsTest, RecordsThatCannotBeWrittenAreStillReported) {
  // Nothing encodes: the outcome comes before the call returns.
  JsonRecord* none = Record(0);
  none->jsonDoc_ = nullptr;
  Outcomes o;
  ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), &none, 1, Outcomes::Take, &o), 0);
  EXPECT_EQ(o.batches, std::vector<int>{1});
  EXPECT_EQ(o.byRecord[0], EINVAL);

  // The buffers take none after a failed background flush: each put is
  // completed with the refusal.
  std::vector<JsonRecord*> recs = {Record(1), Record(2), Record(3)};
  TableStateOf(inode_)->set_periodic_flush_failed(EINVAL);
  Outcomes refused;
  EXPECT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(), 3, Outcomes::Take, &refused), EIO);
  ASSERT_TRUE(refused.WaitFor(3));
  EXPECT_EQ(refused.batches, std::vector<int>{3});
  for (int i = 0; i < 3; i++) EXPECT_EQ(refused.byRecord[i], EIO);
  EXPECT_EQ(Rows().size(), 0u);
}

TEST_P(JsonOpsTest, DeletesRemoveTheirRowsAndReportPerKey) {
  std::vector<JsonRecord*> recs = {Record(1), Record(5)};
  Outcomes o;
  ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(), 2, Outcomes::Take, &o), 0);
  ASSERT_EQ(apiCommonFlushPuts(client_.get(), inode_), 0);
  ASSERT_TRUE(o.WaitFor(2));
  const std::string key = "key5";
  const StringRef ids[] = {Ref(key)};
  int32_t* errs = nullptr;
  ASSERT_EQ(jsonDelete(inode_, &arena_, client_.get(), ids, 1, &errs), 0);
  ASSERT_NE(errs, nullptr);
  EXPECT_EQ(errs[0], 0);
  std::map<std::string, JsonRecord*> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, "key1");
  EXPECT_EQ(jsonDelete(inode_, &arena_, client_.get(), nullptr, 1, &errs), EINVAL);
  EXPECT_EQ(jsonDelete(inode_, &arena_, client_.get(), ids, 1, nullptr), EINVAL);
}

// Whole rows and projected ones, a missing row, nested families read
// whole, and a row whose data does not decode failing only its key.
TEST_P(JsonOpsTest, GetsReadRowsWholeOrProjected) {
  PutRecords(1, 3);
  const std::vector<std::string> keys = {"key1", "none", "key3"};
  std::vector<StringRef> ids;
  for (const std::string& k : keys) ids.push_back(Ref(k));
  JsonRecord* out[3] = {};
  int32_t* errs = nullptr;
  ASSERT_EQ(jsonGet(inode_, &arena_, client_.get(), ids.data(), 3, &errs, out), 0);
  EXPECT_EQ(std::vector<int32_t>(errs, errs + 3), (std::vector<int32_t>{0, 0, 0}));
  ASSERT_NE(out[0], nullptr);
  EXPECT_EQ(out[1], nullptr);
  ASSERT_NE(out[2], nullptr);
  EXPECT_EQ(Long(out[2], "a.b.c"), 3);
  EXPECT_EQ(Long(out[2], "a.x"), 6);
  EXPECT_EQ(Long(out[2], "d"), 9);
  EXPECT_EQ(Long(out[2], "ab"), 12);

  const std::vector<std::string> fields = {"a.b.c", "ab"};
  const StringRef projection[] = {Ref(fields[0]), Ref(fields[1])};
  JsonRecord* projected[3] = {};
  ASSERT_EQ(jsonGet(inode_, &arena_, client_.get(), ids.data(), 3, projection, 2, &errs, projected),
            0);
  ASSERT_NE(projected[0], nullptr);
  EXPECT_EQ(Long(projected[0], "a.b.c"), 1);
  EXPECT_EQ(Long(projected[0], "ab"), 4);
  EXPECT_EQ(Long(projected[0], "a.x"), -1);
  EXPECT_EQ(Long(projected[0], "d"), -1);

  JsonRecord* taken[3] = {out[0], nullptr, nullptr};
  EXPECT_EQ(jsonGet(inode_, &arena_, client_.get(), ids.data(), 3, &errs, taken), EINVAL);

  if (GetParam().secure) return;  // sealed data cannot be edited
  // The first reply that carries a row loses the end of its first part:
  // that key fails, the others do not.
  auto damaged = std::make_shared<std::atomic<int>>(0);
  OnAllNodes(GetProc,
             standin::Fault::EditReplyAs<GetResponse>([damaged](GetResponse* r, std::string* data) {
               if (r->rows_size() == 0 || r->rows(0).values_size() == 0) return;
               if (damaged->fetch_add(1) != 0) return;
               const uint32_t end = r->rows(0).offset() + r->rows(0).values(0).length();
               (*data)[end - 1] = '\x7f';
             }),
             0, 100);
  JsonRecord* read[3] = {};
  ASSERT_EQ(jsonGet(inode_, &arena_, client_.get(), ids.data(), 3, &errs, read), 0);
  EXPECT_EQ(damaged->load(), 2);
  EXPECT_EQ(errs[1], 0);
  EXPECT_EQ(read[1], nullptr);
  EXPECT_NE(errs[0] == 0, errs[2] == 0) << errs[0] << " " << errs[2];
  for (int i : {0, 2}) EXPECT_EQ(read[i] == nullptr, errs[i] != 0) << i;
}

TEST_P(JsonOpsTest, ScansHandOutRecordsInKeyOrderAndKeepTheirError) {
  PutRecords(0, 5);
  int err = -1;
  EXPECT_EQ(ScanKeys("", "", &err), "key0 key1 key2 key3 key4 key5");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ScanKeys("key2", "key5", &err), "key2 key3 key4");
  EXPECT_EQ(err, 0);
  OnAllNodes(ScanProc, standin::Fault::Status(EACCES), 0, 1000);
  EXPECT_EQ(ScanKeys("", "", &err), "");
  EXPECT_NE(err, 0);
}

// A scan projected to field paths reads those fields only, from the
// families that hold them.
TEST_P(JsonOpsTest, AProjectedScanReadsOnlyItsFields) {
  PutRecords(1, 3);
  const std::string field = "a.x";
  const StringRef fields[] = {Ref(field)};
  RowConstraint rc;
  ASSERT_EQ(getJsonRowConstraint(inode_, &rc, &arena_, client_.get(), fields, 1), 0);
  Scanner s;
  const StringRef none;
  ASSERT_EQ(s.Init(client_.get(), inode_, &none, &none, rc, false, true), 0);
  int rows = 0;
  while (JsonRecord* r = jsonScanNext(&s, &arena_)) {
    rows++;
    EXPECT_EQ(Long(r, "a.x"), 2 * rows);
    EXPECT_EQ(Long(r, "a.b.c"), -1);
    EXPECT_EQ(Long(r, "d"), -1);
    EXPECT_EQ(Long(r, "ab"), -1);
  }
  EXPECT_EQ(jsonScanError(&s), 0);
  s.Close();
  EXPECT_EQ(rows, 3);
}

// A put request the server refuses: every record of it learns the refusal.
TEST_P(JsonOpsTest, ARefusedPutRequestReachesEveryRecordsOutcome) {
  OnAllNodes(PutProc, standin::Fault::Status(EACCES), 0, 100);
  std::vector<JsonRecord*> recs = {Record(1), Record(5), Record(6)};
  Outcomes o;
  ASSERT_EQ(jsonPut(inode_, &arena_, client_.get(), recs.data(), 3, Outcomes::Take, &o), 0);
  apiCommonFlushPuts(client_.get(), inode_);
  ASSERT_TRUE(o.WaitFor(3));
  EXPECT_EQ(o.delivered, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(o.byRecord[i], EACCES) << i;
}

// A conditional put applies only while its condition holds on the stored
// row; a conditional delete likewise; a condition that does not serialise
// fails its record alone.
TEST_P(JsonOpsTest, ConditionalWritesApplyOnlyWhileTheirConditionHolds) {
  PutRecords(1, 1);  // key1: d = 3
  FilterMsg holds = standin::testing::JsonCondition(kDefault, "d", EQUAL, 3);
  FilterMsg fails = standin::testing::JsonCondition(kDefault, "d", EQUAL, 4);
  JsonRecord* next = Record(1);
  next->set(Lit("d"), int64_t{30});
  FilterMsg* conds[] = {&fails, &holds};
  JsonRecord* recs[] = {Record(1), next};
  int32_t* errs = nullptr;
  bool* executed = nullptr;
  ASSERT_EQ(jsonCheckAndPut(inode_, &arena_, client_.get(), conds, recs, 2, &errs, &executed), 0);
  EXPECT_EQ(errs[0], 0);
  EXPECT_FALSE(executed[0]);
  EXPECT_EQ(errs[1], 0);
  EXPECT_TRUE(executed[1]);
  std::map<std::string, JsonRecord*> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Long(rows["key1"], "d"), 30);

  // The row now holds d = 30: the old condition no longer holds.
  FilterMsg* old[] = {&holds};
  JsonRecord* del[] = {Record(1)};
  ASSERT_EQ(jsonCheckAndDelete(inode_, &arena_, client_.get(), old, del, 1, &errs, &executed), 0);
  EXPECT_FALSE(executed[0]);
  EXPECT_EQ(Rows().size(), 1u);
  FilterMsg now = standin::testing::JsonCondition(kDefault, "d", EQUAL, 30);
  FilterMsg* current[] = {&now};
  ASSERT_EQ(jsonCheckAndDelete(inode_, &arena_, client_.get(), current, del, 1, &errs, &executed),
            0);
  EXPECT_TRUE(executed[0]);
  EXPECT_EQ(Rows().size(), 0u);

  // Without conditions the records are written; none at all is 0.
  JsonRecord* plain[] = {Record(2)};
  ASSERT_EQ(jsonCheckAndPut(inode_, &arena_, client_.get(), nullptr, plain, 1, &errs, &executed),
            0);
  EXPECT_TRUE(executed[0]);
  EXPECT_EQ(jsonCheckAndPut(inode_, &arena_, client_.get(), nullptr, nullptr, 0, &errs, &executed),
            0);
}

INSTANTIATE_TEST_SUITE_P(Setups, JsonOpsTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
