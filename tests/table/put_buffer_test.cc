// The put buffers' own bookkeeping (size buckets, checksums, stream feed
// order and ranges), and puts through a table's buffers against the
// stand-in, whose put procedure a test answerer serves: it checks each row's
// checksum and length, keeps the rows it accepts and answers the row
// statuses a test scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/mutex.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/security/security.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/support/alloc_counter.h"
#include "tests/table/table_fixture.h"
#include "tests/table/test_put.h"

namespace tyrn::fs::testing {
namespace {

// ---- Without a server ----

TEST(PutBufferBuckets, SizesMapToEightKiBBucketsWithOneForLargeBuffers) {
  const struct {
    uint64_t bytes;
    int bucket;
  } cases[] = {{0, 0},
               {8191, 0},
               {8192, 1},
               {131071, 15},
               {131072, 16},
               {131072 + 8191, 16},
               {uint64_t{1} << 40, 16}};
  for (const auto& c : cases) EXPECT_EQ(bufferSizeToBucketId(c.bytes), c.bucket) << c.bytes;
}

TEST(PutBufferFlushDecision, ABufferTakesOneLargeRowLastAndNeverPassesTheRequestCap) {
  const int64_t saved = TARGET_PUTBUFFER_SIZE.load();
  TARGET_PUTBUFFER_SIZE.store(131072);
  DbClntPutBuffer* pb = DbClntPutBuffer::AllocatePutBuffer();
  pb->pbRef_ = 1;
  {
    MutexLock l(pb->mutex());
    const struct {
      size_t used;
      bool large;
      size_t needed;
      bool flush;
    } cases[] = {
        {100000, false, 31072, false},  // exactly the target
        {100000, false, 31073, true},
        {100000, false, 200000, false},  // a large row joins small ones
        {300000, true, 1, true},         // and is the last
        {0, false, 0x7FFFFFFE, false},   // the largest row goes alone
        {100, false, (size_t{1} << 31) - 133, false},
        {100, false, (size_t{1} << 31) - 132, true},  // would pass 2^31 - 33
    };
    for (const auto& c : cases) {
      pb->bytesUsed_ = c.used;
      pb->hasLargeRow_ = c.large;
      EXPECT_EQ(pb->shouldFlush(c.needed), c.flush) << c.used << " + " << c.needed;
    }
    pb->bytesUsed_ = 0;
    pb->hasLargeRow_ = false;
  }
  pb->Free(nullptr);
  TARGET_PUTBUFFER_SIZE.store(saved);
}

TEST(PutBufferChecksum, RowChecksumIsTheSameHoweverPagesCutTheRow) {
  const std::string row = "abcdefghijklmnopqrstuvwxyz0123456789";
  const uint32_t whole =
      XorCrc32::Compute({reinterpret_cast<const uint8_t*>(row.data()), row.size()}, 0);
  iovec one{const_cast<char*>(row.data()), row.size()};
  EXPECT_EQ(ComputeCRC(0, 0, 0, row.size(), &one, 1), whole);
  EXPECT_EQ(ComputeCRC(0, 0, 0, 3, &one, 1), 0x00636261u);
  EXPECT_EQ(ComputeCRC(0, 0, 0, 5, &one, 1), 0x64636204u);
  EXPECT_EQ(ComputeCRC(0, 0, 0, 0, &one, 1), 0u);
  // Every cut into three pages, the row starting at an odd offset of the
  // first page.
  for (size_t a = 1; a < row.size(); ++a) {
    for (size_t b = a; b < row.size(); ++b) {
      std::string p0("xyz");
      p0.append(row.data(), a);
      std::string p1(row.data() + a, b - a);
      std::string p2(row.data() + b, row.size() - b);
      p2.append("tail");
      iovec pages[3] = {{p0.data(), p0.size()}, {p1.data(), p1.size()}, {p2.data(), p2.size()}};
      ASSERT_EQ(ComputeCRC(0, 3, 2, row.size() - b, pages, 3), whole) << a << " " << b;
    }
  }
}

TEST(StreamFeeds, FeedPrefixAndBufferRangeFollowTheTopicFeed) {
  EXPECT_EQ(GetVardelTopicFeedSize(StringRef(std::string_view("a:1"))), 1u);
  EXPECT_EQ(GetVardelTopicFeedSize(StringRef(std::string_view("topic:xyz"))), 5u);
  for (const char* k : {":x", "x", "abc", ""}) {
    EXPECT_EQ(GetVardelTopicFeedSize(StringRef(std::string_view(k))), 0u) << k;
  }
  const struct {
    const char *key, *tStart, *tEnd, *start, *end;
  } cases[] = {{"abc:", "", "", "abc:", "abc;"},
               {"abc:x", "abc:m", "abd", "abc:m", "abc;"},
               {"abc:x", "a", "abc:q", "abc:", "abc:q"}};
  for (const auto& c : cases) {
    StringRef s, e;
    GetVardelStartAndEndKeyForPutBuffer(StringRef(std::string_view(c.tStart)),
                                        StringRef(std::string_view(c.tEnd)),
                                        StringRef(std::string_view(c.key)), &s, &e);
    EXPECT_EQ(s.view(), c.start) << c.key;
    EXPECT_EQ(e.view(), c.end) << c.key;
    s.FreeCopy();
    e.FreeCopy();
  }
}

TEST(StreamFeeds, OnlyTheOldestBufferOfAFeedMayBeQueuedAndEmptyControllersGo) {
  FidMsg t1;
  t1.set_cid(2049);
  t1.set_cinum(7);
  t1.set_uniq(1);
  FidMsg t2 = t1;
  t2.set_cinum(8);
  auto* a = reinterpret_cast<DbClntPutBuffer*>(0x1000);
  auto* b = reinterpret_cast<DbClntPutBuffer*>(0x2000);
  auto* c = reinterpret_cast<DbClntPutBuffer*>(0x3000);
  const int before = NumControllers();
  const StringRef feed(std::string_view("topic:"));
  PutBufferController* ca = AttachToController(t1, feed, a);
  EXPECT_EQ(AttachToController(t1, feed, b), ca);
  EXPECT_EQ(AttachToController(t1, feed, c), ca);
  // Another table and another feed of the same table are independent.
  PutBufferController* other = AttachToController(t2, feed, a);
  PutBufferController* feed2 = AttachToController(t1, StringRef(std::string_view("other:")), b);
  EXPECT_NE(other, ca);
  EXPECT_NE(feed2, ca);
  EXPECT_EQ(NumControllers(), before + 3);
  EXPECT_TRUE(ca->GetFlushPermission(a));
  EXPECT_FALSE(ca->GetFlushPermission(b));
  EXPECT_FALSE(ca->GetFlushPermission(c));

  std::atomic<bool> bGotIt{false};
  std::thread waiter([&] {
    ca->GetFlushPermissionBlock(b);
    bGotIt = true;
  });
  DetachFromController(ca, a, true);
  waiter.join();
  EXPECT_TRUE(bGotIt);
  EXPECT_FALSE(ca->GetFlushPermission(c));
  DetachFromController(ca, b, true);
  EXPECT_TRUE(ca->GetFlushPermission(c));
  DetachFromController(ca, c, true);
  DetachFromController(other, a, false);
  DetachFromController(feed2, b, false);
  EXPECT_EQ(NumControllers(), before);
}

// ---- Against the stand-in ----

// Serves PutProc on every node in place of the stand-in's table server.
struct PutAnswerer {
  struct Answer {
    int status = 0;                // of the call
    std::vector<int> rowStatuses;  // empty: every row 0; one entry: all rows
    bool shortRows = false;        // one status fewer than rows
    bool schemaOld = false;        // the request's schema version is old
  };

