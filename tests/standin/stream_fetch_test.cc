// The stand-in's message fetches on a secure cluster, driven with raw
// requests: reply data sealed under the key the reply names, callers held to
// their ticket, and a broken seal scripted.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "tests/standin/files_fixture.h"
#include "tests/standin/json_condition.h"
#include "tests/standin/table_rows_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;
constexpr int32_t kMessages = 1;
constexpr int32_t kTopicMeta = 2;
const std::string kPrefix = "\x03p000tt:00000001";

std::string Doc(const std::vector<std::pair<const char*, int64_t>>& fields) {
  Arena arena;
  rowfmt::Document* d = rowfmt::Document::Alloc(&arena, true, false);
  for (const auto& [path, v] : fields) d->set(StringRef(path, std::strlen(path)), v);
  return DocBytes(d);
}

class SecureStreamFetchTest : public FilesTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.secure = true;
    StartCluster(o);
    ticket_ = cluster_->IssueUserTicket(kUser, "alice", {kGroup});
    ASSERT_TRUE(files().MakeDir("/home", 0755, Owner(kUser)));
    StreamOptions so;
    so.owner = Owner(kUser);
    auto table = cluster_->CreateStream("/home/s", so);
    ASSERT_TRUE(table);
    table_ = *table;
    tablet_ = cluster_->tables().Tablets(table_).at(0).fid;
    // The topic first: a message row is numbered before its put stores anything.
    Put({{"\x03Tt", Doc({{"v.topicUniq", 1}}), false, 0, kTopicMeta}});
    Put({{kPrefix + "7fffffffffffffff", Doc({{"c", 1}}), false, 0, kMessages}});
  }
  Node& TabletNode() {
    return cluster_->node(cluster_->locations().Container(tablet_.cid())->master);
  }
  void Put(const std::vector<Row>& rows) {
    std::string data;
    PutRequest in = PutOf(tablet_, cluster_->tables().SchemaVersion(table_), rows, &data);
    *in.mutable_creds() = Creds(kUser);
    auto reply = Send(PutProc, in, data);
    PutResponse out;
    ASSERT_TRUE(reply && ParseMessage(&out, reply->message));
    for (int32_t s : out.row_status()) ASSERT_EQ(s, 0);
  }
  std::optional<RawReply> Send(uint32_t procedure, const google::protobuf::MessageLite& in,
                               const std::string& data = {}, uint32_t program = 35) {
    RawClient c(TabletNode(), ++connId_);
    std::string bytes;
    SerializeMessage(in, &bytes);
    EXPECT_TRUE(c.Authenticate(ticket_));
    c.SendSecure(program, procedure, bytes, data);
    return c.Read();
  }
  MessageFetchRequest Fetch(uint32_t uid) {
    MessageFetchRequest req;
    ScanRequest* r = req.add_requests();
    *r->mutable_tablet() = tablet_;
    r->set_startkey(kPrefix + std::string(16, '0'));
    r->set_endkey(kPrefix + "7fffffffffffffff");
    r->set_bufsz(65536);
    r->set_streamsconsumer(true);
    req.set_bufsz(262144);
    *req.mutable_creds() = Creds(uid);
    req.set_listenerid("l");
    return req;
  }

  TicketAndKey ticket_;
  FidMsg table_;
  FidMsg tablet_;
};

TEST_F(SecureStreamFetchTest, FetchedRowsAreSealedUnderTheKeyTheReplyNames) {
  auto reply = Send(MessageFetchProc, Fetch(kUser), {}, kStreamProgram);
  MessageFetchResponse out;
  ASSERT_TRUE(reply && ParseMessage(&out, reply->message));
  ASSERT_EQ(out.status(), 0);
  ASSERT_EQ(out.responses_size(), 1);
  ASSERT_EQ(out.responses(0).rows_size(), 1);
  const ScanRow& row = out.responses(0).rows(0);
  ASSERT_EQ(out.msgfetchkey().key().size(), kKeyLen);
  EXPECT_EQ(out.encryptedlength(), reply->data.size());
  std::optional<std::string> plain = Open(out.msgfetchkey().key(), reply->data);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), row.keylength() + row.values(0).length());
  EXPECT_EQ(plain->substr(0, row.keylength()), kPrefix + "0000000000000001");

  // Badly sealed: the lengths still agree, but the data does not open.
  for (FetchFault::Data bad : {FetchFault::Data::kBadSeal, FetchFault::Data::kWrongKey}) {
    TabletNode().faults().Add(kStreamProgram, MessageFetchProc, 0, Fault::FetchData(bad));
    reply = Send(MessageFetchProc, Fetch(kUser), {}, kStreamProgram);
    ASSERT_TRUE(reply && ParseMessage(&out, reply->message));
    EXPECT_EQ(reply->data.size(), plain->size() + kSealOverhead);
    EXPECT_EQ(out.encryptedlength(), reply->data.size());
    ASSERT_EQ(out.msgfetchkey().key().size(), kKeyLen);
    EXPECT_FALSE(Open(out.msgfetchkey().key(), reply->data));
  }
}

TEST_F(SecureStreamFetchTest, ACallerActsOnlyAsItsTicketAllows) {
  auto reply = Send(MessageFetchProc, Fetch(kUser + 1), {}, kStreamProgram);
  MessageFetchResponse out;
  ASSERT_TRUE(reply && ParseMessage(&out, reply->message));
  EXPECT_EQ(out.status(), EINVAL);
  EXPECT_EQ(out.responses_size(), 0);
  EXPECT_TRUE(reply->data.empty());
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
