// How a producer follows changes of its topics' meta rows and of its
// streams: growth, deletion, a topic or a stream made again elsewhere,
// idle topics and idle buffers.
#include <cerrno>
#include <functional>

#include "fs/client/vardel/cc/producer/partitioner.h"
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/vardel/producer_fixture.h"

namespace tyrn::fs::testing {

namespace {

class ProducerRefreshTest : public ProducerTest {
 protected:
  void SetUp() override {
    ProducerTest::SetUp();
    if (HasFatalFailure()) return;
    cfg_ = SoftConfig();
    admin_ = std::make_unique<VardelClient>(&cfg_, kVardelAdminMagic, nullptr);
  }
  void TearDown() override {
    if (admin_ != nullptr) admin_->CloseClient(nullptr);
    ProducerTest::TearDown();
  }

  // Rewrites topic's meta row as another client would: `edit` changes the
  // stored entry, whose updateSeq then grows by one.
  void EditTopic(const std::string& topic, const std::function<void(VardelTopicMetaEntry*)>& edit) {
    VardelStreamInfo* s = nullptr;
    int family = 0;
    ASSERT_EQ(
        admin_->GetStreamInodeAndDefaults(StringRef(path_), true, &s, &family, nullptr, nullptr),
        0);
    StringRef key;
    admin_->keyFormat()->EncodeTopicMetaKey(StringRef(topic), &key);
    VardelTopicMetaEntry old;
    ASSERT_EQ(admin_->LookupTopicMetaEntry(s, key, nullptr, false, &old), 0);
    VardelTopicMetaEntry next = old;
    edit(&next);
    next.set_updateseq(old.updateseq() + 1);
    bool executed = false;
    EXPECT_EQ(admin_->CheckAndPutTopicEntry(s, key, family, &old, &next, &executed), 0);
    EXPECT_TRUE(executed);
    key.FreeCopy();
    admin_->CloseStream(s, 0);
  }
  void DeleteTopic(const std::string& topic) {
    EditTopic(topic, [](VardelTopicMetaEntry* e) { e->set_isdeleted(true); });
  }
  int SendOne(VardelProducer* p, SentRecord* r) {
    if (int err = Send(p, r)) return err;
    return p->Flush(nullptr);
  }