  void Serve(const standin::Request& req, std::shared_ptr<standin::Responder> out) {
    {
      MutexLock l(&mu);
      if (holding) {
        held.push_back({req, std::move(out)});
        return;
      }
    }
    Respond(req, std::move(out));
  }

  // Answers every held call and stops holding.
  void Release() {
    std::vector<std::pair<standin::Request, std::shared_ptr<standin::Responder>>> calls;
    {
      MutexLock l(&mu);
      holding = false;
      calls.swap(held);
    }
    for (auto& [req, out] : calls) Respond(req, std::move(out));
  }

  void Respond(const standin::Request& req, std::shared_ptr<standin::Responder> out) {
    PutRequest put;
    PutResponse resp;
    if (!put.ParseFromString(req.message)) {
      out->ReplyStatus(EINVAL);
      return;
    }
    Answer a;
    {
      MutexLock l(&mu);
      if (!script.empty()) {
        a = script.front();
        script.pop_front();
      }
      calls++;
      rowsPerCall.push_back(put.compressedrows_size());
    }
    resp.set_status(a.status);
    if (a.schemaOld) resp.set_schemaversionold(true);
    if (a.status != 0) {
      out->Reply(resp);
      return;
    }
    std::string data = req.data;
    if (put.has_encryptedlength()) {
      // Sealed rows: one block of encryptedlength bytes under the request's
      // key.
      std::string plain(data.size(), '\0');
      int plainLen = 0;
      if (put.encryptedlength() != data.size() ||
          Security::Decrypt(
              put.putkey(), {reinterpret_cast<const uint8_t*>(data.data()), data.size()},
              {reinterpret_cast<uint8_t*>(plain.data()), plain.size()}, &plainLen) != 0) {
        out->ReplyStatus(EINVAL);
        return;
      }
      plain.resize(static_cast<size_t>(plainLen));
      data = std::move(plain);
      MutexLock l(&mu);
      sealedCalls++;
    }
    size_t off = 0;
    const int n = put.compressedrows_size();
    for (int i = 0; i < n; ++i) {
      const CompressedRow& r = put.compressedrows(i);
      int st = a.rowStatuses.empty() ? 0 : a.rowStatuses[a.rowStatuses.size() == 1 ? 0 : i];
      const bool fits =
          r.compressedkeylength() <= r.payloadlength() && off + r.payloadlength() <= data.size();
      if (!fits) {
        st = EINVAL;
      } else {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + off;
        if (XorCrc32::Compute({p, r.payloadlength()}, 0) != r.crc()) st = EINVAL;
      }
      if (st == 0) {
        MutexLock l(&mu);
        std::string key = data.substr(off, r.compressedkeylength());
        arrival.push_back(key);
        stored[key]++;
      }
      if (!(a.shortRows && i == n - 1)) resp.add_row_status(st);
      if (fits) off += r.payloadlength();
    }
    out->Reply(resp);
  }

  void Script(std::vector<Answer> answers) {
    MutexLock l(&mu);
    for (auto& a : answers) script.push_back(std::move(a));
  }
  int Stored(const std::string& key) {
    MutexLock l(&mu);
    auto it = stored.find(key);
    return it == stored.end() ? 0 : it->second;
  }
  size_t StoredKeys() {
    MutexLock l(&mu);
    return stored.size();
  }

  Mutex mu;
  bool holding GUARDED_BY(mu) = false;
  std::vector<std::pair<standin::Request, std::shared_ptr<standin::Responder>>> held GUARDED_BY(mu);
  std::deque<Answer> script GUARDED_BY(mu);
  std::map<std::string, int> stored GUARDED_BY(mu);
  std::vector<int> rowsPerCall GUARDED_BY(mu);
  std::vector<std::string> arrival GUARDED_BY(mu);
  int calls GUARDED_BY(mu) = 0;
  int sealedCalls GUARDED_BY(mu) = 0;
};

class PutTest : public TableTest {
 protected:
  void SetUp() override { StartWith(kTableSetups[0], standin::TableShape{}, false); }

