// Table scans through Scanner against the stand-in, plain and wire-secure:
// what one fetch covers, the single-row range, the sizes asked of the
// server, read-ahead (also behind a busy write queue), the filter's state, Close during a held
// fetch, and the endings of failed fetches.
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_filters.pb.h"
#include "standin/cluster/node.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/scanner_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

TEST_P(ScannerTest, OneFetchCrossesEmptyTablets) {
  OpenScanTable("walk", {"b", "c", "d", "e"});
  PutRows({"e1", "e2", "f3"});
  auto s = NewScanner();
  int err = 0;
  EXPECT_EQ(ReadAll(s.get(), &err), (std::vector<std::string>{"e1", "e2", "f3"}));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(s->numScans(), 1);
  EXPECT_EQ(Calls(ScanProc), 5) << "one request per tablet";
  for (const ScanRequest& r : Sent<ScanRequest>(ScanProc)) {
    EXPECT_EQ(r.creds().uid(), getuid());
    EXPECT_EQ(r.clientid(), s->clientId());
    EXPECT_FALSE(r.streamsconsumer());
  }
}

TEST_P(ScannerTest, KeyRangesGiveTheirRows) {
  OpenScanTable("range", {"k2"});
  PutRows({"k1", "k2", "k2a", "k3"});
  struct Case {
    const char* start;
    const char* stop;
    std::vector<std::string> want;
    std::string sentEnd;
  };
  const Case cases[] = {
      {"k2", "k2", {"k2"}, std::string("k2\0", 3)},
      {"k1", "k2", {"k1"}, "k2"},
      {"k2", "", {"k2", "k2a", "k3"}, ""},
      {"", "", {"k1", "k2", "k2a", "k3"}, ""},
      {"k4", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + ".." + c.stop);
    auto s = NewScanner(c.start, c.stop);
    int err = -1;
    EXPECT_EQ(ReadAll(s.get(), &err), c.want);
    EXPECT_EQ(err, 0);
    int mine = 0;
    for (const ScanRequest& r : Sent<ScanRequest>(ScanProc)) {
      if (r.clientid() != s->clientId()) continue;
      mine++;
      EXPECT_EQ(r.endkey(), c.sentEnd);
    }
    EXPECT_GT(mine, 0);
    // After the end, Next keeps answering no rows.
    ScannedRow row;
    int got = 1;
    EXPECT_EQ(s->Next(1, &row, &got), 0);
    EXPECT_EQ(got, 0);
  }
}

// Requests and lookups go as the user that made the scan, whatever thread
// runs them; a user whose credentials cannot be had gets the error from the
// first Next, nothing sent.
// Scans made by callers acting for other users: on a secure cluster the
// client holds a ticket that may do so.
class ScannerActingForOthersTest : public ScannerTest {};

TEST_P(ScannerActingForOthersTest, ScansGoAsTheUserThatMadeThem) {
  OpenScanTable("users", {"m"});
  PutRows({"a", "n"});
  TableStateOf(inode_)->ClearTabletCache();
  const ActingUser alice{4321, {77}, 77};
  std::unique_ptr<Scanner> s;
  {
    ScopedActingUser as(alice);
    s = NewScanner();
  }
  int err = -1;
  EXPECT_EQ(ReadAll(s.get(), &err), (std::vector<std::string>{"a", "n"}));
  EXPECT_EQ(err, 0);
  for (const ScanRequest& r : Sent<ScanRequest>(ScanProc)) EXPECT_EQ(r.creds().uid(), 4321u);
  int alicesLookups = 0;
  for (const TabletLookupRequest& r : Sent<TabletLookupRequest>(TabletLookupProc)) {
    alicesLookups += r.creds().uid() == 4321u ? 1 : 0;
  }
  EXPECT_EQ(alicesLookups, 2) << "one per tablet";

  const ActingUser unknown{987654321, {}, kNoEgid};
  {
    ScopedActingUser as(unknown);
    s = NewScanner();
  }
  const int sends = Calls(ScanProc);
  EXPECT_TRUE(ReadAll(s.get(), &err).empty());
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(Calls(ScanProc), sends);
}

