// Batched gets against the stand-in's table servers, plain and on a secure
// cluster with a wire-secure table: how keys are grouped into requests and
// which thread sends them, rows that move, outgrow their reply or are
// missing, the faults of the get procedure, and the caller's identity on
// every request, flushers' lookups included.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/arena.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/fake_put.h"
#include "tests/table/get_fakes.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

constexpr int kFamily = 1;

std::string KeyN(const char* prefix, int i, int digits = 3) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%0*d", prefix, digits, i);
  return b;
}

std::vector<std::string> Keys(int n, const char* prefix = "k") {
  std::vector<std::string> v;
  for (int i = 0; i < n; i++) v.push_back(KeyN(prefix, i));
  return v;
}

// The value stored under `key`: recognisable inside the row's cell bytes.
std::string ValueOf(const std::string& key, size_t size = 24) {
  std::string v = "value-of-" + key + "-";
  v.resize(std::max(size, v.size()), '.');
  return v;
}

class BatchedGetTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 public:
  using TableTest::cluster_;
  using TableTest::OnAllNodes;

  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    OpenTable("/tables/g", {});
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }

  // A table of one family split at `splitKeys`, wire-secure on a secure
  // cluster, opened in place of the fixture's.
  void OpenTable(const std::string& path, std::vector<std::string> splitKeys) {
    if (inode_ != nullptr) client_->Close(inode_, true);
    inode_ = nullptr;
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = std::move(splitKeys);
    table_ = MakeTable(path, shape);
    if (setup_.secure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
    }
    char* trail = nullptr;
    int err = 0;
    inode_ = client_->OpenTable(path.c_str(), &trail, &err);
    free(trail);
    ASSERT_NE(inode_, nullptr) << err;
  }

  // Stores each key with its value through the put path.
  void PutRows(const std::vector<std::string>& keys, size_t valueSize = 24) {
    std::vector<std::unique_ptr<FakePut>> puts;
    std::vector<ApiCommonPut*> v;
    for (const std::string& k : keys) {
      const std::string value = ValueOf(k, valueSize);
      puts.push_back(
          std::make_unique<FakePut>(0, std::vector<Family>{{kFamily, {{"q", 5, value}}}}));
      puts.back()->SetKey(k);
      puts.back()->cells_ = 1;
      puts.back()->rowSize_ = static_cast<int>(k.size() + value.size() + 16);
      v.push_back(puts.back().get());
    }
    ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), 0);
  }

  int Get(Gets& g, bool shouldFlush = false) {
    return apiCommonGet(g.ptrs, shouldFlush, inode_, client_.get(), nullptr);
  }

  // `fault` for the k-th next call of the procedure on every node.
  void OnCall(uint32_t proc, int k, Fault fault) {
    for (int i = 0; i < cluster_->size(); i++) {
      int nth = cluster_->node(i).log().CountOf(standin::kTableProgram, proc) + k;
      cluster_->node(i).faults().Add(standin::kTableProgram, proc, nth, fault, 1);
    }
  }
  void ClearFaults() {
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  }

  // How many calls of a procedure each node has logged.
  using Mark = std::vector<int>;
  Mark MarkNow(uint32_t proc = GetProc) {
    Mark m;
    for (int i = 0; i < cluster_->size(); i++) {
      m.push_back(cluster_->node(i).log().CountOf(standin::kTableProgram, proc));
    }
    return m;
  }
  // The requests of the procedure logged since `m`, node by node, each
  // node's in order of arrival.
  template <class M>
  std::vector<M> SentSince(const Mark& m, uint32_t proc = GetProc) {
    std::vector<M> out;
    for (int i = 0; i < cluster_->size(); i++) {
      int seen = 0;
      for (const standin::LogEntry& e : cluster_->node(i).log().Entries()) {
        if (e.program != standin::kTableProgram || e.procedure != proc) continue;
        if (seen++ < m[static_cast<size_t>(i)]) continue;
        M msg;
        EXPECT_TRUE(e.Parse(&msg));
        out.push_back(std::move(msg));
      }
    }
    return out;
  }
  // Rows of each get request sent since `m`.
  std::vector<int> RowsPerRequest(const Mark& m) {
    std::vector<int> out;
    for (const GetRequest& r : SentSince<GetRequest>(m)) out.push_back(r.keys_size());
    return out;
  }
  static std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  void ExpectValues(Gets& g, const std::vector<std::string>& keys, size_t valueSize = 24) {
    for (size_t i = 0; i < keys.size(); i++) {
      EXPECT_EQ(g[i].results, 1) << keys[i];
      EXPECT_TRUE(g[i].Holds(ValueOf(keys[i], valueSize))) << keys[i];
    }
  }

  FidMsg FirstTablet() { return tables().Tablets(table_).at(0).fid; }

  FidMsg table_;
  Inode* inode_ = nullptr;
};