  // A started cluster whose PutProc the answerer serves, with the table
  // /tables/puts of two tablets split at "m" opened.
  void StartWith(const TableSetup& setup, standin::TableShape shape, bool wireSecure) {
    Start(setup);
    if (HasFatalFailure()) return;
    answerer_ = std::make_shared<PutAnswerer>();
    auto a = answerer_;
    OnAllNodes(PutProc,
               standin::Fault::Answer(
                   [a](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
                     a->Serve(r, std::move(out));
                   }),
               0);
    shape.families = {"f"};
    shape.splitKeys = {"m"};
    const FidMsg fid = MakeTable(std::string(kDir) + "/puts", shape);
    if (wireSecure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(fid, true));
    }
    inode_ = OpenTableOrFail("/tables/puts");
    ASSERT_NE(inode_, nullptr);
    puts_ = PutsOf(inode_);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }

  // Puts `p` as one row, without flushing.
  int Put(TestPut* p) {
    std::vector<ApiCommonPut*> v{p};
    return apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false);
  }

  std::shared_ptr<PutAnswerer> answerer_;
  Inode* inode_ = nullptr;
  TablePuts* puts_ = nullptr;
};

TEST_F(PutTest, BufferedRowsOfTwoTabletsAreSentSortedOnFlushAndCountersReturnToZero) {
  std::vector<std::unique_ptr<TestPut>> rows;
  for (const char* k : {"zeta", "alpha", "nu", "beta", "al"}) {
    rows.push_back(std::make_unique<TestPut>(k, 0, 2));
    ASSERT_EQ(Put(rows.back().get()), 0);
  }
  EXPECT_EQ(puts_->NumOpenBuffers(), 2);  // [.., m) and [m, ..)
  EXPECT_GT(puts_->unflushedPutBytes(), 0u);
  EXPECT_EQ(answerer_->StoredKeys(), 0u);
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  for (const char* k : {"zeta", "alpha", "nu", "beta", "al"}) EXPECT_EQ(answerer_->Stored(k), 1);
  EXPECT_EQ(puts_->unflushedPutBytes(), 0u);
  EXPECT_EQ(puts_->flushedPutBytes(), 0u);
  EXPECT_EQ(puts_->pbufCount(), 0u);
  EXPECT_EQ(puts_->NumOpenBuffers(), 0);
  auto sent = Sent<PutRequest>(PutProc);
  ASSERT_EQ(sent.size(), 2u);
  for (const PutRequest& r : sent) {
    EXPECT_EQ(r.creds().uid(), getuid());
    EXPECT_FALSE(r.isreplop());
  }
  // Rows go in key order; a proper prefix first.
  const PutRequest& low = sent[0].compressedrows_size() == 3 ? sent[0] : sent[1];
  ASSERT_EQ(low.compressedrows_size(), 3);
  EXPECT_EQ(low.compressedrows(0).compressedkeylength(), 2u);  // al
  EXPECT_EQ(low.compressedrows(1).compressedkeylength(), 5u);  // alpha
  EXPECT_EQ(low.compressedrows(2).compressedkeylength(), 4u);  // beta
}

TEST_F(PutTest, AsynchronousCallbacksRunOnceInKeyOrderAfterABlockingFlush) {
  std::vector<std::string> order;
  std::vector<std::unique_ptr<TestPut>> rows;
  std::vector<ApiCommonPut*> v;
  for (const char* k : {"c", "a", "b", "a"}) {
    rows.push_back(std::make_unique<TestPut>(k, 1, 1));
    rows.back()->order = &order;
    v.push_back(rows.back().get());
  }
  // A whole-row delete without cells is submitted; a put without data not.
  rows.push_back(std::make_unique<TestPut>("d", 18, 0));
  rows.back()->order = &order;
  v.push_back(rows.back().get());
  rows.push_back(std::make_unique<TestPut>("e", 1, 0));
  v.push_back(rows.back().get());
  std::vector<bool> taken;
  ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false, &taken), 0);
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  // The two "a" rows keep their order of arrival.
  EXPECT_EQ(rows[1]->calls, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i]->calls, 1) << i;
    EXPECT_EQ(rows[i]->status, 0) << i;
  }
  EXPECT_EQ(rows[5]->calls, 0);
  EXPECT_EQ(rows[5]->acquires, 0);
  EXPECT_EQ(answerer_->Stored("a"), 2);
}

