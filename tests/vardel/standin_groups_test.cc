// The stand-in's consumer groups, driven through the client's subscription,
// acknowledgement and heartbeat calls: the split of a topic's partitions,
// assignment sequences, partitions that wait for their owner to let go,
// expiry, missing and new topics, the meta tablet, unknown listeners and
// restarts.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/faults.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

// One topic's entry of a reply.
struct Got {
  bool present = false;
  int64_t seq = 0;
  std::vector<int> feeds;
  uint32_t error = 0;
  int32_t uniq = 0;
  bool newTopic = false;
  bool hasSeq = false;
};

Got Find(const google::protobuf::RepeatedPtrField<TopicSubscription>& subs,
         const std::string& topic) {
  Got g;
  for (const TopicSubscription& t : subs) {
    if (t.topic() != topic) continue;
    g.present = true;
    g.seq = t.assignseqnum();
    g.hasSeq = t.has_assignseqnum();
    g.feeds.assign(t.feedids().begin(), t.feedids().end());
    g.error = t.error();
    g.uniq = t.topicuniq();
    g.newTopic = t.newtopic();
  }
  return g;
}

class StandinGroupsTest : public StreamRowsTest {
 protected:
  standin::StreamOptions Options() override {
    standin::StreamOptions o;
    o.splitKeys = {"\x03p"};  // messages on a tablet apart from the meta tablet
    return o;
  }
  void SetUp() override {
    StreamRowsTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = cluster().streams().groups.settings();
    ASSERT_EQ(client_->GetMetaServerTablet(PathRef(), &meta_), 0);
    ASSERT_EQ(client_->FindMetaServerBinding(PathRef(), &binding_), 0);
  }
  void TearDown() override {
    cluster().streams().groups.SetSettings(saved_);
    StreamRowsTest::TearDown();
  }
  void Settle(const std::function<void(standin::GroupSettings*)>& edit) {
    standin::GroupSettings s = saved_;
    edit(&s);
    cluster().streams().groups.SetSettings(s);
  }
  std::string Id(const std::string& who) {
    std::string id = path_;
    id.append(1, '/').append(who);
    return id;
  }

  int Subscribe(const std::string& who, const std::vector<std::string>& topics,
                SubscriptionResponse* resp, bool full = false,
                const std::vector<std::string>& leave = {}) {
    SubscriptionRequest req;
    req.set_listenerid(Id(who));
    req.set_listenergrpid("g");
    req.set_fulldiscovery(full);
    for (const std::string& t : topics) req.add_subscriptiontopics(t);
    for (const std::string& t : leave) req.add_unsubscriptiontopics(t);
    resp->Clear();
    return client_->VardelSubscriptionRequest(PathRef(), &req, resp);
  }
  Got SubscribeTo(const std::string& who, const std::string& topic) {
    SubscriptionResponse resp;
    EXPECT_EQ(Subscribe(who, {topic}, &resp), 0);
    return Find(resp.subscriptions(), topic);
  }
  int Ack(const std::string& who, const std::string& topic, int64_t seq) {
    SubscriptionUpdateAck ack;
    ack.set_listenerid(Id(who));
    ack.set_listenergrpid("g");
    TopicSubscription* t = ack.add_topicacks();
    t->set_topic(topic);
    t->set_assignseqnum(seq);
    return client_->VardelSubscriptionAck(PathRef(), &ack);
  }
  int Beat(const std::string& who, HeartbeatResponse* resp, const FidMsg* stream = nullptr) {
    HeartbeatRequest req;
    req.set_listenerid(Id(who));
    req.set_listenergrpid("g");
    *req.add_streamfids() = stream ? *stream : meta_;
    resp->Clear();
    return stream_->fenclient_->VardelHeartbeat(binding_, &req, resp);
  }
  // Beats and acknowledges until no member hears of a new assignment.
  void Quiet(const std::vector<std::string>& members, const std::string& topic) {
    for (int round = 0; round < 4; round++) {
      bool heard = false;
      for (const std::string& who : members) {
        Got g = BeatFor(who, topic);
        if (!g.present) continue;
        heard = true;
        ASSERT_EQ(Ack(who, topic, g.seq), 0);
      }
      if (!heard) return;
    }
    ADD_FAILURE() << "the group does not settle";
  }
  // The topic's entry in the member's next heartbeat reply.
  Got BeatFor(const std::string& who, const std::string& topic) {
    HeartbeatResponse resp;
    EXPECT_EQ(Beat(who, &resp), 0);
    EXPECT_EQ(resp.perstreamsubscrresp_size(), 1);
    if (resp.perstreamsubscrresp_size() != 1) return Got();
    EXPECT_EQ(resp.perstreamsubscrresp(0).status(), 0);
    return Find(resp.perstreamsubscrresp(0).subscriptions(), topic);
  }

