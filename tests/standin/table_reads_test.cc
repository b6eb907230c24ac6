// The stand-in's gets and scans driven with raw requests: rows merged from
// their stored versions into hand-written cell bytes, per-row statuses and
// the reply limit, scan batches and next keys, filters and their state, the
// strict checks, sealed reply data, and a reply edited by a fault.
#include <cerrno>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/table_server.h"
#include "tests/standin/files_fixture.h"
#include "tests/standin/table_rows_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

constexpr int32_t kOtherFamily = 2;

std::string Le64(int64_t v) {
  std::string b;
  Le(&b, static_cast<uint64_t>(v), 8);
  return b;
}

template <class Out>
struct Reply {
  Out out;
  std::string data;
};

class TableReadsTest : public FilesTest {
 protected:
  void SetUp() override { Start(ClusterOptions{}); }
  void Start(ClusterOptions o) {
    StartCluster(std::move(o));
    ASSERT_TRUE(files().MakeDir("/home", 0755, Owner(kUser)));
    TableShape shape;
    shape.owner = Owner(kUser);
    shape.mode = 0640;
    shape.families = {"f", "g"};
    shape.splitKeys = {"m"};
    table_ = tables().MakeTable("/home/t", shape).value_or(FidMsg());
    tablet_ = tables().Tablets(table_).at(0).fid;  // keys below "m"
    last_ = tables().Tablets(table_).at(1).fid;
  }
  TableStore& tables() { return cluster_->tables(); }
  Node& NodeOf(const FidMsg& tablet) {
    auto c = cluster_->locations().Container(tablet.cid());
    return cluster_->node(c ? c->master : 0);
  }
  template <class Out>
  Reply<Out> Call(uint32_t procedure, const google::protobuf::MessageLite& in,
                  const FidMsg& tablet) {
    RawClient c(NodeOf(tablet), ++connId_);
    std::string bytes;
    SerializeMessage(in, &bytes);
    if (ticket_) {
      EXPECT_TRUE(c.Authenticate(*ticket_));
      c.SendSecure(kTableProgram, procedure, bytes);
    } else {
      c.SendPlain(kTableProgram, procedure, bytes);
    }
    Reply<Out> r;
    r.out.set_status(-1);
    auto reply = c.Read();
    if (!reply || !ParseMessage(&r.out, reply->message)) return r;
    r.data = reply->data;
    return r;
  }
  void Put(const std::vector<Row>& rows) {
    std::string data;
    PutRequest in = PutOf(tablet_, tables().SchemaVersion(table_), rows, &data);
    *in.mutable_creds() = Creds(kUser);
    RawClient c(NodeOf(tablet_), ++connId_);
    std::string bytes;
    SerializeMessage(in, &bytes);
    // Plain data: tests put before they make the table wire-secure.
    if (ticket_) {
      ASSERT_TRUE(c.Authenticate(*ticket_));
      c.SendSecure(kTableProgram, PutProc, bytes, data);
    } else {
      c.SendPlain(kTableProgram, PutProc, bytes, data);
    }
    auto reply = c.Read();
    PutResponse out;
    ASSERT_TRUE(reply && ParseMessage(&out, reply->message));
    for (int32_t s : out.row_status()) ASSERT_EQ(s, 0);
  }
  GetRequest Get(const std::vector<std::string>& keys, RowConstraint rc = {}) {
    GetRequest in;
    *in.mutable_tablet() = tablet_;
    in.set_schemaversion(tables().SchemaVersion(table_));
    *in.mutable_creds() = Creds(kUser);
    for (const std::string& k : keys) {
      GetRequest::Row* r = in.add_keys();
      r->set_key(k);
      *r->mutable_constraint() = rc;
    }
    return in;
  }
  ScanRequest Scan(const FidMsg& tablet, const std::string& start, uint32_t bufsz = 65536) {
    ScanRequest in;
    *in.mutable_tablet() = tablet;
    in.set_startkey(start);
    in.set_bufsz(bufsz);
    in.set_schemaversion(tables().SchemaVersion(table_));
    *in.mutable_creds() = Creds(kUser);
    return in;
  }
  // The bytes of the get reply's row i.
  static std::string RowBytes(const Reply<GetResponse>& r, int i) {
    const GetResponse::Row& row = r.out.rows(i);
    uint64_t n = 0;
    for (const FamilyValueIndex& v : row.values()) n += v.length();
    return r.data.substr(row.offset(), n);
  }
  // The scan reply's rows as key and bytes.
  static std::vector<std::pair<std::string, std::string>> Rows(const Reply<ScanResponse>& r) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    for (const ScanRow& row : r.out.rows()) {
      std::string key = r.data.substr(at, row.keylength());
      at += row.keylength();
      uint64_t n = 0;
      for (const FamilyValueIndex& v : row.values()) n += v.length();
      out.emplace_back(key, r.data.substr(at, n));
      at += n;
    }
    EXPECT_EQ(at, r.data.size());
    return out;
  }

  FidMsg table_;
  FidMsg tablet_;
  FidMsg last_;
  std::optional<TicketAndKey> ticket_;
};