TEST_F(PutTest, SizesThatCannotBeSentAreRefusedBeforeAnythingIsBuffered) {
  TestPut row("k", 0, 1);
  EXPECT_EQ(puts_->PutRow(client_.get(), &row, 0, false, nullptr, nullptr), EINVAL);
  EXPECT_EQ(puts_->PutRow(client_.get(), &row, 0x7FFFFFFF, false, nullptr, nullptr), E2BIG);
  std::vector<ApiCommonPut*> none;
  EXPECT_EQ(apiCommonPutOrDelete(none, inode_, client_.get(), false, false, true), EINVAL);
  // A row too large to send, and the row after it: neither is buffered; a
  // caller that asks which were taken keeps the refused row's reference,
  // else it is released.
  for (bool ask : {true, false}) {
    TestPut big("big", 2, 1);
    big.declaredExtra = 0x7FFFFFE8;  // past the limit with its cell and family
    TestPut after("after", 2, 1);
    std::vector<ApiCommonPut*> rows{&big, &after};
    std::vector<bool> taken;
    EXPECT_EQ(apiCommonPutOrDelete(rows, inode_, client_.get(), false, false, false,
                                   ask ? &taken : nullptr),
              E2BIG);
    if (ask) {
      EXPECT_EQ(taken, (std::vector<bool>{false, false}));
    }
    EXPECT_EQ(big.releases, ask ? 0 : 1);
    EXPECT_EQ(after.acquires, 0);
    EXPECT_EQ(big.calls + after.calls, 0);
  }
  // Row-mutation parts whose total passes the limit: none buffered. A
  // caller that asks which were taken gets every part back whole, its
  // reference kept for its completion; one that does not ask has the
  // accepted parts destroyed.
  for (bool ask : {true, false}) {
    std::vector<ApiCommonPut*> parts;
    std::vector<std::unique_ptr<TestPut>> owned;
    for (int i = 0; i < 3; ++i) {
      auto* p = new TestPut("big", 0, 1);
      p->declaredExtra = 0x30000000;
      parts.push_back(p);
      if (ask || i == 2) owned.emplace_back(p);
    }
    std::vector<bool> taken;
    EXPECT_EQ(apiCommonPutOrDelete(parts, inode_, client_.get(), true, true, true,
                                   ask ? &taken : nullptr),
              E2BIG);
    if (ask) {
      EXPECT_EQ(taken, (std::vector<bool>{false, false, false}));
      for (auto& p : owned) EXPECT_EQ(p->releases, 0);
    }
    EXPECT_EQ(puts_->NumOpenBuffers(), 0);
    EXPECT_EQ(puts_->unflushedPutBytes(), 0u);
  }
}

TEST_F(PutTest, ARowHoldingMoreBytesThanItsSizeFailsItsFlushWithEinval) {
  TestPut liar("liar", 1, 3, std::string(5000, 'x'));
  liar.declaredExtra = -15000;  // claims far fewer bytes than it encodes
  std::vector<ApiCommonPut*> v{&liar};
  EXPECT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), EINVAL);
  EXPECT_EQ(liar.calls, 1);
  EXPECT_EQ(liar.status, EINVAL);
  EXPECT_EQ(answerer_->StoredKeys(), 0u);
}

// Each scripted answer of the first put call, driven through one blocking
// flush of three synchronous rows "a", "b", "c".
struct AnswerCase {
  enum Fault { kNone, kRejectFirst, kDropFirst };
  const char* name;
  std::vector<PutAnswerer::Answer> script;
  int result;
  std::vector<int> rowsPerCall;  // rows of each put call the answerer saw
  int stored;                    // rows stored
  bool sticky;                   // the table then reports EIO to the next put
  Fault fault = kNone;
  bool refreshesSchema = false;
  // The flusher's sleeps between the calls, on the test clock.
  std::vector<int64_t> backoffMs = {};
  // The first tablet moves before the put: its old fid is stale.
  bool moveFirstTablet = false;
};

class PutAnswerTest : public PutTest, public ::testing::WithParamInterface<AnswerCase> {};

