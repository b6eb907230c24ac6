// The stand-in's put procedure driven with raw requests: the checks it
// makes of each row, what it stores and how a row reads back merged, its
// scripted answers, delayed replies and sealed data on a wire-secure table.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/table_server.h"
#include "tests/standin/files_fixture.h"
#include "tests/standin/table_rows_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

constexpr int64_t kDeleteMarkerTs = 6;

class TablePutsTest : public FilesTest {
 protected:
  void SetUp() override { Start(ClusterOptions{}); }
  void Start(ClusterOptions o) {
    StartCluster(std::move(o));
    ASSERT_TRUE(files().MakeDir("/home", 0755, Owner(kUser)));
    TableShape shape;
    shape.owner = Owner(kUser);
    shape.families = {"f"};
    shape.splitKeys = {"m"};
    table_ = cluster_->tables().MakeTable("/home/t", shape).value_or(FidMsg());
    tablet_ = cluster_->tables().Tablets(table_).at(0).fid;  // keys below "m"
  }
  TableStore& tables() { return cluster_->tables(); }
  int MasterOf(const FidMsg& tablet) {
    auto c = cluster_->locations().Container(tablet.cid());
    return c ? c->master : 0;
  }

  // The request for `rows`, with the checksums right, and its data.
  PutRequest Request(const std::vector<Row>& rows, std::string* data, uint32_t uid = kUser) {
    PutRequest in = PutOf(tablet_, tables().SchemaVersion(table_), rows, data);
    if (uid) *in.mutable_creds() = Creds(uid);
    return in;
  }
  std::optional<PutResponse> Send(const PutRequest& in, const std::string& data,
                                  const TicketAndKey* ticket = nullptr) {
    RawClient c(cluster_->node(MasterOf(in.tablet())), ++connId_);
    std::string bytes;
    SerializeMessage(in, &bytes);
    if (ticket) {
      if (!c.Authenticate(*ticket)) return std::nullopt;
      c.SendSecure(kTableProgram, PutProc, bytes, data);
    } else {
      c.SendPlain(kTableProgram, PutProc, bytes, data);
    }
    auto reply = c.Read();
    PutResponse out;
    if (!reply || !ParseMessage(&out, reply->message)) return std::nullopt;
    return out;
  }
  PutResponse Put(const std::vector<Row>& rows, uint32_t uid = kUser) {
    std::string data;
    PutRequest in = Request(rows, &data, uid);
    auto out = Send(in, data);
    EXPECT_TRUE(out);
    return out.value_or(PutResponse());
  }
  static std::vector<int32_t> Statuses(const PutResponse& r) {
    return {r.row_status().begin(), r.row_status().end()};
  }
  std::vector<MergedRow::Cell> CellsOf(const std::string& key) {
    auto row = tables().Row(table_, key);
    if (!row) return {};
    return row->cells[kFamily]["q"];
  }

  FidMsg table_;
  FidMsg tablet_;
};