TEST_F(TableReadsTest, GetMergesStoredVersionsIntoCellBytes) {
  Put({{"a", Cells("q", {{5, "five"}, {3, "three"}})},
       {"c", std::string("\x84") + Column("p", {{1, "pp"}}) + Column("q", {{1, "qq"}})}});
  Put({{"a", Cells("q", {{7, "seven"}})}, {"b", Cells("q", {{2, "x"}})}});
  Put({{"b", "", true, 10}, {"d", FamilyDelete(4)}});

  struct Case {
    const char* name;
    std::string key;
    void (*shape)(RowConstraint*);
    std::string bytes;
  };
  const Case cases[] = {
      {"newest version", "a", [](RowConstraint*) {},
       std::string("\x84\x01\x00q\x90", 5) + Le64(7) + "\x05seven"},
      {"two versions", "a", [](RowConstraint* rc) { rc->set_maxversions(2); },
       std::string("\x84\x01\x00q\x10", 5) + Le64(7) + "\x05seven\x90" + Le64(5) +
           "\x04"
           "five"},
      {"time range [4, 7)", "a",
       [](RowConstraint* rc) {
         rc->set_maxversions(3);
         rc->set_mintimestamp(4);
         rc->set_maxtimestamp(7);
       },
       std::string("\x84\x01\x00q\x90", 5) + Le64(5) +
           "\x04"
           "five"},
      {"one column", "c",
       [](RowConstraint* rc) {
         Qualifier* q = rc->add_qualifiers();
         q->set_family(kFamily);
         q->mutable_qualifiers()->Add(std::string(1, 'q'));
       },
       std::string("\x84\x01\x00q\x90", 5) + Le64(1) + "\x02qq"},
      {"deleted row", "b", [](RowConstraint*) {}, ""},
      {"missing row", "absent", [](RowConstraint*) {}, ""},
      {"deletes kept", "d", [](RowConstraint* rc) { rc->set_getdeletes(true); },
       std::string("\x81") + Le64(4)},
      {"deletes dropped", "d", [](RowConstraint*) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowConstraint rc;
    c.shape(&rc);
    auto r = Call<GetResponse>(GetProc, Get({"b", c.key}, rc), tablet_);
    ASSERT_EQ(r.out.status(), 0);
    ASSERT_EQ(r.out.rows_size(), 2);
    EXPECT_EQ(r.out.rows(1).row_status(), 0);
    EXPECT_EQ(RowBytes(r, 1), c.bytes);
    EXPECT_EQ(r.out.rows(1).values_size(), c.bytes.empty() ? 0 : 1);
    if (!c.bytes.empty()) {
      EXPECT_EQ(r.out.rows(1).values(0).id(), kFamily);
    }
    EXPECT_FALSE(r.out.has_getkey());
  }
}

TEST_F(TableReadsTest, GetAnswersEachRowOutsideTheTabletOrPastTheLimit) {
  Put({{"a", Cells("q", {{1, "0123456789"}})}, {"b", Cells("q", {{1, "0123456789"}})}});
  auto r = Call<GetResponse>(GetProc, Get({"a", "z", "absent", "b"}), tablet_);
  ASSERT_EQ(r.out.status(), 0);
  std::vector<int32_t> statuses;
  for (const auto& row : r.out.rows()) statuses.push_back(row.row_status());
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, ERANGE, 0, 0}));
  const uint64_t rowBytes = r.data.size() / 2;
  EXPECT_EQ(r.out.rows(3).offset(), rowBytes);

  // A limit that holds one row: the second and every row after it are
  // refused, even one with nothing to send.
  tables().SetGetReplyLimit(rowBytes + 1);
  r = Call<GetResponse>(GetProc, Get({"a", "b", "absent"}), tablet_);
  statuses.clear();
  for (const auto& row : r.out.rows()) statuses.push_back(row.row_status());
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, EFBIG, EFBIG}));
  EXPECT_EQ(r.data.size(), rowBytes);
}