// Five rows "a" to "e" in one buffer: four synchronous, "e" asynchronous,
// so that the callback, the blocking flush and the table's background-flush
// error all see the result.
TEST_P(PutAnswerTest, ScriptedAnswersDecideResendsAndTheResult) {
  const AnswerCase& c = GetParam();
  answerer_->Script(c.script);
  if (c.fault == AnswerCase::kRejectFirst) OnAllNodes(PutProc, standin::Fault::Reject(), 1);
  if (c.fault == AnswerCase::kDropFirst) OnAllNodes(PutProc, standin::Fault::Drop(), 1);
  if (c.moveFirstTablet) {
    // Cached before it moves.
    TabletEntry cached;
    ASSERT_EQ(TableStateOf(inode_)->GetTabletEntry(client_.get(), StringRef(std::string_view("a")),
                                                   &cached, false),
              0);
    const FidMsg table = TableStateOf(inode_)->primaryFid();
    ASSERT_TRUE(tables().MoveTablet(tables().Tablets(table)[0].fid));
  }
  const int listings = Calls(ColumnFamilyScanProc);
  std::atomic<std::thread::id> flusher{};
  std::vector<std::unique_ptr<TestPut>> rows;
  std::vector<ApiCommonPut*> v;
  for (const char* k : {"b", "a", "e", "c", "d"}) {
    rows.push_back(std::make_unique<TestPut>(k, k[0] == 'e' ? 1 : 0, 1));
    rows.back()->encodedOn = &flusher;
    v.push_back(rows.back().get());
  }
  std::optional<ClockPump> pump;
  if (c.backoffMs.empty()) {
    pump.emplace();
    EXPECT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), c.result);
  } else {
    // The clock moves only to the end of each of the flusher's sleeps.
    int result = -1;
    std::thread put(
        [&] { result = apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flusher.load() == std::thread::id() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::vector<int64_t> slept;
    ManualClock::Sleep sleep;
    for (uint64_t after = 0; slept.size() < c.backoffMs.size(); after = sleep.serial) {
      if (!TestClock().WaitForSleepOf(flusher.load(), after, std::chrono::seconds(20), &sleep))
        break;
      const int64_t micros = sleep.deadline - TestClock().NowMicros();
      slept.push_back(micros / 1000);
      TestClock().Advance(micros);
    }
    EXPECT_EQ(slept, c.backoffMs);
    pump.emplace();
    put.join();
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(rows[2]->calls, 1);
  EXPECT_EQ(rows[2]->status, c.result);
  {
    MutexLock l(&answerer_->mu);
    EXPECT_EQ(answerer_->rowsPerCall, c.rowsPerCall);
  }
  int stored = 0;
  for (const char* k : {"a", "b", "c", "d", "e"}) stored += answerer_->Stored(k);
  EXPECT_EQ(stored, c.stored);
  EXPECT_EQ(Calls(ColumnFamilyScanProc) - listings, c.refreshesSchema ? 1 : 0);
  // Into the same tablet, whose node has had its scripted fault.
  TestPut next("f", 0, 1);
  EXPECT_EQ(Put(&next), c.sticky ? EIO : 0);
  // The error was reported once: the put after that is buffered.
  TestPut again("g", 0, 1);
  EXPECT_EQ(Put(&again), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
}

using A = PutAnswerer::Answer;
const AnswerCase kAnswerCases[] = {
    {"AllRowsStored", {}, 0, {5}, 5, false},
    {"AllBusyIsResentWholeUntilTaken",
     {A{0, {EAGAIN}}, A{0, {EAGAIN}}, A{0, {EAGAIN}}},
     0,
     {5, 5, 5, 5},
     5,
     false},
    {"ElevenBusyAnswersBackOffUpToASecond",
     std::vector<A>(11, A{0, {EAGAIN}}),
     0,
     std::vector<int>(12, 5),
     5,
     false,
     AnswerCase::kNone,
     false,
     {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000}},
    {"AllMovedIsResentWhole", {A{0, {ERANGE}}}, 0, {5, 5}, 5, false},
    {"MixedRunsBecomeRequestsOfTheirOwn",
     {A{0, {0, EAGAIN, ERANGE, 0, ERANGE}}},
     0,
     {5, 2, 1},
     5,
     false},
    {"ARefusedRowFailsTheFlush", {A{0, {0, EACCES, 0, 0, 0}}}, EACCES, {5}, 4, true},
    {"AnInvalidRowFailsWithEinval", {A{0, {EINVAL}}}, EINVAL, {5}, 0, true},
    {"AnUnknownRowStatusIsEinval", {A{0, {0, 0, EIO, 0, 0}}}, EINVAL, {5}, 4, true},
    {"AShortStatusListIsMalformed", {A{0, {}, true}}, -EINVAL, {5}, 5, true},
    {"BulkLoadTablesRefusePuts", {A{EOPNOTSUPP}}, EOPNOTSUPP, {5}, 0, true},
    {"AStaleTabletThatStaysTheSameIsEstale", {A{ESTALE}}, ESTALE, {5}, 0, true},
    {"AStaleTabletThatMovedIsSentToItsNewFid",
     {A{ESTALE}},
     0,
     {5, 5},
     5,
     false,
     AnswerCase::kNone,
     false,
     {},
     true},
    {"ARejectedCallIsFinal", {}, 38, {}, 0, true, AnswerCase::kRejectFirst},
    {"ALostReplyIsSentAgain", {}, 0, {5}, 5, false, AnswerCase::kDropFirst},
    {"AStaleSchemaIsRefreshedAfterTheFlush",
     {A{0, {}, false, true}},
     0,
     {5},
     5,
     false,
     AnswerCase::kNone,
     true},
};
INSTANTIATE_TEST_SUITE_P(Answers, PutAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(PutTest, PreEncodedRowsAreSentAsGivenWithTheirOwnChecksumOrAComputedOne) {
  // Key then cells, in two vectors; the checksum covers both.
  std::string key = "pre";
  std::string cells(3000, 'c');
  iovec vecs[2] = {{key.data(), key.size()}, {cells.data(), cells.size()}};
  const std::string bytes = key + cells;
  const uint32_t crc =
      XorCrc32::Compute({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0);
  const struct {
    uint32_t crc;
    int result;
  } cases[] = {{0, 0}, {crc, 0}, {crc ^ 1, EINVAL}};
  for (const auto& c : cases) {
    CompressedRow crow;
    crow.set_crc(c.crc);
    crow.set_payloadlength(static_cast<uint32_t>(bytes.size()));
    crow.set_compressedkeylength(static_cast<uint32_t>(key.size()));
    ARow arow{&crow, vecs, 2, 9};
    TestPut p("pre", 0, 0);
    p.arow = &arow;
    ASSERT_EQ(puts_->PutRow(client_.get(), &p, bytes.size(), false, nullptr, nullptr), 0);
    // A flush of the row's stream waits for it and reports its result.
    EXPECT_EQ(puts_->FlushPutBuffers(client_.get(), 9), c.result) << c.crc;
    EXPECT_EQ(p.gatewayCalls, 1);
    EXPECT_EQ(p.status, c.result);
    auto sent = Sent<PutRequest>(PutProc);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().isreplop());
    EXPECT_EQ(sent.back().compressedrows(0).crc(), c.crc == 0 ? crc : c.crc);
  }
  EXPECT_EQ(answerer_->Stored("pre"), 2);
  // A gateway buffer's failure is not the table's.
  TestPut next("q", 0, 1);
  EXPECT_EQ(Put(&next), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
}

TEST_F(PutTest, AFlushThatMeetsABackgroundFailureRefusesItsRowsAndKeepsTheError) {
  TestPut a("a", 1, 1);
  ASSERT_EQ(Put(&a), 0);
  TableStateOf(inode_)->set_periodic_flush_failed(EINVAL);
  EXPECT_EQ(puts_->FlushPutBuffersKeepingError(client_.get()), EINVAL);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.status, EIO);
  EXPECT_EQ(Calls(PutProc), 0);
  // Still there for the flush that reports it, and only for that one.
  EXPECT_EQ(puts_->FlushPutBuffers(client_.get()), EINVAL);
  EXPECT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
}

std::string Key(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "k%d", i);
  return k;
}

TEST_F(PutTest, AddingARowToAnOpenBufferAllocatesNothing) {
  std::vector<std::unique_ptr<TestPut>> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(std::make_unique<TestPut>(Key(i), 0, 1));
  // The first rows make the buffer and grow its row list; a flushed buffer
  // keeps its list when it goes back to the pool.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Put(rows[i].get()), 0);
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  // The flusher pools the buffer after it has woken the flush: until then the
  // next row would take another pooled buffer, whose list has not grown.
  ASSERT_TRUE(AllPutBuffersPooled(client_.get()));
  ASSERT_EQ(Put(rows[100].get()), 0);
  std::vector<ApiCommonPut*> list;
  for (int i = 101; i < 200; ++i) list.push_back(rows[i].get());
  const long before = ThreadAllocations();
  ASSERT_EQ(apiCommonPutOrDelete(list, inode_, client_.get(), false, false, false), 0);
  EXPECT_EQ(ThreadAllocations() - before, 0);
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  EXPECT_EQ(answerer_->StoredKeys(), rows.size());
}

TEST_F(PutTest, AFullBufferIsFlushedBeforeItTakesTheRowThatWouldPassTheTarget) {
  const int64_t saved = TARGET_PUTBUFFER_SIZE.load();
  TARGET_PUTBUFFER_SIZE.store(1000);
  std::vector<std::unique_ptr<TestPut>> rows;
  for (int i = 0; i < 4; ++i) {
    rows.push_back(std::make_unique<TestPut>(Key(i), 0, 1, std::string(300, 'v')));
    ASSERT_EQ(Put(rows.back().get()), 0);
  }
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  TARGET_PUTBUFFER_SIZE.store(saved);
  EXPECT_EQ(Calls(PutProc), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answerer_->Stored(Key(i)), 1);
}

TEST_F(PutTest, APeriodicPassSendsOnlyBuffersOlderThanTheInterval) {
  TestPut a("a", 0, 1);
  ASSERT_EQ(Put(&a), 0);
  TableClientExt* ext = TableClientExtOf(client_.get());
  ASSERT_NE(ext, nullptr);
  ext->Flush(client_.get());
  EXPECT_EQ(puts_->NumOpenBuffers(), 1);
  TestClock().AdvanceSeconds(PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.load());
  ext->Flush(client_.get());
  EXPECT_EQ(puts_->NumOpenBuffers(), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  EXPECT_EQ(answerer_->Stored("a"), 1);
}

TEST_F(PutTest, ADestroyedClientSendsItsOpenAndQueuedBuffersFirst) {
  const int64_t saved = TARGET_PUTBUFFER_SIZE.load();
  TARGET_PUTBUFFER_SIZE.store(2000);
  // Rows of both tablets, many buffers queued and some still open.
  std::vector<std::unique_ptr<TestPut>> rows;
  for (int i = 0; i < 200; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "%c%03d", i % 2 == 0 ? 'c' : 'x', i);
    rows.push_back(std::make_unique<TestPut>(k, 1, 1, std::string(300, 'v')));
    ASSERT_EQ(Put(rows.back().get()), 0);
  }
  TARGET_PUTBUFFER_SIZE.store(saved);
  client_->Close(inode_, false);
  inode_ = nullptr;
  client_.reset();
  for (auto& r : rows) {
    EXPECT_EQ(r->calls, 1) << r->key_;
    EXPECT_EQ(r->status, 0) << r->key_;
    EXPECT_EQ(answerer_->Stored(r->key_), 1) << r->key_;
  }
}

TEST_F(PutTest, WithRepliesHeldInFlightBytesStayNearTheThresholdAndWritersResumeOnRelease) {
  const uint64_t savedThreshold = PUT_BUFFER_MEMORY_THRESHOLD.load();
  const int64_t savedTarget = TARGET_PUTBUFFER_SIZE.load();
  constexpr uint64_t kThreshold = 64 << 10;
  constexpr int64_t kTarget = 16 << 10;
  PUT_BUFFER_MEMORY_THRESHOLD.store(kThreshold);
  TARGET_PUTBUFFER_SIZE.store(kTarget);
  {
    MutexLock l(&answerer_->mu);
    answerer_->holding = true;
  }
  constexpr int kRows = 100;
  std::vector<std::unique_ptr<TestPut>> rows;
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(std::make_unique<TestPut>(Key(i), 0, 1, std::string(4000, 'v')));
  }
  std::atomic<int> done{0};
  std::thread writer([&] {
    for (auto& r : rows) {
      EXPECT_EQ(Put(r.get()), 0);
      done++;
    }
  });
  // The writer stops once the queued and unanswered bytes pass the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (puts_->memFullWaiters() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(puts_->memFullWaiters(), 1u);
  EXPECT_LT(done.load(), kRows);
  EXPECT_LE(puts_->flushedPutBytes(), kThreshold + kTarget + 4100);
  answerer_->Release();
  writer.join();
  EXPECT_EQ(done.load(), kRows);
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  PUT_BUFFER_MEMORY_THRESHOLD.store(savedThreshold);
  TARGET_PUTBUFFER_SIZE.store(savedTarget);
  EXPECT_EQ(answerer_->StoredKeys(), static_cast<size_t>(kRows));
  EXPECT_EQ(puts_->flushedPutBytes(), 0u);
}

TEST_F(PutTest, WritersOfOneUserRacingForARangeShareOneBufferAndLoseNoRow) {
  const int poolBefore = PutBuffersInPool();
  constexpr int kThreads = 4;
  constexpr int kRows = 50;
  std::vector<std::unique_ptr<TestPut>> rows;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRows; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "a%d-%02d", t, i);
      rows.push_back(std::make_unique<TestPut>(k, 0, 1));
    }
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) EXPECT_EQ(Put(rows[t * kRows + i].get()), 0);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(puts_->NumOpenBuffers(), 1);
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  EXPECT_EQ(answerer_->StoredKeys(), static_cast<size_t>(kThreads * kRows));
  EXPECT_EQ(puts_->NumOpenBuffers(), 0);
  EXPECT_TRUE(AllPutBuffersPooled(client_.get()));
  EXPECT_GE(PutBuffersInPool(), poolBefore);
}

