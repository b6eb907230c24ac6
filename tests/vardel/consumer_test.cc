// The consumer against the stand-in: assignment, subscription, poll,
// positions, commit and its life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/vardel/cc/admin/vardeladmin.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/gtrace.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/table_server.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/consumer_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

std::map<int, std::vector<int64_t>> OffsetsByPartition(const std::vector<Polled>& got) {
  std::map<int, std::vector<int64_t>> out;
  for (const Polled& p : got) out[p.partition].push_back(p.offset);
  return out;
}

TEST_F(ConsumerTest, AssignedPartitionsHandOutTheirMessagesInOffsetOrder) {
  const int uniq = CreateTopic("t", 2);
  PutMessages("t", static_cast<uint32_t>(uniq), {0, 1}, 2);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 1);
  ListenerImpl* c = NewConsumer(Config());
  const std::string full = Full("t");
  VardelTopicFeed p0(full.c_str(), static_cast<unsigned>(path_.size()), 1, 0, true, false);
  VardelTopicFeed p1(full.c_str(), static_cast<unsigned>(path_.size()), 1, 1, true, false);
  VardelTopicFeed* feeds[] = {&p0, &p1};
  ASSERT_EQ(c->SubscribeFeeds(nullptr, feeds, 2), 0);
  std::vector<Polled> got = PollMessages(c, 5);
  ASSERT_EQ(got.size(), 5u);
  auto offsets = OffsetsByPartition(got);
  EXPECT_EQ(offsets[0], (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(offsets[1], (std::vector<int64_t>{1, 2}));
  for (const Polled& p : got) {
    EXPECT_EQ(p.value, "value");
    EXPECT_EQ(p.producer, "me");
  }
  int64_t pos = 0;
  EXPECT_EQ(c->QueryPosition(&p0, &pos), 0);
  EXPECT_EQ(pos, 4);
}

TEST_F(ConsumerTest, CloseWakesAWaitingPollWhichFailsWithEinval) {
  CreateTopic("t", 1);
  ListenerImpl* c = NewConsumer(Config());
  const char* names[] = {Full("t").c_str()};
  std::string name = Full("t");
  names[0] = name.c_str();
  ASSERT_EQ(c->SubscribeTopics(nullptr, names, 1, nullptr, false), 0);
  int first = 0;
  (void)PollOnce(c, 0, &first);  // the first poll after a change returns at once
  EXPECT_EQ(first, 0);
  auto waiting = std::async(std::launch::async, [c] {
    int r = 0;
    (void)ConsumerTest::PollOnce(c, 0, &r);
    return r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  CloseAndWait(c);
  EXPECT_EQ(waiting.get(), EINVAL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The consumer's debug traces read the server's address and the scanner's
// position while fetches run; a whole read of a partition traced at debug
// level shows both.
TEST_F(ConsumerTest, DebugTracesOfAReadNameTheServerAndWhereTheScanResumes) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 2);
  GTrace* gt = GT;
  ASSERT_NE(gt, nullptr);
  const int32_t was = gt->traceLevel[Module::StreamsListener].load();
  gt->traceLevel[Module::StreamsListener].store(TraceLevel::Debug);
  ::testing::internal::CaptureStderr();
  ListenerImpl* c = NewConsumer(Config());
  const std::string full = Full("t");
  VardelTopicFeed p0(full.c_str(), static_cast<unsigned>(path_.size()), 1, 0, true, false);
  VardelTopicFeed* feeds[] = {&p0};
  const int subscribed = c->SubscribeFeeds(nullptr, feeds, 1);
  const size_t got = PollMessages(c, 2).size();
  CloseAndWait(c);
  gt->DumpAll();
  gt->traceLevel[Module::StreamsListener].store(was);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(subscribed, 0);
  EXPECT_EQ(got, 2u);
  EXPECT_NE(out.find("to binding 0x"), std::string::npos);
  EXPECT_NE(out.find(" with host IP 127.0.0."), std::string::npos);
  EXPECT_NE(out.find("StartKey and lastreadoffset "), std::string::npos);
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

class ConsumerPathsBase : public ConsumerTest {
 protected:
  VardelTopicFeed* Feed(const std::string& topic, int id) {
    full_.push_back(std::make_unique<std::string>(Full(topic)));
    feeds_.push_back(std::make_unique<VardelTopicFeed>(
        full_.back()->c_str(), static_cast<unsigned>(path_.size()),
        static_cast<unsigned>(topic.size()), id, true, false));
    return feeds_.back().get();
  }
  int Subscribe(ListenerImpl* c, const std::vector<std::string>& topics) {
    std::vector<std::string> names;
    for (const std::string& t : topics) names.push_back(t[0] == '/' ? t : Full(t));
    std::vector<const char*> ptrs;
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    return c->SubscribeTopics(nullptr, ptrs.data(), static_cast<uint32_t>(ptrs.size()), nullptr,
                              false);
  }
  std::vector<std::unique_ptr<std::string>> full_;
  std::vector<std::unique_ptr<VardelTopicFeed>> feeds_;
};

// The same cases against a plain and a wire-secure stream.
class ConsumerPathsTest : public ConsumerPathsBase, public ::testing::WithParamInterface<bool> {
 protected:
  ConsumerPathsTest() { secure_ = GetParam(); }
};

std::string PlainOrSecure(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Secure" : "Plain";
}

TEST_P(ConsumerPathsTest, TopicListAndPatternSubscriptionsReadEveryPartition) {
  const int a = CreateTopic("a", 2);
  const int b = CreateTopic("b", 1);
  const int other = CreateTopic("other", 1);
  PutMessages("a", static_cast<uint32_t>(a), {0, 1}, 1);
  PutMessages("b", static_cast<uint32_t>(b), {0}, 3);
  PutMessages("other", static_cast<uint32_t>(other), {0}, 1);

  ListenerImpl* byList = NewConsumer(Config());
  ASSERT_EQ(Subscribe(byList, {"a", "b"}), 0);
  EXPECT_EQ(PollMessages(byList, 5).size(), 5u);

  ListenerImpl* byPattern = NewConsumer(Config());
  const std::string pattern = Full("a|b");
  ASSERT_EQ(byPattern->SubscribeRegex(nullptr, pattern.c_str(), nullptr), 0);
  std::vector<Polled> got = PollMessages(byPattern, 5);
  EXPECT_EQ(got.size(), 5u);
  char** names = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(byPattern->GetSubscriptionList(nullptr, &names, nullptr, &n), 0);
  EXPECT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; i++) free(names[i]);
  free(names);

  // A subscription of another kind is refused and changes nothing.
  EXPECT_EQ(byPattern->SubscribeFeeds(nullptr, nullptr, 0), EINVAL);
  EXPECT_EQ(Subscribe(byPattern, {"other"}), EINVAL);
  ASSERT_EQ(byPattern->GetSubscriptionList(nullptr, &names, nullptr, &n), 0);
  EXPECT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; i++) free(names[i]);
  free(names);
}

TEST_P(ConsumerPathsTest, SeekMovesThePositionAndAPausedPartitionStaysPaused) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 4);
  ListenerImpl* c = NewConsumer(Config());
  VardelTopicFeed* p0 = Feed("t", 0);
  ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0);
  ASSERT_EQ(PollMessages(c, 4).size(), 4u);

  struct Case {
    const char* name;
    int64_t target;
    int64_t firstOffset;  // of the next poll
  };
  const Case cases[] = {
      {"offset", 3, 3},
      {"beginning", 0, 1},
      {"end", INT64_MAX, -1},
  };
  for (const Case& k : cases) {
    int64_t target = k.target;
    ASSERT_EQ(c->Seek(&p0, &target, 1), 0) << k.name;
    int64_t pos = 0;
    ASSERT_EQ(c->QueryPosition(p0, &pos), 0);
    if (k.target == INT64_MAX) {
      EXPECT_EQ(target, 5) << k.name;
      EXPECT_EQ(pos, 5) << k.name;
      continue;
    }
    std::vector<Polled> got = PollMessages(c, 1);
    ASSERT_FALSE(got.empty()) << k.name;
    EXPECT_EQ(got.front().offset, k.firstOffset) << k.name;
    (void)PollMessages(c, 4, 3);
  }
  // A seek of an unassigned partition changes nothing.
  VardelTopicFeed* p9 = Feed("t", 9);
  int64_t where = 1;
  EXPECT_EQ(c->Seek(&p9, &where, 1), ENOENT);
  EXPECT_EQ(c->Seek(&p0, &where, 0), 0);

  ASSERT_EQ(c->Pause(&p0, 1), 0);
  int64_t start = 1;
  ASSERT_EQ(c->Seek(&p0, &start, 1), 0);
  EXPECT_TRUE(PollMessages(c, 1, 5).empty());
  ASSERT_EQ(c->Resume(&p0, 1), 0);
  EXPECT_EQ(PollMessages(c, 4).size(), 4u);
}