// Holds every flusher of the process's write queue until released.
class FlusherBlock {
 public:
  FlusherBlock() {
    want_ = g_WriteQueue.numFlushers();
    for (int i = 0; i < want_; i++) jobs_.push_back(g_WriteQueue.ScheduleAsyncRequest(Job, this));
    std::unique_lock<std::mutex> l(mu_);
    // A flusher busy elsewhere for long fails the test rather than hang it.
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(30), [this] { return started_ == want_; }))
        << "a flusher was busy with other work";
  }
  ~FlusherBlock() {
    Release();
    for (AsyncReqBuffer* j : jobs_) {
      j->WaitOnCompletion();
      j->Free(nullptr);
    }
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  static void Job(JNIEnv*, void* arg, int) {
    auto* b = static_cast<FlusherBlock*>(arg);
    std::unique_lock<std::mutex> l(b->mu_);
    b->started_++;
    b->cv_.notify_all();
    b->cv_.wait(l, [b] { return b->released_; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int want_ = 0;
  int started_ = 0;
  bool released_ = false;
  std::vector<AsyncReqBuffer*> jobs_;
};

// True once `done` holds, within a few seconds of real time.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// ---- Grouping ----

TEST_P(BatchedGetTest, TwoHundredFiftyKeysGoAsThreeRequestsTheFirstFromTheCaller) {
  const std::vector<std::string> keys = Keys(250);
  PutRows(keys);
  Gets g(keys);
  int err = -1;
  {
    // With every flusher held, only the caller's own request can go.
    FlusherBlock block;
    std::thread caller([&] { err = Get(g); });
    ASSERT_TRUE(Eventually([&] { return Calls(GetProc) >= 1; }));
    auto first = Sent<GetRequest>(GetProc);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].keys_size(), 100);
    EXPECT_EQ(first[0].keys(0).key(), "k000");
    block.Release();
    caller.join();
  }
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Sorted(RowsPerRequest(Mark(cluster_->size(), 0))), (std::vector<int>{50, 100, 100}));
  ExpectValues(g, keys);
  EXPECT_EQ(g[0].allocatorCalls, 1);
  EXPECT_NE(g[0].allocator, 0u);
  for (size_t i = 1; i < keys.size(); i++) EXPECT_EQ(g[i].allocatorCalls, 0);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(g[i].asked, "fkcCFK") << i;
}

TEST_P(BatchedGetTest, OnlyConsecutiveKeysOfOneTabletShareARequest) {
  OpenTable("/tables/two", {"m"});
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<int> rows;  // per request, in order
  };
  const std::vector<Case> cases = {
      {"AlternatingTablets", {"a", "n", "b", "o"}, {1, 1, 1, 1}},
      {"RunsOfOneTablet", {"a", "b", "n", "o", "p", "c"}, {2, 3, 1}},
      {"OneKey", {"z"}, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PutRows(k.keys);
    const Mark before = MarkNow();
    Gets g(k.keys);
    ASSERT_EQ(Get(g), 0);
    EXPECT_EQ(Sorted(RowsPerRequest(before)), Sorted(k.rows));
    ExpectValues(g, k.keys);
  }
  Gets none({});
  EXPECT_EQ(Get(none), 0);
}

TEST_P(BatchedGetTest, MissingRowsAreAnsweredEmpty) {
  PutRows({"b", "d"});
  Gets g({"a", "b", "c", "d"});
  ASSERT_EQ(Get(g), 0);
  EXPECT_EQ(Calls(GetProc), 1);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(g[i].results, 1);
  EXPECT_EQ(g[0].bytes, "");
  EXPECT_TRUE(g[1].Holds(ValueOf("b")));
  EXPECT_EQ(g[2].bytes, "");
  EXPECT_TRUE(g[3].Holds(ValueOf("d")));
}

// ---- Rows that move or do not fit ----