// A row read once and then changed is read in its new form.
TEST_P(ScannerTest, ARowChangedAfterAReadIsReadAnew) {
  OpenScanTable("changes");
  PutRows({"a", "b"}, 8);
  auto lengths = [this] {
    auto s = NewScanner();
    std::vector<ScannedRow> rows(10);
    int got = 0;
    EXPECT_EQ(s->Next(10, rows.data(), &got), 0);
    std::vector<size_t> out;
    for (int i = 0; i < got; i++) out.push_back(rows[i].rowLength);
    return out;
  };
  const std::vector<size_t> before = lengths();
  ASSERT_EQ(before.size(), 2u);
  PutRows({"b"}, 20);
  const std::vector<size_t> after = lengths();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1] + 12);
}

// 1 KiB rows fill many replies: three of 65536 bytes, then 131072 each;
// the fourth buffer starts the background fetch of the fifth. A Close
// during that fetch, held at the server, waits for it.
TEST_P(ScannerTest, ReadAheadStartsAtTheFourthBufferAndCloseWaitsForIt) {
  OpenScanTable("sizes");
  const auto keys = Keys("r", 700);
  PutRows(keys, 1024);
  auto s = NewScanner();
  std::vector<ScannedRow> rows(2000);
  int got = 0;
  for (int i = 1; i <= 3; i++) {
    ASSERT_EQ(s->Next(2000, rows.data(), &got), 0);
    EXPECT_GT(got, 0);
    EXPECT_EQ(Calls(ScanProc), i) << "no read-ahead before the fourth buffer";
  }
  OnAllNodes(ScanProc, Fault::Hold(), 5);
  ASSERT_EQ(s->Next(2000, rows.data(), &got), 0);
  EXPECT_GT(got, 0);
  ASSERT_TRUE(WaitForAHeldReply()) << "the fifth fetch runs in the background";
  auto held = [&] {
    size_t n = 0;
    for (int i = 0; i < cluster_->size(); i++) n += cluster_->node(i).heldCount();
    return n;
  };
  size_t heldAtReturn = 99;
  std::thread closer([&] {
    EXPECT_EQ(s->Close(), 0);
    heldAtReturn = held();
  });
  // A Close that did not wait would be back long before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ReleaseHeld();
  closer.join();
  EXPECT_EQ(heldAtReturn, 0u) << "Close returned while its fetch was held";
  EXPECT_EQ(s->currentRows(), 0u);
  EXPECT_EQ(s->numFetcherBuffer(), 0);
  auto sent = Sent<ScanRequest>(ScanProc);
  ASSERT_EQ(sent.size(), 5u);
  const uint32_t want[] = {65536, 65536, 65536, 131072, 131072};
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(sent[i].bufsz(), want[i]) << i;
    EXPECT_EQ(sent[i].creds().uid(), getuid()) << "the background fetch goes as the scan's user";
  }
}

// With every flusher busy, no read-ahead the scan queues ever starts: each
// Next that needs one withdraws it and fetches those rows itself, so the
// scan reads to its end. The withdrawn jobs outlive their scanner and, once
// a flusher reaches them, run nothing.
TEST_P(ScannerTest, NextFetchesReadAheadsNoFlusherHasStarted) {
  OpenScanTable("busy");
  const auto keys = Keys("r", 900);
  PutRows(keys, 1024);
  ClockPump pump;
  auto s = NewScanner();
  std::vector<std::string> seen;
  std::vector<ScannedRow> rows(2000);
  auto next = [&] {
    int got = 0;
    EXPECT_EQ(s->Next(2000, rows.data(), &got), 0);
    for (int i = 0; i < got; i++) seen.emplace_back(rows[i].data, rows[i].keyLength);
    return got;
  };
  for (int i = 0; i < 3; i++) ASSERT_GT(next(), 0);
  // Every flusher waits at the gate until the test opens it.
  struct Busy {
    Mutex mu;
    CondVar cv;
    int waiting GUARDED_BY(mu) = 0;
    bool open GUARDED_BY(mu) = false;
  } busy;
  auto wait = [](JNIEnv*, void* arg, int) {
    auto* b = static_cast<Busy*>(arg);
    MutexLock l(&b->mu);
    b->waiting++;
    b->cv.SignalAll();
    while (!b->open) b->cv.Wait(&b->mu);
  };
  const int flushers = g_WriteQueue.numFlushers();
  std::vector<AsyncReqBuffer*> blockers;
  for (int i = 0; i < flushers; i++) {
    blockers.push_back(g_WriteQueue.ScheduleAsyncRequest(wait, &busy));
  }
  {
    MutexLock l(&busy.mu);
    while (busy.waiting < flushers) busy.cv.Wait(&busy.mu);
  }
  auto rest = std::async(std::launch::async, [&] {
    while (next() > 0) {
    }
  });
  const bool back = rest.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const int calls = Calls(ScanProc);
  if (back) s.reset();
  {
    MutexLock l(&busy.mu);
    busy.open = true;
    busy.cv.SignalAll();
  }
  ASSERT_TRUE(back) << "Next waited for a flusher";
  EXPECT_EQ(seen, keys);
  EXPECT_GT(calls, 5) << "read-aheads were fetched by Next";
  for (AsyncReqBuffer* b : blockers) {
    b->WaitOnCompletion();
    b->Free(nullptr);
  }
  // Queued behind the withdrawn jobs: once it ran, they were taken.
  AsyncReqBuffer* marker = g_WriteQueue.ScheduleAsyncRequest([](JNIEnv*, void*, int) {}, nullptr);
  marker->WaitOnCompletion();
  marker->Free(nullptr);
  EXPECT_EQ(Calls(ScanProc), calls) << "a withdrawn job fetched";
}

