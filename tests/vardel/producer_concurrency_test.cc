// Producers under load from every side at once: senders, resending
// callbacks, metadata changes, idle and forced flushes, and producers
// that come and go over shared handles.
#include <atomic>
#include <random>
#include <thread>

#include "fs/proto/stream_server.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/producer_fixture.h"

namespace tyrn::fs::testing {

namespace {

constexpr int kSenders = 8;
constexpr int kTopics = 50;
constexpr int kRecordsPerSender = 12;
constexpr int kSendsPerSender = 600;

// "t" and the number (built so that the compiler sees no overlap).
std::string TopicName(int n) {
  std::string s = std::to_string(n);
  s.insert(s.begin(), 't');
  return s;
}

struct Totals {
  std::atomic<int> taken{0};  // sends that returned 0
  std::atomic<int> calledBack{0};
  std::atomic<int> twice{0};   // callbacks of a record not in flight
  std::atomic<int> failed{0};  // callbacks with an error
};

// A record that one sender owns; callbacks may send it once more.
struct LoadRecord {
  LoadRecord(VardelTopicFeed* feed, std::string v, Totals* t)
      : value(std::move(v)),
        record(feed, nullptr, 0, reinterpret_cast<const uint8_t*>(value.data()),
               static_cast<uint32_t>(value.size())),
        totals(t) {}
  std::string value;
  ProducerRecordC record;
  Totals* totals;
  std::atomic<bool> inFlight{false};
  std::atomic<int> pending{0};  // sends taken whose callback has not run
  std::atomic<int> resends{0};
  VardelProducer* producer = nullptr;
  bool mayResend = false;
};

void LoadCallback(int err, ProducerRecordCommon*, int, int64_t, void* ctx);

// Sends `r`, whose previous callback has started (or that was never sent).
int SendLoad(LoadRecord* r, VardelProducer* p) {
  r->producer = p;
  r->inFlight = true;
  r->pending++;
  r->record.inUse_ = true;
  const int err = p->Send(&r->record, LoadCallback, r, nullptr, nullptr);
  if (err != 0) {
    r->record.inUse_ = false;
    r->pending--;
    r->inFlight = false;
  } else {
    r->totals->taken++;
  }
  return err;
}

void LoadCallback(int err, ProducerRecordCommon*, int, int64_t, void* ctx) {
  auto* r = static_cast<LoadRecord*>(ctx);
  Totals* t = r->totals;
  t->calledBack++;
  if (err != 0) t->failed++;
  if (--r->pending < 0) t->twice++;
  // The record stays in flight across a resend, so that its sender does
  // not send it at the same time.
  if (r->mayResend && r->resends.fetch_add(1) == 0 && SendLoad(r, r->producer) == 0) return;
  r->inFlight = false;
}

class ProducerLoadTest : public ProducerTest {};

TEST_F(ProducerLoadTest, SendersCallbacksRefreshesAndClosesRunTogether) {
  VardelConfig small = SoftConfig();
  // Forced flushes come soon.
  small.bufferMaxSize_ = 256 * 1024;
  small.parallelFlushersPerPartition_ = false;
  ProducerPtr first(new VardelProducer(&small, nullptr, nullptr));
  small.parallelFlushersPerPartition_ = true;
  ProducerPtr second(new VardelProducer(&small, nullptr, nullptr));

  // Per topic a handle for the whole topic and one for partition 0 that
  // caches its send buffer, shared by all senders and producers.
  std::vector<std::unique_ptr<VardelTopicFeed>> feeds;
  for (int t = 0; t < kTopics; t++) {
    const std::string name = Topic(TopicName(t));
    const auto colon = static_cast<unsigned>(name.rfind(':'));
    const auto topicSz = static_cast<unsigned>(name.size() - colon - 1);
    feeds.push_back(
        std::make_unique<VardelTopicFeed>(name.c_str(), colon, topicSz, -1, true, false));
    feeds.push_back(std::make_unique<VardelTopicFeed>(name.c_str(), colon, topicSz, 0, true, true));
  }
  Totals totals;
  std::atomic<bool> stop{false};
  VardelConfig adminCfg = SoftConfig();
  VardelClient admin(&adminCfg, kVardelAdminMagic, nullptr);
  ClockPump pump(10'000);

  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; s++) {
    threads.emplace_back([&, s] {
      std::mt19937 rng(static_cast<unsigned>(s));
      std::vector<std::unique_ptr<LoadRecord>> mine;
      for (int i = 0; i < kRecordsPerSender; i++) {
        VardelTopicFeed* f = feeds[rng() % feeds.size()].get();
        mine.push_back(
            std::make_unique<LoadRecord>(f, std::string(100 + rng() % 3000, 'x'), &totals));
        mine.back()->mayResend = i % 3 == 0;
      }
      for (int n = 0; n < kSendsPerSender;) {
        for (auto& r : mine) {
          if (r->inFlight.load()) continue;
          r->resends = 0;
          SendLoad(r.get(), n % 2 == 0 ? first.get() : second.get());
          n++;
        }
        std::this_thread::yield();
      }
      for (auto& r : mine) {
        while (r->inFlight.load()) std::this_thread::yield();
      }
    });
  }
  // Meta rows change under the producers: growth and deletion, applied by
  // their refreshers and by passes of this thread; idle passes as well.
  threads.emplace_back([&] {
    VardelStreamInfo* info = nullptr;
    int family = 0;
    ASSERT_EQ(
        admin.GetStreamInodeAndDefaults(StringRef(path_), true, &info, &family, nullptr, nullptr),
        0);
    for (int round = 0; !stop.load(); round++) {
      const std::string topic = TopicName(round % kTopics);
      StringRef key;
      admin.keyFormat()->EncodeTopicMetaKey(StringRef(topic), &key);
      VardelTopicMetaEntry old;
      if (admin.LookupTopicMetaEntry(info, key, nullptr, false, &old) == 0 && !old.isdeleted()) {
        VardelTopicMetaEntry next = old;
        next.set_updateseq(old.updateseq() + 1);
        if (round % 4 == 3) {
          next.set_isdeleted(true);
        } else if (next.feedids_size() < 6) {
          next.add_feedids(next.feedids_size());
        }
        bool executed = false;
        admin.CheckAndPutTopicEntry(info, key, family, &old, &next, &executed);
      }
      key.FreeCopy();
      VardelProducer* p = round % 2 == 0 ? first.get() : second.get();
      p->RefreshTopics(nullptr, nullptr, false, round % 3 == 0);
      p->FlushIdleBuffers(nullptr);
      if (round % 5 == 0) p->PruneIdleTopics(nullptr, nullptr, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    admin.CloseStream(info, 0);
  });
  // Producers come and go, over the same handles, flushing as they go.
  threads.emplace_back([&] {
    std::vector<std::unique_ptr<LoadRecord>> recs;
    for (size_t i = 0; i < feeds.size(); i += 7) {
      recs.push_back(std::make_unique<LoadRecord>(feeds[i].get(), "transient", &totals));
    }
    while (!stop.load()) {
      VardelConfig c = SoftConfig();
      ProducerPtr p(new VardelProducer(&c, nullptr, nullptr));
      for (auto& r : recs) SendLoad(r.get(), p.get());
      if (recs.size() % 2 == 0) p->Flush(nullptr);
      p.reset();
      for (auto& r : recs) EXPECT_FALSE(r->inFlight.load());
    }
  });
  for (int s = 0; s < kSenders; s++) threads[static_cast<size_t>(s)].join();
  stop = true;
  for (size_t i = kSenders; i < threads.size(); i++) threads[i].join();
  ASSERT_EQ(first->Flush(nullptr), 0);
  ASSERT_EQ(second->Flush(nullptr), 0);
  first.reset();
  second.reset();
  EXPECT_EQ(totals.twice.load(), 0);
  EXPECT_EQ(totals.calledBack.load(), totals.taken.load());
  EXPECT_LT(totals.failed.load(), totals.taken.load());
  admin.CloseClient(nullptr);
}

}  // namespace

}  // namespace tyrn::fs::testing