// A seeded model of many writers: two users, rows around and above the
// target size, every submission and flush form including the periodic pass,
// against answers that are busy, moved, mixed and refused at random.
// TYRN_PUT_SEED and TYRN_PUT_OPS (per thread) choose the run.

TEST_F(PutTest, ASeededModelOfWritersLosesNoRowAndReportsEveryOther) {
  const SeededPutRun run;
  const int poolBefore = PutBuffersInPool();

  std::mt19937_64 scriptRng(run.seed);
  std::vector<A> script;
  for (int i = 0; i < 20 * run.ops; ++i) {
    const int r = static_cast<int>(scriptRng() % 100);
    if (r < 70) {
      script.push_back(A{});
    } else if (r < 80) {
      script.push_back(A{0, {EAGAIN}});
    } else if (r < 85) {
      script.push_back(A{0, {ERANGE}});
    } else if (r < 97) {
      std::vector<int> mixed;
      for (int k = 0; k < 64; ++k)
        mixed.push_back(std::array<int, 3>{0, EAGAIN, ERANGE}[scriptRng() % 3]);
      script.push_back(A{0, mixed});
    } else {
      script.push_back(A{0, {EACCES}});
    }
  }
  // Mixed lists repeat over the rows of a call.
  answerer_->Script(script);

  ClockPump pump;
  constexpr int kThreads = 4;
  std::vector<std::vector<std::unique_ptr<TestPut>>> rows(kThreads);
  std::vector<std::vector<std::pair<TestPut*, int>>> blocking(kThreads);
  TableClientExt* ext = TableClientExtOf(client_.get());
  RunModelWriters(run, kThreads, [&](int t, std::mt19937_64& rng) {
    for (int i = 0; i < run.ops; ++i) {
      const ModelRowShape shape(rng, t, i, 2000);
      const char* k = shape.key.c_str();
      const size_t len = shape.len;
      const int form = static_cast<int>(rng() % 10);
      rows[t].push_back(std::make_unique<TestPut>(k, form < 8 ? 1 : 0, 1, std::string(len, 'v')));
      TestPut* p = rows[t].back().get();
      std::vector<ApiCommonPut*> v{p};
      if (form < 8) {
        // Asynchronous: the callback reports it, or the call when it
        // refuses the row (a background failure is reported once).
        p->submitResult = apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false);
      } else {
        // Synchronous and blocking: the call reports it.
        blocking[t].push_back(
            {p, apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false)});
      }
      const int after = static_cast<int>(rng() % 20);
      if (after == 0) {
        puts_->FlushPutBuffers(client_.get());
      } else if (after == 1) {
        puts_->FlushRange(client_.get(), StringRef(std::string_view(k)));
      } else if (after == 2) {
        ext->Flush(client_.get());
      }
    }
  });
  puts_->FlushPutBuffers(client_.get());

  std::set<std::string> submitted;
  for (int t = 0; t < kThreads; ++t) {
    for (auto& r : rows[t]) {
      submitted.insert(r->key_);
      if (r->kind_ == 1 && r->submitResult != 0) {
        EXPECT_EQ(r->submitResult, EIO) << r->key_;
        EXPECT_EQ(r->calls, 0) << r->key_;
        EXPECT_EQ(answerer_->Stored(r->key_), 0) << r->key_;
      } else if (r->kind_ == 1) {
        ASSERT_EQ(r->calls, 1) << r->key_;
        if (r->status == 0) {
          EXPECT_EQ(answerer_->Stored(r->key_), 1) << r->key_;
        }
      } else {
        EXPECT_EQ(r->calls, 0);
      }
    }
    for (auto& [p, result] : blocking[t]) {
      if (result == 0) {
        EXPECT_EQ(answerer_->Stored(p->key_), 1) << p->key_;
      }
    }
  }
  {
    MutexLock l(&answerer_->mu);
    for (const auto& [key, n] : answerer_->stored) {
      EXPECT_TRUE(submitted.count(key)) << key;
      EXPECT_EQ(n, 1) << key;
    }
  }
  ExpectPutsAtRest(puts_, client_.get());
  EXPECT_GE(PutBuffersInPool(), poolBefore);
  EXPECT_EQ(NumControllers(), run.controllers);
  TableStateOf(inode_)->check_and_clear_periodic_flush();
}

