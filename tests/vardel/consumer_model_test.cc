// A seeded model of producing and consuming: what the producer's callbacks
// report is what consumers read, per partition in rising offsets, resuming
// at the last commit of their group and after a seek at its target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/vardel/cc/admin/vardeladmin.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "include/tyrn/streams.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/stream_server.h"
#include "standin/cluster/table_server.h"
#include "tests/client/client_fixture.h"
#include "tests/client/clock_stepper.h"
#include "tests/vardel/consumer_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kPartitions = 4;
constexpr uint32_t kStreamProgram = 37;

struct Model {
  std::mutex mu;
  std::map<int, std::map<int64_t, std::string>> values;  // partition, offset
  int errors = 0;
};

struct Sent {
  Model* model;
  std::string value;
  std::string key;
};

void OnSent(int32_t err, streams_producer_record_t, int partition, int64_t offset, void* ctx) {
  auto* s = static_cast<Sent*>(ctx);
  std::lock_guard<std::mutex> l(s->model->mu);
  if (err != 0) {
    s->model->errors++;
    return;
  }
  s->model->values[partition][offset] = s->value;
}

class ModelBase;

// What a family of faults does: `before` once the first member subscribed,
// `between` after it closed and before the second starts (each may be
// empty). With `bySubscription` members subscribe to the topic as a group
// instead of taking its partitions. `atClose` (when given) runs just before
// the first member closes, which must then be freed at once, before a call
// in flight can time out.
struct Family {
  const char* name;
  bool bySubscription;
  std::function<void(ModelBase*, ListenerImpl*, std::mt19937*)> before;
  std::function<void(ModelBase*, ListenerImpl*, std::mt19937*)> between;
  bool secure = false;  // on a wire-secure stream
  // No commit of the first member holds (`between` made the topic anew, or
  // a rival fenced the cursors): the second member reads from the start.
  bool afresh = false;
  // What every synchronous commit of the first member returns.
  int commitResult = 0;
  std::function<void(ModelBase*, ListenerImpl*, std::mt19937*)> atClose;
};

