// The consumer's C interface against the stand-in: argument checks and
// their lines, subscribing each way, poll and records, seek, pause,
// positions and commits, and records that outlive their consumer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/vardel/cc/api/consumer_callbacks.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/support_fixture.h"
#include "tests/vardel/capture_stderr.h"
#include "tests/vardel/consumer_fixture.h"
#include "tyrn/streams.h"

namespace tyrn::fs::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct CMessage {
  int partition;
  int64_t offset;
  std::string key;
  std::string value;
  std::string producer;
};

// Partition handles of one topic, destroyed with the holder.
struct Partitions {
  Partitions(const std::string& topic, const std::vector<int>& ids) {
    for (int id : ids) {
      streams_topic_partition_t tp = nullptr;
      EXPECT_EQ(streams_topic_partition_create(topic.c_str(), id, &tp), 0);
      tps.push_back(tp);
    }
  }
  ~Partitions() {
    for (streams_topic_partition_t tp : tps) streams_topic_partition_destroy(tp);
  }
  Partitions(const Partitions&) = delete;
  Partitions& operator=(const Partitions&) = delete;
  streams_topic_partition_t* data() { return tps.data(); }
  uint32_t size() const { return static_cast<uint32_t>(tps.size()); }
  streams_topic_partition_t operator[](size_t i) const { return tps[i]; }

  std::vector<streams_topic_partition_t> tps;
};

int PartitionOf(streams_consumer_record_t r) {
  streams_topic_partition_t tp = nullptr;
  EXPECT_EQ(streams_consumer_record_get_topic_partition(r, &tp), 0);
  int id = -1;
  EXPECT_EQ(streams_topic_partition_get_partition_id(tp, &id), 0);
  return id;
}

std::vector<CMessage> Read(streams_consumer_record_t r) {
  std::vector<CMessage> out;
  uint32_t n = 0;
  EXPECT_EQ(streams_consumer_record_get_message_count(r, &n), 0);
  for (uint32_t i = 0; i < n; i++) {
    void* k = nullptr;
    void* v = nullptr;
    uint32_t ks = 0;
    uint32_t vs = 0;
    char* p = nullptr;
    int64_t off = 0;
    EXPECT_EQ(streams_msg_get_key(r, i, &k, &ks), 0);
    EXPECT_EQ(streams_msg_get_value(r, i, &v, &vs), 0);
    EXPECT_EQ(streams_msg_get_producer(r, i, &p), 0);
    EXPECT_EQ(streams_msg_get_offset(r, i, &off), 0);
    out.push_back({PartitionOf(r), off, k ? std::string(static_cast<char*>(k), ks) : "",
                   v ? std::string(static_cast<char*>(v), vs) : "", p ? p : ""});
  }
  return out;
}

class CConsumerTest : public ConsumerTest {
 protected:
  void SetUp() override {
    ConsumerTest::SetUp();
    if (HasFatalFailure()) return;
    uniq_ = static_cast<uint32_t>(CreateTopic("t", 2));
    topic_ = Full("t");
  }

  // A consumer of the settings `cfg`, handed over as a configuration handle
  // for the call.
  streams_consumer_t Create(VardelConfig cfg) {
    streams_consumer_t c = nullptr;
    void* handle = RegisterHandle(&cfg);
    EXPECT_EQ(streams_consumer_create(handle, &c), 0);
    EXPECT_TRUE(UnregisterHandle(handle, kVardelConfigMagic));
    return c;
  }
  streams_consumer_t Create() { return Create(Config()); }

