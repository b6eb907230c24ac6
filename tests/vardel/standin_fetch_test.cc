// The stand-in's message fetches, driven through the client's fetch call:
// one scan per partition in request order within the buffer sizes, the
// strict checks, idle and busy partitions, held calls, new listeners and
// the scripted faults.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/iov_array.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/faults.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;
using standin::Fault;
using standin::FetchFault;

class StandinFetchTest : public StreamRowsTest {
 protected:
  void SetUp() override {
    StreamRowsTest::SetUp();
    if (HasFatalFailure()) return;
    MakeTopic("t", 1);
    tablet_ = cluster().tables().Tablets(fid_).at(0).fid;
    ASSERT_EQ(client_->FindMetaServerBinding(PathRef(), &binding_), 0);
  }

  ScanRequest Scan(int feed, int64_t from = 0, uint32_t bufsz = 65536) {
    ScanRequest r;
    *r.mutable_tablet() = tablet_;
    r.set_startkey(SeqKey(feed, "t", 1, from));
    r.set_endkey(InfinityKey(feed, "t", 1));
    r.set_bufsz(bufsz);
    r.set_streamsconsumer(true);
    return r;
  }
  MessageFetchRequest Fetch(const std::vector<ScanRequest>& scans, bool notification = false) {
    MessageFetchRequest req;
    for (const ScanRequest& s : scans) *req.add_requests() = s;
    req.set_bufsz(262144);
    req.mutable_creds()->set_uid(getuid());
    req.mutable_creds()->add_gids(getgid());
    req.set_listenerid(path_);
    req.set_canwait(notification);
    req.set_isnotificationrpc(notification);
    return req;
  }
  int Call(const MessageFetchRequest& req, MessageFetchResponse* resp, IovArray* iovs) {
    MessageFetchRequest sent = req;
    resp->Clear();
    iovs->Clear();
    return stream_->fenclient_->VardelMessageFetchRPC(binding_, &sent, resp, iovs);
  }
  // Fetches once as a notification call, so that the listener is known.
  void Announce() {
    MessageFetchResponse resp;
    IovArray iovs;
    ASSERT_EQ(Call(Fetch({}, true), &resp, &iovs), 0);
    ASSERT_TRUE(resp.isnewlistener());
  }
  standin::Node& TabletNode() {
    return cluster().node(cluster().locations().Container(tablet_.cid())->master);
  }
  static std::string KeyOf(IovArray& iovs, int i, uint32_t len) {
    return std::string(static_cast<const char*>(iovs.iovs()[i].iov_base), len);
  }
  static std::vector<std::string> Prefixes(
      const google::protobuf::RepeatedPtrField<MessageFetchResponse_FeedInfo>& feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) out.push_back(f.topicname());
    return out;
  }

  FidMsg tablet_;
  RpcBinding* binding_ = nullptr;
};

TEST_F(StandinFetchTest, ScansAreAnsweredInOrderWithinTheirBuffers) {
  PutMessages("t", 1, {0, 0, 0, 1});
  MessageFetchResponse resp;
  IovArray iovs;
  // Feed 0's scan has room for one row only; feed 2 has none.
  ASSERT_EQ(Call(Fetch({Scan(1), Scan(0, 0, 1), Scan(2)}), &resp, &iovs), 0);
  ASSERT_EQ(resp.responses_size(), 3);
  ASSERT_EQ(resp.responses(0).rows_size(), 1);
  EXPECT_FALSE(resp.responses(0).has_nextkey());
  ASSERT_EQ(resp.responses(1).rows_size(), 1);
  EXPECT_EQ(resp.responses(1).nextkey(), SeqKey(0, "t", 1, 2));
  EXPECT_EQ(resp.responses(2).rows_size(), 0);
  EXPECT_FALSE(resp.responses(2).has_nextkey());
  ASSERT_EQ(iovs.niovs(), 2);
  EXPECT_EQ(KeyOf(iovs, 0, resp.responses(0).rows(0).keylength()), SeqKey(1, "t", 1, 1));
  EXPECT_EQ(KeyOf(iovs, 1, resp.responses(1).rows(0).keylength()), SeqKey(0, "t", 1, 1));
  // The empty partition is reported idle, by stream and sequence prefix.
  ASSERT_EQ(resp.activetoinactivefeeds_size(), 1);
  EXPECT_TRUE(FidEquals(&resp.activetoinactivefeeds(0).tablefid(), &fid_));
  EXPECT_EQ(resp.activetoinactivefeeds(0).topicname(), SeqPrefix(2, "t", 1));
  EXPECT_TRUE(resp.isnewlistener());

  // The fetch's own budget: the second scan waits for the next fetch.
  MessageFetchRequest small = Fetch({Scan(1), Scan(0)});
  small.set_bufsz(1);
  ASSERT_EQ(Call(small, &resp, &iovs), 0);
  ASSERT_EQ(resp.responses_size(), 2);
  EXPECT_EQ(resp.responses(0).rows_size(), 1);
  EXPECT_EQ(resp.responses(1).rows_size(), 0);
  EXPECT_EQ(resp.responses(1).nextkey(), SeqKey(0, "t", 1, 0));
  EXPECT_EQ(resp.activetoinactivefeeds_size(), 0);
}