TEST_F(TablePutsTest, StoresVersionsAndMergesThemWithDeleteMarkers) {
  EXPECT_EQ(Statuses(Put(
                {{"a", Cells("q", {{5, "five"}, {3, "three"}})}, {"b", Cells("q", {{5, "b5"}})}})),
            (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(
      Statuses(Put({{"a", Cells("q", {{7, "seven"}})}, {"a", FamilyDelete(kDeleteMarkerTs)}})),
      (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(Statuses(Put({{"b", "", true, kDeleteMarkerTs}})), std::vector<int32_t>{0});

  // Every put stays a version of its key, markers among them.
  auto versions = tables().Versions(table_, "a");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2].families.at(0).deletes, std::vector<int64_t>{kDeleteMarkerTs});
  auto b = tables().Versions(table_, "b");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(b[1].rowDelete);
  EXPECT_EQ(b[1].rowDeleteTs, kDeleteMarkerTs);

  // Merged: the family delete at 6 leaves only version 7; the row delete
  // leaves b without cells.
  EXPECT_EQ(CellsOf("a"), (std::vector<MergedRow::Cell>{{7, "seven", false}}));
  ASSERT_TRUE(tables().Row(table_, "b"));
  EXPECT_TRUE(tables().Row(table_, "b")->cells.empty());
  EXPECT_FALSE(tables().Row(table_, "never"));

  auto log = tables().PutLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(SameFid(log[0].tablet, tablet_));
  EXPECT_EQ(log[0].rows, 2u);
  EXPECT_EQ(log[0].uid, kUser);
  EXPECT_FALSE(log[0].encrypted);
  EXPECT_TRUE(log[0].reason.empty());
}

TEST_F(TablePutsTest, RefusesEachBadRowAndStoresTheOthers) {
  struct Case {
    const char* name;
    void (*spoil)(PutRequest*, std::string*);
    int32_t status;
  };
  const Case cases[] = {
      {"checksum", [](PutRequest* in, std::string*) { in->mutable_compressedrows(1)->set_crc(1); },
       EINVAL},
      {"key longer than payload",
       [](PutRequest* in, std::string*) {
         in->mutable_compressedrows(1)->set_compressedkeylength(1000);
       },
       EINVAL},
      {"family past the payload",
       [](PutRequest* in, std::string*) {
         in->mutable_compressedrows(1)->mutable_families(0)->set_length(1000);
       },
       EINVAL},
      {"unknown family",
       [](PutRequest* in, std::string*) {
         in->mutable_compressedrows(1)->mutable_families(0)->set_id(9);
       },
       EINVAL},
      {"malformed cells",
       [](PutRequest* in, std::string* data) {
         // The last value's flag goes: the column never ends.
         size_t at = data->size() - 1 - 1 - 8 - 1;
         (*data)[at] = static_cast<char>((*data)[at] & 0x7F);
         CompressedRow* c = in->mutable_compressedrows(1);
         std::string payload = data->substr(data->size() - c->payloadlength());
         c->set_crc(Xor(payload));
       },
       EINVAL},
      {"key outside the tablet",
       [](PutRequest* in, std::string* data) {
         // The same length: only the key moves past "m".
         (*data)[data->size() - in->compressedrows(1).payloadlength()] = 'z';
         CompressedRow* c = in->mutable_compressedrows(1);
         c->set_crc(Xor(data->substr(data->size() - c->payloadlength())));
       },
       ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = std::string("good ") + c.name;
    std::string data;
    PutRequest in =
        Request({{key, Cells("q", {{1, "v"}})}, {"bad", Cells("q", {{1, "v"}})}}, &data);
    c.spoil(&in, &data);
    auto out = Send(in, data);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status(), 0);
    EXPECT_EQ(Statuses(*out), (std::vector<int32_t>{0, c.status}));
    EXPECT_EQ(CellsOf(key).size(), 1u);
    EXPECT_TRUE(tables().Versions(table_, "bad").empty());
    if (c.status == EINVAL) {
      EXPECT_FALSE(tables().PutLog().back().reason.empty());
    }
  }
}

TEST_F(TablePutsTest, WholeRequestFaultsRefuseEveryRowOrTheRequest) {
  // Payloads that do not add up to the data: every row.
  std::string data;
  PutRequest in = Request({{"a", Cells("q", {{1, "v"}})}, {"b", ""}}, &data);
  auto out = Send(in, data + "extra");
  ASSERT_TRUE(out);
  EXPECT_EQ(Statuses(*out), (std::vector<int32_t>{EINVAL, EINVAL}));

  // No credentials, or a user who may not write: every row, with the
  // action refused.
  for (uint32_t uid : {0u, kOther}) {
    PutResponse r = Put({{"a", Cells("q", {{1, "v"}})}, {"b", Cells("q", {{1, "v"}})}}, uid);
    EXPECT_EQ(Statuses(r), (std::vector<int32_t>{EACCES, EACCES})) << uid;
    EXPECT_EQ(r.accessresp().action(), AccessResponse::WRITE);
  }
  EXPECT_TRUE(tables().Versions(table_, "a").empty());

  // A stale schema version is answered and the rows still go in.
  data.clear();
  in = Request({{"a", Cells("q", {{1, "v"}})}}, &data);
  in.set_schemaversion(0);
  out = Send(in, data);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->schemaversionold());
  EXPECT_EQ(Statuses(*out), std::vector<int32_t>{0});

  // A moved tablet's old fid is stale; a table in bulk-load mode refuses.
  FidMsg old = tablet_;
  tablet_ = tables().MoveTablet(old).value();
  in = Request({{"a", Cells("q", {{2, "v"}})}}, &(data = ""));
  *in.mutable_tablet() = old;
  out = Send(in, data);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status(), ESTALE);
  EXPECT_EQ(out->row_status_size(), 0);

  AttrModifyRequest attr;
  *attr.mutable_table() = table_;
  attr.mutable_attr()->set_bulkload(true);
  *attr.mutable_creds() = Creds(kUser);
  ASSERT_EQ((CallProgram<AttrModifyResponse>(kTableProgram, AttrModifyProc, attr).status()), 0);
  EXPECT_EQ(Put({{"a", Cells("q", {{3, "v"}})}}).status(), EOPNOTSUPP);
}

