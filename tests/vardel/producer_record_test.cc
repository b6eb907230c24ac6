#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {
namespace {

struct Seen {
  int err;
  int partition;
  int64_t offset;
  int tag;
};

struct Recorder {
  std::vector<Seen> seen;
  bool destroy = false;
};

struct Tagged {
  Recorder* r;
  int tag;
};

void Note(int err, ProducerRecordCommon* rec, int partition, int64_t offset, void* ctx) {
  auto* t = static_cast<Tagged*>(ctx);
  t->r->seen.push_back({err, partition, offset, t->tag});
  EXPECT_TRUE(rec->claim_.empty());
  EXPECT_FALSE(static_cast<ProducerRecordC*>(rec)->inUse_);
  if (t->r->destroy) delete rec;
}

class ProducerRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.SetMaxPoolSz(1 << 20); }

  // Batches of the given sizes, their records tagged 0, 1, 2, ... in order.
  void MakeBatches(std::vector<int> sizes, bool owned = true) {
    int tag = 0;
    for (size_t b = 0; b < sizes.size(); b++) {
      batches_.push_back(std::make_unique<ProducerRecordBatch>(static_cast<int64_t>(b + 1)));
      if (b > 0) batches_[b - 1]->next_ = batches_[b].get();
      for (int i = 0; i < sizes[b]; i++) {
        auto* rec = new ProducerRecordC(&feed_, nullptr, 0, value_, 1);
        rec->inUse_ = true;
        pool_.GetClaimForRecord(10, &rec->claim_);
        tags_.push_back({&recorder_, tag++});
        rec->cbCtx_.cb_ = Note;
        rec->cbCtx_.ctx_ = &tags_.back();
        ASSERT_TRUE(batches_[b]->AddRecordToBatch(&rec->cbCtx_));
        if (owned) records_.emplace_back(rec);
      }
    }
  }
  void Report(PutResponse* reply, int err) {
    ProducerRecordBatch* first = batches_.front().get();
    first->records_->record_->DoCallbacks(reply, first, static_cast<int>(batches_.size()), 4, err,
                                          nullptr);
  }

  BufferPool pool_;
  const uint8_t value_[1] = {'x'};
  VardelTopicFeed feed_{StringRef("/s", 2), StringRef("t", 1), 0, false, false};
  Recorder recorder_;
  std::deque<Tagged> tags_;
  std::vector<std::unique_ptr<ProducerRecordBatch>> batches_;
  std::vector<std::unique_ptr<ProducerRecordC>> records_;
};

TEST_F(ProducerRecordTest, RecordsOfABatchGetConsecutiveOffsets) {
  MakeBatches({2, 1, 3});
  EXPECT_EQ(batches_[0]->claim_.claimSz_, 20u);
  PutResponse reply;
  reply.set_status(0);
  for (int64_t s : {100, 200, 300}) {
    reply.add_row_status(0);
    reply.add_vardelseqnum(s);
  }
  Report(&reply, 0);
  const std::vector<int64_t> want = {100, 101, 200, 300, 301, 302};
  ASSERT_EQ(recorder_.seen.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(recorder_.seen[i].tag, static_cast<int>(i));
    EXPECT_EQ(recorder_.seen[i].offset, want[i]);
    EXPECT_EQ(recorder_.seen[i].err, 0);
    EXPECT_EQ(recorder_.seen[i].partition, 4);
  }
}