  standin::GroupSettings saved_;
  FidMsg meta_;
  RpcBinding* binding_ = nullptr;
};

using Feeds = std::vector<int>;

TEST_F(StandinGroupsTest, APartitionMovesOnlyOnceItsOwnerLetsGo) {
  MakeTopic("t", 1, false, {0, 1, 2, 3});
  Got a = SubscribeTo("a", "t");
  EXPECT_EQ(a.seq, 1);
  EXPECT_EQ(a.uniq, 1);
  EXPECT_EQ(a.feeds, (Feeds{0, 1, 2, 3}));
  ASSERT_EQ(Ack("a", "t", 1), 0);
  EXPECT_FALSE(BeatFor("a", "t").present) << "acknowledged: not repeated";

  // b's share is a's until a acknowledges an assignment without it.
  Got b = SubscribeTo("b", "t");
  EXPECT_EQ(b.seq, 2);
  EXPECT_EQ(b.feeds, Feeds{});
  for (int beat = 0; beat < 2; beat++) {
    Got again = BeatFor("a", "t");
    EXPECT_EQ(again.seq, 2);
    EXPECT_EQ(again.feeds, (Feeds{0, 2}));
  }
  EXPECT_EQ(BeatFor("b", "t").feeds, Feeds{});
  ASSERT_EQ(Ack("a", "t", 2), 0);
  Got moved = BeatFor("b", "t");
  EXPECT_EQ(moved.seq, 3);
  EXPECT_EQ(moved.feeds, (Feeds{1, 3}));
  EXPECT_EQ(BeatFor("a", "t").feeds, (Feeds{0, 2}));
  ASSERT_EQ(Ack("a", "t", 3), 0);
  ASSERT_EQ(Ack("b", "t", 3), 0);
  EXPECT_FALSE(BeatFor("a", "t").present);
  EXPECT_FALSE(BeatFor("b", "t").present);

  // Leaving hands the partitions back.
  SubscriptionResponse resp;
  ASSERT_EQ(Subscribe("b", {}, &resp, false, {"t"}), 0);
  Got echo = Find(resp.subscriptions(), "t");
  EXPECT_TRUE(echo.present);
  EXPECT_FALSE(echo.hasSeq);
  EXPECT_EQ(echo.feeds, Feeds{});
  Got all = BeatFor("a", "t");
  EXPECT_EQ(all.seq, 4);
  EXPECT_EQ(all.feeds, (Feeds{0, 1, 2, 3}));
}

