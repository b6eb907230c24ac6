// Single-row mutations against the stand-in's table servers, plain and
// secure (a wire-secure table): check-and-put, append, increment and both
// forms of update-and-get change the row as asked, follow it through moved
// and split tablets, end with the server's refusals, and meet scripted
// faults as the table requests do.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_mutate.h"
#include "fs/client/fileclient/cc/table/api_update.h"
#include "fs/client/fileclient/cc/table/dbclient_mutate.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/mutation_fakes.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using ::testing::HasSubstr;

constexpr int kPerTrySeconds = 2;

// A condition that holds when column `q` of family "f" equals `value`.
std::string ValueIs(const std::string& q, const std::string& value) {
  BinaryComparatorProto cmp;
  cmp.set_comparable(value);
  SingleColumnValueFilterProto body;
  body.set_columnfamily("f");
  body.set_columnqualifier(q);
  body.set_filterifmissing(true);
  body.mutable_filtercomparator()->set_compareop(EQUAL);
  body.mutable_filtercomparator()->mutable_comparator()->set_name("05f39865");
  body.mutable_filtercomparator()->mutable_comparator()->set_serializedcomparator(
      cmp.SerializeAsString());
  FilterMsg f;
  f.set_id("3d83d73d");
  f.set_serializedstate(body.SerializeAsString());
  return f.SerializeAsString();
}

// A condition that `rows` rows pass: a page of that many.
std::string PageOf(int rows) {
  PageFilterProto body;
  body.set_pagesize(rows);
  FilterMsg f;
  f.set_id("36affe15");
  f.set_serializedstate(body.SerializeAsString());
  return f.SerializeAsString();
}

class MutationsTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 public:
  using TableTest::cluster_;
  Inode* inode() { return inode_; }
  FenClient* client() { return client_.get(); }

 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = {"m"};
    table_ = MakeTable(std::string(kDir) + "/m", shape);
    if (setup_.secure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
    }
    inode_ = Open("/tables/m");
    ASSERT_NE(inode_, nullptr);
  }
  void TearDown() override {
    for (Inode* i : opened_) client_->Close(i, true);
    TableTest::TearDown();
  }
  Inode* Open(const char* path) {
    char* trail = nullptr;
    int err = 0;
    Inode* i = client_->OpenTable(path, &trail, &err);
    free(trail);
    EXPECT_NE(i, nullptr) << path << ": " << err;
    if (i != nullptr) opened_.push_back(i);
    return i;
  }
  // The newest live value of each column of family 1.
  CellMap Cells(const std::string& key, const FidMsg* table = nullptr) {
    CellMap out;
    auto row = tables().Row(table ? *table : table_, key);
    if (!row) return out;
    for (const auto& [q, versions] : row->cells[1]) {
      if (!versions.empty()) out[q] = versions.front().value;
    }
    return out;
  }
  const FidMsg& TabletOf(const std::string& key) {
    tablets_ = tables().Tablets(table_);
    for (const standin::TabletView& t : tablets_) {
      if (key >= t.start && (t.end.empty() || key < t.end)) return t.fid;
    }
    return tablets_.at(0).fid;
  }

  int CheckAndPut(CellsPut* p, const char* value, Inode* on = nullptr) {
    StringRef key;
    p->getKey(&key);
    StringRef column(std::string_view("q"));
    std::string v = value != nullptr ? value : "";
    StringRef val(std::string_view{v});
    return apiCommonCheckAndPutOrDeleteRPC(p, on ? on : inode_, client_.get(), true, &key, 1,
                                           &column, value != nullptr ? &val : nullptr, true);
  }
  int UpdatePuts(std::vector<CellsPut*> puts, bool nonExist, const std::string& cond,
                 Inode* on = nullptr) {
    std::vector<ApiCommonPut*> v(puts.begin(), puts.end());
    StringRef key;
    v[0]->getKey(&key);
    Columns cols({"q"});
    StringRef filter(std::string_view{cond});
    return apiCommonUpdateAndGetRPC(v, on ? on : inode_, client_.get(), true, &key, nonExist, &cols,
                                    &filter, false);
  }

  // Every mutation request so far named `uid`.
  void ExpectCallerOnEveryMutation(uint32_t uid) {
    auto check = [&](auto sent, const char* what) {
      for (const auto& m : sent) EXPECT_EQ(m.creds().uid(), uid) << what;
    };
    check(Sent<CheckAndPutRequest>(CheckAndPutProc), "check-and-put");
    check(Sent<AppendRequest>(AppendProc), "append");
    check(Sent<IncrementRequest>(IncrementProc), "increment");
    check(Sent<UpdateAndGetRequest>(UpdateAndGetProc), "update-and-get");
    check(Sent<UpdateAndGetRequest>(JsonUpdateAndGetProc), "JSON update-and-get");
  }

  FidMsg table_;
  Inode* inode_ = nullptr;
  std::vector<Inode*> opened_;
  std::vector<standin::TabletView> tablets_;
};

