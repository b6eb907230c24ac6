// Clients count what they sent and answer flushes and disconnections in
// order. The operations here are stand-ins that report their stages when
// the test says so.
#include "fs/client/fileclient/cc/libhbase/client.h"

#include <atomic>
#include <span>
#include <thread>

#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "tests/libhbase/hbase_fixture.h"

namespace tyrn::fs::testing {
namespace {

using db::TyrnDBClientHandle;

// A mutation that the pool hands over at once; the test completes it.
class HandedOver : public db::TyrnDBOpHandle {
 public:
  explicit HandedOver(Events* ran) : TyrnDBOpHandle(db::MUTATION), ran_(ran) {}
  void doWork() override {
    client_->dequeueMutation(sequenceNumber);
    ran_->Add();
  }
  TyrnDBClientHandle* client_ = nullptr;
  Events* ran_;
};

struct Fired {
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(what);
    threads.push_back(std::this_thread::get_id());
  }
};

struct FlushCall {
  Fired* fired;
  std::string name;
};

void OnFlush(int32_t err, hb_client_t, void* ctx) {
  EXPECT_EQ(err, 0);
  auto* f = static_cast<FlushCall*>(ctx);
  f->fired->Add(f->name);
}

class ClientTest : public HBaseTest {
 protected:
  void SetUp() override {
    HBaseTest::SetUp();
    if (HasFatalFailure()) return;
    conn_ = Connect();
    ASSERT_NE(conn_, nullptr);
    tydb_client_t c = nullptr;
    ASSERT_EQ(tydb_client_create(conn_, &c), 0);
    client_ = static_cast<TyrnDBClientHandle*>(c);
  }
  void TearDown() override {
    if (client_ != nullptr) {
      Events gone;
      tydb_client_destroy(
          client_, [](int32_t, hb_client_t, void* e) { static_cast<Events*>(e)->Add(); }, &gone);
      EXPECT_TRUE(gone.WaitFor(1));
    }
    HBaseTest::TearDown();
  }
  HandedOver* Send(Events* ran) {
    auto* m = new HandedOver(ran);
    m->client_ = client_;
    EXPECT_TRUE(client_->enqueueOperation(m, true));
    return m;
  }
  void Complete(HandedOver* m) {
    const uint64_t seq = m->sequenceNumber;
    delete m;
    client_->operationFlushed(true, seq);
  }
  // Two mutations, a flush F1, a third mutation and a flush F2, all three
  // handed over.
  struct AroundTwoFlushes {
    Events ran;
    Fired fired;
    FlushCall f1{&fired, "F1"}, f2{&fired, "F2"};
    HandedOver* m[3] = {};
  };
  void SendAroundTwoFlushes(AroundTwoFlushes* t) {
    t->m[0] = Send(&t->ran);
    t->m[1] = Send(&t->ran);
    ASSERT_EQ(tydb_client_flush(client_, OnFlush, &t->f1), 0);
    t->m[2] = Send(&t->ran);
    ASSERT_EQ(tydb_client_flush(client_, OnFlush, &t->f2), 0);
    ASSERT_TRUE(t->ran.WaitFor(3));
  }
  struct Counts {
    uint32_t outstanding;
    uint64_t enqueued, unflushed;
    size_t records;
    bool operator==(const Counts&) const = default;
  };
  Counts CountsNow() {
    Counts k{};
    client_->countsForTest(&k.outstanding, &k.enqueued, &k.unflushed, &k.records);
    return k;
  }

  tydb_connection_t conn_ = nullptr;
  TyrnDBClientHandle* client_ = nullptr;
};

TEST_P(ClientTest, FlushAndDestroyRefuseANullCallbackAndReportANullClient) {
  EXPECT_EQ(tydb_client_flush(client_, nullptr, nullptr), EINVAL);
  EXPECT_EQ(tydb_client_destroy(client_, nullptr, nullptr), EINVAL);
  EXPECT_EQ(tydb_client_create(conn_, nullptr), EINVAL);
  struct Seen {
    int32_t err = -1;
    hb_client_t client = reinterpret_cast<hb_client_t>(0x1);
  } seen;
  auto cb = [](int32_t err, hb_client_t c, void* s) {
    static_cast<Seen*>(s)->err = err;
    static_cast<Seen*>(s)->client = c;
  };
  EXPECT_EQ(tydb_client_flush(nullptr, cb, &seen), 0);
  EXPECT_EQ(seen.err, EINVAL);
  EXPECT_EQ(seen.client, nullptr);
  seen = {};
  EXPECT_EQ(tydb_client_destroy(nullptr, cb, &seen), 0);
  EXPECT_EQ(seen.err, EINVAL);
}

TEST_P(ClientTest, AFlushWithNothingPendingFiresOnTheCallingThread) {
  Fired fired;
  FlushCall f{&fired, "F"};
  ASSERT_EQ(tydb_client_flush(client_, OnFlush, &f), 0);
  ASSERT_EQ(fired.order, std::vector<std::string>{"F"});
  EXPECT_EQ(fired.threads[0], std::this_thread::get_id());
}

TEST_P(ClientTest, FlushesFireOnceTheMutationsSentBeforeThemCompleteAndInOrder) {
  AroundTwoFlushes t;
  SendAroundTwoFlushes(&t);
  EXPECT_EQ(CountsNow(), (Counts{3, 0, 3, 2}));
  Complete(t.m[1]);
  EXPECT_TRUE(t.fired.order.empty());
  Complete(t.m[0]);
  EXPECT_EQ(t.fired.order, std::vector<std::string>{"F1"});
  Complete(t.m[2]);
  EXPECT_EQ(t.fired.order, (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0}));
}