  // Polls until `n` messages came or polls came back empty `patience` times.
  static std::vector<CMessage> PollC(streams_consumer_t c, size_t n, int patience = 200) {
    // A poll's time-out passes on the test clock.
    ClockPump pump(2'000);
    std::vector<CMessage> got;
    for (int empty = 0; empty < patience && got.size() < n;) {
      streams_consumer_record_t* recs = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(streams_consumer_poll(c, 1, &recs, &count), 0);
      size_t before = got.size();
      for (uint32_t i = 0; i < count; i++) {
        for (CMessage& m : Read(recs[i])) {
          if (m.offset > 0) got.push_back(m);
        }
      }
      for (uint32_t i = 0; i < count; i++) EXPECT_EQ(streams_consumer_record_destroy(recs[i]), 0);
      if (got.size() == before) {
        empty++;
        TestClock().Advance(50'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return got;
  }

  static std::map<int, std::vector<int64_t>> Offsets(const std::vector<CMessage>& got) {
    std::map<int, std::vector<int64_t>> out;
    for (const CMessage& m : got) out[m.partition].push_back(m.offset);
    return out;
  }

  void Destroy(streams_consumer_t c) {
    const int before = ListenerImpl::Live();
    ASSERT_EQ(streams_consumer_destroy(c), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ListenerImpl::Live() >= before && std::chrono::steady_clock::now() < limit) {
      TestClock().Advance(200'000);
      std::this_thread::yield();
    }
  }

  uint32_t uniq_ = 0;
  std::string topic_;
};

TEST_F(CConsumerTest, RefusedArgumentsWriteTheirLineAndChangeNothing) {
  streams_consumer_t c = Create();
  streams_config_t cfg = nullptr;
  ASSERT_EQ(streams_config_create(&cfg), 0);
  Partitions good(topic_, {0});
  Partitions any(topic_, {-1});
  streams_topic_partition_t mixed[] = {good[0], cfg};
  streams_topic_partition_t negative[] = {good[0], any[0]};
  const int64_t cursors[] = {1, -1};
  char** names = nullptr;
  char* producer = nullptr;
  uint32_t n = 0;
  int64_t off = 0;
  uint32_t count = 0;
  streams_consumer_record_t* recs = nullptr;
  auto noop = [](int32_t, streams_topic_partition_t*, int64_t*, uint32_t, void*) {};
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    std::string line;
  } cases[] = {
      {"create", [&] { return streams_consumer_create(nullptr, nullptr); }, "consumer is NULL\n"},
      {"create, config", [&] { return streams_consumer_create(good[0], &c); },
       "Invalid streams_config_t\n"},
      {"destroy", [&] { return streams_consumer_destroy(cfg); }, "Invalid streams_consumer_t\n"},
      {"topics", [&] { return streams_consumer_subscribe_topics(c, nullptr, 1, 0, 0, 0); },
       "topic array is NULL\n"},
      {"topics, kind", [&] { return streams_consumer_subscribe_topics(cfg, nullptr, 0, 0, 0, 0); },
       "Invalid streams_consumer_t\n"},
      {"regex", [&] { return streams_consumer_subscribe_regex(c, nullptr, 0, 0, 0); },
       "topic regex is NULL\n"},
      {"assign, kind", [&] { return streams_consumer_assign_partitions(c, mixed, 2); },
       "Invalid streams_topic_partition_t\n"},
      {"assign, id", [&] { return streams_consumer_assign_partitions(c, negative, 2); },
       "Invalid topic partition id\n"},
      {"assign, array", [&] { return streams_consumer_assign_partitions(c, nullptr, 1); },
       "topic partition array is NULL\n"},
      {"subscription", [&] { return streams_consumer_get_subscription(c, nullptr, &n); },
       "NULL input variable\n"},
      {"assignment", [&] { return streams_consumer_get_assignment(c, nullptr, &n); },
       "NULL input variable\n"},
      {"list, before handle",
       [&] { return streams_consumer_list_topics(nullptr, nullptr, &names, nullptr, &n); },
       "num_partitions is NULL\n"},
      {"partitions, before handle",
       [&] { return streams_consumer_get_num_partitions(nullptr, nullptr, &n); },
       "topic name is NULL\n"},
      {"poll", [&] { return streams_consumer_poll(c, 0, &recs, nullptr); },
       "records_size is NULL\n"},
      {"poll, kind", [&] { return streams_consumer_poll(cfg, 0, &recs, &count); },
       "Invalid streams_consumer_t\n"},
      {"seek, offset before handle", [&] { return streams_consumer_seek(cfg, good[0], -1); },
       "offset is negative\n"},
      {"seek, id", [&] { return streams_consumer_seek(c, any[0], 0); },
       "Partition id is negative\n"},
      {"seek to end, id", [&] { return streams_consumer_seek_to_end(c, negative, 2); },
       "Invalid topic partition Id\n"},
      {"position", [&] { return streams_consumer_position(c, good[0], nullptr); },
       "offset is NULL\n"},
      {"committed, id", [&] { return streams_consumer_committed(c, any[0], &off); },
       "Invalid topic partition Id\n"},
      {"pause, id", [&] { return streams_consumer_pause(c, negative, 2); },
       "Partition id is negative\n"},
      {"commit, cursors", [&] { return streams_consumer_commit_sync(c, good.data(), nullptr, 1); },
       "cursor array is NULL\n"},
      {"commit, negative cursor",
       [&] { return streams_consumer_commit_sync(c, good.data(), cursors + 1, 1); },
       "cursor value is negative\n"},
      {"async commit without callback",
       [&] { return streams_consumer_commit_async(c, good.data(), cursors, 1, nullptr, nullptr); },
       "consumer commit callback is NULL\n"},
      {"async commit, both lines",
       [&] { return streams_consumer_commit_async(nullptr, nullptr, nullptr, 0, nullptr, 0); },
       "consumer handle is NULL\nconsumer commit callback is NULL\n"},
      {"async commit, kind",
       [&] { return streams_consumer_commit_async(cfg, nullptr, nullptr, 0, noop, 0); },
       "Invalid streams_consumer_t\n"},
      {"commit all", [&] { return streams_consumer_commit_all_sync(nullptr); },
       "consumer handle is NULL\n"},
      {"record", [&] { return streams_consumer_record_destroy(cfg); },
       "Invalid streams_consumer_record_t\n"},
      {"message count", [&] { return streams_consumer_record_get_message_count(c, nullptr); },
       "num msg is NULL\n"},
      {"key size", [&] { return streams_msg_get_key(c, 0, reinterpret_cast<void**>(&names), 0); },
       "key size is NULL\n"},
      {"producer, kind", [&] { return streams_msg_get_producer(c, 0, &producer); },
       "Invalid streams_consumer_record_t\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string line;
    EXPECT_EQ(WithStderr(k.call, &line), EINVAL);
    EXPECT_EQ(line, k.line);
  }
  // The refused commit normalised the partition before the bad cursor and
  // wrote nothing; the consumer still has no assignment.
  streams_topic_partition_t* tps = nullptr;
  EXPECT_EQ(streams_consumer_get_assignment(c, &tps, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tps, nullptr);
  streams_config_destroy(cfg);
  Destroy(c);
}

TEST_F(CConsumerTest, AssignedPartitionsPollSeekAndReportPositions) {
  PutMessages("t", uniq_, {0, 1}, 3);
  PutMessages("t", uniq_, {0}, 2);
  streams_consumer_t c = Create();
  Partitions p(topic_, {0, 1});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), p.size()), 0);
  std::vector<CMessage> got = PollC(c, 8);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(Offsets(got)[0], (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Offsets(got)[1], (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(got[0].value, "value");
  EXPECT_EQ(got[0].producer, "me");
  int keyed = 0;
  for (const CMessage& m : got) keyed += m.key == "key";
  EXPECT_EQ(keyed, 3) << "the first message of each row has a key";

  struct Position {
    const char* what;
    std::function<int32_t()> seek;
    int64_t p0;
    int64_t p1;
  } steps[] = {
      {"as polled", [] { return 0; }, 6, 4},
      {"to the end", [&] { return streams_consumer_seek_to_end(c, p.data(), 2); }, 6, 4},
      {"to 3", [&] { return streams_consumer_seek(c, p[0], 3); }, 3, 4},
      {"to the beginning", [&] { return streams_consumer_seek_to_beginning(c, p.data(), 2); }, 0,
       0},
  };
  for (const Position& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.seek(), 0);
    int64_t at0 = -1;
    int64_t at1 = -1;
    EXPECT_EQ(streams_consumer_position(c, p[0], &at0), 0);
    EXPECT_EQ(streams_consumer_position(c, p[1], &at1), 0);
    EXPECT_EQ(at0, s.p0);
    EXPECT_EQ(at1, s.p1);
  }
  got = PollC(c, 8);
  EXPECT_EQ(Offsets(got)[0], (std::vector<int64_t>{1, 2, 3, 4, 5})) << "replayed";
  EXPECT_EQ(Offsets(got)[1], (std::vector<int64_t>{1, 2, 3}));

  ASSERT_EQ(streams_consumer_seek(c, p[1], 3), 0);
  got = PollC(c, 1, 20);
  EXPECT_EQ(Offsets(got)[1], (std::vector<int64_t>{3}));

  Partitions other(topic_ + "x", {0});
  EXPECT_EQ(streams_consumer_seek(c, other[0], 1), ENOENT);
  int64_t pos = 0;
  EXPECT_EQ(streams_consumer_position(c, other[0], &pos), ENOENT);
  Destroy(c);
}

TEST_F(CConsumerTest, AMessageTimestampIsTheTimeItsRowWasStored) {
  auto storedMillis = [] { return TestClock().WallMicros() / 1000; };
  const int64_t first = storedMillis();
  PutMessages("t", uniq_, {0}, 2);
  TestClock().Advance(5'000);
  const int64_t second = storedMillis();
  PutMessages("t", uniq_, {0}, 1);
  streams_consumer_t c = Create();
  Partitions p(topic_, {0});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), p.size()), 0);
  std::map<int64_t, int64_t> timeOf;  // by offset
  ClockPump pump(2'000);
  for (int polls = 0; polls < 200 && timeOf.size() < 3; polls++) {
    streams_consumer_record_t* recs = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(streams_consumer_poll(c, 1, &recs, &count), 0);
    for (uint32_t i = 0; i < count; i++) {
      uint32_t n = 0;
      EXPECT_EQ(streams_consumer_record_get_message_count(recs[i], &n), 0);
      for (uint32_t m = 0; m < n; m++) {
        int64_t offset = 0;
        int64_t ts = 0;
        EXPECT_EQ(streams_msg_get_offset(recs[i], m, &offset), 0);
        EXPECT_EQ(streams_msg_get_timestamp(recs[i], m, &ts), 0);
        if (offset > 0) timeOf[offset] = ts;
      }
      EXPECT_EQ(streams_consumer_record_destroy(recs[i]), 0);
    }
    if (count == 0) TestClock().Advance(50'000);
  }
  EXPECT_EQ(timeOf, (std::map<int64_t, int64_t>{{1, first}, {2, first}, {3, second}}));
  Destroy(c);
}

TEST_F(CConsumerTest, APausedPartitionHandsOutNothingUntilResumed) {
  streams_consumer_t c = Create();
  Partitions p(topic_, {0, 1});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), p.size()), 0);
  (void)PollC(c, 1, 3);
  ASSERT_EQ(streams_consumer_pause(c, p.data(), 1), 0);
  PutMessages("t", uniq_, {0, 1}, 2);
  std::vector<CMessage> got = PollC(c, 4, 40);
  EXPECT_EQ(Offsets(got).count(0), 0u);
  EXPECT_EQ(Offsets(got)[1], (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(streams_consumer_resume(c, p.data(), 1), 0);
  got = PollC(c, 2);
  EXPECT_EQ(Offsets(got)[0], (std::vector<int64_t>{1, 2}));
  Partitions unassigned(Full("none"), {0});
  EXPECT_EQ(streams_consumer_resume(c, unassigned.data(), 1), 0);
  Destroy(c);
}

TEST_F(CConsumerTest, WakeupEndsAWaitingPollWhichReturnsEintr) {
  streams_consumer_t c = Create();
  Partitions p(topic_, {0});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), 1), 0);
  streams_consumer_record_t* recs = nullptr;
  uint32_t n = 7;
  ASSERT_EQ(streams_consumer_poll(c, 0, &recs, &n), 0) << "the first poll returns at once";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(recs, nullptr);
  auto waiting = std::async(std::launch::async, [&] {
    streams_consumer_record_t* r = nullptr;
    uint32_t k = 0;
    return streams_consumer_poll(c, 0, &r, &k);
  });
  // A wake-up that comes before the poll waits is lost: repeat it.
  while (waiting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    EXPECT_EQ(streams_consumer_wakeup(c), 0);
  }
  EXPECT_EQ(waiting.get(), EINTR);
  Destroy(c);
}

struct Rebalance {
  std::set<int> assigned;
  std::set<int> revoked;
  static void Assign(streams_topic_partition_t* tps, uint32_t n, void* ctx) {
    for (uint32_t i = 0; i < n; i++) static_cast<Rebalance*>(ctx)->assigned.insert(IdOf(tps[i]));
  }
  static void Revoke(streams_topic_partition_t* tps, uint32_t n, void* ctx) {
    for (uint32_t i = 0; i < n; i++) static_cast<Rebalance*>(ctx)->revoked.insert(IdOf(tps[i]));
  }
  static int IdOf(streams_topic_partition_t tp) {
    int id = -1;
    streams_topic_partition_get_partition_id(tp, &id);
    char* name = nullptr;
    streams_topic_partition_get_topic_name(tp, &name);
    const std::string n = name;
    // Partitions of topic "b" count from 100.
    return n.substr(n.size() - 2) == ":b" ? 100 + id : id;
  }
};

std::vector<std::string> Subscription(streams_consumer_t c) {
  char** names = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(streams_consumer_get_subscription(c, &names, &n), 0);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; i++) {
    out.push_back(names[i]);
    free(names[i]);
  }
  free(names);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CConsumerTest, SubscriptionsByListAndPatternCallBackAndListTheirTopics) {
  const uint32_t a = static_cast<uint32_t>(CreateTopic("a", 1));
  const uint32_t b = static_cast<uint32_t>(CreateTopic("b", 1));
  CreateTopic("c", 1);
  PutMessages("a", a, {0}, 1);
  PutMessages("b", b, {0}, 1);
  struct Case {
    const char* what;
    std::function<int32_t(streams_consumer_t, Rebalance*)> subscribe;
    std::vector<std::string> topics;
  } cases[] = {
      {"list",
       [&](streams_consumer_t c, Rebalance* r) {
         std::string bad = path_ + ":a b";
         std::string aa = Full("a");
         std::string bb = Full("b");
         const char* names[] = {aa.c_str(), bad.c_str(), bb.c_str()};
         return streams_consumer_subscribe_topics(c, names, 3, Rebalance::Assign, Rebalance::Revoke,
                                                  r);
       },
       {Full("a"), Full("b")}},
      {"pattern with alternatives",
       [&](streams_consumer_t c, Rebalance* r) {
         return streams_consumer_subscribe_regex(c, Full("a|b").c_str(), Rebalance::Assign,
                                                 Rebalance::Revoke, r);
       },
       {Full("a"), Full("b")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rebalance r;
    streams_consumer_t c = Create();
    ASSERT_EQ(k.subscribe(c, &r), 0);
    std::vector<CMessage> got = PollC(c, 2);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(r.assigned, (std::set<int>{0, 100}));
    EXPECT_EQ(Subscription(c), k.topics);
    streams_topic_partition_t* tps = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(streams_consumer_get_assignment(c, &tps, &n), 0);
    std::set<int> assigned;
    for (uint32_t i = 0; i < n; i++) {
      assigned.insert(Rebalance::IdOf(tps[i]));
      EXPECT_EQ(streams_topic_partition_destroy(tps[i]), 0);
    }
    free(tps);
    EXPECT_EQ(assigned, (std::set<int>{0, 100}));
    // A subscription excludes an assignment until it is dropped.
    Partitions p(topic_, {0});
    EXPECT_EQ(streams_consumer_assign_partitions(c, p.data(), 1), EINVAL);
    ASSERT_EQ(streams_consumer_unsubscribe(c), 0);
    EXPECT_EQ(r.revoked, (std::set<int>{0, 100}));
    EXPECT_TRUE(Subscription(c).empty());
    EXPECT_EQ(streams_consumer_assign_partitions(c, p.data(), 1), 0);
    Destroy(c);
  }
}

TEST_F(CConsumerTest, TopicsAndPartitionCountsOfAStream) {
  CreateTopic("u", 3);
  streams_consumer_t c = Create();
  char** names = nullptr;
  int32_t* counts = nullptr;
  uint32_t n = 99;
  ASSERT_EQ(streams_consumer_list_topics(c, path_.c_str(), &names, &counts, &n), 0);
  std::map<std::string, int> listed;
  for (uint32_t i = 0; i < n; i++) {
    listed[names[i]] = counts[i];
    free(names[i]);
  }
  free(names);
  free(counts);
  EXPECT_EQ(listed, (std::map<std::string, int>{{Full("t"), 2}, {Full("u"), 3}}));
  uint32_t parts = 9;
  EXPECT_EQ(streams_consumer_get_num_partitions(c, Full("u").c_str(), &parts), 0);
  EXPECT_EQ(parts, 3u);
  EXPECT_EQ(streams_consumer_get_num_partitions(c, Full("missing").c_str(), &parts), ENOENT);
  EXPECT_EQ(parts, 0u);
  Destroy(c);
}

// Filled by a callback that may run on another thread: read the rest
// once `calls` is seen.
struct Completion {
  std::atomic<int> calls{0};
  int32_t err = -1;
  std::vector<streams_topic_partition_t> tps;
  std::vector<int64_t> offsets;
  static void Done(int32_t err, streams_topic_partition_t* tps, int64_t* offsets, uint32_t n,
                   void* ctx) {
    auto* c = static_cast<Completion*>(ctx);
    c->err = err;
    c->tps.assign(tps, tps + n);
    c->offsets.assign(offsets, offsets + n);
    c->calls.fetch_add(1, std::memory_order_release);
  }
};

void WaitFor(const Completion& c) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (c.calls.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(c.calls.load(std::memory_order_acquire), 1);
}

TEST_F(CConsumerTest, CommitsOfAConsumerWithoutGroupStayInMemory) {
  PutMessages("t", uniq_, {0, 1}, 2);
  streams_consumer_t c = Create();
  Partitions p(topic_, {0, 1});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), p.size()), 0);
  int64_t off = 0;
  EXPECT_EQ(streams_consumer_committed(c, p[0], &off), ENOMSG);
  ASSERT_EQ(PollC(c, 4).size(), 4u);

  const int64_t cursors[] = {2, 1};
  ASSERT_EQ(streams_consumer_commit_sync(c, p.data(), cursors, 2), 0);
  EXPECT_EQ(streams_consumer_committed(c, p[0], &off), 0);
  EXPECT_EQ(off, 2);

  Completion given;
  const int64_t later[] = {1};
  ASSERT_EQ(streams_consumer_commit_async(c, p.data() + 1, later, 1, Completion::Done, &given), 0);
  EXPECT_EQ(given.calls, 1);
  EXPECT_EQ(given.err, 0);
  EXPECT_EQ(given.tps, (std::vector<streams_topic_partition_t>{p[1]})) << "the caller's array";
  EXPECT_EQ(given.offsets, (std::vector<int64_t>{1}));

  Completion all;
  ASSERT_EQ(streams_consumer_commit_all_async(c, Completion::Done, &all), 0);
  EXPECT_EQ(all.calls, 1);
  EXPECT_EQ(all.offsets, (std::vector<int64_t>{3, 3}));
  EXPECT_EQ(streams_consumer_committed(c, p[1], &off), 0);
  EXPECT_EQ(off, 3);
  ASSERT_EQ(streams_consumer_commit_all_sync(c), 0);
  Destroy(c);
}