TEST_P(ConsumerPathsTest, TopicsAreListedWithTheirPartitionCounts) {
  CreateTopic("a", 2);
  CreateTopic("b", 3);
  CreateTopic("c1", 1);
  ListenerImpl* c = NewConsumer(Config());
  struct Case {
    const char* name;
    std::string arg;
    std::vector<std::string> topics;
    std::vector<int> counts;
  };
  const Case cases[] = {
      {"stream", path_, {"a", "b", "c1"}, {2, 3, 1}},
      {"pattern", path_ + ":a|c.*", {"a", "c1"}, {2, 1}},
      {"one", path_ + ":b", {"b"}, {3}},
  };
  for (const Case& k : cases) {
    char** names = nullptr;
    int32_t* counts = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(c->GetTopicsFromStream(nullptr, k.arg.c_str(), &names, nullptr, &counts, &n), 0)
        << k.name;
    std::vector<std::string> got;
    std::vector<int> gotCounts;
    for (uint32_t i = 0; i < n; i++) {
      got.push_back(names[i]);
      gotCounts.push_back(counts[i]);
      free(names[i]);
    }
    free(names);
    free(counts);
    std::vector<std::string> want;
    for (const std::string& t : k.topics) want.push_back(Full(t));
    EXPECT_EQ(got, want) << k.name;
    EXPECT_EQ(gotCounts, k.counts) << k.name;
  }
  EXPECT_EQ(c->FeedCount(Full("b").c_str()), 3);
  EXPECT_EQ(c->FeedCount(Full("nope").c_str()), -ENOENT);
  EXPECT_EQ(c->FeedCount("no-colon"), -1);
}