TEST(CheckAndPutChecksum, KeyAndRowAreOneStreamOfLittleEndianWords) {
  // "abcde" + "fgh": the words "abcd" and "efgh".
  const uint32_t want = 0x64636261u ^ 0x68676665u;
  EXPECT_EQ(CheckAndPutChecksum(StringRef(std::string_view("abcde")), "fgh", 3), want);
  EXPECT_EQ(CheckAndPutChecksum(StringRef(std::string_view("abcde")), nullptr, 0),
            0x64636261u ^ 0x65u);
}

TEST_P(MutationsTest, CheckAndPutChangesTheRowOnlyWhenTheNewestCellMatches) {
  const struct {
    const char* name;
    char kind;
    CellMap cells;
    const char* expected;  // null: the cell must be absent
    bool executed;
    CellMap after;
  } steps[] = {
      {"PutWhereNoCellIs", 0, {{"q", "1"}, {"r", "x"}}, nullptr, true, {{"q", "1"}, {"r", "x"}}},
      {"NotAgainOnceItIs", 0, {{"q", "9"}}, nullptr, false, {{"q", "1"}, {"r", "x"}}},
      {"PutOverAMatch", 0, {{"q", "2"}}, "1", true, {{"q", "2"}, {"r", "x"}}},
      {"NotOverAnOldValue", 0, {{"q", "3"}}, "1", false, {{"q", "2"}, {"r", "x"}}},
      {"DeleteOnAMatch", 17, {}, "2", true, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    CellsPut p("apple", s.kind, s.cells);
    EXPECT_EQ(CheckAndPut(&p, s.expected), 0);
    EXPECT_EQ(p.statuses, s.executed ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(Cells("apple"), s.after);
  }
  const int sent = Calls(CheckAndPutProc);
  CellsPut buffered("apple", 19);
  EXPECT_EQ(CheckAndPut(&buffered, nullptr), -EINVAL);
  EXPECT_EQ(Calls(CheckAndPutProc), sent) << "a buffered kind is refused unsent";

  // A row whose encoding would pass what one request holds.
  CellsPut huge("apple", 0, {{"q", "1"}});
  huge.rowSize = 0x7FFFFFFF;
  EXPECT_EQ(CheckAndPut(&huge, nullptr), -EINVAL);
  EXPECT_EQ(Calls(CheckAndPutProc), sent) << "an oversized row is refused unsent";

  const auto requests = Sent<CheckAndPutRequest>(CheckAndPutProc);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[4].putisdelete());
  EXPECT_FALSE(requests[4].has_putdata());
  EXPECT_FALSE(requests[0].has_value());
  ExpectCallerOnEveryMutation(getuid());
}

TEST_P(MutationsTest, AppendAndIncrementAddToTheNewestCells) {
  CellsPut a1("pear", 0, {{"q", "ab"}, {"r", "x"}});
  ASSERT_EQ(apiCommonAppend(&a1, inode_, client_.get(), true, true), 0);
  EXPECT_EQ(a1.newValues, (std::vector<std::string>{"ab", "x"}));
  CellsPut a2("pear", 0, {{"q", "cd"}});
  ASSERT_EQ(apiCommonAppend(&a2, inode_, client_.get(), false, false), 0);
  EXPECT_EQ(a2.responses, 0) << "no new values asked for";
  EXPECT_EQ(a2.keyReleases, 1);
  EXPECT_EQ(a2.valueReleases, 1);
  EXPECT_EQ(Cells("pear"), (CellMap{{"q", "abcd"}, {"r", "x"}}));

  const int sent = Calls(AppendProc);
  CellsPut async("pear", 1, {{"q", "zz"}});
  EXPECT_EQ(apiCommonAppend(&async, inode_, client_.get(), false, true), -EINVAL);
  EXPECT_EQ(Calls(AppendProc), sent) << "only kind 0 is appended";

  Counters c1("plum", {{"n", 5}, {"k", -7}});
  ASSERT_EQ(apiCommonIncrement(&c1, inode_, client_.get(), true), 0);
  Counters c2("plum", {{"n", -2}});
  ASSERT_EQ(apiCommonIncrement(&c2, inode_, client_.get(), false), 0);
  EXPECT_EQ(c1.values, (std::vector<int64_t>{5, -7}));
  EXPECT_EQ(c2.values, (std::vector<int64_t>{3}));
  EXPECT_EQ(c2.keyReleases, 1);
  EXPECT_EQ(Cells("plum")["n"], std::string("\0\0\0\0\0\0\0\x03", 8)) << "8 bytes, big-endian";

  // A cell that is no counter is refused alone; the object's answer is the
  // call's.
  Counters notCounter("pear", {{"q", 1}});
  EXPECT_EQ(apiCommonIncrement(&notCounter, inode_, client_.get(), false), EINVAL);
  Counters objectSays("plum", {{"n", 1}});
  objectSays.result = 2;
  EXPECT_EQ(apiCommonIncrement(&objectSays, inode_, client_.get(), false), 2);
  ExpectCallerOnEveryMutation(getuid());
}

TEST_P(MutationsTest, UpdateAndGetOfPutsAppliesThemWhenTheConditionHolds) {
  const struct {
    const char* name;
    bool nonExist;
    std::string cond;
    const char* value;
    int outstatus;
    CellMap after;
  } steps[] = {
      {"NoSuchColumnYet", true, "", "1", 1, {{"q", "1"}}},
      {"TheColumnExists", true, "", "2", 0, {{"q", "1"}}},
      {"ItsValueMatches", false, ValueIs("q", "1"), "3", 1, {{"q", "3"}}},
      {"ItsValueDiffers", false, ValueIs("q", "1"), "4", 0, {{"q", "3"}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    CellsPut p("kiwi", 0, {{"q", s.value}});
    EXPECT_EQ(UpdatePuts({&p}, s.nonExist, s.cond), 0);
    EXPECT_EQ(p.statuses, std::vector<int>{s.outstatus});
    EXPECT_EQ(Cells("kiwi"), s.after);
  }
  std::vector<ApiCommonPut*> none;
  StringRef key(std::string_view("kiwi"));
  EXPECT_EQ(apiCommonUpdateAndGetRPC(none, inode_, client_.get(), false, &key, true, nullptr,
                                     nullptr, false),
            EINVAL);
  for (const auto& m : Sent<UpdateAndGetRequest>(UpdateAndGetProc)) {
    EXPECT_EQ(m.has_encryptedlength(), setup_.secure);
    EXPECT_FALSE(m.rows(0).checkconstraint().readallcfs());
  }
  ExpectCallerOnEveryMutation(getuid());
}

class JsonMutationsTest : public MutationsTest {
 protected:
  void SetUp() override {
    MutationsTest::SetUp();
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.attr.set_json(true);
    shape.families = {"default", "g"};
    shape.jsonPaths = {"", "g"};
    json_ = MakeTable(std::string(kDir) + "/j", shape);
    if (setup_.secure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(json_, true));
    }
    jsonInode_ = Open("/tables/j");
    ASSERT_NE(jsonInode_, nullptr);
  }
  // A serialized document whose field "v" holds `text`; an empty text stays
  // empty (the family's delete).
  std::string DocBytes(const std::string& text) {
    if (text.empty()) return "";
    rowfmt::Document* d = rowfmt::Document::Alloc(&arena_, true, false);
    std::string v = text;
    d->set(StringRef(std::string_view("v")), v);
    std::string out(d->GetRowColSerializedSize(false), '\0');
    uint32_t used = 0;
    EXPECT_EQ(
        d->SerializeToBuffer(out.data(), static_cast<uint32_t>(out.size()), false, nullptr, &used),
        0);
    out.resize(used);
    return out;
  }
  // A document of exactly `size` bytes, its text made of `fill`.
  std::string DocOfSize(size_t size, char fill) {
    const size_t overhead = DocBytes(std::string(size, fill)).size() - size;
    std::string doc = DocBytes(std::string(size - overhead, fill));
    EXPECT_EQ(doc.size(), size);
    return doc;
  }
  // Record `records[i]` (the text of its document) for family i + 1; null
  // for none. With `recordSize`, each document is of that many bytes.
  int Update(Outcome* o, const std::string& key, std::vector<const char*> records,
             const std::string& cond, bool isDelete = false, size_t recordSize = 0) {
    std::vector<StringRef> refs;
    std::vector<int> ids;
    std::vector<std::string> docs;
    docs.reserve(records.size());
    for (size_t i = 0; i < records.size(); i++) {
      if (records[i] == nullptr) {
        refs.emplace_back();
      } else {
        docs.push_back(recordSize > 0 ? DocOfSize(recordSize, *records[i]) : DocBytes(records[i]));
        refs.emplace_back(std::string_view(docs.back()));
      }
      ids.push_back(static_cast<int>(i + 1));
    }
    StringRef k(std::string_view{key});
    StringRef c = cond.empty() ? StringRef() : StringRef(std::string_view{cond});
    return apiCommonUpdateAndGetRPC(o, jsonInode_, client_.get(), true, &k, refs.data(), ids.data(),
                                    static_cast<int>(refs.size()), nullptr, 0, c, isDelete, false);
  }
  // The stored bytes of each family's document.
  std::map<int32_t, std::string> Stored(const std::string& key) {
    auto row = tables().Row(json_, key);
    return row ? row->documents : std::map<int32_t, std::string>{};
  }
  // The text of each family's document ("" for an empty one).
  std::map<int32_t, std::string> Documents(const std::string& key) {
    std::map<int32_t, std::string> out;
    for (auto& [id, bytes] : Stored(key)) {
      std::string& text = out[id];
      if (bytes.empty()) continue;
      keep_.push_back(bytes);
      rowfmt::Document* d = rowfmt::Document::Alloc(&arena_, true, false);
      rowfmt::ByteReader r(keep_.back().data(), keep_.back().size());
      if (d->ParseFromRowCol(&r, nullptr, true) != 0) {
        text = "<no document>";
        continue;
      }
      if (rowfmt::StringValue* v = d->getString(StringRef(std::string_view("v")))) {
        text.assign(v->data, v->len);
      }
    }
    return out;
  }

  Arena arena_;
  std::deque<std::string> keep_;
  FidMsg json_;
  Inode* jsonInode_ = nullptr;
};

TEST_P(JsonMutationsTest, RecordsReplaceFamiliesWhenTheConditionHolds) {
  Outcome put;
  ASSERT_EQ(Update(&put, "doc", {"one", "two"}, ""), 0);
  EXPECT_EQ(put.statuses, std::vector<int>{0});
  EXPECT_EQ(put.conditionFailures, 0);
  EXPECT_EQ(Documents("doc"), (std::map<int32_t, std::string>{{1, "one"}, {2, "two"}}));

  // A null record leaves its family; an empty one deletes it.
  Outcome replace;
  ASSERT_EQ(Update(&replace, "doc", {nullptr, ""}, ""), 0);
  EXPECT_EQ(Documents("doc")[1], "one");
  EXPECT_EQ(Documents("doc")[2], "");

  Outcome refused;
  ASSERT_EQ(Update(&refused, "doc", {"three"}, PageOf(0)), 0);
  EXPECT_EQ(refused.conditionFailures, 1);
  EXPECT_EQ(Documents("doc")[1], "one");

  Outcome gone;
  ASSERT_EQ(Update(&gone, "doc", {}, "", true), EINVAL) << "neither records nor a condition";
  EXPECT_EQ(gone.statuses, std::vector<int>{EINVAL});
  ASSERT_EQ(Update(&gone, "doc", {}, PageOf(1), true), 0);
  EXPECT_TRUE(Documents("doc").empty() || Documents("doc")[1].empty());

  // Pages of 8192 bytes: a payload of exactly one page, and one byte more.
  for (size_t size : {8192 - 4 - 1, 8192 - 4}) {
    Outcome o;
    EXPECT_EQ(Update(&o, "big1", {"x"}, "", false, size), 0);
    EXPECT_EQ(Stored("big1")[1].size(), size);
  }
  const auto sent = Sent<UpdateAndGetRequest>(JsonUpdateAndGetProc);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].rows(0).mutations(0).payloadlength(), 8191u);
  EXPECT_EQ(sent.back().rows(0).mutations(0).payloadlength(), 8192u);
  if (setup_.secure) {
    EXPECT_EQ(sent.back().encryptedlength(), 8192u + 32u);
  }
  ExpectCallerOnEveryMutation(getuid());
}