TEST_F(StandinFetchTest, ANewListenerIsToldSoUntilANotificationCallHearsIt) {
  MessageFetchResponse resp;
  IovArray iovs;
  ASSERT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), 0);
  EXPECT_TRUE(resp.isnewlistener());
  ASSERT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), 0);
  EXPECT_TRUE(resp.isnewlistener()) << "a helper's reply does not count";
  ASSERT_EQ(Call(Fetch({}, true), &resp, &iovs), 0);
  EXPECT_TRUE(resp.isnewlistener());
  ASSERT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), 0);
  EXPECT_FALSE(resp.isnewlistener());
}

TEST_F(StandinFetchTest, RequestsOutsideTheRulesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(MessageFetchRequest*)> edit;
    int result;     // of the call
    int scanState;  // of its one scan
  };
  const Case cases[] = {
      {"no listener", [](MessageFetchRequest* r) { r->clear_listenerid(); }, EINVAL, 0},
      {"no credentials", [](MessageFetchRequest* r) { r->clear_creds(); }, EINVAL, 0},
      {"not as a consumer",
       [](MessageFetchRequest* r) { r->mutable_requests(0)->clear_streamsconsumer(); }, 0, EINVAL},
      {"across partitions",
       [](MessageFetchRequest* r) { r->mutable_requests(0)->set_endkey(InfinityKey(1, "t", 1)); },
       0, EINVAL},
      {"not a message key",
       [](MessageFetchRequest* r) { r->mutable_requests(0)->set_startkey("\x03Tt"); }, 0, EINVAL},
      {"no tablet", [](MessageFetchRequest* r) { r->mutable_requests(0)->clear_tablet(); }, 0,
       EINVAL},
  };
  for (const Case& c : cases) {
    MessageFetchRequest req = Fetch({Scan(0)});
    c.edit(&req);
    MessageFetchResponse resp;
    IovArray iovs;
    EXPECT_EQ(Call(req, &resp, &iovs), c.result) << c.name;
    if (c.result != 0) continue;
    ASSERT_EQ(resp.responses_size(), 1) << c.name;
    EXPECT_EQ(resp.responses(0).status(), c.scanState) << c.name;
  }
}

TEST_F(StandinFetchTest, ATabletThatNoLongerHoldsTheStartKeySaysSo) {
  PutMessages("t", 1, {0, 0, 0});
  const FidMsg before = tablet_;
  ASSERT_TRUE(cluster().tables().SplitTablet(tablet_, SeqKey(0, "t", 1, 2)));
  MessageFetchResponse resp;
  IovArray iovs;
  ASSERT_EQ(Call(Fetch({Scan(0, 0), Scan(0, 2)}), &resp, &iovs), 0);
  ASSERT_EQ(resp.responses_size(), 2);
  EXPECT_EQ(resp.responses(0).status(), 0);
  ASSERT_EQ(resp.responses(0).rows_size(), 1);
  EXPECT_EQ(resp.responses(0).nextkey(), SeqKey(0, "t", 1, 2)) << "the tablet's end";
  EXPECT_EQ(resp.responses(1).status(), ERANGE);

  auto moved = cluster().tables().MoveTablet(before);
  ASSERT_TRUE(moved);
  ASSERT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), 0);
  ASSERT_EQ(resp.responses_size(), 1);
  EXPECT_EQ(resp.responses(0).status(), ESTALE);
}

