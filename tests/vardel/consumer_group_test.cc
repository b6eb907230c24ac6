// A group member against scripted meta-server answers: assignments from
// the subscription reply and from heartbeats, their acknowledgements, the
// rebalance callbacks, and commits fenced by the assignment sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fs/proto/stream_server.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/consumer_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

class Recorder : public ListenerRebalanceCallback {
 public:
  struct Log {
    std::mutex mu;
    std::vector<std::set<int>> assigned;
    std::vector<std::set<int>> revoked;
    bool cleaned = false;
  };
  explicit Recorder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void DoPartitionAssignCallback(JNIEnv*, VardelTopicFeed** feeds, uint32_t n) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->assigned.push_back(Ids(feeds, n));
  }
  void DoPartitionRevokeCallback(JNIEnv*, VardelTopicFeed** feeds, uint32_t n) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->revoked.push_back(Ids(feeds, n));
  }
  void CleanUp(JNIEnv*) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->cleaned = true;
  }

 private:
  static std::set<int> Ids(VardelTopicFeed** feeds, uint32_t n) {
    std::set<int> s;
    for (uint32_t i = 0; i < n; i++) s.insert(feeds[i]->topicFeedID_);
    return s;
  }
  std::shared_ptr<Log> log_;
};

// What the scripted meta server assigns and has heard.
struct MetaServer {
  std::mutex mu;
  int uniq = 0;
  int64_t seq = 1;
  std::vector<int> ids;      // assigned in subscription replies
  std::vector<int> beatIds;  // assigned in heartbeat replies, when set
  int64_t beatSeq = 0;
  std::vector<int64_t> acked;  // assignment sequences acknowledged
  int heartbeats = 0;
  int heartbeatStreams = 0;
  int32_t unsubscribeStatus = 0;  // of replies to unsubscriptions, when set
};

class ConsumerGroupTest : public ConsumerTest {
 protected:
  template <class Req, class Resp>
  void Answer(uint32_t procedure, std::function<void(const Req&, Resp*)> fill) {
    auto h = [fill](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
      Req req;
      ASSERT_TRUE(req.ParseFromString(r.message));
      Resp resp;
      fill(req, &resp);
      out->Reply(resp, std::string());
    };
    for (int i = 0; i < cluster().size(); i++) {
      cluster().node(i).faults().Add(kStreamProgram, procedure, 0, standin::Fault::Answer(h));
    }
  }
  void Script(MetaServer* m) {
    Answer<SubscriptionRequest, SubscriptionResponse>(
        ListenerSubscriptionProc, [m](const SubscriptionRequest& req, SubscriptionResponse* resp) {
          std::lock_guard<std::mutex> l(m->mu);
          if (req.unsubscriptiontopics_size() > 0 && m->unsubscribeStatus != 0) {
            resp->set_status(m->unsubscribeStatus);
            return;
          }
          for (const std::string& t : req.subscriptiontopics()) {
            TopicSubscription* s = resp->add_subscriptions();
            s->set_topic(t);
            s->set_topicuniq(m->uniq);
            s->set_assignseqnum(m->seq);
            for (int id : m->ids) s->add_feedids(id);
          }
          for (const std::string& t : req.unsubscriptiontopics()) {
            resp->add_subscriptions()->set_topic(t);
          }
        });
    Answer<HeartbeatRequest, HeartbeatResponse>(
        ListenerHeartbeatProc, [m](const HeartbeatRequest& req, HeartbeatResponse* resp) {
          std::lock_guard<std::mutex> l(m->mu);
          m->heartbeats++;
          m->heartbeatStreams = req.streamfids_size();
          if (m->beatSeq == 0 || req.streamfids_size() == 0) return;
          SubscriptionResponse* r = resp->add_perstreamsubscrresp();
          *r->mutable_fid() = req.streamfids(0);
          TopicSubscription* s = r->add_subscriptions();
          s->set_topic("t");
          s->set_topicuniq(m->uniq);
          s->set_assignseqnum(m->beatSeq);
          for (int id : m->beatIds) s->add_feedids(id);
        });
    Answer<SubscriptionUpdateAck, SubscriptionUpdateAckResponse>(
        ListenerSubscrUpdateAckProc,
        [m](const SubscriptionUpdateAck& ack, SubscriptionUpdateAckResponse*) {
          std::lock_guard<std::mutex> l(m->mu);
          for (const TopicSubscription& t : ack.topicacks()) m->acked.push_back(t.assignseqnum());
        });
  }
  // Moves the clock a second at a time until `done` holds.
  template <class Fn>
  bool Until(Fn done, int seconds = 30) {
    for (int i = 0; i < seconds * 20; i++) {
      if (done()) return true;
      TestClock().Advance(50'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // A member of group "g" subscribed to topic "t"; its rebalance callbacks
  // go to `log` when one is given.
  ListenerImpl* Join(const std::shared_ptr<Recorder::Log>& log) {
    VardelConfig cfg = Config();
    cfg.groupId_.assign(1, 'g');
    ListenerImpl* c = NewConsumer(cfg);
    const std::string name = Full("t");
    const char* names[] = {name.c_str()};
    EXPECT_EQ(c->SubscribeTopics(nullptr, names, 1, log ? new Recorder(log) : nullptr, false), 0);
    return c;
  }
  // Outlives the consumers, whose close still asks it.
  MetaServer meta_;

  std::set<int> Assignment(ListenerImpl* c) {
    VardelTopicFeed** feeds = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(c->GetAssignmentList(nullptr, &feeds, &n), 0);
    std::set<int> ids;
    for (uint32_t i = 0; i < n; i++) {
      ids.insert(feeds[i]->topicFeedID_);
      delete feeds[i];
    }
    free(feeds);
    return ids;
  }
};

TEST_F(ConsumerGroupTest, AssignmentsFromRepliesAndHeartbeatsAreAppliedAndAcknowledged) {
  MetaServer& meta = meta_;
  meta.uniq = CreateTopic("t", 4);
  meta.ids = {0, 1, 2, 3};
  PutMessages("t", static_cast<uint32_t>(meta.uniq), {0, 1, 2, 3}, 1);
  Script(&meta);
  auto log = std::make_shared<Recorder::Log>();
  ListenerImpl* c = Join(log);

  ASSERT_TRUE(Until([&] { return Assignment(c).size() == 4; }));
  EXPECT_EQ(PollMessages(c, 4).size(), 4u);
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(meta.mu);
    return !meta.acked.empty() && meta.heartbeats > 0;
  }));
  {
    std::lock_guard<std::mutex> l(meta.mu);
    EXPECT_EQ(meta.acked.front(), 1);
    EXPECT_EQ(meta.heartbeatStreams, 1);
  }
  {
    std::lock_guard<std::mutex> l(log->mu);
    ASSERT_EQ(log->assigned.size(), 1u);
    EXPECT_EQ(log->assigned[0], (std::set<int>{0, 1, 2, 3}));
  }