TEST_F(TableReadsTest, ScanSendsRowsWithinBufszAndSaysWhereToGoOn) {
  Put({{"a", Cells("q", {{1, "A"}})},
       {"b", Cells("q", {{1, "B"}})},
       {"c", Cells("q", {{1, "C"}})}});
  Put({{"b", "", true, 5}});  // b holds nothing: never sent
  const std::string cellsA = std::string("\x84\x01\x00q\x90", 5) + Le64(1) +
                             "\x01"
                             "A";

  // Below one row: still one row, and the next key is the next row's.
  auto r = Call<ScanResponse>(ScanProc, Scan(tablet_, "", 1), tablet_);
  ASSERT_EQ(r.out.status(), 0);
  EXPECT_EQ(Rows(r), (std::vector<std::pair<std::string, std::string>>{{"a", cellsA}}));
  EXPECT_EQ(r.out.nextkey(), "c");

  // The rest of the tablet: its end is the next key.
  r = Call<ScanResponse>(ScanProc, Scan(tablet_, "b"), tablet_);
  ASSERT_EQ(Rows(r).size(), 1u);
  EXPECT_EQ(Rows(r)[0].first, "c");
  EXPECT_EQ(r.out.nextkey(), "m");

  // A range that ends in the tablet, and the last tablet, empty: no next key.
  ScanRequest in = Scan(tablet_, "a");
  in.set_endkey("c");
  r = Call<ScanResponse>(ScanProc, in, tablet_);
  EXPECT_EQ(Rows(r).size(), 1u);
  EXPECT_FALSE(r.out.has_nextkey());
  r = Call<ScanResponse>(ScanProc, Scan(last_, "m"), last_);
  ASSERT_EQ(r.out.status(), 0);
  EXPECT_EQ(r.out.rows_size(), 0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_FALSE(r.out.has_nextkey());

  // An empty tablet before the last answers no rows and its end.
  FidMsg empty = tables().SplitTablet(tablet_, "d").value();
  r = Call<ScanResponse>(ScanProc, Scan(empty, "d"), empty);
  EXPECT_EQ(r.out.rows_size(), 0);
  EXPECT_EQ(r.out.nextkey(), "m");
}

// Scans of one kind, asked again and again, are answered from the tablet's
// rows merged once: every answer must be the one the rows give, also after
// the rows change.
TEST_F(TableReadsTest, RepeatedScansAnswerAsTheStoredRowsAfterEveryChange) {
  Put({{"a", Cells("q", {{1, "A"}})},
       {"b", Cells("q", {{1, "B"}})},
       {"c", Cells("q", {{1, "C"}})},
       {"e", Cells("q", {{1, "E"}})}});
  Put({{"b", "", true, 5}});  // merges to nothing: never sent
  struct Case {
    std::string start, end;
    uint32_t bufsz;
  };
  const std::vector<Case> cases = {{"", "", 65536},  {"", "", 1},       {"b", "", 1},
                                   {"c", "", 65536}, {"a", "c", 65536}, {"a", "e", 20},
                                   {"z", "", 65536}, {"", "", 30}};
  using Answer = std::tuple<std::vector<std::pair<std::string, std::string>>, bool, std::string>;
  auto scanAll = [&] {
    std::vector<Answer> out;
    for (const Case& c : cases) {
      ScanRequest in = Scan(tablet_, c.start, c.bufsz);
      if (!c.end.empty()) in.set_endkey(c.end);
      auto r = Call<ScanResponse>(ScanProc, in, tablet_);
      EXPECT_EQ(r.out.status(), c.start < "m" ? 0 : ERANGE) << c.start;
      out.emplace_back(Rows(r), r.out.has_nextkey(), r.out.nextkey());
    }
    return out;
  };
  const std::vector<Answer> first = scanAll();
  EXPECT_EQ(std::get<0>(first[0]).size(), 3u);
  for (int pass = 0; pass < 2; pass++) EXPECT_EQ(scanAll(), first) << pass;

  // A new row, a deleted one, and a split: each seen by the next scans.
  Put({{"d", Cells("q", {{1, "D"}})}});
  Put({{"a", "", true, 5}});
  for (int pass = 0; pass < 2; pass++) {
    auto r = Call<ScanResponse>(ScanProc, Scan(tablet_, ""), tablet_);
    std::vector<std::string> keys;
    for (const auto& [k, bytes] : Rows(r)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "e"})) << pass;
    EXPECT_EQ(r.out.nextkey(), "m");
  }
  tables().SplitTablet(tablet_, "d").value();
  for (int pass = 0; pass < 2; pass++) {
    auto r = Call<ScanResponse>(ScanProc, Scan(tablet_, ""), tablet_);
    ASSERT_EQ(Rows(r).size(), 1u) << pass;
    EXPECT_EQ(Rows(r)[0].first, "c");
    EXPECT_EQ(r.out.nextkey(), "d");
  }
}