TEST_F(StandinFetchTest, AnIdlePartitionIsReportedBusyByTheNextReplyAfterAPut) {
  Announce();
  MessageFetchResponse resp;
  IovArray iovs;
  ASSERT_EQ(Call(Fetch({Scan(0), Scan(1)}), &resp, &iovs), 0);
  EXPECT_EQ(Prefixes(resp.activetoinactivefeeds()),
            (std::vector<std::string>{SeqPrefix(0, "t", 1), SeqPrefix(1, "t", 1)}));
  PutMessages("t", 1, {1});
  // A helper's reply carries it too, once.
  ASSERT_EQ(Call(Fetch({}), &resp, &iovs), 0);
  ASSERT_EQ(resp.inactivetoactivefeeds_size(), 1);
  EXPECT_TRUE(FidEquals(&resp.inactivetoactivefeeds(0).tablefid(), &fid_));
  EXPECT_EQ(resp.inactivetoactivefeeds(0).topicname(), SeqPrefix(1, "t", 1));
  ASSERT_EQ(Call(Fetch({}), &resp, &iovs), 0);
  EXPECT_EQ(resp.inactivetoactivefeeds_size(), 0);
}

TEST_F(StandinFetchTest, ANotificationCallWithNothingToGiveIsHeldUntilAPutASecondOrEndHolds) {
  Announce();
  MessageFetchResponse resp;
  IovArray iovs;
  ASSERT_EQ(Call(Fetch({Scan(0)}, true), &resp, &iovs), 0);
  ASSERT_EQ(resp.activetoinactivefeeds_size(), 1) << "newly idle: answered at once";
  standin::StreamFetches& fetches = cluster().streams().fetches;
  const size_t held = fetches.heldCount();

  // Woken by a put to the idle partition.
  std::thread waiter([&] { EXPECT_EQ(Call(Fetch({}, true), &resp, &iovs), 0); });
  while (fetches.heldCount() == held) std::this_thread::yield();
  PutMessages("t", 1, {0});
  waiter.join();
  EXPECT_EQ(Prefixes(resp.inactivetoactivefeeds()), std::vector<std::string>{SeqPrefix(0, "t", 1)});

  // Ended by the clock; the idle partition is still reported.
  ASSERT_EQ(Call(Fetch({Scan(0, 2)}), &resp, &iovs), 0);
  ASSERT_EQ(resp.activetoinactivefeeds_size(), 1);
  MessageFetchResponse last;
  std::thread timed([&] { EXPECT_EQ(Call(Fetch({Scan(0, 2)}, true), &last, &iovs), 0); });
  while (fetches.heldCount() == held) std::this_thread::yield();
  TestClock().Advance(standin::StreamFetches::kDefaultHoldMicros);
  timed.join();
  ASSERT_EQ(last.responses_size(), 1);
  EXPECT_EQ(last.responses(0).rows_size(), 0);
  EXPECT_EQ(last.activetoinactivefeeds_size(), 1);
  EXPECT_EQ(last.inactivetoactivefeeds_size(), 0);

  // Ended at once, the clock standing; no hold is left to end.
  MessageFetchResponse ended;
  std::thread early([&] { EXPECT_EQ(Call(Fetch({Scan(0, 2)}, true), &ended, &iovs), 0); });
  while (fetches.heldCount() == held) std::this_thread::yield();
  EXPECT_EQ(fetches.EndHolds(), 1u);
  early.join();
  EXPECT_EQ(ended.responses_size(), 1);
  EXPECT_EQ(fetches.heldCount(), held);
  EXPECT_EQ(fetches.EndHolds(), 0u);
}