// A record sent as a mutation is merged into the family's document.
TEST_P(JsonMutationsTest, AMutationRecordIsMergedIntoTheDocument) {
  Arena arena;
  auto docOf = [&arena](const char* field, int64_t v) {
    rowfmt::Document* d = rowfmt::Document::Alloc(&arena, true, false);
    d->set(StringRef(field, std::strlen(field)), v);
    std::string out(d->GetRowColSerializedSize(false), '\0');
    uint32_t used = 0;
    EXPECT_EQ(
        d->SerializeToBuffer(out.data(), static_cast<uint32_t>(out.size()), false, nullptr, &used),
        0);
    return out;
  };
  const std::string first = docOf("a", 1);
  const std::string second = docOf("b", 2);
  StringRef key(std::string_view("merged"));
  int id = 1;
  for (const std::string* record : {&first, &second}) {
    StringRef ref(std::string_view{*record});
    Outcome o;
    ASSERT_EQ(apiCommonUpdateAndGetRPC(&o, jsonInode_, client_.get(), false, &key, &ref, &id, 1,
                                       nullptr, 0, StringRef(), false, true),
              0);
  }
  const std::string stored = Stored("merged")[1];
  rowfmt::Document* d = rowfmt::Document::Alloc(&arena, true, false);
  rowfmt::ByteReader r(stored.data(), stored.size());
  ASSERT_EQ(d->ParseFromRowCol(&r, nullptr, true), 0);
  EXPECT_NE(d->GetValueAtPath("a", 1), nullptr);
  EXPECT_NE(d->GetValueAtPath("b", 1), nullptr);
}