FilterMsg Envelope(const char* id, const google::protobuf::MessageLite& body) {
  FilterMsg f;
  f.set_id(id);
  SerializeMessage(body, f.mutable_serializedstate());
  return f;
}

FilterMsg PageFilter(int64_t size, int64_t accepted) {
  PageFilterProto p;
  p.set_pagesize(size);
  p.set_rowsaccepted(accepted);
  return Envelope("36affe15", p);
}

FilterMsg ValueFilter(CompareOpProto op, const std::string& operand, bool ifMissing,
                      const std::string& comparator = "05f39865") {
  BinaryComparatorProto b;
  b.set_comparable(operand);
  SingleColumnValueFilterProto s;
  s.mutable_filtercomparator()->set_compareop(op);
  s.mutable_filtercomparator()->mutable_comparator()->set_name(comparator);
  SerializeMessage(
      b, s.mutable_filtercomparator()->mutable_comparator()->mutable_serializedcomparator());
  s.set_columnfamily("f");
  s.set_columnqualifier("q");
  s.set_filterifmissing(ifMissing);
  s.set_latestversiononly(true);
  return Envelope("3d83d73d", s);
}

TEST_F(TableReadsTest, ScanFiltersRowsAndReturnsTheFiltersState) {
  Put({{"a", Cells("q", {{2, "2"}, {1, "9"}})},
       {"b", Cells("q", {{1, "5"}})},
       {"c", Cells("p", {{1, "x"}})},
       {"d", Cells("q", {{1, "7"}})}});
  struct Case {
    const char* name;
    FilterMsg filter;
    std::string keys;  // of the rows sent
    int32_t status;
  };
  const Case cases[] = {
      {"page of two", PageFilter(2, 0), "ab", 0},
      {"page carried on", PageFilter(2, 1), "a", 0},
      {"value >= 5, latest only", ValueFilter(GREATER_OR_EQUAL, "5", false), "bcd", 0},
      {"value < 5, missing filtered", ValueFilter(LESS, "5", true), "a", 0},
      {"no op", ValueFilter(NO_OP, "5", true), "", 0},
      {"other comparator", ValueFilter(EQUAL, "5", true, "e2d7ba40"), "", EINVAL},
      {"other filter",
       [] {
         FilterMsg f;
         f.set_id("469dbd04");
         return f;
       }(),
       "", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRequest in = Scan(tablet_, "");
    *in.mutable_filter() = c.filter;
    auto r = Call<ScanResponse>(ScanProc, in, tablet_);
    ASSERT_EQ(r.out.status(), c.status);
    std::string keys;
    for (const auto& [k, bytes] : Rows(r)) keys += k;
    EXPECT_EQ(keys, c.keys);
    if (c.status) continue;
    EXPECT_EQ(r.out.filter().id(), c.filter.id());
    EXPECT_EQ(r.out.nextkey(), "m");
  }
  ScanRequest in = Scan(tablet_, "");
  *in.mutable_filter() = PageFilter(2, 0);
  auto r = Call<ScanResponse>(ScanProc, in, tablet_);
  PageFilterProto state;
  ASSERT_TRUE(ParseMessage(&state, r.out.filter().serializedstate()));
  EXPECT_EQ(state.rowsaccepted(), 2);

  // A get's row filtered out is answered 0 without values.
  GetRequest get = Get({"a", "b"});
  *get.mutable_keys(0)->mutable_filter() = ValueFilter(EQUAL, "5", true);
  *get.mutable_keys(1)->mutable_filter() = ValueFilter(EQUAL, "5", true);
  auto g = Call<GetResponse>(GetProc, get, tablet_);
  EXPECT_EQ(g.out.rows(0).values_size(), 0);
  EXPECT_EQ(g.out.rows(1).values_size(), 1);
}

TEST_F(TableReadsTest, RefusesWhatTheServerMustNotAnswer) {
  Put({{"a", Cells("q", {{1, "v"}})}});
  struct Case {
    const char* name;
    void (*spoil)(TableReadsTest*, ScanRequest*, GetRequest*);
    int32_t status;
  };
  const Case cases[] = {
      {"no credentials",
       [](TableReadsTest*, ScanRequest* s, GetRequest* g) {
         s->clear_creds();
         g->clear_creds();
       },
       EINVAL},
      {"no read permission",
       [](TableReadsTest*, ScanRequest* s, GetRequest* g) {
         *s->mutable_creds() = Creds(kOther, {kOther});
         *g->mutable_creds() = Creds(kOther, {kOther});
       },
       EACCES},
      {"no tablet",
       [](TableReadsTest*, ScanRequest* s, GetRequest* g) {
         s->clear_tablet();
         g->clear_tablet();
       },
       EINVAL},
      {"bad constraint",
       [](TableReadsTest*, ScanRequest* s, GetRequest*) {
         s->mutable_constraint()->add_qualifiers()->set_family(9);
       },
       EINVAL},
      {"scan outside the tablet",
       [](TableReadsTest*, ScanRequest* s, GetRequest*) { s->set_startkey("n"); }, ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRequest s = Scan(tablet_, "");
    GetRequest g = Get({"a"});
    g.clear_keys();
    c.spoil(this, &s, &g);
    auto r = Call<ScanResponse>(ScanProc, s, tablet_);
    EXPECT_EQ(r.out.status(), c.status);
    EXPECT_EQ(r.out.rows_size(), 0);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.out.has_accessresp(), c.status == EACCES);
    if (c.status == EACCES) {
      EXPECT_EQ(r.out.accessresp().action(), AccessResponse::READ);
    }
    if (g.keys_size() == 0 && c.status != ERANGE && std::string(c.name) != "bad constraint") {
      g.add_keys()->set_key("a");
      auto gr = Call<GetResponse>(GetProc, g, tablet_);
      EXPECT_EQ(gr.out.status(), c.status);
      EXPECT_EQ(gr.out.rows_size(), 0);
    }
  }

  // An older schema version is answered with the rows.
  GetRequest g = Get({"a"});
  g.set_schemaversion(0);
  auto r = Call<GetResponse>(GetProc, g, tablet_);
  EXPECT_TRUE(r.out.schemaversionold());
  EXPECT_EQ(r.out.rows(0).values_size(), 1);

  // A moved tablet's old fid is stale; a table in bulk-load mode refuses.
  FidMsg old = tablet_;
  tablet_ = tables().MoveTablet(old).value();
  g = Get({"a"});
  *g.mutable_tablet() = old;
  EXPECT_EQ(Call<GetResponse>(GetProc, g, old).out.status(), ESTALE);
  EXPECT_EQ(Call<ScanResponse>(ScanProc, Scan(old, ""), old).out.status(), ESTALE);
  AttrModifyRequest attr;
  *attr.mutable_table() = table_;
  attr.mutable_attr()->set_bulkload(true);
  *attr.mutable_creds() = Creds(kUser);
  ASSERT_EQ((CallProgram<AttrModifyResponse>(kTableProgram, AttrModifyProc, attr).status()), 0);
  EXPECT_EQ(Call<GetResponse>(GetProc, Get({"a"}), tablet_).out.status(), EOPNOTSUPP);
}

TEST_F(TableReadsTest, EditedReplyReachesTheCallerChanged) {
  Put({{"a", Cells("q", {{1, "v"}})}});
  Node& n = NodeOf(tablet_);
  n.faults().Add(kTableProgram, GetProc, n.log().CountOf(kTableProgram, GetProc) + 1,
                 Fault::EditReplyAs<GetResponse>([](GetResponse* r, std::string* data) {
                   r->mutable_rows(0)->set_offset(1000);
                   data->push_back('x');
                 }));
  auto r = Call<GetResponse>(GetProc, Get({"a"}), tablet_);
  EXPECT_EQ(r.out.rows(0).offset(), 1000u);
  std::string plain = Call<GetResponse>(GetProc, Get({"a"}), tablet_).data;
  EXPECT_EQ(r.data, plain + "x");
}

// Scripted row statuses stand for their rows' answers (0 serves the row);
// a scripted row count answers that many empty rows whatever was asked.
TEST_F(TableReadsTest, ScriptedRowStatusesAndCountsAnswerGets) {
  Put({{"a", Cells("q", {{1, "v"}})}, {"b", Cells("q", {{1, "w"}})}});
  const std::string b = Call<GetResponse>(GetProc, Get({"b"}), tablet_).data;
  Node& n = NodeOf(tablet_);
  const int next = n.log().CountOf(kTableProgram, GetProc) + 1;
  n.faults().Add(kTableProgram, GetProc, next, Fault::RowStatus({EAGAIN, 0, EACCES}));
  n.faults().Add(kTableProgram, GetProc, next + 1, Fault::RowCount(3));
  auto r = Call<GetResponse>(GetProc, Get({"a", "b", "c", "d"}), tablet_);
  ASSERT_EQ(r.out.status(), 0);
  std::vector<int32_t> statuses;
  for (const auto& row : r.out.rows()) statuses.push_back(row.row_status());
  EXPECT_EQ(statuses, (std::vector<int32_t>{EAGAIN, 0, EACCES, EACCES}));
  EXPECT_EQ(r.out.rows(0).values_size(), 0);
  EXPECT_EQ(RowBytes(r, 1), b);

  r = Call<GetResponse>(GetProc, Get({"a"}), tablet_);
  ASSERT_EQ(r.out.rows_size(), 3);
  for (const auto& row : r.out.rows()) {
    EXPECT_EQ(row.row_status(), 0);
    EXPECT_EQ(row.values_size(), 0);
  }
  EXPECT_TRUE(r.data.empty());
}

class SecureTableReadsTest : public TableReadsTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.secure = true;
    Start(o);
    ticket_ = cluster_->IssueUserTicket(kUser, "alice", {kGroup});
  }
};