TEST_F(StandinGroupsTest, AMemberThatGoesQuietExpires) {
  Settle([](standin::GroupSettings* s) { s->expiryMicros = 5'000'000; });
  MakeTopic("t", 1, false, {0, 1});
  ASSERT_EQ(Ack("a", "t", SubscribeTo("a", "t").seq), 0);
  Got b = SubscribeTo("b", "t");
  Quiet({"a", "b"}, "t");

  TestClock().Advance(3'000'000);
  EXPECT_FALSE(BeatFor("a", "t").present);
  TestClock().Advance(3'000'000);
  Got alone = BeatFor("a", "t");
  EXPECT_GT(alone.seq, b.seq);
  EXPECT_EQ(alone.feeds, (Feeds{0, 1}));
  HeartbeatResponse resp;
  EXPECT_EQ(Beat("b", &resp), ENOENT) << "forgotten";

  // A member can be made to expire at once.
  ASSERT_EQ(Ack("a", "t", alone.seq), 0);
  Got c = SubscribeTo("c", "t");
  EXPECT_EQ(c.feeds, Feeds{});
  cluster().streams().groups.Expire(Id("a"));
  EXPECT_EQ(BeatFor("c", "t").feeds, (Feeds{0, 1}));
}

TEST_F(StandinGroupsTest, MissingTopicsAreReportedAndNewOnesSaySo) {
  MakeTopic("t", 1, false, {0});
  SubscriptionResponse resp;
  ASSERT_EQ(Subscribe("a", {"t", "later"}, &resp), 0);
  EXPECT_EQ(Find(resp.subscriptions(), "later").error, static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(Find(resp.subscriptions(), "t").newTopic);
  ASSERT_EQ(Ack("a", "t", Find(resp.subscriptions(), "t").seq), 0);
  EXPECT_FALSE(BeatFor("a", "later").present) << "told once";

  MakeTopic("later", 7, false, {0, 1});
  Got made = BeatFor("a", "later");
  EXPECT_EQ(made.seq, 1);
  EXPECT_EQ(made.uniq, 7);
  EXPECT_TRUE(made.newTopic);
  EXPECT_EQ(made.feeds, (Feeds{0, 1}));
  ASSERT_EQ(Ack("a", "later", 1), 0);
  EXPECT_FALSE(SubscribeTo("b", "later").newTopic) << "only its first assignment";

  // Deleted, then made anew: every member takes the new incarnation.
  MakeTopic("t", 1, true, {0});
  Got gone = BeatFor("a", "t");
  EXPECT_EQ(gone.error, static_cast<uint32_t>(ENOENT));
  MakeTopic("t", 2, false, {0});
  Got again = BeatFor("a", "t");
  EXPECT_EQ(again.uniq, 2);
  EXPECT_EQ(again.feeds, Feeds{0});
}

TEST_F(StandinGroupsTest, OnlyTheMetaTabletAnswers) {
  const FidMsg messages = cluster().tables().Tablets(fid_).at(1).fid;
  SubscriptionRequest req;
  req.set_listenerid(Id("a"));
  req.set_listenergrpid("g");
  SubscriptionResponse resp;
  const std::string key = "\x03p";
  EXPECT_EQ(stream_->fenclient_->VardelSubscription(stream_->inode_,
                                                    StringRef(key.data(), key.size()), &req, &resp),
            ERANGE);
  SubscriptionUpdateAck ack;
  ack.set_listenerid(Id("a"));
  ack.set_listenergrpid("g");
  EXPECT_EQ(stream_->fenclient_->VardelSubscriptionAck(stream_->inode_,
                                                       StringRef(key.data(), key.size()), &ack),
            ERANGE);

  ASSERT_EQ(Subscribe("a", {}, &resp), 0);
  HeartbeatResponse beat;
  ASSERT_EQ(Beat("a", &beat, &messages), ENOENT) << "no stream known to the member";
  auto gone = cluster().tables().MoveTablet(messages);
  ASSERT_TRUE(gone);
  HeartbeatRequest both;
  both.set_listenerid(Id("a"));
  both.set_listenergrpid("g");
  *both.add_streamfids() = meta_;
  *both.add_streamfids() = messages;
  *both.add_streamfids() = *gone;
  ASSERT_EQ(stream_->fenclient_->VardelHeartbeat(binding_, &both, &beat), 0);
  ASSERT_EQ(beat.perstreamsubscrresp_size(), 3);
  EXPECT_EQ(beat.perstreamsubscrresp(0).status(), 0);
  EXPECT_EQ(beat.perstreamsubscrresp(1).status(), ESTALE);
  EXPECT_EQ(beat.perstreamsubscrresp(2).status(), ERANGE);
}

TEST_F(StandinGroupsTest, UnknownListenersAreRefusedAsSet) {
  MakeTopic("t", 1, false, {0});
  struct Case {
    bool refuseBeat;
    bool refuseSubscribe;
    int beat;
    int plain;
  };
  const Case cases[] = {{true, false, ENOENT, 0}, {false, true, 0, ENOENT}};
  const char* const names[] = {"x0", "x1"};
  int n = 0;
  for (const Case& c : cases) {
    Settle([&](standin::GroupSettings* s) {
      s->refuseUnknownHeartbeat = c.refuseBeat;
      s->refuseUnknownSubscribe = c.refuseSubscribe;
    });
    const std::string who = names[n++];
    HeartbeatResponse beat;
    EXPECT_EQ(Beat(who, &beat), c.beat);
    SubscriptionResponse resp;
    EXPECT_EQ(Subscribe(who, {"t"}, &resp), c.plain);
    EXPECT_EQ(Subscribe(who, {"t"}, &resp, true), 0) << "a full discovery always joins";
  }
}

TEST_F(StandinGroupsTest, ScriptedFaultsReachTheCaller) {
  MakeTopic("t", 1, false, {0});
  Got a = SubscribeTo("a", "t");
  standin::Node& node = cluster().node(cluster().locations().Container(meta_.cid())->master);
  node.faults().Add(kStreamProgram, ListenerSubscriptionProc, 0, standin::Fault::Status(EIO));
  node.faults().Add(kStreamProgram, ListenerSubscrUpdateAckProc, 0, standin::Fault::Status(EIO));
  SubscriptionResponse resp;
  EXPECT_EQ(Subscribe("a", {"t"}, &resp), EIO);
  EXPECT_EQ(Ack("a", "t", a.seq), EIO);
  // Eleven failed heartbeats, then one answered 2, then the real one.
  const int first = node.log().CountOf(kStreamProgram, ListenerHeartbeatProc) + 1;
  node.faults().Add(kStreamProgram, ListenerHeartbeatProc, first, standin::Fault::Status(EIO), 11);
  node.faults().Add(kStreamProgram, ListenerHeartbeatProc, first + 11,
                    standin::Fault::Status(ENOENT));
  HeartbeatResponse beat;
  for (int i = 0; i < 11; i++) EXPECT_EQ(Beat("a", &beat), EIO) << i;
  EXPECT_EQ(Beat("a", &beat), ENOENT);
  EXPECT_EQ(Beat("a", &beat), 0);
  EXPECT_EQ(Find(beat.perstreamsubscrresp(0).subscriptions(), "t").seq, a.seq);
}

TEST_F(StandinGroupsTest, ARestartForgetsMembersButNotSequences) {
  MakeTopic("t", 1, false, {0});
  const int64_t first = SubscribeTo("a", "t").seq;
  const int index = cluster().locations().Container(meta_.cid())->master;
  std::string error;
  ASSERT_TRUE(cluster().RestartNode(index, &error)) << error;
  ClockPump pump;  // the client finds the node again
  EXPECT_EQ(Ack("a", "t", first), ENOENT);
  ASSERT_EQ(client_->FindMetaServerBinding(PathRef(), &binding_), 0);
  HeartbeatResponse beat;
  EXPECT_EQ(Beat("a", &beat), ENOENT);
  SubscriptionResponse resp;
  ASSERT_EQ(Subscribe("a", {"t"}, &resp, true), 0);
  Got again = Find(resp.subscriptions(), "t");
  EXPECT_GT(again.seq, first);
  EXPECT_EQ(again.feeds, Feeds{0});
}

}  // namespace
}  // namespace tyrn::fs::testing
