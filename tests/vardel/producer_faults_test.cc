// What a producer's records see when puts go wrong.
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/table_store.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/producer_fixture.h"

namespace tyrn::fs::testing {

namespace {

using standin::Fault;

constexpr int kRecords = 3;

class ProducerFaultTest : public ProducerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    secure_ = GetParam();
    ProducerTest::SetUp();
    if (HasFatalFailure()) return;
    producer_ = NewProducer();
    // The topic exists and partition 0 holds offsets 1..3 before a fault
    // is scripted: only message puts meet it.
    ASSERT_EQ(SendAndFlush(&warm_), 0);
  }
  void TearDown() override {
    ClearFaults();
    producer_.reset();
    ProducerTest::TearDown();
  }

  // Sends kRecords records to partition 0 and flushes; the flush's result.
  int SendAndFlush(std::vector<std::unique_ptr<SentRecord>>* out) {
    *out = Make(Topic("t"), kRecords, 0);
    for (auto& r : *out) {
      if (int err = Send(producer_.get(), r.get())) return err;
    }
    return FlushEndingBusySleeps(producer_.get());
  }
  // Every record called back once with `err`, offsets from `first` (or -1).
  static void ExpectOutcome(const std::vector<std::unique_ptr<SentRecord>>& sent, int err,
                            int64_t first) {
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_EQ(sent[i]->calls.load(), 1) << i;
      EXPECT_EQ(sent[i]->err.load(), err) << i;
      EXPECT_EQ(sent[i]->partition.load(), 0) << i;
      EXPECT_EQ(sent[i]->offset.load(), err == 0 ? first + static_cast<int64_t>(i) : -1) << i;
    }
  }
  void ClearFaults() {
    for (int i = 0; i < streamCluster().size(); i++) streamCluster().node(i).faults().Clear();
  }
  FidMsg OnlyTablet() {
    std::vector<standin::TabletView> t = streamCluster().tables().Tablets(fid_);
    EXPECT_FALSE(t.empty());
    return t.empty() ? FidMsg() : t.back().fid;
  }
  // The message key prefix of partition 0 of topic "t", incarnation 1.
  static std::string PartitionKey(const std::string& seq) {
    return std::string("\x03p000tt:00000001", 16) + seq;
  }

  // Whether a logged put was refused with `status`, whole or in a row.
  bool PutLogged(int32_t status) {
    for (const standin::PutRecord& r : streamCluster().tables().PutLog()) {
      if (r.status == status) return true;
      for (int32_t row : r.rowStatus) {
        if (row == status) return true;
      }
    }
    return false;
  }

  ProducerPtr producer_;
  std::vector<std::unique_ptr<SentRecord>> warm_;
};

struct StatusCase {
  const char* name;
  Fault fault;
  int err;
  bool stored = false;  // the server wrote the rows, whatever it answered
};

TEST_P(ProducerFaultTest, RefusedPutsAndRowsReachEveryRecordOnce) {
  const StatusCase cases[] = {
      {"row 13", Fault::RowStatus({EACCES}), EACCES},
      {"row 22", Fault::RowStatus({EINVAL}), EINVAL},
      {"row 5 is 22", Fault::RowStatus({EIO}), EINVAL},
      {"no row status", Fault::RowCount(0), EINVAL},
      {"two statuses for one row", Fault::RowCount(2), EINVAL},
      {"no sequence numbers", Fault::EditReplyAs<PutResponse>([](PutResponse* r, std::string*) {
         r->clear_vardelseqnum();
       }),
       EINVAL, true},
      {"bulk-load table", Fault::Status(EOPNOTSUPP), EOPNOTSUPP},
      {"stale tablet that stays", Fault::Status(ESTALE), ESTALE},
  };
  int64_t next = kRecords + 1;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Soft mount tries a failed put three times.
    NextPutsFault(c.fault, 3);
    std::vector<std::unique_ptr<SentRecord>> sent;
    EXPECT_EQ(SendAndFlush(&sent), 0);
    ExpectOutcome(sent, c.err, -1);
    if (c.stored) next += kRecords;
    ClearFaults();
    // Nothing was stored: the next records take the next offsets.
    EXPECT_EQ(SendAndFlush(&sent), 0);
    ExpectOutcome(sent, 0, next);
    next += kRecords;
  }
}

TEST_P(ProducerFaultTest, BusyServerIsRetriedWithGrowingBackOffOnTheClock) {
  NextPutsFault(Fault::RowStatus({EAGAIN}), 12);
  std::vector<std::unique_ptr<SentRecord>> sent;
  ASSERT_EQ(SendAndFlush(&sent), 0);
  ExpectOutcome(sent, 0, kRecords + 1);
  const std::vector<int64_t> want = {100000, 200000, 300000, 400000,  500000,  600000,
                                     700000, 800000, 900000, 1000000, 1000000, 1000000};
  EXPECT_EQ(busySleeps_, want);
}