  // A newer assignment in a heartbeat reply takes two partitions away.
  {
    std::lock_guard<std::mutex> l(meta.mu);
    meta.beatSeq = 2;
    meta.beatIds = {0, 1};
  }
  ASSERT_TRUE(Until([&] { return Assignment(c) == std::set<int>{0, 1}; }));
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(meta.mu);
    return meta.acked.back() == 2;
  }));
  {
    std::lock_guard<std::mutex> l(log->mu);
    ASSERT_FALSE(log->revoked.empty());
    EXPECT_EQ(log->revoked.back(), (std::set<int>{2, 3}));
  }

  // Commits are fenced by the assignment sequence: once a member of a
  // newer assignment wrote the cursor, this one's commits fail with 1 and
  // change nothing.
  const std::string full = Full("t");
  VardelTopicFeed p0(full.c_str(), static_cast<unsigned>(path_.size()), 1, 0, true, false);
  VardelTopicFeed* feeds[] = {&p0};
  int64_t at = 1;
  EXPECT_EQ(c->CommitFeeds(nullptr, feeds, &at, 1, true, nullptr), 0);
  int64_t committed = 0;
  EXPECT_EQ(c->QueryCommitted(&p0, &committed), 0);
  EXPECT_EQ(committed, 1);

  {
    std::lock_guard<std::mutex> l(meta.mu);
    meta.seq = 5;
    meta.ids = {0};
  }
  ListenerImpl* rival = Join(nullptr);
  ASSERT_TRUE(Until([&] { return Assignment(rival) == std::set<int>{0}; }));
  int64_t seven = 7;
  EXPECT_EQ(rival->CommitFeeds(nullptr, feeds, &seven, 1, true, nullptr), 0);
  int64_t two = 2;
  EXPECT_EQ(c->CommitFeeds(nullptr, feeds, &two, 1, true, nullptr), 1);
  EXPECT_EQ(rival->QueryCommitted(&p0, &committed), 0);
  EXPECT_EQ(committed, 7);
}

// A topic made anew between two assignments keeps its partition ids but
// not its messages: every partition is revoked, then assigned afresh, so
// that nothing of the old incarnation is read or committed under the new.
TEST_F(ConsumerGroupTest, ATopicMadeAnewWithTheSameIdsIsRevokedAndAssignedAgain) {
  MetaServer& meta = meta_;
  meta.uniq = CreateTopic("t", 2);
  meta.ids = {0, 1};
  PutMessages("t", static_cast<uint32_t>(meta.uniq), {0, 1}, 1);
  Script(&meta);
  auto log = std::make_shared<Recorder::Log>();
  ListenerImpl* c = Join(log);
  ASSERT_TRUE(Until([&] { return Assignment(c).size() == 2; }));
  EXPECT_EQ(PollMessages(c, 2).size(), 2u);

  {
    std::lock_guard<std::mutex> l(meta.mu);
    meta.uniq += 1000;
    meta.beatSeq = 2;
    meta.beatIds = {0, 1};
  }
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(log->mu);
    return log->assigned.size() >= 2;
  })) << "the new incarnation was never assigned";
  {
    std::lock_guard<std::mutex> l(log->mu);
    ASSERT_EQ(log->revoked.size(), 1u);
    EXPECT_EQ(log->revoked[0], (std::set<int>{0, 1}));
    EXPECT_EQ(log->assigned[1], (std::set<int>{0, 1}));
  }
  EXPECT_EQ(Assignment(c), (std::set<int>{0, 1}));
}