TEST_F(TablePutsTest, SplitTabletAnswersMovedKeysOutOfRange) {
  ASSERT_TRUE(tables().SplitTablet(tablet_, "f"));
  EXPECT_EQ(Statuses(Put({{"a", Cells("q", {{1, "v"}})}, {"g", Cells("q", {{1, "v"}})}})),
            (std::vector<int32_t>{0, ERANGE}));
  // Merged back, the tablet holds both again.
  tablet_ = tables().MergeTablet(tablet_).value();
  EXPECT_EQ(Statuses(Put({{"a", Cells("q", {{2, "v"}})}, {"g", Cells("q", {{2, "v"}})}})),
            (std::vector<int32_t>{0, 0}));
}

TEST_F(TablePutsTest, ScriptedRowStatusesGoByKeyAndStoreOnlyRowsLeftAtZero) {
  Node& n = cluster_->node(MasterOf(tablet_));
  struct Case {
    std::vector<int32_t> script;
    std::vector<std::string> keys;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {{EAGAIN}, {"a", "b", "c"}, {EAGAIN, EAGAIN, EAGAIN}},
      {{ERANGE}, {"a", "b"}, {ERANGE, ERANGE}},
      {{0, EAGAIN, ERANGE, 0, ERANGE}, {"a", "b", "c", "d", "e"}, {0, EAGAIN, ERANGE, 0, ERANGE}},
      // Rows of one key share its entry.
      {{0, EAGAIN, 0}, {"a", "b", "b", "c"}, {0, EAGAIN, EAGAIN, 0}},
      {{EACCES}, {"a"}, {EACCES}},
      {{EIO}, {"a", "b"}, {EIO, EIO}},
  };
  int64_t version = 1;
  for (const Case& c : cases) {
    n.faults().Add(kTableProgram, PutProc, n.log().CountOf(kTableProgram, PutProc) + 1,
                   Fault::RowStatus(c.script));
    std::vector<Row> rows;
    for (const std::string& k : c.keys) rows.push_back({k, Cells("q", {{version, k}})});
    PutResponse r = Put(rows);
    EXPECT_EQ(Statuses(r), c.want);
    EXPECT_EQ(r.has_accessresp(), c.script == std::vector<int32_t>{EACCES});
    for (size_t i = 0; i < c.keys.size(); i++) {
      auto cells = CellsOf(c.keys[i]);
      bool stored = !cells.empty() && cells[0].version == version;
      EXPECT_EQ(stored, c.want[i] == 0) << c.keys[i];
    }
    version++;
  }

  // A script never hides a refused row: a bad checksum stays EINVAL.
  n.faults().Add(kTableProgram, PutProc, n.log().CountOf(kTableProgram, PutProc) + 1,
                 Fault::RowStatus({EAGAIN}));
  std::string data;
  PutRequest bad = Request({{"c", Cells("q", {{9, "v"}})}, {"d", Cells("q", {{9, "v"}})}}, &data);
  bad.mutable_compressedrows(1)->set_crc(bad.compressedrows(1).crc() ^ 1);
  auto busy = Send(bad, data);
  ASSERT_TRUE(busy);
  EXPECT_EQ(Statuses(*busy), (std::vector<int32_t>{EAGAIN, EINVAL}));

  // A count of row statuses that is not the row count, and nothing stored.
  n.faults().Add(kTableProgram, PutProc, n.log().CountOf(kTableProgram, PutProc) + 1,
                 Fault::RowCount(1));
  PutResponse r = Put({{"x", Cells("q", {{1, "v"}})}, {"y", Cells("q", {{1, "v"}})}});
  EXPECT_EQ(Statuses(r), std::vector<int32_t>{0});
  EXPECT_TRUE(tables().Versions(table_, "x").empty());
}