// One mutation of each kind, on the row "a" (first tablet) or "x".
struct Op {
  const char* name;
  uint32_t proc;
  std::function<int(MutationsTest*, const std::string& key)> run;
};

std::vector<Op> EveryMutation() {
  return {
      {"CheckAndPut", CheckAndPutProc,
       [](MutationsTest* t, const std::string& key) {
         CellsPut p(key, 0, {{"w", "1"}});
         StringRef k(std::string_view{key});
         StringRef col(std::string_view("none"));
         return apiCommonCheckAndPutOrDeleteRPC(&p, t->inode(), t->client(), false, &k, 1, &col,
                                                nullptr, true);
       }},
      {"Append", AppendProc,
       [](MutationsTest* t, const std::string& key) {
         CellsPut p(key, 0, {{"w", "1"}});
         return apiCommonAppend(&p, t->inode(), t->client(), false, true);
       }},
      {"Increment", IncrementProc,
       [](MutationsTest* t, const std::string& key) {
         Counters c(key, {{"n", 1}});
         return apiCommonIncrement(&c, t->inode(), t->client(), false);
       }},
      {"UpdateAndGet", UpdateAndGetProc,
       [](MutationsTest* t, const std::string& key) {
         CellsPut p(key, 0, {{"w", "1"}});
         std::vector<ApiCommonPut*> v{&p};
         StringRef k(std::string_view{key});
         return apiCommonUpdateAndGetRPC(v, t->inode(), t->client(), false, &k, false, nullptr,
                                         nullptr, false);
       }},
  };
}