  VardelConfig cfg_;
  std::unique_ptr<VardelClient> admin_;
};

TEST_F(ProducerRefreshTest, GrowthAddsPartitionsAndKeepsTheOldOnes) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("g"), 2, "", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  EditTopic("g", [](VardelTopicMetaEntry* e) {
    e->add_feedids(3);
    e->add_feedids(4);
  });
  p->RefreshTopics(nullptr, nullptr, false, true);
  int n = 0;
  ASSERT_EQ(p->GetNumPartitions(StringRef(Topic("g")), &n, nullptr), 0);
  EXPECT_EQ(n, 5);
  SentRecord again(Topic("g"), 2, "", "b");
  SentRecord fresh(Topic("g"), 4, "", "c");
  ASSERT_EQ(Send(p.get(), &again), 0);
  ASSERT_EQ(Send(p.get(), &fresh), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(again.offset.load(), 2);
  EXPECT_EQ(fresh.err.load(), 0);
  EXPECT_EQ(fresh.partition.load(), 4);
  EXPECT_EQ(fresh.offset.load(), 1);
}

VardelTopicMetaEntry Meta(int uniq, int64_t seq, std::vector<int> ids, bool deleted = false) {
  VardelTopicMetaEntry m;
  m.set_topicuniq(uniq);
  m.set_updateseq(seq);
  m.set_isdeleted(deleted);
  for (int id : ids) m.add_feedids(id);
  return m;
}

TEST(ProducerTopicEntryTest, MetaEntriesApplyByTheUpdateRule) {
  struct Step {
    const char* what;
    VardelTopicMetaEntry meta;
    bool applied;
    int oldNumFeeds;
    int numFeeds;
    bool deleted;
  };
  const Step steps[] = {
      {"first", Meta(1, 1, {0, 1}), true, 0, 2, false},
      {"growth keeps the old count", Meta(1, 2, {0, 1, 2}), true, 2, 3, false},
      {"same version changes nothing", Meta(1, 2, {0, 1, 2}), true, 3, 3, false},
      {"an older read is ignored", Meta(1, 1, {0, 1}), false, 3, 3, false},
      {"changed ids rebuild", Meta(1, 3, {0, 2}), true, 0, 2, false},
      {"deletion", Meta(1, 4, {0, 2}, true), true, 0, 0, true},
      {"next incarnation", Meta(2, 5, {0, 1, 2, 3}), true, 0, 4, false},
  };
  auto* name = new StringRef();
  name->CopyMem(StringRef(std::string_view("/s:t")), nullptr);
  auto* e = new ProducerTopicEntry(name, FidMsg());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    DroppedSendBuffers dropped;
    int old = -1;
    WriterLock l(&e->topicLock_);
    EXPECT_EQ(e->UpdateTopicMetaEntry(s.meta, &old, &dropped), s.applied);
    EXPECT_EQ(old, s.oldNumFeeds);
    EXPECT_EQ(e->numFeeds_, s.numFeeds);
    EXPECT_EQ(e->isDeleted_, s.deleted);
  }
  e->Close(nullptr, true);
  e->DecRef();
}

TEST_F(ProducerRefreshTest, DeletionThenSendMakesTheNextIncarnation) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("d"), -1, "k", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  DeleteTopic("d");
  p->RefreshTopics(nullptr, nullptr, false, true);
  int n = -1;
  EXPECT_EQ(p->GetNumPartitions(StringRef(Topic("d")), &n, nullptr), ENOENT);
  EXPECT_EQ(n, 0);
  SentRecord b(Topic("d"), -1, "k", "b");
  ASSERT_EQ(SendOne(p.get(), &b), 0);
  EXPECT_EQ(b.err.load(), 0);
  EXPECT_EQ(b.offset.load(), 1);
  ASSERT_EQ(p->GetNumPartitions(StringRef(Topic("d")), &n, nullptr), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(ProducerRefreshTest, TopicMadeAgainElsewhereFailsWithMinusTwoThenSendsToTheNewOne) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("r"), 1, "", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  DeleteTopic("r");
  ASSERT_EQ(admin_->CreateTopicInternal(StringRef(path_), StringRef(std::string_view("r")), 2,
                                        false, nullptr),
            0);
  SentRecord b(Topic("r"), 1, "", "b");
  ASSERT_EQ(SendOne(p.get(), &b), 0);
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_EQ(b.err.load(), -ENOENT);
  EXPECT_EQ(b.offset.load(), -1);
  p->RefreshTopics(nullptr, nullptr, false, true);
  SentRecord c(Topic("r"), 1, "", "c");
  ASSERT_EQ(SendOne(p.get(), &c), 0);
  EXPECT_EQ(c.err.load(), 0);
  EXPECT_EQ(c.offset.load(), 1);
  int n = 0;
  ASSERT_EQ(p->GetNumPartitions(StringRef(Topic("r")), &n, nullptr), 0);
  EXPECT_EQ(n, 2);
}

TEST_F(ProducerRefreshTest, AWholeTopicHandleFollowsItsTopicOutOfTheProducerAndBack) {
  // The handle keeps the topic entry of its first send; the entry then
  // leaves the producer, and the next send through the handle must find
  // the topic again rather than fail on the closed entry.
  struct Case {
    const char* what;
    const char* topic;
    std::function<void(VardelProducer*)> leave;
    int64_t offsetAfter;
  };
  const Case cases[] = {
      {"pruned while idle", "hp",
       [](VardelProducer* p) {
         for (int i = 0; i < 62; i++) p->PruneIdleTopics(nullptr, nullptr, false);
       },
       2},
      {"deleted, then made again by the send", "hd",
       [this](VardelProducer* p) {
         DeleteTopic("hd");
         p->RefreshTopics(nullptr, nullptr, false, true);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProducerPtr p = NewProducer();
    SentRecord first(Topic(c.topic), -1, "k", "a");
    ASSERT_EQ(SendOne(p.get(), &first), 0);
    ASSERT_EQ(first.offset.load(), 1);
    c.leave(p.get());
    first.calls = 0;
    ASSERT_EQ(SendOne(p.get(), &first), 0);
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(first.err.load(), 0);
    EXPECT_EQ(first.offset.load(), c.offsetAfter);
  }
}

TEST_F(ProducerRefreshTest, AWholeTopicHandleChoosesAmongItsTopicsPartitionsAsTheyAreNow) {
  // The handle keeps the topic entry, not the choice made on it.
  ProducerPtr p = NewProducer();
  SentRecord r(Topic("hg"), -1, "abc", "a");
  ASSERT_EQ(SendOne(p.get(), &r), 0);
  ASSERT_EQ(r.partition.load(), 1);
  EditTopic("hg", [](VardelTopicMetaEntry* e) {
    e->add_feedids(3);
    e->add_feedids(4);
  });
  p->RefreshTopics(nullptr, nullptr, false, true);
  ASSERT_EQ(SendOne(p.get(), &r), 0);
  EXPECT_EQ(r.err.load(), 0);
  EXPECT_EQ(r.partition.load(), KeyPosition(reinterpret_cast<const uint8_t*>("abc"), 3, 5));
  EXPECT_EQ(r.offset.load(), 1);
}

TEST_F(ProducerRefreshTest, RecordsWaitingForADeletedTopicFailWithMinusTwo) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("w"), 0, "", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  std::vector<std::unique_ptr<SentRecord>> waiting = Make(Topic("w"), 5, 0);
  for (auto& r : waiting) ASSERT_EQ(Send(p.get(), r.get()), 0);
  DeleteTopic("w");
  p->RefreshTopics(nullptr, nullptr, false, true);
  ASSERT_EQ(p->Flush(nullptr), 0);
  for (auto& r : waiting) {
    EXPECT_EQ(r->calls.load(), 1);
    EXPECT_EQ(r->err.load(), -ENOENT);
    EXPECT_EQ(r->offset.load(), -1);
  }
}

TEST_F(ProducerRefreshTest, StreamMadeAgainIsFollowed) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("s"), 0, "", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  ASSERT_TRUE(cluster().RecreateStream(path_));
  SentRecord b(Topic("s"), 0, "", "b");
  ASSERT_EQ(SendOne(p.get(), &b), 0);
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_NE(b.err.load(), 0);
  p->RefreshTopics(nullptr, nullptr, false, true);
  SentRecord c(Topic("s"), 0, "", "c");
  ASSERT_EQ(SendOne(p.get(), &c), 0);
  EXPECT_EQ(c.err.load(), 0);
  EXPECT_EQ(c.offset.load(), 1);
}

TEST_F(ProducerRefreshTest, IdleTopicsArePrunedOnlyWhenNothingWaits) {
  ProducerPtr p = NewProducer();
  SentRecord a(Topic("idle"), 0, "", "a");
  ASSERT_EQ(SendOne(p.get(), &a), 0);
  SentRecord busy(Topic("busy"), 0, "", "b");
  ASSERT_EQ(Send(p.get(), &busy), 0);
  const int before = p->NumTopics();
  // Passes over the 60-pass threshold: the idle topic goes, the one
  // whose record waits stays, and its record still goes out.
  for (int i = 0; i < 62; i++) p->PruneIdleTopics(nullptr, nullptr, false);
  EXPECT_EQ(p->NumTopics(), before - 1);
  EXPECT_EQ(busy.calls.load(), 0);
  ASSERT_EQ(p->Flush(nullptr), 0);
  EXPECT_EQ(busy.err.load(), 0);
  EXPECT_EQ(busy.offset.load(), 1);
  // A later send to the pruned topic finds it again.
  SentRecord back(Topic("idle"), 0, "", "c");
  ASSERT_EQ(SendOne(p.get(), &back), 0);
  EXPECT_EQ(back.offset.load(), 2);
}

TEST_F(ProducerRefreshTest, IdleFlusherWritesAFewRecordsWithinTheBufferTime) {
  ProducerPtr p = NewProducer();
  SentRecord r(Topic("t"), 0, "", "a");
  ASSERT_EQ(Send(p.get(), &r), 0);
  // Two idle passes, half the buffer time apart, flush a buffer that
  // stayed pending across both.
  for (int i = 0; i < 3 && r.calls.load() == 0; i++) p->FlushIdleBuffers(nullptr);
  for (int i = 0; i < 5000 && r.calls.load() == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_EQ(r.offset.load(), 1);
}

}  // namespace

}  // namespace tyrn::fs::testing