// A tablet's scan image is made once scans of one kind in a row have read
// half its rows without one; a scan of another kind, or a change, starts
// the count again.
TEST(TabletRowsTest, AnImageIsMadeOnceScansHaveReadHalfTheRows) {
  TabletRows tablet;
  for (int i = 0; i < 100; i++) tablet.Change()["row" + std::to_string(i)];
  int made = 0;
  // Each step: the rows a scan without an image went over since the last
  // step (or a change of the tablet), then a scan of `kind`.
  struct Step {
    uint64_t read;
    bool change;
    const char* kind;
    bool image;
    int made;
  };
  const Step steps[] = {
      {0, false, "a", false, 0},  {30, false, "a", false, 0}, {19, false, "a", false, 0},
      {1, false, "a", true, 1},   {0, false, "a", true, 1},   {0, false, "b", false, 1},
      {20, false, "b", false, 1}, {30, false, "b", true, 2},  {0, true, "b", false, 2},
      {60, true, "b", false, 2},  {0, false, "b", false, 2},
  };
  for (size_t i = 0; i < std::size(steps); i++) {
    const Step& step = steps[i];
    tablet.NoteDirectRows(step.read);
    if (step.change) tablet.Change()["row0"];
    const bool image = tablet.ImageFor(step.kind, 1, [&] {
      made++;
      auto one = std::make_shared<ScanImage>();
      one->constraint = step.kind;
      one->schemaVersion = 1;
      return std::shared_ptr<const ScanImage>(one);
    }) != nullptr;
    EXPECT_EQ(image, step.image) << "step " << i;
    EXPECT_EQ(made, step.made) << "step " << i;
  }
}