TEST_P(MutationsTest, EveryMutationFollowsItsRowThroughMovedAndSplitTablets) {
  char split = 't';
  for (const Op& op : EveryMutation()) {
    SCOPED_TRACE(op.name);
    // Cache the tablets, then move the first and split the second under
    // the client: the first call meets a stale tablet, the second a key
    // that left its tablet.
    ASSERT_EQ(op.run(this, "a"), 0);
    ASSERT_EQ(op.run(this, "x"), 0);
    ASSERT_TRUE(tables().MoveTablet(TabletOf("a")));
    ASSERT_TRUE(tables().SplitTablet(TabletOf("x"), std::string(1, split++)));
    const int before = Calls(op.proc);
    EXPECT_EQ(op.run(this, "a"), 0);
    EXPECT_EQ(op.run(this, "x"), 0);
    EXPECT_EQ(Calls(op.proc) - before, 4) << "each sent again once";
    EXPECT_FALSE(Cells("a").empty());
    EXPECT_FALSE(Cells("x").empty());
  }
  ExpectCallerOnEveryMutation(getuid());
}

// Refusals of callers acting for other users: on a secure cluster the
// client holds a ticket that may do so.
class MutationsActingForOthersTest : public MutationsTest {};

TEST_P(MutationsActingForOthersTest,
       RefusalsEndTheCallWithTheServersStatusAndTheSchemaIsRefreshed) {
  standin::TableShape shape;
  shape.families = {"f"};
  shape.attr.set_bulkload(true);
  MakeTable(std::string(kDir) + "/bulk", shape);
  Inode* bulk = Open("/tables/bulk");
  ASSERT_NE(bulk, nullptr);
  for (const Op& op : EveryMutation()) {
    SCOPED_TRACE(op.name);
    std::swap(inode_, bulk);
    EXPECT_EQ(op.run(this, "a"), EOPNOTSUPP);
    std::swap(inode_, bulk);

    // A caller without write permission: 13, with the action in the text.
    {
      ScopedActingUser as(ActingUser{4321, {4321}});
      std::string traces =
          DebugTraces(Module::Client, [&] { EXPECT_EQ(op.run(this, "b"), EACCES); });
      const std::string action = op.proc == AppendProc ? "APPEND" : "WRITE";
      EXPECT_THAT(traces, HasSubstr("Permission denied(13), action=" + action + ", user=4321"));
    }

    // A family added behind the client's back: the reply says the schema
    // is old, and the client reads it again.
    SchemaFamily sf;
    sf.set_name(std::string("added") + op.name);
    ASSERT_EQ(tables().CreateFamily(Me(), table_, sf, nullptr), 0);
    const int listings = Calls(ColumnFamilyScanProc);
    EXPECT_EQ(op.run(this, "c"), 0);
    EXPECT_EQ(Calls(ColumnFamilyScanProc) - listings, 1);
  }
}

TEST_P(MutationsTest, ScriptedFaultsOfEachProcedure) {
  struct Case {
    const char* name;
    Fault fault;
    int want;
    int sends;
  };
  const Case cases[] = {
      {"ARefusedCallEndsAfterOneSend", Fault::Reject(), 38, 1},
      {"ADroppedReplyIsSentAgain", Fault::Drop(), 0, 2},
  };
  ScopedCallTimeout perTry(kPerTrySeconds);
  for (const Op& op : EveryMutation()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + "." + c.name);
      ASSERT_EQ(op.run(this, "a"), 0) << "tablet cached";
      OnNextCall(op.proc, c.fault);
      const int before = Calls(op.proc);
      {
        ClockStepper step({LostReplyOutstanding(cluster_.get())});
        EXPECT_EQ(op.run(this, "a"), c.want);
      }
      EXPECT_EQ(Calls(op.proc) - before, c.sends);
      if (op.proc == UpdateAndGetProc && c.sends == 2) {
        // Sealed once for the call: the resend carries the same seal.
        const auto sent = Sent<UpdateAndGetRequest>(UpdateAndGetProc);
        const UpdateAndGetRequest& a = sent[sent.size() - 2];
        const UpdateAndGetRequest& b = sent.back();
        EXPECT_EQ(a.putencryptkey().key(), b.putencryptkey().key());
        EXPECT_EQ(a.encryptedlength(), b.encryptedlength());
        EXPECT_EQ(a.has_encryptedlength(), setup_.secure);
      }
      ClearFaults();
    }
  }
}

