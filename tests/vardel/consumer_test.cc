// The consumer against the stand-in: assignment, subscription, poll,
// positions, commit and its life.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "tests/client/client_fixture.h"
#include "tests/vardel/consumer_fixture.h"

namespace tyrn::fs::testing {
namespace {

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

}  // namespace
}  // namespace tyrn::fs::testing