TEST_F(SecureTableReadsTest, WireSecureTableSealsReplyDataUnderAFreshKey) {
  Put({{"a", Cells("q", {{1, "v"}})}});
  auto plain = Call<GetResponse>(GetProc, Get({"a"}), tablet_);
  EXPECT_FALSE(plain.out.has_getkey());
  const std::string cells = plain.data;
  ASSERT_FALSE(cells.empty());

  ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
  auto g1 = Call<GetResponse>(GetProc, Get({"a"}), tablet_);
  auto g2 = Call<GetResponse>(GetProc, Get({"a"}), tablet_);
  ASSERT_EQ(g1.out.status(), 0);
  EXPECT_EQ(g1.out.getkey().key().size(), kKeyLen);
  EXPECT_NE(g1.out.getkey().key(), g2.out.getkey().key());
  EXPECT_EQ(g1.data.size(), cells.size() + kSealOverhead);
  EXPECT_EQ(g1.out.encryptedlength(), g1.data.size());
  EXPECT_EQ(Open(g1.out.getkey().key(), g1.data), cells);

  auto s = Call<ScanResponse>(ScanProc, Scan(tablet_, ""), tablet_);
  ASSERT_EQ(s.out.status(), 0);
  EXPECT_EQ(Open(s.out.scankey().key(), s.data), "a" + cells);
  // Scans asked again are read from the tablet's image, and sealed as well.
  for (int pass = 0; pass < 2; pass++) {
    auto again = Call<ScanResponse>(ScanProc, Scan(tablet_, ""), tablet_);
    ASSERT_EQ(again.out.status(), 0);
    ASSERT_EQ(again.out.rows_size(), 1) << pass;
    EXPECT_EQ(again.data.size(), cells.size() + 1 + kSealOverhead) << pass;
    EXPECT_EQ(Open(again.out.scankey().key(), again.data), "a" + cells) << pass;
  }

  // Nothing to send: nothing sealed.
  auto none = Call<GetResponse>(GetProc, Get({"absent"}), tablet_);
  EXPECT_FALSE(none.out.has_getkey());
  EXPECT_TRUE(none.data.empty());
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