TEST_P(ClientTest, MutationsThatEndTogetherAreCountedEachAgainstTheFlushesAfterThem) {
  AroundTwoFlushes t;
  SendAroundTwoFlushes(&t);
  const uint64_t ended[] = {t.m[2]->sequenceNumber, t.m[0]->sequenceNumber};
  const uint64_t last = t.m[1]->sequenceNumber;
  for (HandedOver* m : t.m) delete m;
  client_->operationsFlushed(0, ended);
  EXPECT_TRUE(t.fired.order.empty());
  EXPECT_EQ(CountsNow(), (Counts{1, 0, 1, 2}));
  client_->operationsFlushed(0, std::span<const uint64_t>(&last, 1));
  EXPECT_EQ(t.fired.order, (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0}));
}

// A flush callback that holds its thread until the test releases it.
struct HeldFlush {
  FlushCall call;
  Events started, release;
};

void OnHeldFlush(int32_t err, hb_client_t c, void* ctx) {
  auto* h = static_cast<HeldFlush*>(ctx);
  OnFlush(err, c, &h->call);
  h->started.Add();
  EXPECT_TRUE(h->release.WaitFor(1));
}

// F1 fires on one thread and its callback is still running when F2 becomes
// ready on another and the client is destroyed with nothing outstanding:
// both go after F1's callback, on its thread, and the client outlives it.
TEST_P(ClientTest, LaterRecordsWaitForAFlushCallbackStillRunningOnAnotherThread) {
  Events ran;
  Fired fired;
  HeldFlush f1{{&fired, "F1"}};
  FlushCall f2{&fired, "F2"};
  HandedOver* m1 = Send(&ran);
  ASSERT_EQ(tydb_client_flush(client_, OnHeldFlush, &f1), 0);
  HandedOver* m2 = Send(&ran);
  ASSERT_EQ(tydb_client_flush(client_, OnFlush, &f2), 0);
  ASSERT_TRUE(ran.WaitFor(2));
  TyrnDBClientHandle* c = client_;
  client_ = nullptr;
  const uint64_t seq1 = m1->sequenceNumber, seq2 = m2->sequenceNumber;
  delete m1;
  delete m2;
  std::thread first([c, seq1] { c->operationFlushed(true, seq1); });
  EXPECT_TRUE(f1.started.WaitFor(1));
  c->operationFlushed(true, seq2);
  EXPECT_EQ(tydb_client_destroy(
                c, [](int32_t, hb_client_t, void* f) { static_cast<Fired*>(f)->Add("D"); }, &fired),
            0);
  {
    std::lock_guard<std::mutex> l(fired.mu);
    EXPECT_EQ(fired.order, std::vector<std::string>{"F1"});
  }
  f1.release.Add();
  first.join();
  EXPECT_EQ(fired.order, (std::vector<std::string>{"F1", "F2", "D"}));
  ASSERT_EQ(fired.threads.size(), 3u);
  EXPECT_EQ(fired.threads[1], fired.threads[0]);
  EXPECT_EQ(fired.threads[2], fired.threads[0]);
}

TEST_P(ClientTest, DestroyWaitsForTheLastOperationAndFiresOnItsThread) {
  Events ran;
  HandedOver* m = Send(&ran);
  ASSERT_TRUE(ran.WaitFor(1));
  Events gone;
  TyrnDBClientHandle* c = client_;
  client_ = nullptr;
  ASSERT_EQ(tydb_client_destroy(
                c, [](int32_t, hb_client_t, void* e) { static_cast<Events*>(e)->Add(); }, &gone),
            0);
  EXPECT_EQ(gone.count(), 0);
  const uint64_t seq = m->sequenceNumber;
  delete m;
  c->operationFlushed(true, seq);  // deletes the client after the callback
  EXPECT_EQ(gone.count(), 1);
  EXPECT_EQ(static_cast<db::TyrnDBConnectionHandle*>(conn_)->numClientsForTest(), 0u);
}

TEST_P(ClientTest, ASendToAFullPoolQueueCountsNothing) {
  // Every worker held, then the queue filled.
  auto full = std::make_unique<FullPool>(kPoolThreads, kPoolQueue);
  ASSERT_TRUE(full->ok());
  Events ran;
  HandedOver m(&ran);
  m.client_ = client_;
  EXPECT_FALSE(client_->enqueueOperation(&m, true));
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0}));
  full.reset();
  // A flush afterwards does not wait for the refused send.
  Fired fired;
  FlushCall f{&fired, "F"};
  ASSERT_EQ(tydb_client_flush(client_, OnFlush, &f), 0);
  EXPECT_EQ(fired.order.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Clusters, ClientTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