TEST_P(MutationsTest, AMasterlessMirrorRefusesTheChangeFromACopy) {
  ClockStepper step;
  MakeMirrorVolume("mirror", true);
  standin::TableShape shape;
  shape.families = {"f"};
  MakeTable("/mirror/t", shape);
  Inode* mirror = Open("/mirror/t");
  ASSERT_NE(mirror, nullptr);
  std::swap(inode_, mirror);
  for (const Op& op : EveryMutation()) {
    SCOPED_TRACE(op.name);
    const int before = Calls(op.proc);
    const int err = op.run(this, "a");
    if (op.proc == UpdateAndGetProc) {
      // Master only: no server to ask, the negated cache error.
      EXPECT_LT(err, 0);
      EXPECT_EQ(Calls(op.proc), before);
    } else {
      EXPECT_EQ(err, EROFS);
      EXPECT_GE(Calls(op.proc) - before, 1);
    }
  }
  std::swap(inode_, mirror);
}

TEST_P(MutationsTest, CredentialsThatCannotBeFilledEndEveryMutationUnsent) {
  for (const Op& op : EveryMutation()) {
    SCOPED_TRACE(op.name);
    ASSERT_EQ(op.run(this, "a"), 0) << "tablet cached";
    const int before = Calls(op.proc);
    {
      // A user without groups and without a database entry.
      ScopedActingUser as(ActingUser{54321, {}});
      EXPECT_EQ(op.run(this, "a"), EINVAL);
    }
    EXPECT_EQ(Calls(op.proc), before);
  }
}

// The server checks what a request's data claim: checksums, lengths of
// families and conditions, and the payloads' total.
TEST_P(MutationsTest, TheServerRefusesDataThatDisagreeWithTheRequest) {
  std::string cells;
  rowfmt::RowColEncoder enc;
  enc.Init([](void* arg, const char* b, size_t n) { static_cast<std::string*>(arg)->append(b, n); },
           &cells, 0, false, false, false, nullptr);
  ASSERT_EQ(enc.PutColumn("q", 1), 0);
  ASSERT_EQ(enc.PutValue(rowfmt::kRowColDefaultVersion, true), 0);
  ASSERT_EQ(enc.PutBinary("v", 1), 0);
  const std::string key = "a";
  const FidMsg tablet = TabletOf(key);

  auto checkAndPut = [&](const std::function<void(CheckAndPutRequest*)>& edit) {
    CheckAndPutRequest req;
    req.set_key(key);
    req.set_putdata(cells);
    FamilyValueIndex* f = req.add_putfamilies();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(cells.size()));
    req.set_putcrc(
        CheckAndPutChecksum(StringRef(std::string_view(key)), cells.data(), cells.size()));
    edit(&req);
    CheckAndPutResponse resp;
    return client_->DBCheckAndPutRPC(inode_, tablet, &req, &resp);
  };
  EXPECT_EQ(checkAndPut([](CheckAndPutRequest*) {}), 0);
  EXPECT_EQ(checkAndPut([](CheckAndPutRequest* r) { r->set_putcrc(r->putcrc() ^ 1); }), EINVAL);
  EXPECT_EQ(checkAndPut([](CheckAndPutRequest* r) { r->mutable_putfamilies(0)->set_length(1); }),
            EINVAL);
  EXPECT_EQ(checkAndPut([](CheckAndPutRequest* r) { r->set_family(1); }), 0);

  auto update = [&](const std::function<void(UpdateAndGetRequest*, std::string*)> edit) {
    std::string data = key + cells;
    UpdateAndGetRequest req;
    UpdateAndGetRequest_RowWithCondition* row = req.add_rows();
    row->set_checkfornonexist(false);
    CompressedRow* crow = row->add_mutations();
    crow->set_compressedkeylength(static_cast<uint32_t>(key.size()));
    crow->set_payloadlength(static_cast<uint32_t>(data.size()));
    FamilyValueIndex* f = crow->add_families();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(cells.size()));
    iovec whole{data.data(), data.size()};
    crow->set_crc(ComputeCRC(0, 0, 0, data.size(), &whole, 1));
    row->set_filtermsglength(0);
    edit(&req, &data);
    iovec v{data.data(), data.size()};
    UpdateAndGetResponse resp;
    return client_->DBUpdateAndGetRPC(inode_, tablet, &req, &resp, 1, &v);
  };
  EXPECT_EQ(update([](UpdateAndGetRequest*, std::string*) {}), 0);
  EXPECT_EQ(update([](UpdateAndGetRequest* r, std::string*) {
              auto* c = r->mutable_rows(0)->mutable_mutations(0);
              c->set_crc(c->crc() ^ 1);
            }),
            EINVAL);
  EXPECT_EQ(update([](UpdateAndGetRequest* r, std::string*) {
              r->mutable_rows(0)->set_filtermsglength(1);
            }),
            EINVAL);
  EXPECT_EQ(update([](UpdateAndGetRequest*, std::string* d) { d->push_back('x'); }), EINVAL);
  EXPECT_EQ(update([](UpdateAndGetRequest* r, std::string*) {
              r->mutable_rows(0)->mutable_mutations(0)->mutable_families(0)->set_length(2);
            }),
            EINVAL);
}