// Each row has its own outcome: a refused row's records get its error, and
// a row the reply does not account for gets EIO.
TEST_F(ProducerRecordTest, EachRowReportsItsOwnOutcome) {
  struct Case {
    const char* name;
    std::vector<int32_t> statuses;
    std::vector<int64_t> seqs;
    int err;
    std::vector<std::pair<int, int64_t>> want;  // per record
  };
  const Case cases[] = {
      {"failed put", {}, {}, EIO, {{EIO, -1}, {EIO, -1}, {EIO, -1}}},
      {"mixed rows", {0, ENOENT}, {7, 0}, 0, {{0, 7}, {0, 8}, {ENOENT, -1}}},
      {"too few numbers", {0, 0}, {7}, 0, {{0, 7}, {0, 8}, {EIO, -1}}},
      {"too few statuses", {0}, {7, 9}, 0, {{0, 7}, {0, 8}, {EIO, -1}}},
  };
  for (const Case& c : cases) {
    recorder_.seen.clear();
    batches_.clear();
    records_.clear();
    MakeBatches({2, 1});
    PutResponse reply;
    reply.set_status(0);
    for (int32_t s : c.statuses) reply.add_row_status(s);
    for (int64_t s : c.seqs) reply.add_vardelseqnum(s);
    Report(&reply, c.err);
    ASSERT_EQ(recorder_.seen.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(recorder_.seen[i].err, c.want[i].first) << c.name << " " << i;
      EXPECT_EQ(recorder_.seen[i].offset, c.want[i].second) << c.name << " " << i;
    }
  }
}

TEST_F(ProducerRecordTest, ACallbackMayDestroyItsRecord) {
  recorder_.destroy = true;
  MakeBatches({3}, false);
  Report(nullptr, ENOENT);
  ASSERT_EQ(recorder_.seen.size(), 3u);
  EXPECT_EQ(recorder_.seen[2].err, ENOENT);
  EXPECT_EQ(recorder_.seen[2].offset, -1);
  // The batch still holds the bytes; the flush gives them back.
  EXPECT_EQ(pool_.BytesUsed(), 30u);
  pool_.ReleaseClaim(&batches_[0]->claim_);
  EXPECT_EQ(pool_.BytesUsed(), 0u);
}

TEST_F(ProducerRecordTest, ARecordThatKeepsItsClaimGivesItBack) {
  auto rec = std::make_unique<ProducerRecordC>(&feed_, nullptr, 0, value_, 1);
  EXPECT_EQ(rec->magic_, kVardelProducerRecordMagic);
  pool_.GetClaimForRecord(500, &rec->claim_);
  EXPECT_EQ(pool_.BytesUsed(), 500u);
  rec.reset();
  EXPECT_EQ(pool_.BytesUsed(), 0u);
}

TEST(ProducerRecordBatchTest, BatchesFillByRecordsOrBytes) {
  BufferPool pool;
  pool.SetMaxPoolSz(1 << 24);
  const uint8_t v[1] = {'x'};
  VardelTopicFeed feed(StringRef("/s", 2), StringRef("t", 1), 0, false, false);
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;
    size_t taken;  // records the batch takes before it is full
  };
  const Case cases[] = {
      {"64 one-byte records", std::vector<uint32_t>(65, 1), 64},
      {"16383 bytes take one more", {16383, 5000, 1}, 2},
      {"16384 bytes take none", {16384, 1}, 1},
      {"a large first record", {20000, 1}, 1},
  };
  for (const Case& c : cases) {
    ProducerRecordBatch batch(1);
    std::vector<std::unique_ptr<ProducerRecordC>> recs;
    size_t taken = 0;
    for (uint32_t sz : c.sizes) {
      recs.push_back(std::make_unique<ProducerRecordC>(&feed, nullptr, 0, v, 1));
      pool.GetClaimForRecord(sz, &recs.back()->claim_);
      if (!batch.AddRecordToBatch(&recs.back()->cbCtx_)) break;
      taken++;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_TRUE(batch.NeedToFlush()) << c.name;
    pool.ReleaseClaim(&batch.claim_);
  }
  ProducerRecordBatch dummy(-1);
  std::vector<std::unique_ptr<ProducerRecordC>> recs;
  for (int i = 0; i < 100; i++) {
    recs.push_back(std::make_unique<ProducerRecordC>(&feed, nullptr, 0, v, 1));
    EXPECT_TRUE(dummy.AddRecordToBatch(&recs.back()->cbCtx_));
  }
  EXPECT_EQ(dummy.numRecords_, 100);
}

}  // namespace
}  // namespace tyrn::fs