TEST_P(ConsumerPathsTest, GroupCommitsAreReadByTheNextMemberAndFenced) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 3);
  VardelConfig cfg = Config();
  cfg.groupId_ = "g";
  ListenerImpl* c = NewConsumer(cfg);
  VardelTopicFeed* p0 = Feed("t", 0);
  ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0);
  ASSERT_EQ(PollMessages(c, 2, 50).size() >= 2, true);
  int64_t committed = 0;
  EXPECT_EQ(c->QueryCommitted(p0, &committed), ENOMSG);
  int64_t two = 2;
  EXPECT_EQ(c->CommitFeeds(nullptr, &p0, &two, 1, true, nullptr), 0);
  EXPECT_EQ(c->QueryCommitted(p0, &committed), 0);
  EXPECT_EQ(committed, 2);
  CloseAndWait(c);

  ListenerImpl* next = NewConsumer(cfg);
  ASSERT_EQ(next->SubscribeFeeds(nullptr, &p0, 1), 0);
  std::vector<Polled> got = PollMessages(next, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.front().offset, 2);
  EXPECT_EQ(next->QueryCommitted(p0, &committed), 0);
  EXPECT_EQ(committed, 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsumerPathsTest, ::testing::Bool(), PlainOrSecure);

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

using ConsumerStartTest = ConsumerPathsBase;

TEST_F(ConsumerStartTest, ANewPartitionStartsWhereTheResetPolicySays) {
  struct Case {
    const char* name;
    AutoResetOffset reset;
    bool group;
    int64_t firstOffset;  // -1: nothing arrives; 0: error ENOENT
  };
  const Case cases[] = {
      {"earliest", RESET_EARLIEST_OFFSET, false, 1},
      {"latest", RESET_LATEST_OFFSET, false, 4},
      {"earliest in a group", RESET_EARLIEST_OFFSET, true, 1},
      {"latest in a group", RESET_LATEST_OFFSET, true, 4},
      {"none in a group", RESET_NONE, true, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string topic = "t" + std::to_string(n++);
    const int uniq = CreateTopic(topic, 1);
    PutMessages(topic, static_cast<uint32_t>(uniq), {0}, 3);
    VardelConfig cfg = Config();
    cfg.autoOffsetReset_ = k.reset;
    if (k.group) cfg.groupId_ = "g" + topic;
    ListenerImpl* c = NewConsumer(cfg);
    VardelTopicFeed* p0 = Feed(topic, 0);
    ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0) << k.name;
    if (k.firstOffset == 0) {
      int result = 0;
      std::vector<Polled> got;
      for (int i = 0; i < 100 && got.empty(); i++) got = PollOnce(c, 1, &result);
      ASSERT_FALSE(got.empty()) << k.name;
      EXPECT_EQ(got.front().error, ENOENT) << k.name;
      CloseAndWait(c);
      continue;
    }
    // Messages put after the consumer started are read under every policy.
    std::vector<Polled> early = PollMessages(c, 3, 20);
    PutMessages(topic, static_cast<uint32_t>(uniq), {0}, 1);
    std::vector<Polled> got = early;
    for (const Polled& p : PollMessages(c, k.firstOffset == 1 ? 4 - early.size() : 1)) {
      got.push_back(p);
    }
    ASSERT_FALSE(got.empty()) << k.name;
    EXPECT_EQ(got.front().offset, k.firstOffset) << k.name;
    EXPECT_EQ(got.back().offset, 4) << k.name;
    CloseAndWait(c);
  }
}