TEST_P(MutationsTest, AnIncrementReplyWithoutACellPerAmountFailsUnhandedOut) {
  Counters c("plum", {{"n", 1}, {"k", 1}});
  ASSERT_EQ(apiCommonIncrement(&c, inode_, client_.get(), false), 0);
  OnAllNodes(IncrementProc,
             Fault::EditReplyAs<IncrementResponse>(
                 [](IncrementResponse* r, std::string*) { r->mutable_cells()->RemoveLast(); }));
  const int before = Calls(IncrementProc);
  Counters d("plum", {{"n", 1}, {"k", 1}});
  EXPECT_EQ(apiCommonIncrement(&d, inode_, client_.get(), false), EPROTO);
  EXPECT_EQ(d.responses, 0);
  EXPECT_EQ(Calls(IncrementProc) - before, 1);
}

// The record form decides by the call's result, then by a moved or gone
// tablet, and only then asks the outcome object.
TEST_P(JsonMutationsTest, TheRecordFormFollowsItsTabletBeforeTheObjectJudges) {
  Outcome warm;
  ASSERT_EQ(Update(&warm, "doc", {"one"}, ""), 0) << "tablet cached";
  ASSERT_TRUE(tables().MoveTablet(tables().Tablets(json_).at(0).fid));
  int before = Calls(JsonUpdateAndGetProc);
  Outcome moved;
  moved.result = EACCES;  // not asked about the stale answer
  EXPECT_EQ(Update(&moved, "doc", {"two"}, ""), EACCES);
  EXPECT_EQ(Calls(JsonUpdateAndGetProc) - before, 2);
  EXPECT_EQ(moved.responses, 1);
  EXPECT_EQ(moved.statuses, std::vector<int>{EACCES});

  ASSERT_TRUE(tables().SplitTablet(tables().Tablets(json_).at(0).fid, "c"));
  before = Calls(JsonUpdateAndGetProc);
  Outcome split;
  EXPECT_EQ(Update(&split, "doc", {"three"}, ""), 0);
  EXPECT_EQ(Calls(JsonUpdateAndGetProc) - before, 2);
  EXPECT_EQ(Documents("doc")[1], "three");
}

class JsonMutationsActingForOthersTest : public JsonMutationsTest {};

TEST_P(JsonMutationsActingForOthersTest, TheRecordFormEndsWithTheServersRefusal) {
  standin::TableShape shape;
  shape.attr.set_json(true);
  shape.attr.set_bulkload(true);
  shape.families = {"default"};
  shape.jsonPaths = {""};
  MakeTable(std::string(kDir) + "/jbulk", shape);
  Inode* bulk = Open("/tables/jbulk");
  ASSERT_NE(bulk, nullptr);
  std::swap(jsonInode_, bulk);
  Outcome inBulkLoad;
  EXPECT_EQ(Update(&inBulkLoad, "doc", {"one"}, ""), EOPNOTSUPP);
  std::swap(jsonInode_, bulk);
  EXPECT_EQ(inBulkLoad.statuses, std::vector<int>{EOPNOTSUPP});

  {
    ScopedActingUser as(ActingUser{4321, {4321}});
    Outcome denied;
    std::string traces = DebugTraces(
        Module::ApiCommon, [&] { EXPECT_EQ(Update(&denied, "doc", {"one"}, ""), EACCES); });
    EXPECT_THAT(traces, HasSubstr("accessErr=Permission denied(13), action=WRITE, user=4321"));
    EXPECT_EQ(denied.responses, 0) << "a refused call is not the object's to judge";
  }

  {
    ScopedActingUser as(ActingUser{54321, {}});
    const int before = Calls(JsonUpdateAndGetProc);
    Outcome unfilled;
    EXPECT_EQ(Update(&unfilled, "doc", {"one"}, ""), EINVAL);
    EXPECT_EQ(unfilled.statuses, std::vector<int>{EINVAL});
    EXPECT_EQ(Calls(JsonUpdateAndGetProc), before) << "credentials that cannot be filled";
  }

  SchemaFamily sf;
  sf.set_name("added");
  ASSERT_EQ(tables().CreateFamily(Me(), json_, sf, nullptr), 0);
  const int listings = Calls(ColumnFamilyScanProc);
  Outcome old;
  EXPECT_EQ(Update(&old, "doc", {"one"}, ""), 0);
  EXPECT_EQ(Calls(ColumnFamilyScanProc) - listings, 1);
}

TEST_P(JsonMutationsTest, ScriptedFaultsOfTheRecordForm) {
  Outcome warm;
  ASSERT_EQ(Update(&warm, "doc", {"one"}, ""), 0) << "tablet cached";
  const struct {
    const char* name;
    Fault fault;
    int want;
    int sends;
  } cases[] = {
      {"ARefusedCallEndsAfterOneSend", Fault::Reject(), 38, 1},
      {"ADroppedReplyIsSentAgain", Fault::Drop(), 0, 2},
  };
  ScopedCallTimeout perTry(kPerTrySeconds);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnNextCall(JsonUpdateAndGetProc, c.fault);
    const int before = Calls(JsonUpdateAndGetProc);
    Outcome o;
    {
      ClockStepper step({LostReplyOutstanding(cluster_.get())});
      EXPECT_EQ(Update(&o, "doc", {"two"}, ""), c.want);
    }
    EXPECT_EQ(o.statuses, std::vector<int>{c.want});
    EXPECT_EQ(Calls(JsonUpdateAndGetProc) - before, c.sends);
    ClearFaults();
  }
}

