#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/vardel/cc/producer/partitioner.h"
#include "standin/cluster/table_store.h"
#include "tests/support/alloc_counter.h"
#include "tests/vardel/producer_fixture.h"

namespace tyrn::fs::testing {

namespace {

using std::chrono::milliseconds;

// Every record's callback ran once, without an error, and each
// partition's offsets are 1..n in the order the records were sent.
void ExpectOffsetsInSendOrder(const std::vector<std::unique_ptr<SentRecord>>& sent) {
  std::map<int, std::vector<int64_t>> byPartition;
  for (const auto& r : sent) {
    EXPECT_EQ(r->calls.load(), 1) << r->value;
    EXPECT_EQ(r->err.load(), 0) << r->value;
    byPartition[r->partition].push_back(r->offset);
  }
  for (const auto& [partition, offsets] : byPartition) {
    for (size_t i = 0; i < offsets.size(); i++) {
      EXPECT_EQ(offsets[i], static_cast<int64_t>(i + 1)) << "partition " << partition;
    }
  }
}

TEST_F(ProducerTest, OffsetsOfEachPartitionRunOneToNInSendOrder) {
  ProducerPtr p = NewProducer();
  std::vector<std::unique_ptr<SentRecord>> sent;
  // Keyed and keyless records, small and large, over three partitions:
  // several batches and several flushes per partition.
  for (int i = 0; i < 600; i++) {
    std::string key = i % 3 == 0 ? "" : "key" + std::to_string(i % 17);
    std::string value(i % 5 == 0 ? 3000 : 10, static_cast<char>('a' + i % 26));
    sent.push_back(std::make_unique<SentRecord>(Topic("orders"), -1, key, value));
  }
  for (auto& r : sent) ASSERT_EQ(Send(p.get(), r.get()), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  ExpectOffsetsInSendOrder(sent);
  int n = 0;
  ASSERT_EQ(p->GetNumPartitions(StringRef(Topic("orders")), &n, nullptr), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(ProducerTest, SendersRacingToANewTopicShareOneEntry) {
  ProducerPtr p = NewProducer();
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<SentRecord>> sent;
  for (int i = 0; i < kThreads; i++) {
    sent.push_back(std::make_unique<SentRecord>(Topic("race"), 0, "", "x"));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] { EXPECT_EQ(Send(p.get(), sent[i].get()), 0); });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(p->NumTopics(), 1);
  // All went to the one partition 0 of the one entry: offsets 1..8, each
  // once.
  std::vector<int64_t> offsets;
  for (auto& r : sent) {
    EXPECT_EQ(r->calls.load(), 1);
    offsets.push_back(r->offset);
  }
  std::sort(offsets.begin(), offsets.end());
  for (int i = 0; i < kThreads; i++) EXPECT_EQ(offsets[static_cast<size_t>(i)], i + 1);
}

TEST_F(ProducerTest, KeyAbcGoesToPositionOneOfThree) {
  ProducerPtr p = NewProducer();
  SentRecord r(Topic("t"), -1, "abc", "value");
  ASSERT_EQ(Send(p.get(), &r), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_EQ(r.err.load(), 0);
  EXPECT_EQ(r.partition.load(), 1);
  EXPECT_EQ(r.offset.load(), 1);
}

TEST_F(ProducerTest, KeylessRecordsStayOnOnePartitionForARunOf64) {
  ProducerPtr p = NewProducer();
  auto sent = Make(Topic("rr"), 64 * 3);
  for (auto& r : sent) ASSERT_EQ(Send(p.get(), r.get()), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  std::map<int, int> perPartition;
  int changes = 0;
  for (size_t i = 0; i < sent.size(); i++) {
    perPartition[sent[i]->partition]++;
    if (i > 0 && sent[i]->partition != sent[i - 1]->partition) changes++;
  }
  // Wherever the run starts, 192 records make at most 3 changes of
  // partition and reach every partition.
  EXPECT_LE(changes, 3);
  EXPECT_EQ(perPartition.size(), 3u);
  ExpectOffsetsInSendOrder(sent);
}

TEST_F(ProducerTest, FlushReturnsOnceEarlierSendsAreWrittenAndCalledBack) {
  ProducerPtr p = NewProducer(true);
  for (int round = 0; round < 3; round++) {
    auto sent = Make(Topic("f"), 50 + round * 100);
    for (auto& r : sent) ASSERT_EQ(Send(p.get(), r.get()), 0);
    ASSERT_EQ(p->Flush(nullptr), 0);
    for (auto& r : sent) {
      ASSERT_EQ(r->calls.load(), 1);
      EXPECT_EQ(r->err.load(), 0);
      EXPECT_GE(r->offset.load(), 1);
    }
  }
}

// A flush may write the put of a partition that has something to send on
// its own thread, whichever of the producer's partitions stand idle
// before it in its list; that put's callback still runs on a write-queue
// thread, and has run when the flush returns.
TEST_F(ProducerTest, FlushLeavesItsOnlyBusyPartitionsCallbackToAWriteQueueThread) {
  ProducerPtr p = NewProducer();
  constexpr int kPartitions = 3;
  std::vector<std::unique_ptr<SentRecord>> first;
  for (int k = 0; k < kPartitions; k++) {
    first.push_back(std::make_unique<SentRecord>(Topic("one"), k, "", "x"));
    ASSERT_EQ(Send(p.get(), first.back().get()), 0);
  }
  ASSERT_EQ(p->Flush(nullptr), 0);
  for (int k = 0; k < kPartitions; k++) {
    SentRecord r(Topic("one"), k, "", "y");
    std::thread::id calledOn;
    auto note = [](int err, ProducerRecordCommon*, int, int64_t, void* ctx) {
      EXPECT_EQ(err, 0);
      *static_cast<std::thread::id*>(ctx) = std::this_thread::get_id();
    };
    r.record->inUse_ = true;
    ASSERT_EQ(p->Send(r.record.get(), note, &calledOn, nullptr, nullptr), 0);
    ASSERT_EQ(p->Flush(nullptr), 0);
    EXPECT_NE(calledOn, std::thread::id()) << "partition " << k;
    EXPECT_NE(calledOn, std::this_thread::get_id()) << "partition " << k;
  }
}

TEST_F(ProducerTest, RefusesBadRecordsWithoutCallbacksOrClaims) {
  ProducerPtr p = NewProducer();
  SentRecord empty(Topic("t"), -1, "", "x");
  empty.record->valueSz_ = 0;
  EXPECT_EQ(Send(p.get(), &empty), EINVAL);
  SentRecord badName(path_ + ":bad name", -1, "", "x");
  EXPECT_EQ(Send(p.get(), &badName), EINVAL);
  SentRecord badPartition(Topic("t"), 3, "", "x");
  EXPECT_EQ(Send(p.get(), &badPartition), EINVAL);
  SentRecord noStream("/streams/none:t", -1, "", "x");
  EXPECT_EQ(Send(p.get(), &noStream), EINVAL);
  EXPECT_EQ(p->bufferPool()->BytesUsed(), 0u);
  for (SentRecord* r : {&empty, &badName, &badPartition, &noStream}) {
    EXPECT_EQ(r->calls.load(), 0);
    EXPECT_TRUE(r->record->claim_.empty());
  }
}

TEST_F(ProducerTest, MissingTopicWithoutAutoCreateIsRefused) {
  const std::string path = NewPath("noauto");
  standin::StreamOptions o;
  o.autoCreateTopics = false;
  MakeStream(path, o);
  ProducerPtr p = NewProducer();
  SentRecord r(path + ":t", -1, "", "x");
  EXPECT_EQ(Send(p.get(), &r), EPERM);
  int n = -1;
  EXPECT_EQ(p->GetNumPartitions(StringRef(path + ":t"), &n, nullptr), EPERM);
  EXPECT_EQ(n, 0);
}

TEST_F(ProducerTest, CloseWritesWhatIsPendingAndCallsItBack) {
  VardelProducer* p = NewProducer().release();
  auto sent = Make(Topic("c"), 10);
  for (auto& r : sent) ASSERT_EQ(Send(p, r.get()), 0);
  EXPECT_EQ(p->Close(nullptr), 0);
  for (auto& r : sent) EXPECT_EQ(r->calls.load(), 1);
}

TEST_F(ProducerTest, DestroyWithHeldRepliesReturnsAfterTheLastIsReleased) {
  ProducerPtr p = NewProducer(true);
  PutFault(0, standin::Fault::Hold());
  std::vector<std::unique_ptr<SentRecord>> sent;
  for (int i = 0; i < 3; i++) {
    auto more = Make(Topic("held"), 1, i);
    sent.push_back(std::move(more[0]));
  }
  for (auto& r : sent) ASSERT_EQ(Send(p.get(), r.get()), 0);
  auto heldNow = [&] {
    size_t held = 0;
    for (int i = 0; i < cluster().size(); i++) held += cluster().node(i).heldCount();
    return held;
  };
  auto releaseAll = [&] {
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).ReleaseHeld();
  };
  auto closing = std::async(std::launch::async, [&] { return p.release()->Close(nullptr); });
  for (int tries = 0; tries < 5000 && heldNow() == 0; tries++) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  const bool held = heldNow() > 0;
  const bool waited = closing.wait_for(milliseconds(50)) == std::future_status::timeout;
  int calledBack = 0;
  for (auto& r : sent) calledBack += r->calls.load();
  // Releases what is held before anything can fail, so that the close
  // ends in every case.
  releaseAll();
  EXPECT_TRUE(held);
  EXPECT_TRUE(waited);
  EXPECT_LT(calledBack, 3);
  EXPECT_EQ(closing.get(), 0);
  for (auto& r : sent) {
    EXPECT_EQ(r->calls.load(), 1);
    EXPECT_EQ(r->err.load(), 0);
  }
}

TEST_F(ProducerTest, AHandleSharedByTwoProducersSendsIntoEachOnesOwnBuffers) {
  // A partition's handle caches its send buffer; a whole topic's handle
  // caches the topic entry it partitions on.
  struct Handle {
    const char* what;
    const char* topic;
    int partition;
    const char* key;
    bool cacheSendBuffer;
  };
  const Handle handles[] = {
      {"a partition's", "shared", 0, "", true},
      {"a topic's, keyed", "sharedtopic", -1, "k", false},
  };
  for (const Handle& h : handles) {
    SCOPED_TRACE(h.what);
    SentRecord first(Topic(h.topic), h.partition, h.key, "one", h.cacheSendBuffer);
    {
      ProducerPtr a = NewProducer();
      ASSERT_EQ(Send(a.get(), &first), 0);
      ASSERT_EQ(a->Flush(nullptr), 0);
      EXPECT_EQ(first.offset.load(), 1);
    }
    // The handle still caches what the first producer chose, which is
    // closed: the second producer must not send into it.
    ProducerPtr b = NewProducer();
    first.calls = 0;
    ASSERT_EQ(Send(b.get(), &first), 0);
    ASSERT_EQ(b->Flush(nullptr), 0);
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(first.err.load(), 0);
    EXPECT_EQ(first.offset.load(), 2);
    // Alternating producers through one handle: each send lands, in order.
    ProducerPtr c = NewProducer();
    for (int i = 0; i < 4; i++) {
      VardelProducer* p = i % 2 == 0 ? b.get() : c.get();
      ASSERT_EQ(Send(p, &first), 0);
      ASSERT_EQ(p->Flush(nullptr), 0);
      EXPECT_EQ(first.offset.load(), 3 + i);
    }
  }
}

TEST_F(ProducerTest, CallbacksMaySendAgain) {
  ProducerPtr p = NewProducer();
  struct Resend {
    VardelProducer* producer;
    SentRecord* record;
    std::atomic<int> left{20};
    std::atomic<int> done{0};
  };
  SentRecord r(Topic("again"), 0, "", std::string(5000, 'x'));
  Resend state{p.get(), &r};
  auto cb = [](int err, ProducerRecordCommon*, int, int64_t, void* ctx) {
    auto* s = static_cast<Resend*>(ctx);
    EXPECT_EQ(err, 0);
    if (s->left-- > 0) {
      s->record->record->inUse_ = true;
      EXPECT_EQ(s->producer->Send(
                    s->record->record.get(),
                    +[](int e, ProducerRecordCommon* rec, int pa, int64_t o, void* c) {
                      auto* st = static_cast<Resend*>(c);
                      (void)rec;
                      (void)pa;
                      (void)o;
                      EXPECT_EQ(e, 0);
                      st->done++;
                    },
                    s, nullptr, nullptr),
                0);
    }
    s->done++;
  };
  r.record->inUse_ = true;
  ASSERT_EQ(p->Send(r.record.get(), cb, &state, nullptr, nullptr), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(state.done.load(), 2);
}

TEST_F(ProducerTest, RecordsLargerThanTheLargestGrantStillGo) {
  VardelConfig c = SoftConfig();
  c.bufferMaxSize_ = 20000;
  c.parallelFlushersPerPartition_ = false;
  ProducerPtr p(new VardelProducer(&c, nullptr, nullptr));
  std::vector<std::unique_ptr<SentRecord>> sent;
  for (int i = 0; i < 30; i++) {
    sent.push_back(std::make_unique<SentRecord>(Topic("big"), 0, "", std::string(9000, 'b')));
  }
  // The pool holds two such records at a time: senders wait for flushes.
  for (auto& r : sent) ASSERT_EQ(Send(p.get(), r.get()), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  ExpectOffsetsInSendOrder(sent);
  EXPECT_EQ(p->bufferPool()->BytesUsed(), 0u);
}

TEST_F(ProducerTest, FlushesGoOutAsTheUserWhoMadeTheProducer) {
  ProducerPtr p = NewProducer();
  // The topic exists before the producer's maker changes.
  SentRecord warm(Topic("who"), 0, "", "w");
  ASSERT_EQ(Send(p.get(), &warm), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  p.reset();
  const std::optional<ActingUser> saved = SaveThreadUser();
  constexpr uid_t kMaker = 4321;
  const gid_t groups[] = {4321};
  ASSERT_NE(InstallThreadUser(kMaker, groups, kNoEgid), nullptr);
  p = NewProducer();
  RestoreThreadUser(saved);
  SentRecord r(Topic("who"), 0, "", "x");
  ASSERT_EQ(Send(p.get(), &r), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(r.calls.load(), 1);
  const std::vector<standin::PutRecord> puts = cluster().tables().PutLog();
  ASSERT_FALSE(puts.empty());
  EXPECT_TRUE(puts.back().hasCreds);
  EXPECT_EQ(puts.back().uid, kMaker);
}

// What each callback saw of its thread's allocations.
struct AllocationsAtCallback {
  std::atomic<int> calls{0};
  std::vector<long> seen = std::vector<long>(256, -1);
};

void NoteAllocations(int err, ProducerRecordCommon*, int, int64_t, void* ctx) {
  auto* a = static_cast<AllocationsAtCallback*>(ctx);
  const int i = a->calls++;
  if (err == 0 && i < static_cast<int>(a->seen.size()))
    a->seen[static_cast<size_t>(i)] = ThreadAllocations();
}

TEST_F(ProducerTest, SendsAllocateABatchPer64RecordsAndCallbacksNothing) {
  ProducerPtr p = NewProducer();
  // The first send reads the topic and makes its buffers.
  auto warm = Make(Topic("lean"), 1, 0);
  ASSERT_EQ(Send(p.get(), warm[0].get()), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  auto sent = Make(Topic("lean"), 192, 0);
  AllocationsAtCallback a;
  const long before = ThreadAllocations();
  for (auto& r : sent) {
    r->record->inUse_ = true;
    ASSERT_EQ(p->Send(r->record.get(), NoteAllocations, &a, nullptr, nullptr), 0);
  }
  EXPECT_EQ(ThreadAllocations() - before, 3);  // three batches, no flush yet
  ASSERT_EQ(p->Flush(nullptr), 0);
  ASSERT_EQ(a.calls.load(), 192);
  // One flush made every callback, one after another on one thread.
  ASSERT_NE(a.seen[0], -1);
  for (int i = 1; i < 192; i++) EXPECT_EQ(a.seen[static_cast<size_t>(i)], a.seen[0]) << i;
}

}  // namespace

}  // namespace tyrn::fs::testing