TEST_F(StandinFetchTest, ScriptedFaultsReachTheCallerAsTheyWould) {
  PutMessages("t", 1, {0, 1});
  standin::Node& node = TabletNode();
  const std::string feed1 = SeqPrefix(1, "t", 1);
  for (int32_t status : {3, 19, ERANGE, ESTALE, 119, EIO}) {
    node.faults().Clear();
    node.faults().Add(kStreamProgram, MessageFetchProc, 0, Fault::FeedStatus(feed1, status));
    MessageFetchResponse resp;
    IovArray iovs;
    ASSERT_EQ(Call(Fetch({Scan(0), Scan(1)}), &resp, &iovs), 0) << status;
    ASSERT_EQ(resp.responses_size(), 2);
    EXPECT_EQ(resp.responses(0).rows_size(), 1) << status;
    EXPECT_EQ(resp.responses(1).status(), status);
    EXPECT_EQ(resp.responses(1).rows_size(), 0) << status;
    EXPECT_EQ(iovs.niovs(), 1) << status;
  }
  struct Case {
    const char* name;
    Fault fault;
    int result;
  };
  const Case cases[] = {
      {"failed", Fault::Status(EIO), EIO},
      {"short", Fault::FetchData(FetchFault::Data::kShort), EPROTO},
      {"oversized", Fault::FetchData(FetchFault::Data::kOversized), EPROTO},
      {"undecodable", Fault::FetchData(FetchFault::Data::kUndecodable, feed1), 0},
  };
  for (const Case& c : cases) {
    node.faults().Clear();
    node.faults().Add(kStreamProgram, MessageFetchProc, 0, c.fault);
    MessageFetchResponse resp;
    IovArray iovs;
    EXPECT_EQ(Call(Fetch({Scan(0), Scan(1)}), &resp, &iovs), c.result) << c.name;
    if (c.result != 0) continue;
    ASSERT_EQ(iovs.niovs(), 2) << c.name;
    const ScanRow& row = resp.responses(1).rows(0);
    EXPECT_EQ(KeyOf(iovs, 1, row.keylength()), SeqKey(1, "t", 1, 1)) << "the key stays";
    const std::string doc(static_cast<const char*>(iovs.iovs()[1].iov_base) + row.keylength(),
                          row.values(0).length());
    EXPECT_EQ(doc, std::string(doc.size(), '\xff')) << c.name;
    const std::string kept(static_cast<const char*>(iovs.iovs()[0].iov_base),
                           iovs.iovs()[0].iov_len);
    EXPECT_NE(kept.find("value"), std::string::npos) << "other partitions are left alone";
  }
}

TEST_F(StandinFetchTest, ARestartForgetsListenersButKeepsTheRows) {
  PutMessages("t", 1, {0});
  Announce();
  const int index = cluster().locations().Container(tablet_.cid())->master;
  std::string error;
  ASSERT_TRUE(cluster().RestartNode(index, &error)) << error;
  ClockPump pump;  // the client finds the node again
  TopicFeedStatResponse stats;
  ASSERT_EQ(stream_->fenclient_->VardelStatFeedsOnTablet(tablet_, &stats), 0);
  ASSERT_EQ(client_->FindMetaServerBinding(PathRef(), &binding_), 0);
  MessageFetchResponse resp;
  IovArray iovs;
  ASSERT_EQ(Call(Fetch({Scan(0)}, true), &resp, &iovs), 0);
  EXPECT_TRUE(resp.isnewlistener());
  ASSERT_EQ(resp.responses_size(), 1);
  EXPECT_EQ(resp.responses(0).rows_size(), 1);
}

TEST_F(StandinFetchTest, ATestMayPutAHandlerOfItsOwnInPlaceOfTheRealOne) {
  standin::Node& node = TabletNode();
  const standin::Handler real = node.HandlerOf(kStreamProgram, MessageFetchProc);
  ASSERT_TRUE(real);
  node.Handle(kStreamProgram, MessageFetchProc,
              [](const standin::Request&, std::shared_ptr<standin::Responder> r) {
                r->ReplyStatus(EXDEV);
              });
  MessageFetchResponse resp;
  IovArray iovs;
  EXPECT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), EXDEV);
  node.Handle(kStreamProgram, MessageFetchProc, real);
  EXPECT_EQ(Call(Fetch({Scan(0)}), &resp, &iovs), 0);
  EXPECT_EQ(resp.responses_size(), 1);
}

}  // namespace
}  // namespace tyrn::fs::testing
