#include "tests/vardel/consumer_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

standin::Fault OnCursorReads(standin::Fault f, std::shared_ptr<std::atomic<int>> matched) {
  return std::move(f).WhenRequest<GetRequest>([matched](const GetRequest& r) {
    const bool cursor = r.keys_size() > 0 && r.keys(0).key().rfind(
                                                 "\x03"
                                                 "c",
                                                 0) == 0;
    if (cursor && matched) matched->fetch_add(1);
    return cursor;
  });
}

void ConsumerTest::SetUp() {
  StreamRowsTest::SetUp();
  baseline_ = ListenerImpl::Live();
}

void ConsumerTest::TearDown() {
  for (ListenerImpl* c : consumers_) c->Close(nullptr);
  consumers_.clear();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ListenerImpl::Live() > baseline_ && std::chrono::steady_clock::now() < limit) {
    TestClock().Advance(200'000);
    std::this_thread::yield();
  }
  EXPECT_LE(ListenerImpl::Live(), baseline_);
  StreamRowsTest::TearDown();
}

int ConsumerTest::CreateTopic(const std::string& topic, int partitions) {
  VardelTopicMetaEntry made;
  EXPECT_EQ(client_->CreateTopicInternal(PathRef(), StringRef(topic.data(), topic.size()),
                                         partitions, false, &made),
            0);
  return made.topicuniq();
}

void ConsumerTest::PutSized(const std::string& topic, int uniq, int feed,
                            const std::vector<size_t>& sizes) {
  static const std::string bytes(1 << 20, 'x');
  for (size_t size : sizes) {
    Arena arena;
    std::string row = SerializedDoc([&](rowfmt::Document* doc) {
      rowfmt::Document* m = rowfmt::Document::Alloc(&arena, false, false);
      m->set(StringRef("v", 1), reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<uint32_t>(size));
      rowfmt::JsonValue* v = rowfmt::JsonValueAlloc(&arena);
      v->SetDocument(m);
      doc->setArray(StringRef("m", 1), &v, 1);
      doc->set(StringRef("c", 1), static_cast<signed char>(1));
    });
    PutResponse resp;
    ASSERT_EQ(
        Put({{InfinityKey(feed, topic, static_cast<uint32_t>(uniq)), {{kMessagesFamily, row}}}},
            &resp),
        0);
    for (int st : resp.row_status()) ASSERT_EQ(st, 0);
  }
}

VardelConfig ConsumerTest::Config() const {
  VardelConfig c = SoftConfig();
  c.autoOffsetReset_ = RESET_EARLIEST_OFFSET;
  c.autoCommitEnabled_ = false;
  c.zeroOffsetOnEof_ = false;
  return c;
}

ListenerImpl* ConsumerTest::NewConsumer(VardelConfig config) {
  auto* c = new ListenerImpl(&config, nullptr, nullptr);
  consumers_.push_back(c);
  return c;
}

void ConsumerTest::CloseAndWait(ListenerImpl* c) {
  std::erase(consumers_, c);
  const int before = ListenerImpl::Live();
  {
    // A background call may sleep in its back-off on the test clock while
    // holding a lock that Close needs: keep the clock moving meanwhile.
    ClockPump pump(100'000);
    c->Close(nullptr);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ListenerImpl::Live() >= before && std::chrono::steady_clock::now() < limit) {
    TestClock().Advance(200'000);
    std::this_thread::yield();
  }
  EXPECT_LT(ListenerImpl::Live(), before);
}

std::vector<Polled> ConsumerTest::PollOnce(ListenerImpl* c, uint64_t timeoutMs, int* result) {
  auto* rs = new ListenerResultSet(c);
  // A poll with a time-out waits on the test clock: move it on to the end
  // of each of the poll's waits.
  std::atomic<bool> done{false};
  std::thread stepper;
  if (timeoutMs > 0) {
    const std::thread::id poller = std::this_thread::get_id();
    stepper = std::thread([&done, poller] {
      uint64_t after = 0;
      while (!done.load()) {
        ManualClock::Sleep sleep;
        if (!TestClock().WaitForSleepOf(poller, after, std::chrono::milliseconds(20), &sleep)) {
          continue;
        }
        after = sleep.serial;
        const int64_t now = TestClock().NowMicros();
        if (sleep.deadline > now) TestClock().Advance(sleep.deadline - now);
      }
    });
  }
  *result = c->Poll(rs, timeoutMs);
  done = true;
  if (stepper.joinable()) stepper.join();
  ListenerResultSetFeed** recs = nullptr;
  uint32_t n = 0;
  rs->EncodeCResultSet(&recs, &n);
  std::vector<Polled> out;
  for (uint32_t i = 0; i < n; i++) {
    ListenerResultSetFeed* r = recs[i];
    if (r->numMsgs() == 0)
      out.push_back({r->topicFeed()->topicFeedID_, -1, "", "", "", r->error()});
    for (uint32_t m = 0; m < r->numMsgs(); m++) {
      void* k = nullptr;
      uint32_t ks = 0;
      void* v = nullptr;
      uint32_t vs = 0;
      StringRef p;
      int64_t off = 0;
      r->GetMsgKey(m, &k, &ks);
      r->GetMsgValue(m, &v, &vs);
      r->GetMsgProducer(m, &p);
      r->GetMsgOffset(m, &off);
      out.push_back({r->topicFeed()->topicFeedID_, off, std::string(static_cast<char*>(k), ks),
                     std::string(static_cast<char*>(v), vs), std::string(p.view()), r->error()});
    }
  }
  if (n == 0) {
    delete rs;
  } else {
    for (uint32_t i = 0; i < n; i++) ListenerResultSet::UnrefRecord(recs[i]);
  }
  return out;
}

std::vector<Polled> ConsumerTest::PollMessages(
    ListenerImpl* c, size_t n, int patience,
    const std::function<void(const std::vector<Polled>&)>& eachPoll) {
  std::vector<Polled> got;
  for (int empty = 0; empty < patience;) {
    int result = 0;
    std::vector<Polled> more = PollOnce(c, 1, &result);
    if (eachPoll) eachPoll(more);
    size_t added = 0;
    for (const Polled& p : more) {
      if (p.offset > 0) {
        got.push_back(p);
        added++;
      }
    }
    if (got.size() >= n) break;
    if (added == 0) {
      empty++;
      TestClock().Advance(50'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return got;
}

}  // namespace tyrn::fs::testing