TEST_P(ScannerTest, ReadAheadDeliversEveryRowInOrder) {
  OpenScanTable("order", {"r00300"});
  const auto keys = Keys("r", 900);
  PutRows(keys, 1024);
  ClockPump pump;
  auto s = NewScanner();
  int err = -1;
  EXPECT_EQ(ReadAll(s.get(), &err, 7), keys);
  EXPECT_EQ(err, 0);
  EXPECT_GT(s->numScans(), 5);
}

// The page filter counts the rows it let through; its state comes back
// with each reply and goes out with the next request.
TEST_P(ScannerTest, PageFilterStateTravelsBack) {
  OpenScanTable("pages", {"m"});
  PutRows({"a", "b", "c", "m", "n", "o"});
  auto s = std::make_unique<Scanner>();
  PageFilterProto page;
  page.set_pagesize(4);
  s->filter_.set_id("36affe15");
  page.SerializeToString(s->filter_.mutable_serializedstate());
  RowConstraint rc;
  rc.set_maxversions(1);
  StringRef none;
  ASSERT_EQ(s->Init(client_.get(), inode_, &none, &none, rc, false, false), 0);
  int err = -1;
  EXPECT_EQ(ReadAll(s.get(), &err), (std::vector<std::string>{"a", "b", "c", "m"}));
  EXPECT_EQ(err, 0);
  auto sent = Sent<ScanRequest>(ScanProc);
  ASSERT_EQ(sent.size(), 2u);
  PageFilterProto second;
  ASSERT_TRUE(second.ParseFromString(sent[1].filter().serializedstate()));
  EXPECT_EQ(second.rowsaccepted(), 3);
  EXPECT_EQ(second.pagesize(), 4);
}

// A scan with pending puts flushes them before it reads, also before each
// read-ahead, which then finds them.
TEST_P(ScannerTest, AFlushingScanSeesThePutsBeforeIt) {
  OpenScanTable("flush");
  PutRows(Keys("a", 400), 1024);
  auto late = NewPut("zz", 4);
  std::vector<ApiCommonPut*> v{late.get()};
  ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false), 0);
  ClockPump pump;
  auto s = NewScanner("", "", true);
  int err = -1;
  auto got = ReadAll(s.get(), &err, 50);
  EXPECT_EQ(err, 0);
  ASSERT_EQ(got.size(), 401u);
  EXPECT_EQ(got.back(), "zz");
}

// ---- Failed fetches ----

struct FaultCase {
  const char* name;
  std::function<Fault(ScannerTest*)> fault;
  int want;
  int sends;  // requests of procedure 2 in all
  bool secureOnly = false;
};