TEST(TablePutsDelayTest, DelayedReplyWaitsForTheNodesClock) {
  ManualClock clock;
  ClusterOptions o;
  o.nodes = 1;
  o.clock = &clock;
  Cluster cluster(o);
  std::string error;
  ASSERT_TRUE(cluster.Start(&error)) << error;
  Node& n = cluster.node(0);
  constexpr int64_t kDelayMillis = 50;
  n.faults().Add(kTableProgram, PutProc, 1, Fault::Delay(kDelayMillis));
  RawClient c(n, 1);
  c.SendPlain(kTableProgram, PutProc, "");
  ASSERT_TRUE(n.log().WaitForSize(1, std::chrono::seconds(10)));
  clock.WaitForSleepers(1);
  EXPECT_EQ(n.log().Entries()[0].outcome, Outcome::kPending);
  clock.Advance((kDelayMillis - 1) * 1000);
  EXPECT_EQ(n.log().Entries()[0].outcome, Outcome::kPending);
  clock.Advance(1000);
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  PutResponse out;
  ASSERT_TRUE(ParseMessage(&out, reply->message));
  EXPECT_EQ(out.status(), EINVAL);  // no tablet
  EXPECT_EQ(n.log().Entries()[0].outcome, Outcome::kReplied);
}

class SecureTablePutsTest : public TablePutsTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.secure = true;
    Start(o);
    ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
    ticket_ = cluster_->IssueUserTicket(kUser, "alice", {kGroup});
  }
  std::optional<PutResponse> SendSealed(const std::vector<Row>& rows,
                                        void (*spoil)(PutRequest*, std::string*) = nullptr) {
    std::string plain;
    PutRequest in = Request(rows, &plain);
    std::string key = RandomBytes(kKeyLen);
    std::string sealed = Seal(key, plain);
    in.set_encryptedlength(static_cast<uint32_t>(sealed.size()));
    in.mutable_putkey()->set_key(key);
    if (spoil) spoil(&in, &sealed);
    return Send(in, sealed, &ticket_);
  }
  TicketAndKey ticket_;
};

TEST_F(SecureTablePutsTest, WireSecureTableTakesOnlyOneSealedBlock) {
  auto ok = SendSealed({{"a", Cells("q", {{1, "sealed"}})}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(Statuses(*ok), std::vector<int32_t>{0});
  EXPECT_EQ(CellsOf("a"), (std::vector<MergedRow::Cell>{{1, "sealed", false}}));
  EXPECT_TRUE(tables().PutLog().back().encrypted);

  struct Case {
    const char* name;
    void (*spoil)(PutRequest*, std::string*);
  };
  const Case cases[] = {
      {"bad tag", [](PutRequest*, std::string* d) { d->back() = static_cast<char>(~d->back()); }},
      {"wrong length",
       [](PutRequest* in, std::string*) { in->set_encryptedlength(in->encryptedlength() + 1); }},
      {"short key", [](PutRequest* in, std::string*) { in->mutable_putkey()->set_key("short"); }},
  };
  for (const Case& c : cases) {
    auto out = SendSealed({{"b", Cells("q", {{1, "v"}})}}, c.spoil);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(Statuses(*out), std::vector<int32_t>{EINVAL}) << c.name;
  }
  // Plain data on the wire-secure table, also under a scripted busy answer.
  Node& n = cluster_->node(MasterOf(tablet_));
  for (bool scripted : {false, true}) {
    if (scripted) {
      n.faults().Add(kTableProgram, PutProc, n.log().CountOf(kTableProgram, PutProc) + 1,
                     Fault::RowStatus({EAGAIN}));
    }
    std::string plain;
    PutRequest in = Request({{"b", Cells("q", {{1, "v"}})}}, &plain);
    auto out = Send(in, plain, &ticket_);
    ASSERT_TRUE(out);
    EXPECT_EQ(Statuses(*out), std::vector<int32_t>{EINVAL}) << scripted;
  }
  EXPECT_TRUE(tables().Versions(table_, "b").empty());
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