// A cursor read that the server fails is read again on a later pass, even
// with EINVAL; only a cursor row without a readable offset takes the reset
// policy ("earliest" here).
TEST_F(ConsumerStartTest, AFailedCursorReadIsReadAgainAndAnUnreadableCursorResets) {
  struct Case {
    const char* name;
    std::function<void(rowfmt::Document*)> cursor;
    int32_t readStatus;  // of the first cursor reads; 0 for none
    int failures;
    int64_t firstOffset;
  };
  const auto committed = [](rowfmt::Document* d) {
    d->set(StringRef("v.c", 3), static_cast<int64_t>(2));
    d->set(StringRef("v.aS", 4), static_cast<int64_t>(1));
  };
  const Case cases[] = {
      {"server EINVAL", committed, EINVAL, 1, 2},
      {"server EIO, twice", committed, EIO, 2, 2},
      {"offset not a number",
       [](rowfmt::Document* d) {
         std::string two("two");
         d->set(StringRef("v.c", 3), two);
       },
       0, 0, 1},
      {"no offset", [](rowfmt::Document* d) { d->set(StringRef("v.t", 3), int64_t{7}); }, 0, 0, 1},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string topic = "r" + std::to_string(n++);
    const int uniq = CreateTopic(topic, 1);
    PutMessages(topic, static_cast<uint32_t>(uniq), {0}, 3);
    VardelConfig cfg = Config();
    cfg.groupId_ = "g";
    char key[320];
    std::snprintf(key, sizeof(key),
                  "\x03"
                  "ct%s:%08xp000Gg",
                  topic.c_str(), static_cast<unsigned>(uniq));
    PutResponse resp;
    ASSERT_EQ(Put({{key, {{kCursorsFamily, SerializedDoc(k.cursor)}}}}, &resp), 0) << k.name;
    ASSERT_EQ(Statuses(resp), std::vector<int>{0}) << k.name;
    auto matched = std::make_shared<std::atomic<int>>(0);
    if (k.readStatus != 0) {
      for (int i = 0; i < cluster().size(); i++) {
        standin::FaultScript& s = cluster().node(i).faults();
        s.Add(standin::kTableProgram, GetProc, 1,
              OnCursorReads(standin::Fault::Status(k.readStatus), matched), k.failures);
      }
    }
    ListenerImpl* c = NewConsumer(cfg);
    VardelTopicFeed* p0 = Feed(topic, 0);
    ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0) << k.name;
    std::vector<Polled> got = PollMessages(c, 4 - static_cast<size_t>(k.firstOffset));
    ASSERT_FALSE(got.empty()) << k.name;
    EXPECT_EQ(got.front().offset, k.firstOffset) << k.name;
    EXPECT_EQ(got.back().offset, 3) << k.name;
    EXPECT_EQ(matched->load(), k.failures) << k.name;
    CloseAndWait(c);
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
  }
}