class StreamPutTest : public PutTest {
 protected:
  void SetUp() override {
    standin::TableShape shape;
    shape.attr.set_isvardeltable(true);
    StartWith(kTableSetups[0], shape, false);
  }
};

TEST_F(StreamPutTest, AFeedsBuffersReachTheServerOneAfterAnotherInCreationOrder) {
  const int64_t saved = TARGET_PUTBUFFER_SIZE.load();
  TARGET_PUTBUFFER_SIZE.store(200);
  const int controllersBefore = NumControllers();
  std::vector<std::unique_ptr<TestPut>> rows;
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "feed:%02d", i);
    keys.push_back(k);
    rows.push_back(std::make_unique<TestPut>(k, 0, 1, std::string(40, 'v')));
    ASSERT_EQ(Put(rows.back().get()), 0);
  }
  ASSERT_EQ(puts_->FlushPutBuffers(client_.get()), 0);
  TARGET_PUTBUFFER_SIZE.store(saved);
  MutexLock l(&answerer_->mu);
  EXPECT_GT(answerer_->calls, 2);
  EXPECT_EQ(answerer_->arrival, keys);
  EXPECT_EQ(NumControllers(), controllersBefore);
}

class SecurePutTest : public PutTest {
 protected:
  void SetUp() override { StartWith(kTableSetups[1], standin::TableShape{}, true); }
};