TEST_P(ScannerTest, FailedFetchesEndTheScanWithTheirResult) {
  OpenScanTable("faults");
  PutRows({"a", "b", "c"});
  const std::vector<FaultCase> cases = {
      {"AStatusOfInvalidRequest", [](ScannerTest*) { return Fault::Status(EINVAL); }, -EINVAL, 1},
      {"ARowTooLarge", [](ScannerTest*) { return Fault::Status(EFBIG); }, -EFBIG, 1},
      {"ABulkLoadTable", [](ScannerTest*) { return Fault::Status(EOPNOTSUPP); }, -EOPNOTSUPP, 1},
      {"AccessDenied", [](ScannerTest*) { return Fault::Status(EACCES); }, -EACCES, 1},
      {"AnUnexpectedStatus", [](ScannerTest*) { return Fault::Status(EIO); }, EIO, 1},
      {"ARejectedCall", [](ScannerTest*) { return Fault::Reject(); }, ENOSYS, 1},
      {"AStaleTabletThatStaysIsFinal", [](ScannerTest*) { return Fault::Status(ESTALE); }, ESTALE,
       1},
      {"AKeyLongerThanTheData",
       [](ScannerTest*) {
         return Fault::EditReplyAs<ScanResponse>([](ScanResponse* r, std::string*) {
           if (r->rows_size() > 0) r->mutable_rows(0)->set_keylength(r->rows(0).keylength() + 1);
         });
       },
       EPROTO, 1},
      {"AWrongValueLength",
       [](ScannerTest*) {
         return Fault::EditReplyAs<ScanResponse>([](ScanResponse* r, std::string*) {
           if (r->rows_size() > 0) r->mutable_rows(0)->mutable_values(0)->set_length(1);
         });
       },
       EPROTO, 1},
      {"AnEmptyPageThatDoesNotMoveOn",
       [](ScannerTest*) {
         return Fault::EditReplyAs<ScanResponse>([](ScanResponse* r, std::string* data) {
           r->clear_rows();
           data->clear();
           r->set_nextkey("");
         });
       },
       EIO, 1},
      {"ADamagedSealedBlock", [](ScannerTest*) { return Fault::Damage(Fault::Part::kData); },
       EPROTO, 1, true},
  };
  client_->cidCache().hardMount_ = 1;
  for (const FaultCase& c : cases) {
    if (c.secureOnly && !GetParam().secure) continue;
    SCOPED_TRACE(c.name);
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
    OnAllNodes(ScanProc, c.fault(this), 0, 1000);
    const int before = Calls(ScanProc);
    auto s = NewScanner();
    int err = 0;
    EXPECT_TRUE(ReadAll(s.get(), &err).empty());
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(Calls(ScanProc) - before, c.sends);
    ScannedRow row;
    int got = 1;
    EXPECT_EQ(s->Next(1, &row, &got), c.want) << "the failure stays";
    EXPECT_EQ(got, 0);
  }
}

// Moved and stale tablets are looked up again and the fetch goes on; a
// dropped reply is sent again.
TEST_P(ScannerTest, MovedTabletsAndLostRepliesAreRetried) {
  OpenScanTable("moves", {"m"});
  PutRows({"a", "b", "n"});
  ScopedCallTimeout perTry(2);
  ClockPump pump;
  struct Case {
    const char* name;
    std::function<void(ScannerTest*)> script;
    int sends;  // the fault meets the next request on each tablet's node
  };
  const Case cases[] = {
      {"AKeyOutsideTheTablet",
       [](ScannerTest* t) { t->OnNextCall(ScanProc, Fault::Status(ERANGE)); }, 4},
      {"AMovedTablet",
       [](ScannerTest* t) {
         auto tablets = t->tables().Tablets(t->table_);
         ASSERT_TRUE(t->tables().MoveTablet(tablets[0].fid));
       },
       3},
      {"ADroppedReply", [](ScannerTest* t) { t->OnNextCall(ScanProc, Fault::Drop()); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewScanner();
    ScannedRow row;
    int got = 0;
    // The first tablet's tablet entry is cached before the script runs.
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
    {
      auto warm = NewScanner("a", "a");
      int err = 0;
      ReadAll(warm.get(), &err);
    }
    const int before = Calls(ScanProc);
    c.script(this);
    int err = -1;
    EXPECT_EQ(ReadAll(s.get(), &err), (std::vector<std::string>{"a", "b", "n"}));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Calls(ScanProc) - before, c.sends);
    EXPECT_EQ(s->Next(1, &row, &got), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, ScannerTest, ::testing::ValuesIn(kTableSetups), TableSetupName);
INSTANTIATE_TEST_SUITE_P(Setups, ScannerActingForOthersTest,
                         ::testing::ValuesIn(kTableSetupsActingForOthers), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