class ModelBase : public ConsumerTest {
 public:
  // Applies `f` to the next `times` calls of (program, procedure) on every
  // node.
  void OnEveryNode(uint32_t program, uint32_t procedure, standin::Fault f, int times) {
    for (int i = 0; i < streamCluster().size(); i++) {
      standin::FaultScript& s = streamCluster().node(i).faults();
      s.Add(program, procedure, s.Count(program, procedure) + 1, f, times);
    }
  }
  void MoveTablets() {
    for (const standin::TabletView& t : cluster().tables().Tablets(fid_)) {
      ASSERT_TRUE(cluster().tables().MoveTablet(t.fid));
    }
  }
  // As the next fetch of rows reaches a node, before it is served, the
  // stream's first tablet splits inside a random partition and every
  // tablet moves: the fetch's scans name tablets that are gone, and their
  // start keys lie in others.
  void SplitAndMoveTabletsOnNextFetch(std::mt19937* rng) {
    auto moved = std::make_shared<std::atomic<bool>>(false);
    const FidMsg table = fid_;
    const std::string split = SeqKey(static_cast<int>((*rng)() % kPartitions), "t", uniq_, 3);
    for (int i = 0; i < cluster().size(); i++) {
      standin::Node& node = cluster().node(i);
      standin::Handler serve = node.HandlerOf(kStreamProgram, MessageFetchProc);
      auto answer = [moved, table, split, serve](const standin::Request& r,
                                                 std::shared_ptr<standin::Responder> out) {
        if (!moved->exchange(true)) {
          standin::TableStore& tables = cluster().tables();
          std::vector<standin::TabletView> before = tables.Tablets(table);
          if (!before.empty()) (void)tables.SplitTablet(before[0].fid, split);
          for (const standin::TabletView& t : tables.Tablets(table)) (void)tables.MoveTablet(t.fid);
        }
        serve(r, std::move(out));
      };
      standin::Fault f = standin::Fault::Answer(answer).WhenRequest<MessageFetchRequest>(
          [](const MessageFetchRequest& r) { return r.requests_size() > 0; });
      standin::FaultScript& s = node.faults();
      s.Add(kStreamProgram, MessageFetchProc, s.Count(kStreamProgram, MessageFetchProc) + 1, f);
    }
  }
  // Applies `fault` to every fetch from now on and, once a fetcher of the
  // consumer waits at a server with nothing to read (its notification call
  // held), produces `n` more messages: they reach the consumer in fetch
  // replies, where its first table scans took the rest. (Which fetch
  // carries them is the servers' choice: every one meets the fault.)
  void FaultFetchesOfNewMessages(standin::Fault fault, std::mt19937* rng, int n) {
    OnEveryNode(kStreamProgram, MessageFetchProc, fault, 1 << 20);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (streamCluster().streams().fetches.heldCount() == 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(streamCluster().streams().fetches.heldCount(), 0u);
    Produce(rng, n);
  }
  // Deletes the topic and makes it again (the whole stream too, when
  // `stream`), and produces into the new one, which the model now holds.
  void Recreate(bool stream, std::mt19937* rng) {
    const std::string name = Full("t");
    const StringRef full(name.data(), name.size());
    VardelConfig cfg = Config();
    VardelAdmin admin(&cfg, nullptr);
    if (stream) {
      std::optional<FidMsg> made = streamCluster().tables().RecreateTable(path_);
      ASSERT_TRUE(made);
      fid_ = *made;
    } else {
      ASSERT_EQ(admin.DeleteTopic(full), 0);
    }
    // The first use of a stream made anew finds the old one stale.
    int err = -1;
    for (int i = 0; i < 3 && err != 0; i++) err = admin.CreateTopic(full, kPartitions);
    ASSERT_EQ(err, 0);
    VardelTopicMetaEntry meta;
    ASSERT_EQ(admin.GetTopicMetaEntry(full, &meta), 0);
    // A topic of a new stream may reuse the old number; in the old stream it
    // is a new incarnation.
    if (!stream) {
      EXPECT_NE(meta.topicuniq(), uniq_);
    }
    uniq_ = meta.topicuniq();
    admin.CloseClient(nullptr);
    {
      std::lock_guard<std::mutex> l(model_.mu);
      model_.values.clear();
    }
    Produce(rng, 200);
    ASSERT_EQ(Total(), 200u);
  }
  // A rival writer's cursor in every partition's row of `c`'s group: at
  // the start, fenced by an assignment sequence above any of ours.
  void FenceCursors(ListenerImpl* c) {
    std::vector<StreamRow> rows;
    for (int p = 0; p < kPartitions; p++) {
      char key[320];
      std::snprintf(key, sizeof(key),
                    "\x03"
                    "ctt:%08xp%03xG%s",
                    static_cast<unsigned>(uniq_), p, c->config().groupId_.c_str());
      rows.push_back({key, {{kCursorsFamily, SerializedDoc([](rowfmt::Document* d) {
                               d->set(StringRef("v.c", 3), int64_t{1});
                               d->set(StringRef("v.aS", 4), int64_t{1} << 40);
                             })}}});
    }
    PutResponse resp;
    ASSERT_EQ(Put(rows, &resp), 0);
    ASSERT_EQ(Statuses(resp), std::vector<int>(kPartitions, 0));
  }
  // The stream's volume becomes a mirror of another cluster's volume: its
  // copies take no changes. Undone when the test ends.
  void MakeMirror() {
    standin::LocationState& loc = streamCluster().locations();
    std::optional<standin::VolumeInfo> v = loc.Volume("streams");
    ASSERT_TRUE(v);
    ASSERT_TRUE(loc.SetMirrorOf("streams", "streams", "elsewhere"));
    // The client learns of it when it looks the containers up again.
    FenClient* client = stream_->fenclient_;
    auto forget = [client, cids = v->cids] {
      for (uint32_t cid : cids) client->cidCache().RemoveEntryForCid(cid);
    };
    forget();
    undo_.push_back([&loc, forget] {
      EXPECT_TRUE(loc.SetMirrorOf("streams", ""));
      forget();
    });
  }
  // Splits the stream's first tablet inside a random partition.
  void SplitTablet(std::mt19937* rng) {
    std::vector<standin::TabletView> tablets = cluster().tables().Tablets(fid_);
    ASSERT_FALSE(tablets.empty());
    const int feed = static_cast<int>((*rng)() % kPartitions);
    ASSERT_TRUE(cluster().tables().SplitTablet(tablets[0].fid, SeqKey(feed, "t", uniq_, 3)));
  }
  // Calls whose reply is lost end after this much of the test clock.
  void ShortCallTimeout() {
    if (!callTimeout_) callTimeout_ = std::make_unique<ScopedCallTimeout>(kCallTimeoutSeconds);
  }
  // Puts `f` on the next message fetch of every node and waits until a
  // node took one, so that a fetch is left unanswered.
  void FaultNextFetch(standin::Fault f) {
    std::vector<int> next;
    for (int i = 0; i < cluster().size(); i++) {
      standin::FaultScript& s = cluster().node(i).faults();
      next.push_back(s.Count(kStreamProgram, MessageFetchProc) + 1);
      s.Add(kStreamProgram, MessageFetchProc, next.back(), f);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (int i = 0; i < cluster().size(); i++) {
        if (cluster().node(i).faults().Count(kStreamProgram, MessageFetchProc) >= next[i]) return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no fetch came";
      // The fetch in flight may be one that the node holds while it has
      // nothing to give.
      TestClock().Advance(100'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Once every partition of `c` is fetched from its server (a new one is
  // read through the table path first), spoils the rows of the next
  // `times` fetches of every node and produces `n` more messages, which
  // come through those fetches.
  void ProduceThroughSpoiledFetches(ListenerImpl* c, std::mt19937* rng, int n, int times) {
    std::set<std::string> unfetched;
    for (int i = 0; i < kPartitions; i++) unfetched.insert(SeqPrefix(i, "t", uniq_));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!unfetched.empty()) {
      for (int i = 0; i < cluster().size(); i++) {
        for (const standin::LogEntry& e : cluster().node(i).log().Entries()) {
          MessageFetchRequest req;
          if (e.program != kStreamProgram || e.procedure != MessageFetchProc || !e.Parse(&req) ||
              req.listenerid() != c->listenerId()) {
            continue;
          }
          for (const ScanRequest& scan : req.requests()) {
            std::erase_if(unfetched, [&](const std::string& prefix) {
              return scan.startkey().compare(0, prefix.size(), prefix) == 0;
            });
          }
        }
      }
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "partitions are not fetched";
      TestClock().Advance(50'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    OnEveryNode(kStreamProgram, MessageFetchProc,
                standin::Fault::FetchData(standin::FetchFault::Data::kUndecodable), times);
    Produce(rng, n);
  }
  // Partitions re-positioned at a row that did not decode.
  int repositioned() const { return repositioned_; }
  void ReleaseHeld() {
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).ReleaseHeld();
  }
  void RestartNode(int i) {
    std::string error;
    restarted_ = true;
    ASSERT_TRUE(cluster().RestartNode(i, &error)) << error;
  }

 protected:
  void TearDown() override {
    ReleaseHeld();  // of calls that ended long ago: nobody waits for them
    if (restarted_) {
      // The client finds the restarted nodes again here, where the clock
      // moves for its back-off, rather than in a later test: it forgets
      // where the containers were.
      FenClient* client = stream_->fenclient_;
      // The stand-in numbers containers from a few thousand on.
      for (uint32_t cid = 1; cid < kMaxCid; cid++) {
        if (cluster().locations().Container(cid)) client->cidCache().RemoveEntryForCid(cid);
      }
      ClockPump pump;
      const std::string path = NewPath();
      MakeStream(path, {});
      VardelStreamInfo* s = nullptr;
      EXPECT_EQ(client_->OpenStream(StringRef(path.data(), path.size()), true, &s), 0);
      if (s != nullptr) client_->CloseStream(s, 0);
    }
    for (const auto& undo : undo_) undo();
    ConsumerTest::TearDown();
  }
  void RunModel(uint32_t seed, const Family* family);
  void RunGroupModel(uint32_t seed);

  // Sends `n` records with random keys (some without) and waits for them.
  void Produce(std::mt19937* rng, int n) {
    streams_config_t cfg = nullptr;
    ASSERT_EQ(streams_config_create(&cfg), 0);
    ASSERT_EQ(streams_config_set(cfg, "streams.parallel.flushers.per.partition", "false"), 0);
    streams_producer_t producer = nullptr;
    ASSERT_EQ(streams_producer_create(cfg, &producer), 0);
    const std::string name = Full("t");
    streams_topic_partition_t tp = nullptr;
    ASSERT_EQ(streams_topic_partition_create(name.c_str(), -1, &tp), 0);
    std::vector<std::unique_ptr<Sent>> sent;
    std::vector<streams_producer_record_t> records;
    for (int i = 0; i < n; i++) {
      auto s = std::make_unique<Sent>();
      s->model = &model_;
      s->value.assign(1, 'v');
      s->value.append(std::to_string(i));
      s->value.append((*rng)() % 200, 'x');
      if ((*rng)() % 4 != 0) {
        s->key.assign(1, 'k');
        s->key.append(std::to_string((*rng)() % 16));
      }
      streams_producer_record_t r = nullptr;
      ASSERT_EQ(
          streams_producer_record_create(tp, s->key.empty() ? nullptr : s->key.data(),
                                         static_cast<uint32_t>(s->key.size()), s->value.data(),
                                         static_cast<uint32_t>(s->value.size()), &r),
          0);
      ASSERT_EQ(streams_producer_send(producer, r, OnSent, s.get()), 0);
      records.push_back(r);
      sent.push_back(std::move(s));
    }
    ASSERT_EQ(streams_producer_flush(producer), 0);
    ASSERT_EQ(streams_producer_destroy(producer), 0);
    for (streams_producer_record_t r : records) streams_producer_record_destroy(r);
    streams_topic_partition_destroy(tp);
    streams_config_destroy(cfg);
  }
  // Polls as PollMessages does, and re-positions a partition that reports
  // a row it could not decode at its position, as a program would: the
  // row is read again. It commits that position too, which a commit of
  // everything read skips until the partition is read again.
  std::vector<Polled> Read(ListenerImpl* c, size_t n, const std::vector<VardelTopicFeed*>& parts,
                           int patience = 200) {
    return PollMessages(c, n, patience, [&](const std::vector<Polled>& polled) {
      // Reported with the messages before it, or alone.
      std::set<int> undecoded;
      for (const Polled& p : polled) {
        if (p.error == EINVAL) undecoded.insert(p.partition);
      }
      for (int partition : undecoded) {
        repositioned_++;
        VardelTopicFeed* feed = parts[static_cast<size_t>(partition)];
        int64_t at = 0;
        ClockStepper stepper;
        if (c->QueryPosition(feed, &at) != 0 || c->Seek(&feed, &at, 1) != 0) continue;
        for (int i = 0; i < 5 && c->CommitFeeds(nullptr, &feed, &at, 1, true, nullptr) != 0; i++) {
        }
      }
    });
  }
  // Closes the consumer and waits until it is freed, which must happen
  // within two seconds while the test clock stands still after Close: no
  // call in flight may time out meanwhile.
  void CloseWithFetchesUnanswered(ListenerImpl* c) {
    std::erase(consumers_, c);
    const int before = ListenerImpl::Live();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    {
      // A background call may sleep in its back-off while it holds a lock
      // that Close takes: the clock moves while Close runs, slowly.
      std::atomic<bool> closed{false};
      std::thread pump([&closed] {
        while (!closed.load()) {
          TestClock().Advance(10'000);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      c->Close(nullptr);
      closed.store(true);
      pump.join();
    }
    while (ListenerImpl::Live() >= before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(ListenerImpl::Live(), before) << "a consumer closed with a fetch unanswered stays";
    // Whatever is left goes once the calls time out.
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ListenerImpl::Live() >= before && std::chrono::steady_clock::now() < later) {
      TestClock().Advance(200'000);
      std::this_thread::yield();
    }
  }
  std::vector<VardelTopicFeed*> Partitions() {
    std::vector<VardelTopicFeed*> out;
    for (int i = 0; i < kPartitions; i++) {
      full_.push_back(std::make_unique<std::string>(Full("t")));
      feeds_.push_back(std::make_unique<VardelTopicFeed>(
          full_.back()->c_str(), static_cast<unsigned>(path_.size()), 1, i, true, false));
      out.push_back(feeds_.back().get());
    }
    return out;
  }
  // Every message polled must be the model's, in rising offsets, the first
  // of each partition at `from` (when given).
  void Check(const std::vector<Polled>& got, const std::map<int, int64_t>& from) {
    std::map<int, int64_t> last;
    for (const Polled& p : got) {
      auto it = last.find(p.partition);
      if (it == last.end()) {
        auto f = from.find(p.partition);
        if (f != from.end()) {
          EXPECT_EQ(p.offset, f->second) << "partition " << p.partition;
        }
      } else {
        EXPECT_GT(p.offset, it->second) << "partition " << p.partition;
      }
      last[p.partition] = p.offset;
      std::lock_guard<std::mutex> l(model_.mu);
      EXPECT_EQ(p.value, model_.values[p.partition][p.offset])
          << "partition " << p.partition << " offset " << p.offset;
    }
  }
  size_t Total() {
    std::lock_guard<std::mutex> l(model_.mu);
    size_t n = 0;
    for (auto& [p, m] : model_.values) n += m.size();
    return n;
  }

  static constexpr int kCallTimeoutSeconds = 2;
  static constexpr uint32_t kMaxCid = 1 << 18;
  Model model_;
  int uniq_ = 0;
  std::unique_ptr<ScopedCallTimeout> callTimeout_;
  int repositioned_ = 0;
  bool restarted_ = false;
  // What a family changed beyond the test's own stream, undone at its end.
  std::vector<std::function<void()>> undo_;
  std::vector<std::unique_ptr<std::string>> full_;
  std::vector<std::unique_ptr<VardelTopicFeed>> feeds_;
};

// Produces 200 messages, reads part of them with one member and commits,
// then reads the rest with a second member of the same group, then seeks.
// `family` (when given) disturbs the cluster on the way.
void ModelBase::RunModel(uint32_t seed, const Family* family) {
  std::mt19937 rng(seed);
  uniq_ = CreateTopic("t", kPartitions);
  Produce(&rng, 200);
  ASSERT_EQ(model_.errors, 0);
  ASSERT_EQ(Total(), 200u);

  VardelConfig cfg = Config();
  cfg.groupId_.assign("model");
  cfg.groupId_.append(std::to_string(seed));
  std::vector<VardelTopicFeed*> parts = Partitions();
  const bool bySubscription = family != nullptr && family->bySubscription;
  auto subscribe = [&](ListenerImpl* c) {
    ClockStepper stepper;  // for the back-off of a call to a restarted node
    if (bySubscription) {
      const std::string name = Full("t");
      const char* names[] = {name.c_str()};
      return c->SubscribeTopics(nullptr, names, 1, nullptr, false);
    }
    return c->SubscribeFeeds(nullptr, parts.data(), kPartitions);
  };
  ListenerImpl* first = NewConsumer(cfg);
  ASSERT_EQ(subscribe(first), 0);
  if (family != nullptr && family->before) family->before(this, first, &rng);
  const size_t take = 40 + rng() % 80;
  std::vector<Polled> got = Read(first, take, parts);
  ASSERT_GE(got.size(), take);
  Check(got, {{0, 1}, {1, 1}, {2, 1}, {3, 1}});
  // Commit what was read, synchronously or in the background.
  {
    ClockStepper stepper;  // for the back-off of a call to a restarted node
    const int committed = family != nullptr ? family->commitResult : 0;
    if (rng() % 2 == 0) {
      ASSERT_EQ(first->CommitAll(nullptr, true, nullptr), committed);
    } else {
      ASSERT_EQ(first->CommitAll(nullptr, false, nullptr), 0);
    }
    if (family != nullptr) {
      // A commit that met a fault is repeated, as a program would.
      int err = -1;
      for (int i = 0; i < 5 && err != committed; i++)
        err = first->CommitAll(nullptr, true, nullptr);
      ASSERT_EQ(err, committed);
    }
    // A fenced commit changes nothing: the rival's cursor stays in effect.
    for (VardelTopicFeed* f : committed == 1 ? parts : std::vector<VardelTopicFeed*>{}) {
      int64_t at = 0;
      EXPECT_EQ(first->QueryCommitted(f, &at), 0);
      EXPECT_EQ(at, 1);
    }
  }
  std::map<int, int64_t> next;
  for (const Polled& p : got) next[p.partition] = std::max(next[p.partition], p.offset + 1);
  if (family != nullptr && family->atClose) {
    family->atClose(this, first, &rng);
    CloseWithFetchesUnanswered(first);
  } else {
    CloseAndWait(first);  // waits for an asynchronous commit
  }
  if (family != nullptr && family->between) family->between(this, nullptr, &rng);
  if (family != nullptr && family->afresh) {
    got.clear();
    next = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  }

  // A new member resumes at each partition's commit.
  ListenerImpl* second = NewConsumer(cfg);
  ASSERT_EQ(subscribe(second), 0);
  // (A family may have produced more meanwhile.)
  std::vector<Polled> rest = Read(second, Total() - got.size(), parts);
  Check(rest, next);
  EXPECT_EQ(got.size() + rest.size(), Total());

  // After a seek a partition starts at its target.
  const int p = static_cast<int>(rng() % kPartitions);
  int64_t target = 1;
  {
    std::lock_guard<std::mutex> l(model_.mu);
    const auto& m = model_.values[p];
    if (!m.empty()) target = 1 + static_cast<int64_t>(rng() % m.size());
  }
  VardelTopicFeed* feed = parts[static_cast<size_t>(p)];
  // A partition left with nothing to read may reach the member only after
  // the rest (its assignment waits for failed subscription calls): a seek
  // needs it assigned.
  int sought = ENOENT;
  for (int i = 0; i < 200 && sought == ENOENT; i++) {
    {
      ClockStepper stepper;
      sought = second->Seek(&feed, &target, 1);
    }
    if (sought == ENOENT) (void)Read(second, 1, parts, 1);
  }
  ASSERT_EQ(sought, 0);
  std::vector<Polled> again = Read(second, 1, parts);
  ASSERT_FALSE(again.empty());
  Check(again, {{p, target}});
}

// A member of a group that polls on its own thread until stopped, and moves
// the test clock on whenever a poll brings nothing.
class PollingMember {
 public:
  explicit PollingMember(ListenerImpl* c) : c_(c), thread_([this] { Run(); }) {}
  ~PollingMember() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ListenerImpl* consumer() const { return c_; }
  std::vector<Polled> got() {
    std::lock_guard<std::mutex> l(mu_);
    return got_;
  }

 private:
  void Run() {
    while (!stop_.load()) {
      int result = 0;
      std::vector<Polled> more = ModelPoll(c_, &result);
      size_t added = 0;
      {
        std::lock_guard<std::mutex> l(mu_);
        for (const Polled& p : more) {
          if (p.offset > 0) {
            got_.push_back(p);
            added++;
          }
        }
      }
      if (added == 0) {
        TestClock().Advance(50'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  static std::vector<Polled> ModelPoll(ListenerImpl* c, int* result);

  ListenerImpl* const c_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Polled> got_;
  std::thread thread_;  // last: it starts once the rest is made
};

class ConsumerModelTest : public ModelBase, public ::testing::WithParamInterface<uint32_t> {
 public:
  static std::vector<Polled> Poll(ListenerImpl* c, int* result) { return PollOnce(c, 1, result); }
};

std::vector<Polled> PollingMember::ModelPoll(ListenerImpl* c, int* result) {
  return ConsumerModelTest::Poll(c, result);
}

// Members of one group join and leave while others read: A reads, B joins,
// both read, A leaves while more is produced, C joins, B and C read. The
// group reads every message, each member in rising offsets per partition,
// and no partition is fetched by two members under one assignment sequence.
void ModelBase::RunGroupModel(uint32_t seed) {
  std::mt19937 rng(seed);
  uniq_ = CreateTopic("t", kPartitions);
  Produce(&rng, 200);
  ASSERT_EQ(model_.errors, 0);
  standin::StreamServers& servers = streamCluster().streams();
  servers.fetches.RecordGroupScans(
      [&groups = servers.groups](const std::string& listener, const std::string& topic) {
        return groups.GroupSequence(listener, topic);
      });
  undo_.push_back([&servers] { servers.fetches.RecordGroupScans({}); });

  VardelConfig cfg = Config();
  cfg.groupId_.assign("joining");
  cfg.groupId_.append(std::to_string(seed));
  const std::string name = Full("t");
  std::vector<std::unique_ptr<PollingMember>> members;
  auto join = [&] {
    ListenerImpl* c = NewConsumer(cfg);
    const char* names[] = {name.c_str()};
    {
      ClockStepper stepper;
      ASSERT_EQ(c->SubscribeTopics(nullptr, names, 1, nullptr, false), 0);
    }
    members.push_back(std::make_unique<PollingMember>(c));
  };
  auto distinct = [&] {
    std::set<std::pair<int, int64_t>> all;
    for (const auto& m : members) {
      for (const Polled& p : m->got()) all.insert({p.partition, p.offset});
    }
    return all;
  };
  // Waits (the members move the clock) until the group read `n` distinct
  // messages and the newest member read something.
  auto readUntil = [&](size_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (distinct().size() < n || members.back()->got().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit)
          << distinct().size() << " of " << n << " read";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  // What a member read before it left stays in the group's record.
  std::vector<std::vector<Polled>> left;
  auto leave = [&](size_t i) {
    members[i]->Stop();
    left.push_back(members[i]->got());
    CloseAndWait(members[i]->consumer());
  };

  join();  // A
  readUntil(20 + rng() % 40);
  join();  // B
  readUntil(80 + rng() % 40);
  leave(0);
  Produce(&rng, 100);
  ASSERT_EQ(model_.errors, 0);
  join();  // C
  readUntil(Total());
  for (size_t i = 1; i < members.size(); i++) leave(i);

  std::set<std::pair<int, int64_t>> read;
  for (const std::vector<Polled>& got : left) {
    Check(got, {});
    for (const Polled& p : got) read.insert({p.partition, p.offset});
  }
  std::set<std::pair<int, int64_t>> produced;
  {
    std::lock_guard<std::mutex> l(model_.mu);
    for (const auto& [p, m] : model_.values) {
      for (const auto& [offset, value] : m) produced.insert({p, offset});
    }
  }
  EXPECT_EQ(read, produced);

  std::map<std::pair<std::string, int64_t>, std::set<std::string>> fetchers;
  for (const standin::StreamFetches::GroupScan& s : servers.fetches.TakeGroupScans()) {
    fetchers[{s.prefix, s.seq}].insert(s.listener);
  }
  // Partitions moved between members: some were fetched by more than one.
  std::map<std::string, std::set<std::string>> byPartition;
  for (const auto& [at, listeners] : fetchers) {
    EXPECT_EQ(listeners.size(), 1u)
        << "partition " << at.first.substr(1) << " sequence " << at.second;
    byPartition[at.first].insert(listeners.begin(), listeners.end());
  }
  EXPECT_EQ(byPartition.size(), static_cast<size_t>(kPartitions));
  EXPECT_TRUE(std::any_of(byPartition.begin(), byPartition.end(),
                          [](const auto& p) { return p.second.size() > 1; }));
}

TEST_P(ConsumerModelTest, ConsumersReadWhatWasProducedAndResumeAtTheirGroupsCommits) {
  RunModel(GetParam(), nullptr);
}

TEST_P(ConsumerModelTest, GroupMembersJoiningAndLeavingShareEveryPartitionOnce) {
  RunGroupModel(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConsumerModelTest, ::testing::Values(1u, 2u, 3u));

using standin::Fault;
using standin::FetchFault;
using Hook = std::function<void(ModelBase*, ListenerImpl*, std::mt19937*)>;

Hook FetchFaults(Fault f, int times = 2) {
  return [f, times](ModelBase* t, ListenerImpl*, std::mt19937*) {
    t->OnEveryNode(kStreamProgram, MessageFetchProc, f, times);
  };
}
Hook NewMessagesFetchedWith(Fault f) {
  return [f](ModelBase* t, ListenerImpl*, std::mt19937* rng) {
    t->FaultFetchesOfNewMessages(f, rng, 40);
  };
}
Hook CallFaults(uint32_t program, uint32_t procedure, Fault f, int times = 2) {
  return [=](ModelBase* t, ListenerImpl*, std::mt19937*) {
    t->OnEveryNode(program, procedure, f, times);
  };
}

// `f` on the next reads of cursor rows, on no other read: more than one
// per partition, so that lookups fail again when tried again.
Hook CursorReadFaults(Fault f, int times = 6) {
  return CallFaults(standin::kTableProgram, GetProc, OnCursorReads(std::move(f)), times);
}

void RestartOneNode(ModelBase* t, ListenerImpl*, std::mt19937* rng) {
  t->RestartNode(static_cast<int>((*rng)() % static_cast<uint32_t>(t->cluster().size())));
}
void RestartAllNodes(ModelBase* t, ListenerImpl*, std::mt19937*) {
  for (int i = 0; i < t->cluster().size(); i++) t->RestartNode(i);
}

const std::vector<Family>& Families() {
  static const auto* families = new std::vector<Family>{
      {"FetchStatus3", false, FetchFaults(Fault::FeedStatus("", 3)), {}},
      {"FetchStatus19", false, FetchFaults(Fault::FeedStatus("", 19)), {}},
      {"FetchStatus34", false, FetchFaults(Fault::FeedStatus("", ERANGE)), {}},
      {"FetchStatus116SameTablet", false, FetchFaults(Fault::FeedStatus("", ESTALE)), {}},
      {"FetchStatus119", false, FetchFaults(Fault::FeedStatus("", 119)), {}},
      {"FetchStatus5", false, FetchFaults(Fault::FeedStatus("", EIO)), {}},
      {"FetchFailed", false, FetchFaults(Fault::Reject()), {}},
      {"FetchCut", false, FetchFaults(Fault::Close(), 1), {}},
      {"ShortData", false, FetchFaults(Fault::FetchData(FetchFault::Data::kShort)), {}},
      {"OversizedData", false, FetchFaults(Fault::FetchData(FetchFault::Data::kOversized)), {}},
      {"FetchStatus116NewTablet", false,
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) {
         t->SplitAndMoveTabletsOnNextFetch(rng);
       },
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) {
         t->SplitAndMoveTabletsOnNextFetch(rng);
       }},
      {"BadSeal", false, NewMessagesFetchedWith(Fault::FetchData(FetchFault::Data::kBadSeal)),
       FetchFaults(Fault::FetchData(FetchFault::Data::kBadSeal)), true},
      {"SealedUnderAnotherKey", false,
       NewMessagesFetchedWith(Fault::FetchData(FetchFault::Data::kWrongKey)),
       FetchFaults(Fault::FetchData(FetchFault::Data::kWrongKey)), true},
      {"TopicRecreated",
       false,
       {},
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) { t->Recreate(false, rng); },
       false,
       true},
      {"TopicRecreatedInAGroup",
       true,
       {},
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) { t->Recreate(false, rng); },
       false,
       true},
      {"StreamRecreated",
       false,
       {},
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) { t->Recreate(true, rng); },
       false,
       true},
      {"RivalFencesTheCursors",
       false,
       [](ModelBase* t, ListenerImpl* c, std::mt19937*) { t->FenceCursors(c); },
       {},
       false,
       true,
       1},
      {"MirrorContainer",
       false,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->MakeMirror(); },
       {},
       false,
       true,
       EROFS},
      {"TabletsMoved", false, [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->MoveTablets(); },
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->MoveTablets(); }},
      {"TabletSplit",
       false,
       [](ModelBase* t, ListenerImpl*, std::mt19937* rng) { t->SplitTablet(rng); },
       {}},
      {"CursorWritesFail",
       false,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) {
         t->OnEveryNode(standin::kTableProgram, PutProc, Fault::Status(EIO), 2);
         t->OnEveryNode(standin::kTableProgram, CheckAndPutProc, Fault::Status(EIO), 2);
       },
       {}},
      {"StatisticsFail",
       false,
       CallFaults(kStreamProgram, TopicFeedStatProc, Fault::Status(EIO)),
       {}},
      {"SubscriptionsFail",
       true,
       {},
       CallFaults(kStreamProgram, ListenerSubscriptionProc, Fault::Status(EIO), 1)},
      {"AcknowledgementsFail", true,
       CallFaults(kStreamProgram, ListenerSubscrUpdateAckProc, Fault::Status(EIO))},
      {"ElevenHeartbeatsFail", true,
       CallFaults(kStreamProgram, ListenerHeartbeatProc, Fault::Status(EIO), 11)},
      {"HeartbeatNoEntry", true,
       CallFaults(kStreamProgram, ListenerHeartbeatProc, Fault::Status(ENOENT), 1)},
      {"MemberExpires",
       true,
       [](ModelBase*, ListenerImpl* c, std::mt19937*) {
         VardelTest::cluster().streams().groups.Expire(c->listenerId());
       },
       {}},
      {"CursorReadsFail", false, CursorReadFaults(Fault::Status(EIO)),
       CursorReadFaults(Fault::Status(EIO))},
      {"FetchesHeld", false,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) {
         t->ShortCallTimeout();
         t->OnEveryNode(kStreamProgram, MessageFetchProc, Fault::Hold(), 2);
       },
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->ReleaseHeld(); }, false, false, 0,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->FaultNextFetch(Fault::Hold()); }},
      {"FetchesDropped",
       false,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) {
         t->ShortCallTimeout();
         t->OnEveryNode(kStreamProgram, MessageFetchProc, Fault::Drop(), 2);
       },
       {},
       false,
       false,
       0,
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->FaultNextFetch(Fault::Drop()); }},
      {"UndecodableData", false,
       [](ModelBase* t, ListenerImpl* c, std::mt19937* rng) {
         t->ProduceThroughSpoiledFetches(c, rng, 100, 10);
       },
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { EXPECT_GT(t->repositioned(), 0); }},
      {"NodesRestart", false, RestartOneNode, RestartAllNodes},
      {"NodesRestartInAGroup", true, RestartOneNode, RestartAllNodes},
      {"Mixed", false,
       [](ModelBase* t, ListenerImpl* c, std::mt19937* rng) {
         const std::vector<Family>& all = Families();
         for (int i = 0; i < 3; i++) {
           const Family& f = all[(*rng)() % all.size()];
           if (!f.bySubscription && f.before && f.commitResult == 0) f.before(t, c, rng);
         }
       },
       [](ModelBase* t, ListenerImpl*, std::mt19937*) { t->MoveTablets(); }},
  };
  return *families;
}

class ConsumerModelFaultTest : public ModelBase,
                               public ::testing::WithParamInterface<std::tuple<size_t, uint32_t>> {
 protected:
  ConsumerModelFaultTest() { secure_ = Families()[std::get<0>(GetParam())].secure; }
};

TEST_P(ConsumerModelFaultTest, ConsumersReadWhatWasProducedUnderFaults) {
  const auto [family, seed] = GetParam();
  RunModel(seed, &Families()[family]);
}

INSTANTIATE_TEST_SUITE_P(Families, ConsumerModelFaultTest,
                         ::testing::Combine(::testing::Range<size_t>(0, Families().size()),
                                            ::testing::Values(1u, 2u)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, uint32_t>>& info) {
                           return std::string(Families()[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tyrn::fs::testing