// A member whose unsubscription the server refuses still lets its
// partitions go: kept, they would block the topic's next subscription.
TEST_F(ConsumerGroupTest, AFailedUnsubscriptionStillRevokesThePartitions) {
  MetaServer& meta = meta_;
  meta.uniq = CreateTopic("t", 2);
  meta.ids = {0, 1};
  Script(&meta);
  auto log = std::make_shared<Recorder::Log>();
  ListenerImpl* c = Join(log);
  ASSERT_TRUE(Until([&] { return Assignment(c).size() == 2; }));
  {
    std::lock_guard<std::mutex> l(meta.mu);
    meta.unsubscribeStatus = EIO;
  }
  ASSERT_EQ(c->Unsubscribe(nullptr), 0);
  EXPECT_TRUE(Until([&] { return Assignment(c).empty(); })) << "partitions were kept";
  std::lock_guard<std::mutex> l(log->mu);
  ASSERT_FALSE(log->revoked.empty());
  EXPECT_EQ(log->revoked.back(), (std::set<int>{0, 1}));
}

// A subscription answered with a missing topic after the topic was already
// unsubscribed leaves nothing behind on the list of topics to look for: a
// later subscription to the same name is looked for and assigned once the
// topic exists.
TEST_F(ConsumerGroupTest, AMissingTopicUnsubscribedBeforeItsReplyIsLookedForWhenSubscribedAgain) {
  struct Server {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;  // the first subscription's reply is being held
    bool release = false;
    bool exists = false;
    int missingAnswers = 0;
    int unsubscriptions = 0;
    int uniq = 0;
  };
  auto server = std::make_shared<Server>();
  Answer<SubscriptionRequest, SubscriptionResponse>(
      ListenerSubscriptionProc,
      [server](const SubscriptionRequest& req, SubscriptionResponse* resp) {
        std::unique_lock<std::mutex> l(server->mu);
        for (const std::string& t : req.unsubscriptiontopics()) {
          resp->add_subscriptions()->set_topic(t);
        }
        if (req.unsubscriptiontopics_size() > 0) {
          server->unsubscriptions++;
          server->cv.notify_all();
          return;
        }
        if (!server->held) {
          server->held = true;
          server->cv.notify_all();
          server->cv.wait_for(l, std::chrono::seconds(20), [&] { return server->release; });
        }
        for (const std::string& t : req.subscriptiontopics()) {
          TopicSubscription* s = resp->add_subscriptions();
          s->set_topic(t);
          if (!server->exists) {
            s->set_error(ENOENT);
            server->missingAnswers++;
            continue;
          }
          s->set_topicuniq(server->uniq);
          s->set_assignseqnum(1);
          s->add_feedids(0);
          s->add_feedids(1);
        }
        server->cv.notify_all();
      });
  Answer<HeartbeatRequest, HeartbeatResponse>(ListenerHeartbeatProc,
                                              [](const HeartbeatRequest&, HeartbeatResponse*) {});
  Answer<SubscriptionUpdateAck, SubscriptionUpdateAckResponse>(
      ListenerSubscrUpdateAckProc,
      [](const SubscriptionUpdateAck&, SubscriptionUpdateAckResponse*) {});
  auto waitFor = [&](auto done) {
    std::unique_lock<std::mutex> l(server->mu);
    return server->cv.wait_for(l, std::chrono::seconds(20), done);
  };

  ListenerImpl* c = Join(nullptr);
  ASSERT_TRUE(waitFor([&] { return server->held; }));
  ASSERT_EQ(c->Unsubscribe(nullptr), 0);
  {
    std::lock_guard<std::mutex> l(server->mu);
    server->release = true;
  }
  server->cv.notify_all();
  ASSERT_TRUE(waitFor([&] { return server->unsubscriptions == 1; }));

  const std::string name = Full("t");
  const char* names[] = {name.c_str()};
  ASSERT_EQ(c->SubscribeTopics(nullptr, names, 1, nullptr, false), 0);
  ASSERT_TRUE(waitFor([&] { return server->missingAnswers == 2; }));
  const int uniq = CreateTopic("t", 2);
  {
    std::lock_guard<std::mutex> l(server->mu);
    server->uniq = uniq;
    server->exists = true;
  }
  EXPECT_TRUE(Until(
      [&] {
        return Assignment(c) == std::set<int>{0, 1};
      },
      180))
      << "the topic was not looked for again";
}

}  // namespace
}  // namespace tyrn::fs::testing