// Interleaved keys of a tablet that split in three after it was cached:
// the moved rows go again, one request per tablet they now belong to.
TEST_P(BatchedGetTest, ASplitDuringAGetRetriesMovedRowsInOneRequestPerNewTablet) {
  const std::vector<std::string> stored = Keys(300);
  PutRows(stored);
  {
    Gets warm({"k000"});
    ASSERT_EQ(Get(warm), 0);
  }
  ASSERT_TRUE(tables().SplitTablet(FirstTablet(), "k100"));
  ASSERT_TRUE(tables().SplitTablet(tables().Tablets(table_).at(1).fid, "k200"));
  const std::vector<std::string> keys = {"k000", "k150", "k250", "k010", "k160", "k260", "k020"};
  const Mark before = MarkNow();
  Gets g(keys);
  ASSERT_EQ(Get(g), 0);
  auto sent = SentSince<GetRequest>(before);
  ASSERT_EQ(sent.size(), 3u);
  std::multiset<std::string> retried;
  int whole = 0;
  for (const GetRequest& r : sent) {
    if (r.keys_size() == 7) {
      whole++;
      continue;
    }
    EXPECT_EQ(r.keys_size(), 2);
    for (const auto& row : r.keys()) retried.insert(row.key());
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(retried, (std::multiset<std::string>{"k150", "k160", "k250", "k260"}));
  ExpectValues(g, keys);
}

TEST_P(BatchedGetTest, AMovedTabletIsReadAgainAtItsNewFid) {
  const std::vector<std::string> keys = Keys(5);
  PutRows(keys);
  {
    Gets warm({"k000"});
    ASSERT_EQ(Get(warm), 0);
  }
  const FidMsg old = FirstTablet();
  ASSERT_TRUE(tables().MoveTablet(old));
  const FidMsg moved = FirstTablet();
  const Mark before = MarkNow();
  Gets g(keys);
  ASSERT_EQ(Get(g), 0);
  auto sent = SentSince<GetRequest>(before);
  ASSERT_EQ(sent.size(), 2u);
  int toOld = 0;
  int toMoved = 0;
  for (const GetRequest& r : sent) {
    EXPECT_EQ(r.keys_size(), 5);
    toOld += SameFid(r.tablet(), old);
    toMoved += SameFid(r.tablet(), moved);
  }
  EXPECT_EQ(toOld, 1);
  EXPECT_EQ(toMoved, 1);
  ExpectValues(g, keys);
}

// Rows past the reply limit come back EFBIG and go again on the same
// tablet, each time from the first that did not fit; a row that fits into
// no reply fails the get.
TEST_P(BatchedGetTest, RowsPastTheReplyLimitComeThroughSplitOperations) {
  const std::vector<std::string> keys = Keys(10);
  PutRows(keys, 200);
  tables().SetGetReplyLimit(700);  // three rows of about 220 bytes
  Gets g(keys);
  ASSERT_EQ(Get(g), 0);
  const Mark none(cluster_->size(), 0);
  EXPECT_EQ(RowsPerRequest(none), (std::vector<int>{10, 7, 4, 1}));
  auto sent = SentSince<GetRequest>(none);
  EXPECT_EQ(sent[1].keys(0).key(), "k003");
  EXPECT_EQ(sent[1].tablet().uniq(), sent[0].tablet().uniq());
  ExpectValues(g, keys, 200);

  tables().SetGetReplyLimit(100);
  Gets big({"k000", "k001"});
  EXPECT_EQ(Get(big), -EFBIG);
  EXPECT_EQ(big.Results(), 0);
  EXPECT_EQ(big[0].allocatorCalls, 0);
}

// ---- Failures ----

// Addresses of the arenas a call made and of those it freed, from its
// traces.
struct ArenaTraces {
  explicit ArenaTraces(const std::string& text) {
    static const std::regex made("getNewArena addr: (0x[0-9a-f]+)");
    static const std::regex freed("delete arena: addr: (0x[0-9a-f]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), made), end; it != end; ++it) {
      this->made.insert((*it)[1]);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), freed), end; it != end; ++it) {
      this->freed.insert((*it)[1]);
    }
  }
  std::set<std::string> made;
  std::set<std::string> freed;
};

TEST_P(BatchedGetTest, AFailingBatchAnswersNoGetAndFreesEveryArena) {
  const std::vector<std::string> keys = Keys(250);
  PutRows(keys);
  // One of the three requests, whichever arrives second, has a row the
  // server cannot read.
  OnCall(GetProc, 2, Fault::RowStatus({0, ENOENT}));
  Gets g(keys);
  int err = 0;
  std::string traces = DebugTraces(Module::ApiCommon, [&] { err = Get(g); });
  EXPECT_EQ(err, -ENOENT);
  EXPECT_EQ(g.Results(), 0);
  EXPECT_EQ(g[0].allocatorCalls, 0);
  ArenaTraces arenas(traces);
  EXPECT_GE(arenas.made.size(), 3u);
  EXPECT_EQ(arenas.freed, arenas.made);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(g[i].asked, "fkcCFK") << i;
}