// A seek whose end lookup fails for one partition moves the others and
// reports that failure, although a later partition was moved; the failed
// one keeps its position and its offset stays the end marker.
TEST_F(ConsumerStartTest, ASeekToTheEndReportsAFailedLookupAndMovesTheRest) {
  const int uniq = CreateTopic("t", 2);
  PutMessages("t", static_cast<uint32_t>(uniq), {0, 1}, 3);
  ListenerImpl* c = NewConsumer(Config());
  VardelTopicFeed* p[] = {Feed("t", 0), Feed("t", 1)};
  ASSERT_EQ(c->SubscribeFeeds(nullptr, p, 2), 0);
  ASSERT_EQ(PollMessages(c, 6).size(), 6u);
  int64_t two = 2;
  ASSERT_EQ(c->Seek(&p[0], &two, 1), 0);
  // The first statistics call, partition 0's, fails.
  auto calls = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < cluster().size(); i++) {
    cluster().node(i).faults().Add(
        kStreamProgram, TopicFeedStatProc, 1,
        standin::Fault::Status(EIO).WhenRequest<TopicFeedStatRequest>(
            [calls](const TopicFeedStatRequest&) { return calls->fetch_add(1) == 0; }),
        1);
  }
  int64_t ends[] = {INT64_MAX, INT64_MAX};
  EXPECT_EQ(c->Seek(p, ends, 2), EIO);
  for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
  EXPECT_EQ(ends[0], INT64_MAX);
  EXPECT_EQ(ends[1], 4);
  int64_t pos[2] = {0, 0};
  ASSERT_EQ(c->QueryPosition(p[0], &pos[0]), 0);
  ASSERT_EQ(c->QueryPosition(p[1], &pos[1]), 0);
  EXPECT_EQ(pos[0], 2) << "the partition whose end was not found moved";
  EXPECT_EQ(pos[1], 4);
  CloseAndWait(c);
}

// A periodic metadata read that fails in passing keeps the topic's
// partitions where they were: without a group nothing else remembers the
// position, so a revoke would replay the topic from its start.
TEST_F(ConsumerStartTest, AMetadataReadFailingInPassingKeepsThePartitionsPositions) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 3);
  VardelConfig cfg = Config();
  cfg.metadataMaxAgeMillis_ = 1000;
  ListenerImpl* c = NewConsumer(cfg);
  ASSERT_EQ(Subscribe(c, {"t"}), 0);
  ASSERT_EQ(PollMessages(c, 3).size(), 3u);
  auto reads = std::make_shared<std::atomic<int>>(0);
  const auto metaRead = [reads](const GetRequest& r) {
    const bool meta = r.keys_size() > 0 && r.keys(0).key().rfind("\x03T", 0) == 0;
    if (meta) reads->fetch_add(1);
    return meta;
  };
  for (int i = 0; i < cluster().size(); i++) {
    cluster().node(i).faults().Add(standin::kTableProgram, GetProc, 1,
                                   standin::Fault::Status(EINVAL).WhenRequest<GetRequest>(metaRead),
                                   1000000);
  }
  // Each refresh is a round trip after its sleep: a loaded machine may need
  // several seconds of the clock before the second one has gone out.
  for (int i = 0; i < 20000 && reads->load() < 2; i++) {
    TestClock().Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
  ASSERT_GE(reads->load(), 2) << "no refresh read the topic's metadata";
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 2);
  std::vector<Polled> got = PollMessages(c, 2);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().offset, 4) << "the topic was read again from its start";
  EXPECT_EQ(got.back().offset, 5);
  CloseAndWait(c);
}

// Without a group the commit lives only in the partition's buffer, which a
// seek replaces: the commit goes over to the new one.
TEST_F(ConsumerStartTest, ASeekKeepsTheCommitKnownInMemory) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 3);
  ListenerImpl* c = NewConsumer(Config());
  VardelTopicFeed* p0 = Feed("t", 0);
  ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0);
  ASSERT_EQ(PollMessages(c, 3).size(), 3u);
  ASSERT_EQ(c->CommitAll(nullptr, true, nullptr), 0);
  int64_t one = 1;
  ASSERT_EQ(c->Seek(&p0, &one, 1), 0);
  int64_t committed = 0;
  EXPECT_EQ(c->QueryCommitted(p0, &committed), 0);
  EXPECT_EQ(committed, 4);
  CloseAndWait(c);
}