// A busy row is sent again after 100 ms, 200 ms, ... up to 1 s, for 16
// passes in all; then the call gives up with 22.
TEST_P(JsonMutationsTest, BusyRowsBackOffAndGiveUpAfterSixteenPasses) {
  const int64_t wantSlept =
      (100 + 200 + 300 + 400 + 500 + 600 + 700 + 800 + 900) * 1000 + 7 * 1000000;
  const uint32_t procs[] = {UpdateAndGetProc, JsonUpdateAndGetProc};
  for (uint32_t proc : procs) {
    SCOPED_TRACE(proc);
    OnAllNodes(proc,
               Fault::EditReplyAs<UpdateAndGetResponse>([](UpdateAndGetResponse* r, std::string*) {
                 for (auto& row : *r->mutable_rows()) {
                   row.set_condition_status(0);
                   row.set_update_status(EAGAIN);
                 }
               }));
    const int before = Calls(proc);
    const int64_t start = TestClock().NowMicros();
    std::string traces;
    {
      ClockStepper step;
      traces = DebugTraces(Module::ApiCommon, [&] {
        if (proc == UpdateAndGetProc) {
          CellsPut p("busy", 0, {{"q", "1"}});
          EXPECT_EQ(UpdatePuts({&p}, false, ""), EINVAL);
          EXPECT_EQ(p.statuses, std::vector<int>{0});
        } else {
          Outcome o;
          EXPECT_EQ(Update(&o, "busy", {"doc"}, ""), EINVAL);
          EXPECT_EQ(o.statuses, std::vector<int>{EINVAL});
        }
      });
    }
    EXPECT_EQ(Calls(proc) - before, 16);
    EXPECT_EQ(TestClock().NowMicros() - start, wantSlept);
    EXPECT_THAT(traces, HasSubstr("FATAL : Too many retries"));
    if (proc == JsonUpdateAndGetProc) {
      std::vector<int64_t> backoffs;
      const std::string word = "backing off ";
      for (size_t at = traces.find(word); at != std::string::npos; at = traces.find(word, at + 1)) {
        backoffs.push_back(std::stoll(traces.substr(at + word.size())));
      }
      std::vector<int64_t> want;
      for (int i = 1; i <= 16; i++) want.push_back(std::min(i, 10) * 100000);
      EXPECT_EQ(backoffs, want);
    }
  }
  // The same data went on every pass.
  const auto sent = Sent<UpdateAndGetRequest>(UpdateAndGetProc);
  ASSERT_EQ(sent.size(), 16u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.encryptedlength(), sent.front().encryptedlength());
    EXPECT_EQ(m.has_encryptedlength(), setup_.secure);
  }
}

// A moved row in the reply (update status 34) is looked up again; a
// refused row ends the call with its status and no condition held.
TEST_P(JsonMutationsTest, RowStatusesOfThePutFormAreRead) {
  CellsPut warm("moved", 0, {{"q", "0"}});
  ASSERT_EQ(UpdatePuts({&warm}, false, ""), 0) << "tablet cached";
  int calls = 0;
  OnAllNodes(UpdateAndGetProc, Fault::EditReplyAs<UpdateAndGetResponse>(
                                   [&calls](UpdateAndGetResponse* r, std::string*) {
                                     if (++calls == 1)
                                       r->mutable_rows(0)->set_update_status(ERANGE);
                                   }));
  const int lookups = Calls(TabletLookupProc);
  CellsPut p("moved", 0, {{"q", "1"}});
  EXPECT_EQ(UpdatePuts({&p}, true, ""), 0);
  EXPECT_EQ(Calls(TabletLookupProc) - lookups, 1);
  ClearFaults();

  OnAllNodes(UpdateAndGetProc,
             Fault::EditReplyAs<UpdateAndGetResponse>([](UpdateAndGetResponse* r, std::string*) {
               r->mutable_rows(0)->set_update_status(EACCES);
             }));
  CellsPut q("refused", 0, {{"q", "1"}});
  EXPECT_EQ(UpdatePuts({&q}, true, ""), EACCES);
  EXPECT_EQ(q.statuses, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Setups, MutationsTest, ::testing::ValuesIn(kTableSetups), TableSetupName);
INSTANTIATE_TEST_SUITE_P(Setups, JsonMutationsTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);
INSTANTIATE_TEST_SUITE_P(Setups, MutationsActingForOthersTest,
                         ::testing::ValuesIn(kTableSetupsActingForOthers), TableSetupName);
INSTANTIATE_TEST_SUITE_P(Setups, JsonMutationsActingForOthersTest,
                         ::testing::ValuesIn(kTableSetupsActingForOthers), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