TEST_P(BatchedGetTest, AFailingResultFailsTheGetAfterEveryGetIsServed) {
  const std::vector<std::string> keys = Keys(3);
  PutRows(keys);
  Gets g(keys);
  g[1].resultError = E2BIG;
  int err = 0;
  std::string traces = DebugTraces(Module::ApiCommon, [&] { err = Get(g); });
  EXPECT_EQ(err, E2BIG);
  EXPECT_EQ(g.Results(), 3);
  EXPECT_EQ(g[0].allocatorCalls, 0);
  ArenaTraces arenas(traces);
  EXPECT_EQ(arenas.freed, arenas.made);
}

// The caller's credentials cannot be made: nothing is asked of the gets
// and nothing is sent.
TEST_P(BatchedGetTest, ACallerWithoutCredentialsSendsNothing) {
  Gets g({"a"});
  const int lookups = Calls(TabletLookupProc);
  {
    // No groups known and none to fall back on.
    ScopedActingUser nobody(ActingUser{4'000'123, {}, kNoEgid});
    EXPECT_EQ(Get(g), EINVAL);
  }
  EXPECT_EQ(Calls(GetProc), 0);
  EXPECT_EQ(Calls(TabletLookupProc), lookups);
  EXPECT_EQ(g[0].asked, "");
}

// A key whose tablet cannot be looked up ends the grouping: no get is
// served, the caller's own batch is not sent, the batch already queued is
// waited for, and every arena goes.
TEST_P(BatchedGetTest, ALookupThatFailsWhileGroupingEndsTheGetWithItsCode) {
  OpenTable("/tables/two", {"m"});
  std::vector<std::string> keys = Keys(150, "a");
  PutRows(keys);
  {
    Gets warm({"a000"});
    ASSERT_EQ(Get(warm), 0);
  }
  keys.push_back("n000");
  OnAllNodes(TabletLookupProc, Fault::Status(EACCES));
  const Mark before = MarkNow();
  Gets g(keys);
  int err = 0;
  std::string traces = DebugTraces(Module::ApiCommon, [&] { err = Get(g); });
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(g.Results(), 0);
  EXPECT_EQ(g[0].allocatorCalls, 0);
  for (const GetRequest& r : SentSince<GetRequest>(before)) {
    EXPECT_EQ(r.keys_size(), 50) << "only the queued batch may have gone";
  }
  ArenaTraces arenas(traces);
  EXPECT_EQ(arenas.made.size(), 3u);
  EXPECT_EQ(arenas.freed, arenas.made);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(g[i].asked, "fkcCFK") << i;
}

// A reply saying the request's schema is old makes the call refresh the
// table's schema.
TEST_P(BatchedGetTest, AnOldSchemaVersionIsRefreshedAfterTheGet) {
  PutRows({"a"});
  ColumnFamilyAttr cf;
  cf.mutable_schfamily()->set_name("later");
  ASSERT_EQ(tables().CreateFamily(Me(), table_, cf.schfamily(), &cf), 0);
  TableState* ts = TableStateOf(inode_);
  ASSERT_LT(ts->schemaVersion(), tables().SchemaVersion(table_));
  Gets g({"a"});
  ASSERT_EQ(Get(g), 0);
  EXPECT_TRUE(g[0].Holds(ValueOf("a")));
  EXPECT_EQ(ts->schemaVersion(), tables().SchemaVersion(table_));
}

struct FaultCase {
  const char* name;
  std::function<void(BatchedGetTest*)> script;
  int want;
  int wantSends = 1;
  bool secureOnly = false;
};

// A reply's message or data changed after the real handler made it.
Fault EditGet(std::function<void(GetResponse*, std::string*)> edit) {
  return Fault::EditReplyAs<GetResponse>(std::move(edit));
}