TEST_F(CConsumerTest, GroupCommitsAreWrittenToTheStreamEveryWay) {
  PutMessages("t", uniq_, {0, 1}, 3);
  Partitions p(topic_, {0, 1});
  const std::string name = topic_;
  const char* names[] = {name.c_str()};
  // A member of each group reads everything, then commits one way.
  struct Case {
    const char* group;
    std::function<void(streams_consumer_t)> commit;
    std::vector<int64_t> committed;
  } cases[] = {
      {"given",
       [&](streams_consumer_t c) {
         // A second commit of a partition passes its own fence.
         const int64_t first[] = {2};
         ASSERT_EQ(streams_consumer_commit_sync(c, p.data(), first, 1), 0);
         const int64_t again[] = {3};
         ASSERT_EQ(streams_consumer_commit_sync(c, p.data(), again, 1), 0);
         Completion given;
         const int64_t second[] = {3};
         ASSERT_EQ(
             streams_consumer_commit_async(c, p.data() + 1, second, 1, Completion::Done, &given),
             0);
         WaitFor(given);
         EXPECT_EQ(given.err, 0);
         EXPECT_EQ(given.tps, (std::vector<streams_topic_partition_t>{p[1]}));
         EXPECT_EQ(given.offsets, (std::vector<int64_t>{3}));
       },
       {3, 3}},
      {"all",
       [&](streams_consumer_t c) {
         Completion all;
         ASSERT_EQ(streams_consumer_commit_all_async(c, Completion::Done, &all), 0);
         WaitFor(all);
         EXPECT_EQ(all.err, 0);
         EXPECT_EQ(all.offsets, (std::vector<int64_t>{4, 4}));
         EXPECT_EQ(all.tps.size(), 2u);
       },
       {4, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.group);
    VardelConfig cfg = Config();
    cfg.groupId_ = k.group;
    streams_consumer_t c = Create(cfg);
    ASSERT_EQ(streams_consumer_subscribe_topics(c, names, 1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(PollC(c, 6).size(), 6u);
    k.commit(c);
    Destroy(c);
    // A new member of the group reads what the first one wrote.
    streams_consumer_t next = Create(cfg);
    for (size_t i = 0; i < 2; i++) {
      int64_t off = 0;
      EXPECT_EQ(streams_consumer_committed(next, p[i], &off), 0);
      EXPECT_EQ(off, k.committed[i]);
    }
    Destroy(next);
  }
}

TEST_F(CConsumerTest, RecordsOutliveTheirConsumerAndGoInAnyOrderEachDestroyedOnce) {
  PutMessages("t", uniq_, {0, 1}, 1);
  // One poll collects both partitions' messages: it waits for their bytes.
  VardelConfig cfg = Config();
  cfg.fetchMinBytes_ = 2 * static_cast<int32_t>(std::strlen("key") + std::strlen("value"));
  cfg.fetchMaxWaitMs_ = 3'600'000;
  streams_consumer_t c = Create(cfg);
  Partitions p(topic_, {0, 1});
  ASSERT_EQ(streams_consumer_assign_partitions(c, p.data(), p.size()), 0);
  streams_consumer_record_t* recs = nullptr;
  uint32_t n = 0;
  std::optional<ClockPump> pump(std::in_place, 2'000);
  for (int i = 0; i < 2 && n == 0; i++) ASSERT_EQ(streams_consumer_poll(c, 60'000, &recs, &n), 0);
  ASSERT_EQ(n, 2u);
  pump.reset();
  ASSERT_EQ(streams_consumer_destroy(c), 0);
  std::string line;
  EXPECT_EQ(WithStderr([&] { return streams_consumer_poll(c, 0, &recs, &n); }, &line), EINVAL)
      << "the handle is gone at once";
  EXPECT_EQ(line, "Invalid streams_consumer_t\n");
  EXPECT_EQ(WithStderr([&] { return streams_msg_get_offset(recs[0], 1, nullptr); }, &line), EINVAL);
  EXPECT_EQ(line, "offset is NULL\n");
  int64_t off = 0;
  EXPECT_EQ(WithStderr([&] { return streams_msg_get_offset(recs[0], 1, &off); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid message index\n");

  // A record's partition is lent by the poll: live until the poll's last
  // record goes, and never the program's to destroy.
  streams_topic_partition_t lent = nullptr;
  ASSERT_EQ(streams_consumer_record_get_topic_partition(recs[1], &lent), 0);
  EXPECT_EQ(WithStderr([&] { return streams_topic_partition_destroy(lent); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid streams_topic_partition_t\n");
  ASSERT_EQ(streams_consumer_record_destroy(recs[1]), 0);
  EXPECT_EQ(WithStderr([&] { return streams_consumer_record_destroy(recs[1]); }, &line), EINVAL)
      << "a record is destroyed once";
  int lentId = -1;
  EXPECT_EQ(streams_topic_partition_get_partition_id(lent, &lentId), 0)
      << "valid while the poll's other record lives";
  // The consumer is kept until its last record goes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < limit) {
    TestClock().Advance(200'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ListenerImpl::Live(), 1);
  std::vector<CMessage> rest = Read(recs[0]);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].offset, 1);
  EXPECT_EQ(rest[0].key, "key");
  // The array goes with the poll's result: its last handle is kept here.
  streams_consumer_record_t last = recs[0];
  ASSERT_EQ(streams_consumer_record_destroy(last), 0);
  EXPECT_EQ(ListenerImpl::Live(), 0);
  // The poll's result is gone: its last record, its partitions and the
  // consumer are refused without being read.
  EXPECT_EQ(WithStderr([&] { return streams_consumer_record_destroy(last); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid streams_consumer_record_t\n");
  EXPECT_EQ(
      WithStderr([&] { return streams_topic_partition_get_partition_id(lent, &lentId); }, &line),
      EINVAL);
  EXPECT_EQ(WithStderr([&] { return streams_consumer_destroy(c); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid streams_consumer_t\n");
}

TEST_F(CConsumerTest, AnAsynchronousCommitOfAClosedConsumerReleasesItsCallbackUncalled) {
  VardelConfig cfg = Config();
  auto* c = new ListenerImpl(&cfg, nullptr, nullptr);
  c->Ref();  // keeps the object past its close
  c->Close(nullptr);
  Completion done;
  VardelTopicFeed tp(topic_.c_str(), static_cast<unsigned>(path_.size()), 1, 0, true, false);
  VardelTopicFeed* feeds[] = {&tp};
  const int64_t offsets[] = {1};
  streams_topic_partition_t handles[] = {&tp};
  auto* cb = new ListenerCommitCallbackC(Completion::Done, &done, handles, offsets, 1);
  EXPECT_EQ(c->CommitFeeds(nullptr, feeds, offsets, 1, false, cb), EINVAL);
  EXPECT_EQ(c->CommitAll(nullptr, false, new ListenerCommitCallbackC(Completion::Done, &done)),
            EINVAL);
  EXPECT_EQ(done.calls, 0);
  c->Unref();
}

// The example program, built against the library, reads back a topic this
// test fills by assignment, in a group and by patterns, commits, and follows
// topics it makes after subscribing; it says so and nothing else on
// standard error.
TEST_F(CConsumerTest, TheConsumerExampleReadsEveryMessageAndCommits) {
  const uint32_t orders = static_cast<uint32_t>(CreateTopic("orders", 3));
  PutMessages("orders", orders, {0, 1, 2}, 4);
  PutMessages("orders", orders, {1}, 2);
  const std::string out = TestHome() + "/consume.out";
  const std::string err = TestHome() + "/consume.err";
  const std::string command = std::string("TYRN_HOME=") + TestHome() + " " + TYRN_STREAMS_CONSUME +
                              " " + Full("orders") + " >" + out + " 2>" + err;
  ClockPump pump(2'000);
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(err);
  EXPECT_EQ(ReadAll(err), "");
  EXPECT_NE(ReadAll(out).find("partition 1: offsets 1 to 6, committed"), std::string::npos)
      << ReadAll(out);
  EXPECT_NE(ReadAll(out).find("read 14 message(s)"), std::string::npos) << ReadAll(out);
  const std::string lines[] = {
      "assignment: partition 1 sought to offset 4, read from there to 6",
      "group: committed 3 partition(s) in the background",
      Full("orders") + ".*: followed " + Full("orders.returns"),
      Full("orders") + "|refunds: followed " + Full("refunds"),
  };
  for (const std::string& line : lines) {
    EXPECT_NE(ReadAll(out).find(line), std::string::npos) << line << "\n" << ReadAll(out);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