TEST_F(ConsumerStartTest, CloseReturnsPromptlyWhateverTheConsumerWaitsFor) {
  const int uniq = CreateTopic("t", 4);
  PutMessages("t", static_cast<uint32_t>(uniq), {0, 1, 2, 3}, 64);
  CreateTopic("empty", 1);
  struct Case {
    const char* name;
    int64_t bufferMemory;
    bool pollWaits;  // on a topic with nothing to read
  };
  const Case cases[] = {
      {"fetches held", 33554432, false},
      {"fetcher waits for memory", 65536, false},
      {"poll waits", 65536, true},
  };
  for (const Case& k : cases) {
    VardelConfig cfg = Config();
    cfg.bufferMaxSize_ = k.bufferMemory;
    ListenerImpl* c = NewConsumer(cfg);
    ASSERT_EQ(Subscribe(c, {k.pollWaits ? "empty" : "t"}), 0) << k.name;
    int result = 0;
    (void)PollOnce(c, 0, &result);
    // Let the fetchers fill what the budget allows.
    for (int i = 0; i < 20; i++) {
      TestClock().Advance(10'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread poller;
    int polled = -1;
    if (k.pollWaits) {
      // The result set is made first, as a caller makes it before polling.
      auto* rs = new ListenerResultSet(c);
      poller = std::thread([c, rs, &polled] {
        polled = c->Poll(rs, 0);
        delete rs;
      });
      ManualClock::Sleep sleep;
      ASSERT_TRUE(TestClock().WaitForSleepOf(poller.get_id(), 0, std::chrono::seconds(5), &sleep))
          << "the poll never waited";
    }
    const auto start = std::chrono::steady_clock::now();
    std::erase(consumers_, c);
    c->Close(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << k.name;
    if (k.pollWaits) {
      poller.join();
      EXPECT_EQ(polled, EINVAL) << k.name;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ListenerImpl::Live() > baseline_ && std::chrono::steady_clock::now() < limit) {
      TestClock().Advance(100'000);
      std::this_thread::yield();
    }
    EXPECT_EQ(ListenerImpl::Live(), baseline_) << k.name;
  }
}

TEST_F(ConsumerStartTest, ManyConsumersClosedAtOnceAllGo) {
  CreateTopic("t", 2);
  constexpr int kConsumers = 64;
  std::vector<ListenerImpl*> all;
  for (int i = 0; i < kConsumers; i++) {
    ListenerImpl* c = new ListenerImpl(nullptr, nullptr, nullptr);
    ASSERT_EQ(Subscribe(c, {"t"}), 0);
    all.push_back(c);
  }
  std::vector<std::thread> closers;
  for (ListenerImpl* c : all) closers.emplace_back([c] { c->Close(nullptr); });
  for (std::thread& t : closers) t.join();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ListenerImpl::Live() > baseline_ && std::chrono::steady_clock::now() < limit) {
    TestClock().Advance(100'000);
    std::this_thread::yield();
  }
  EXPECT_EQ(ListenerImpl::Live(), baseline_);
}

TEST_F(ConsumerStartTest, APollResultMayOutliveItsConsumer) {
  const int uniq = CreateTopic("t", 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 2);
  ListenerImpl* c = NewConsumer(Config());
  VardelTopicFeed* p0 = Feed("t", 0);
  ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0);
  ListenerResultSetFeed** recs = nullptr;
  uint32_t n = 0;
  ListenerResultSet* rs = nullptr;
  for (int i = 0; i < 200 && n == 0; i++) {
    rs = new ListenerResultSet(c);
    (void)c->Poll(rs, 0);
    rs->EncodeCResultSet(&recs, &n);
    if (n == 0) {
      delete rs;
      TestClock().Advance(10'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(n, 1u);
  std::erase(consumers_, c);
  c->Close(nullptr);
  for (int i = 0; i < 50; i++) {
    TestClock().Advance(100'000);
    std::this_thread::yield();
  }
  EXPECT_EQ(ListenerImpl::Live(), baseline_ + 1);  // held by the result
  void* v = nullptr;
  uint32_t vs = 0;
  recs[0]->GetMsgValue(0, &v, &vs);
  EXPECT_EQ(std::string(static_cast<char*>(v), vs), "value");
  ListenerResultSet::UnrefRecord(recs[0]);
  // The consumer's own teardown thread may still hold it for a moment: it
  // joins the fetchers, whose held calls end as the clock moves on.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ListenerImpl::Live() != baseline_ && std::chrono::steady_clock::now() < limit) {
    TestClock().Advance(100'000);
    std::this_thread::yield();
  }
  EXPECT_EQ(ListenerImpl::Live(), baseline_);
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

class ConsumerPollTest : public ConsumerPathsTest {};

TEST_P(ConsumerPollTest, APollTakesWhatItsLimitsAllowAndLeavesTheRestForTheNext) {
  struct Case {
    const char* name;
    int32_t partitionBytes;       // max.partition.fetch.bytes
    std::vector<size_t> sizes;    // of the partition's messages
    std::vector<size_t> perPoll;  // messages each poll hands out
    int error;                    // of the partition, when it has one
  };
  const Case cases[] = {
      {"the poll's 128 KiB", 1048576, {60000, 60000, 60000}, {2, 1}, 0},
      {"the partition's share", 100000, {60000, 60000}, {1, 1}, 0},
      {"one message over the share", 50000, {60000}, {0}, E2BIG},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string topic = "p" + std::to_string(n++);
    const int uniq = CreateTopic(topic, 1);
    PutSized(topic, uniq, 0, k.sizes);
    VardelConfig cfg = Config();
    cfg.fetchMsgMaxBytesPerPartition_ = k.partitionBytes;
    ListenerImpl* c = NewConsumer(cfg);
    VardelTopicFeed* p0 = Feed(topic, 0);
    ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0) << k.name;
    // Let every row arrive before polling.
    int result = 0;
    (void)PollOnce(c, 0, &result);
    for (int i = 0; i < 50; i++) {
      TestClock().Advance(10'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (size_t want : k.perPoll) {
      std::vector<Polled> got;
      for (int i = 0; i < 100 && got.empty(); i++) got = PollOnce(c, 1, &result);
      ASSERT_FALSE(got.empty()) << k.name;
      if (k.error != 0) {
        EXPECT_EQ(got.front().error, k.error) << k.name;
        EXPECT_EQ(got.front().offset, -1) << k.name;
        continue;
      }
      EXPECT_EQ(got.size(), want) << k.name;
    }
    CloseAndWait(c);
  }
}

TEST_P(ConsumerPollTest, TheEndOfAPartitionIsReportedOncePerPositionReached) {
  const int uniq = CreateTopic("t", 1);
  VardelConfig cfg = Config();
  cfg.zeroOffsetOnEof_ = true;
  ListenerImpl* c = NewConsumer(cfg);
  VardelTopicFeed* p0 = Feed("t", 0);
  ASSERT_EQ(c->SubscribeFeeds(nullptr, &p0, 1), 0);
  auto ends = [&](int polls) {
    int seen = 0;
    for (int i = 0; i < polls; i++) {
      int result = 0;
      for (const Polled& p : PollOnce(c, 1, &result)) seen += p.offset == 0 ? 1 : 0;
      TestClock().Advance(10'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
  };
  // An empty partition ends once before anything is read.
  EXPECT_EQ(ends(60), 1);
  PutMessages("t", static_cast<uint32_t>(uniq), {0}, 2);
  std::vector<Polled> got = PollMessages(c, 2);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_LE(ends(60), 1);
  EXPECT_EQ(ends(30), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsumerPollTest, ::testing::Bool(), PlainOrSecure);

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

class CountingRebalance : public ListenerRebalanceCallback {
 public:
  struct Counts {
    std::mutex mu;
    std::vector<size_t> assigned;
    std::vector<size_t> revoked;
  };
  explicit CountingRebalance(std::shared_ptr<Counts> c) : c_(std::move(c)) {}
  void DoPartitionAssignCallback(JNIEnv*, VardelTopicFeed**, uint32_t n) override {
    std::lock_guard<std::mutex> l(c_->mu);
    c_->assigned.push_back(n);
  }
  void DoPartitionRevokeCallback(JNIEnv*, VardelTopicFeed**, uint32_t n) override {
    std::lock_guard<std::mutex> l(c_->mu);
    c_->revoked.push_back(n);
  }
  void CleanUp(JNIEnv*) override {}

 private:
  std::shared_ptr<Counts> c_;
};

using ConsumerFollowTest = ConsumerPathsBase;

TEST_F(ConsumerFollowTest, ASubscribedTopicIsFollowedAsItIsCreatedGrownDeletedAndRecreated) {
  VardelConfig cfg = Config();
  ListenerImpl* c = NewConsumer(cfg);
  auto counts = std::make_shared<CountingRebalance::Counts>();
  const std::string name = Full("t");
  const char* names[] = {name.c_str()};
  ASSERT_EQ(c->SubscribeTopics(nullptr, names, 1, new CountingRebalance(counts), false), 0);
  auto assigned = [&] {
    VardelTopicFeed** feeds = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(c->GetAssignmentList(nullptr, &feeds, &n), 0);
    for (uint32_t i = 0; i < n; i++) delete feeds[i];
    free(feeds);
    return n;
  };
  // Moves the clock a second at a time until `want` partitions are assigned.
  auto until = [&](uint32_t want) {
    for (int i = 0; i < 400 && assigned() != want; i++) {
      TestClock().AdvanceSeconds(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return assigned();
  };
  EXPECT_EQ(assigned(), 0u);

  VardelAdmin admin(&cfg, nullptr);
  ASSERT_EQ(admin.CreateTopic(StringRef(name.data(), name.size()), 1), 0);
  EXPECT_EQ(until(1), 1u);  // by the unknown-topic scan
  ASSERT_EQ(admin.EditTopic(StringRef(name.data(), name.size()), 3), 0);
  EXPECT_EQ(until(3), 3u);  // by the periodic refresh
  {
    std::lock_guard<std::mutex> l(counts->mu);
    EXPECT_EQ(counts->assigned, (std::vector<size_t>{1, 3}));
  }
  ASSERT_EQ(admin.DeleteTopic(StringRef(name.data(), name.size())), 0);
  EXPECT_EQ(until(0), 0u);
  {
    std::lock_guard<std::mutex> l(counts->mu);
    EXPECT_EQ(counts->revoked, (std::vector<size_t>{3}));
  }
  ASSERT_EQ(admin.CreateTopic(StringRef(name.data(), name.size()), 2), 0);
  EXPECT_EQ(until(2), 2u);
  VardelTopicMetaEntry meta;
  ASSERT_EQ(admin.GetTopicMetaEntry(StringRef(name.data(), name.size()), &meta), 0);
  PutMessages("t", static_cast<uint32_t>(meta.topicuniq()), {1}, 2);
  std::vector<Polled> got = PollMessages(c, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].partition, 1);
  EXPECT_EQ(got[0].offset, 1);
  admin.CloseClient(nullptr);
}

// A server that holds the extra fetches of many consumers, more than the
// library has write-queue threads, keeps none of them: a producer's send and
// flush still go through.
TEST_F(ConsumerPathsBase, HeldExtraFetchesOfManyConsumersLeaveThePutsFlowing) {
  constexpr size_t kConsumers = 64;
  constexpr int kPartitions = 4;
  const int uniq = CreateTopic("held", kPartitions);
  // More than a fetch takes in each partition: once a consumer's first
  // fetch brought rows of them, its main fetch goes on with one of them
  // and extra fetches with the others.
  for (int feed = 0; feed < kPartitions; feed++) {
    PutSized("held", uniq, feed, std::vector<size_t>(48, 4000));
  }
  standin::Cluster& nodes = streamCluster();
  for (int i = 0; i < nodes.size(); i++) {
    nodes.node(i).faults().Add(
        kStreamProgram, MessageFetchProc, 0,
        standin::Fault::Hold().WhenRequest<MessageFetchRequest>(
            [](const MessageFetchRequest& r) { return !r.isnotificationrpc(); }));
  }
  auto held = [&] {
    size_t n = 0;
    for (int i = 0; i < nodes.size(); i++) n += nodes.node(i).heldCount();
    return n;
  };
  VardelTopicFeed* all[kPartitions];
  for (int feed = 0; feed < kPartitions; feed++) all[feed] = Feed("held", feed);
  for (size_t i = 0; i < kConsumers; i++) {
    ListenerImpl* c = NewConsumer(Config());
    ASSERT_EQ(c->SubscribeFeeds(nullptr, all, kPartitions), 0);
  }
  for (int tries = 0; tries < 20000 && held() < kConsumers; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t heldBefore = held();

  VardelConfig pc = SoftConfig();
  auto* producer = new VardelProducer(&pc, nullptr, nullptr);  // Close frees it
  std::atomic<int> sendErr{-1};
  const std::string value = "flows";
  ProducerRecordC record(Feed("held", 0), nullptr, 0,
                         reinterpret_cast<const uint8_t*>(value.data()),
                         static_cast<uint32_t>(value.size()));
  auto sent = [](int err, ProducerRecordCommon*, int, int64_t, void* ctx) {
    static_cast<std::atomic<int>*>(ctx)->store(err);
  };
  auto flushed = std::async(std::launch::async, [&] {
    const int err = producer->Send(&record, sent, &sendErr, nullptr, nullptr);
    return err != 0 ? err : producer->Flush(nullptr);
  });
  const bool inTime = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const size_t heldDuring = held();
  // Releases what is held before anything can fail, so that the consumers
  // and the producer end in every case.
  for (int i = 0; i < nodes.size(); i++) nodes.node(i).faults().Clear();
  for (int i = 0; i < nodes.size(); i++) nodes.node(i).ReleaseHeld();
  EXPECT_GE(heldBefore, kConsumers);
  EXPECT_GE(heldDuring, kConsumers);
  EXPECT_TRUE(inTime);
  EXPECT_EQ(flushed.get(), 0);
  EXPECT_EQ(sendErr.load(), 0);
  EXPECT_EQ(producer->Close(nullptr), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