TEST_F(SecurePutTest, RowsOfAWireSecureTableTravelSealedUnderA32ByteKey) {
  std::vector<std::unique_ptr<TestPut>> rows;
  std::vector<ApiCommonPut*> v;
  for (const char* k : {"a", "b", "n"}) {
    // Rows over several pages, sealed across page boundaries.
    rows.push_back(std::make_unique<TestPut>(k, 0, 2, std::string(9000, 'v')));
    v.push_back(rows.back().get());
  }
  ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), 0);
  for (const char* k : {"a", "b", "n"}) EXPECT_EQ(answerer_->Stored(k), 1);
  auto sent = Sent<PutRequest>(PutProc);
  ASSERT_EQ(sent.size(), 2u);
  for (const PutRequest& r : sent) {
    EXPECT_GT(r.encryptedlength(), 0u);
    EXPECT_EQ(r.putkey().key().size(), 32u);
  }
  MutexLock l(&answerer_->mu);
  EXPECT_EQ(answerer_->sealedCalls, 2);
}

// Puts through the stand-in's own table server, which checks every row and
// keeps what it takes; on the secure cluster the table is wire-secure.
class StandinPutTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = {"m"};
    table_ = MakeTable(std::string(kDir) + "/stored", shape);
    if (setup_.secure) {
      ASSERT_TRUE(cluster_->SetWireSecurity(table_, true));
    }
    inode_ = OpenTableOrFail("/tables/stored");
    ASSERT_NE(inode_, nullptr);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }
  int Submit(std::vector<ApiCommonPut*> v, bool rowMut = false) {
    return apiCommonPutOrDelete(v, inode_, client_.get(), true, true, rowMut);
  }
  // The live cells of `key`: qualifier to value, of family 1.
  std::map<std::string, std::string> Cells(const std::string& key) {
    std::map<std::string, std::string> out;
    auto row = tables().Row(table_, key);
    if (!row) return out;
    for (const auto& [q, versions] : row->cells[1]) {
      if (!versions.empty()) out[q] = versions.front().value;
    }
    return out;
  }

  FidMsg table_;
  Inode* inode_ = nullptr;
};

TEST_P(StandinPutTest, PutsDeletesAndRowMutationsAreStoredAsSent) {
  TestPut a("apple", 0, 2, "red");
  TestPut z("zebra", 1, 1, "striped");
  ASSERT_EQ(Submit({&a, &z}), 0);
  EXPECT_EQ(z.calls, 1);
  EXPECT_EQ(z.status, 0);
  EXPECT_EQ(Cells("apple"), (std::map<std::string, std::string>{{"q0", "red"}, {"q1", "red"}}));
  EXPECT_EQ(Cells("zebra"), (std::map<std::string, std::string>{{"q0", "striped"}}));

  // A whole-row delete above the cells' versions leaves none.
  TestPut del("apple", 17, 0);
  del.ts = 1000;
  ASSERT_EQ(Submit({&del}), 0);
  EXPECT_TRUE(Cells("apple").empty());

  // Parts of one row go together, in one request.
  const size_t before = tables().PutLog().size();
  TestPut p1("pear", 0, 1, "green");
  TestPut p2("pear", 0, 2, "ripe");
  ASSERT_EQ(Submit({&p1, &p2}, true), 0);
  EXPECT_EQ(tables().PutLog().size(), before + 1);
  EXPECT_EQ(Cells("pear"), (std::map<std::string, std::string>{{"q0", "ripe"}, {"q1", "ripe"}}));

  for (const standin::PutRecord& r : tables().PutLog()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.hasCreds);
    EXPECT_EQ(r.uid, getuid());
    EXPECT_EQ(r.encrypted, setup_.secure);
    EXPECT_TRUE(r.reason.empty()) << r.reason;
  }
}

TEST_P(StandinPutTest, RowsFollowTheirTabletWhenItMovesOrSplitsUnderABuffer) {
  // Buffered against the first tablet [, m), which then moves: the put is
  // stale, and goes again to the tablet looked up afresh.
  TestPut a("a", 0, 1, "1");
  TestPut h("h", 0, 1, "2");
  std::vector<ApiCommonPut*> v{&a, &h};
  ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false), 0);
  const FidMsg first = tables().Tablets(table_)[0].fid;
  ASSERT_TRUE(tables().MoveTablet(first));
  ASSERT_EQ(PutsOf(inode_)->FlushPutBuffers(client_.get()), 0);
  EXPECT_EQ(Cells("a"), (std::map<std::string, std::string>{{"q0", "1"}}));
  EXPECT_EQ(Cells("h"), (std::map<std::string, std::string>{{"q0", "2"}}));

  // Buffered again, then the tablet splits at "e": "h" is answered moved
  // and goes alone to the new tablet.
  const size_t before = tables().PutLog().size();
  TestPut b("b", 0, 1, "3");
  TestPut k("k", 0, 1, "4");
  std::vector<ApiCommonPut*> w{&b, &k};
  ASSERT_EQ(apiCommonPutOrDelete(w, inode_, client_.get(), false, false, false), 0);
  ASSERT_TRUE(tables().SplitTablet(tables().Tablets(table_)[0].fid, "e"));
  ASSERT_EQ(PutsOf(inode_)->FlushPutBuffers(client_.get()), 0);
  EXPECT_EQ(Cells("b"), (std::map<std::string, std::string>{{"q0", "3"}}));
  EXPECT_EQ(Cells("k"), (std::map<std::string, std::string>{{"q0", "4"}}));
  auto log = tables().PutLog();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before].rowStatus, (std::vector<int32_t>{0, ERANGE}));
  EXPECT_EQ(log[before + 1].rows, 1u);
}

INSTANTIATE_TEST_SUITE_P(Setups, StandinPutTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