TEST_P(ProducerFaultTest, CloseCutsABusyBackOffShort) {
  NextPutsFault(Fault::RowStatus({EAGAIN}), 1000);
  std::vector<std::unique_ptr<SentRecord>> sent = Make(Topic("t"), kRecords, 0);
  for (auto& r : sent) ASSERT_EQ(Send(producer_.get(), r.get()), 0);
  // Two idle passes start the flush, which meets the busy server and
  // sleeps on the clock, which this test does not move.
  producer_->FlushIdleBuffers(nullptr);
  producer_->FlushIdleBuffers(nullptr);
  for (int i = 0; i < 5000 && producer_->BusyThreads().empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(producer_->BusyThreads().empty());
  producer_.reset();
  ExpectOutcome(sent, EAGAIN, -1);
}

TEST_P(ProducerFaultTest, RowsOfOneFlushAreJudgedOneByOne) {
  // Three rows of partition 0 in one put: the first is written, the
  // second meets a busy server and goes again alone, the third is
  // refused.
  std::vector<std::unique_ptr<SentRecord>> sent = Make(Topic("t"), 64 * 3, 0);
  for (auto& r : sent) ASSERT_EQ(Send(producer_.get(), r.get()), 0);
  NextPutsFault(Fault::RowStatusEach({0, EAGAIN, EINVAL}));
  ASSERT_EQ(FlushEndingBusySleeps(producer_.get()), 0);
  for (int i = 0; i < 64 * 3; i++) {
    const SentRecord& r = *sent[static_cast<size_t>(i)];
    ASSERT_EQ(r.calls.load(), 1) << i;
    if (i < 64) {
      EXPECT_EQ(r.err.load(), 0) << i;
      EXPECT_EQ(r.offset.load(), kRecords + 1 + i) << i;
    } else if (i < 128) {
      EXPECT_EQ(r.err.load(), 0) << i;
      EXPECT_EQ(r.offset.load(), kRecords + 1 + i) << i;
    } else {
      EXPECT_EQ(r.err.load(), EINVAL) << i;
      EXPECT_EQ(r.offset.load(), -1) << i;
    }
  }
  EXPECT_EQ(busySleeps_, std::vector<int64_t>{100000});
}

TEST_P(ProducerFaultTest, SplitInsideThePartitionIsFollowed) {
  // The next row is numbered 4: its key lies past the split.
  ASSERT_TRUE(streamCluster().tables().SplitTablet(OnlyTablet(), PartitionKey("0000000000000002")));
  std::vector<std::unique_ptr<SentRecord>> sent;
  ASSERT_EQ(SendAndFlush(&sent), 0);
  ExpectOutcome(sent, 0, kRecords + 1);
  EXPECT_TRUE(PutLogged(ERANGE));
  ASSERT_EQ(SendAndFlush(&sent), 0);
  ExpectOutcome(sent, 0, 2 * kRecords + 1);
}

TEST_P(ProducerFaultTest, TabletMovedToAnotherNodeIsFollowed) {
  for (int move = 0; move < 2; move++) {
    ASSERT_TRUE(streamCluster().tables().MoveTablet(OnlyTablet()));
    std::vector<std::unique_ptr<SentRecord>> sent;
    ASSERT_EQ(SendAndFlush(&sent), 0);
    ExpectOutcome(sent, 0, kRecords * (move + 1) + 1);
  }
  EXPECT_TRUE(PutLogged(ESTALE));
}

TEST_P(ProducerFaultTest, LostReplyIsSentAgainAndCalledBackOnce) {
  NextPutsFault(Fault::Drop());
  std::vector<std::unique_ptr<SentRecord>> sent;
  {
    // The dropped reply times out on the clock.
    ClockPump pump;
    ASSERT_EQ(SendAndFlush(&sent), 0);
  }
  // The first put was stored as well: the records carry the second's
  // offsets.
  ExpectOutcome(sent, 0, 2 * kRecords + 1);
}

TEST_P(ProducerFaultTest, StandInRefusesARowWithABadCheckValue) {
  // The producer's own rows pass the check (every other test); a row
  // whose check value is off is refused, the same row with it right is
  // stored.
  VardelConfig cfg = SoftConfig();
  VardelClient client(&cfg, kVardelAdminMagic, nullptr);
  VardelStreamInfo* s = nullptr;
  ASSERT_EQ(client.OpenStream(StringRef(path_), true, &s), 0);
  TableState* ts = TableStateOf(s->inode_);
  const std::string key = PartitionKey("7fffffffffffffff");
  TabletEntry te;
  ASSERT_EQ(ts->GetTabletEntry(s->fenclient_, StringRef(key), &te, false), 0);
  int familyId = 0;
  ASSERT_EQ(ts->GetFamilyId(s->fenclient_, "default", &familyId), 0);
  const std::string doc = SerializedDoc(
      [](rowfmt::Document* d) { d->set(StringRef("c", 1), static_cast<signed char>(1)); });
  std::string payload = key + doc;
  for (uint32_t flip : {1u, 0u}) {
    PutRequest req;
    req.set_schemaversion(ts->schemaVersion());
    ASSERT_EQ(s->fenclient_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    CompressedRow* row = req.add_compressedrows();
    row->set_compressedkeylength(static_cast<uint32_t>(key.size()));
    row->set_payloadlength(static_cast<uint32_t>(payload.size()));
    row->set_crc(XorCrc32::Compute(std::span<const uint8_t>(
                     reinterpret_cast<const uint8_t*>(payload.data()), payload.size())) ^
                 flip);
    FamilyValueIndex* f = row->add_families();
    f->set_id(familyId);
    f->set_length(static_cast<uint32_t>(doc.size()));
    iovec iov{payload.data(), payload.size()};
    PutResponse resp;
    ASSERT_EQ(s->fenclient_->DBPutRPC(s->inode_, te.fid_, &req, &resp, 1, &iov), 0);
    ASSERT_EQ(resp.row_status_size(), 1);
    EXPECT_EQ(resp.row_status(0), flip != 0 ? EINVAL : 0)
        << streamCluster().tables().PutLog().back().reason;
    EXPECT_EQ(streamCluster().tables().PutLog().back().encrypted, secure_);
  }
  client.CloseStream(s, 0);
  client.CloseClient(nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, ProducerFaultTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Secure" : "Plain";
                         });

}  // namespace

}  // namespace tyrn::fs::testing