TEST_P(BatchedGetTest, FaultsOfTheGetProcedure) {
  const std::vector<std::string> keys = {"a", "b"};
  PutRows(keys);
  auto onEvery = [](Fault f) { return [f](BatchedGetTest* t) { t->OnAllNodes(GetProc, f); }; };
  auto onNext = [](Fault f) { return [f](BatchedGetTest* t) { t->OnCall(GetProc, 1, f); }; };
  const std::vector<FaultCase> cases = {
      {"WrongRowCount", onEvery(Fault::RowCount(3)), -EINVAL},
      {"WrongLength", onEvery(EditGet([](GetResponse* r, std::string*) {
         r->mutable_rows(0)->mutable_values(0)->set_length(r->rows(0).values(0).length() + 1);
       })),
       EPROTO},
      {"WrongOffset", onEvery(EditGet([](GetResponse* r, std::string*) {
         r->mutable_rows(1)->set_offset(r->rows(1).offset() + 1000);
       })),
       EPROTO},
      {"WrongCellCount", onEvery(EditGet([](GetResponse* r, std::string*) {
         FamilyValueIndex* v = r->mutable_rows(1)->add_values();
         v->set_id(kFamily);
         v->set_length(4);
       })),
       EPROTO},
      {"DamagedSealedBlock",
       onEvery(EditGet([](GetResponse*, std::string* data) { data->back() ^= 1; })), EPROTO, 1,
       true},
      {"DroppedReplyIsSentAgain", onNext(Fault::Drop()), 0, 2},
      {"RejectedCall", onEvery(Fault::Reject()), ENOSYS},
      {"StaleTabletThatStaysTheSame", onEvery(Fault::Status(ESTALE)), ESTALE},
      {"BulkLoadingTable", onEvery(Fault::Status(EOPNOTSUPP)), EOPNOTSUPP},
      {"RowStatusNotFound", onEvery(Fault::RowStatus({0, ENOENT})), -ENOENT},
      {"RowStatusInvalid", onEvery(Fault::RowStatus({EINVAL})), -EINVAL},
      {"RowStatusBusy", onEvery(Fault::RowStatus({0, EAGAIN})), -EAGAIN},
      {"RowStatusDenied", onEvery(Fault::RowStatus({EACCES})), -EACCES},
      {"RowMovedOnceThenServed", onNext(Fault::RowStatus({0, ERANGE})), 0, 2},
      {"RowsTooLargeOnceThenServed", onNext(Fault::RowStatus({EFBIG, 0})), 0, 2},
  };
  ScopedCallTimeout perTry(2);
  client_->cidCache().hardMount_ = 0;
  for (const FaultCase& k : cases) {
    if (k.secureOnly && !setup_.secure) continue;
    SCOPED_TRACE(k.name);
    ClearFaults();
    k.script(this);
    int serverId = 0;
    int cacheErr = 0;
    const FidMsg tablet = FirstTablet();
    RpcBinding* before = client_->cidCache().GetBinding(tablet.cid(), true, &serverId, &cacheErr);
    ASSERT_NE(before, nullptr);
    const int sends = Calls(GetProc);
    Gets g(keys);
    int err = 0;
    {
      ClockStepper step({LostReplyOutstanding(cluster_.get())});
      err = Get(g);
    }
    EXPECT_EQ(err, k.want);
    EXPECT_EQ(Calls(GetProc) - sends, k.wantSends);
    if (k.want == 0) {
      ExpectValues(g, keys);
    } else {
      EXPECT_EQ(g.Results(), 0);
    }
    if (k.want == EPROTO) {
      int id = 0;
      EXPECT_EQ(client_->cidCache().GetBinding(tablet.cid(), true, &id, &cacheErr), before);
      EXPECT_TRUE(client_->cidCache().IsServerAlive(id));
    }
  }
}

// Rows of a JSON table that the server cannot read now are retried by the
// caller.
TEST_P(BatchedGetTest, AnInvalidRowOfAJsonTableAsksForARetry) {
  client_->Close(inode_, true);
  inode_ = nullptr;
  standin::TableShape shape;
  shape.attr.set_json(true);
  shape.families = {"x"};
  shape.jsonPaths = {"doc.x"};
  MakeTable("/tables/docs", shape);
  char* trail = nullptr;
  int err = 0;
  inode_ = client_->OpenTable("/tables/docs", &trail, &err);
  free(trail);
  ASSERT_NE(inode_, nullptr) << err;
  OnAllNodes(GetProc, Fault::RowStatus({EINVAL}));
  Gets g({"doc"});
  EXPECT_EQ(Get(g), EAGAIN);
}

TEST_P(BatchedGetTest, AMasterlessMirrorIsReadFromACopy) {
  client_->Close(inode_, true);
  inode_ = nullptr;
  MakeMirrorVolume("mirror", true);
  client_->cidCache().hardMount_ = 0;
  ClockStepper step;
  OpenTable("/mirror/t", {});
  Gets g({"a"});
  ASSERT_EQ(Get(g), 0);
  EXPECT_EQ(g[0].results, 1);
  EXPECT_EQ(Calls(GetProc), 1);
}

// Buffered puts of a key's range are flushed before the key is read.
TEST_P(BatchedGetTest, AFlushingGetReadsTheCallersBufferedPuts) {
  const std::string value = ValueOf("late");
  FakePut p(2, {{kFamily, {{"q", 5, value}}}});
  p.SetKey("late");
  p.cells_ = 1;
  p.rowSize_ = 64;
  std::vector<ApiCommonPut*> v{&p};
  ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false), 0);
  Gets g({"late"});
  ASSERT_EQ(Get(g, true), 0);
  EXPECT_TRUE(g[0].Holds(value));
}

// Many callers at once while the table's tablets split under them: every
// get comes back whole.
TEST_P(BatchedGetTest, SixteenCallersOfThousandKeyGetsOverSplittingTablets) {
  OpenTable("/tables/busy", {"r0250", "r0500", "r0750"});
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; i++) keys.push_back(KeyN("r", i, 4));
  PutRows(keys);
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread splitter([&] {
    // Each time more requests came, a tablet splits in the middle of its
    // keys.
    int seen = 0;
    for (int round = 0; round < 24 && !done.load(); round++) {
      Eventually([&] { return done.load() || Calls(GetProc) > seen; });
      seen = Calls(GetProc);
      for (const standin::TabletView& t : tables().Tablets(table_)) {
        const int from = t.start.empty() ? 0 : std::stoi(t.start.substr(1));
        const int to = t.end.empty() ? 1000 : std::stoi(t.end.substr(1));
        if (to - from < 4) continue;
        tables().SplitTablet(t.fid, KeyN("r", (from + to) / 2, 4));
        break;
      }
    }
  });
  std::vector<std::thread> callers;
  for (int c = 0; c < 16; c++) {
    callers.emplace_back([&] {
      for (int round = 0; round < 2; round++) {
        Gets g(keys);
        if (Get(g) != 0) {
          failures++;
          continue;
        }
        for (size_t i = 0; i < keys.size(); i++) {
          if (g[i].results != 1 || !g[i].Holds(ValueOf(keys[i]))) failures++;
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  done = true;
  splitter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(tables().Tablets(table_).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Setups, BatchedGetTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

// ---- Identity ----

// The requests of a caller, and the lookups its batches make on flushers,
// all name that caller: on the plain cluster another user than the
// process's, on the secure one the ticket's user (the tests' ticket may not
// act for another).
class BatchedGetIdentityTest : public BatchedGetTest {};

TEST_P(BatchedGetIdentityTest, EveryRequestAndFlusherLookupNamesTheCaller) {
  const std::vector<std::string> keys = Keys(250);
  PutRows(keys);
  {
    Gets warm({"k000"});
    ASSERT_EQ(Get(warm), 0);
  }
  // The second and third requests, sent by flushers, meet moved rows and
  // look their tablet up there.
  ASSERT_TRUE(tables().SplitTablet(FirstTablet(), "k150"));
  const Mark gets = MarkNow();
  const Mark lookups = MarkNow(TabletLookupProc);
  const ActingUser alice = setup_.secure ? ActingUser{getuid(), {getgid()}, kNoEgid}
                                         : ActingUser{4321, {4321, 77}, kNoEgid};
  Gets g(keys);
  {
    ScopedActingUser as(alice);
    ASSERT_EQ(Get(g), 0);
  }
  ExpectValues(g, keys);
  auto sentGets = SentSince<GetRequest>(gets);
  ASSERT_GT(sentGets.size(), 3u);
  for (const GetRequest& r : sentGets) {
    EXPECT_EQ(r.creds().uid(), alice.userID);
    if (!setup_.secure) {
      EXPECT_EQ(r.creds().gids_size(), 2);
    }
  }
  auto sentLookups = SentSince<TabletLookupRequest>(lookups, TabletLookupProc);
  ASSERT_FALSE(sentLookups.empty());
  for (const TabletLookupRequest& r : sentLookups) {
    EXPECT_EQ(r.creds().uid(), alice.userID) << r.key();
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, BatchedGetIdentityTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
