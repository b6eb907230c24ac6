// Topic administration against the stand-in: creation, growth, deletion,
// racing writers, and partition statistics over a partition's tablets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/vardel/cc/admin/vardeladmin.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_server.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }

std::vector<int> Feeds(const VardelTopicMetaEntry& e) {
  return std::vector<int>(e.feedids().begin(), e.feedids().end());
}

VardelTopicMetaEntry Entry(int64_t updateSeq, std::vector<int> feeds, bool deleted = false) {
  VardelTopicMetaEntry e;
  e.set_topicuniq(1);
  e.set_updateseq(updateSeq);
  e.set_isdeleted(deleted);
  for (int id : feeds) e.add_feedids(id);
  return e;
}

class AdminTest : public OpenStreamTest {
 protected:
  standin::StreamOptions Options() override {
    standin::StreamOptions o;
    o.defaultPartitions = 3;
    return o;
  }
  void SetUp() override {
    OpenStreamTest::SetUp();
    if (HasFatalFailure()) return;
    admin_ = std::make_unique<VardelAdmin>(&cfg_, nullptr);
  }
  void TearDown() override {
    admin_.reset();
    OpenStreamTest::TearDown();
  }

  std::string Full(const std::string& topic) const { return path_ + ":" + topic; }
  // The stored entry; fails the test when there is none.
  VardelTopicMetaEntry Stored(const std::string& topic) {
    VardelTopicMetaEntry e;
    EXPECT_EQ(admin_->GetTopicMetaEntry(Ref(Full(topic)), &e), 0) << topic;
    return e;
  }
  // Holds the reply to the next call of the table procedure on every node.
  void HoldNextTableCall(uint32_t proc) {
    for (int i = 0; i < cluster().size(); i++) {
      const int next = cluster().node(i).log().CountOf(standin::kTableProgram, proc) + 1;
      cluster().node(i).faults().Add(standin::kTableProgram, proc, next, standin::Fault::Hold());
    }
  }
  bool WaitForAHeldReply() {
    for (int round = 0; round < 100; round++) {
      for (int i = 0; i < cluster().size(); i++) {
        if (cluster().node(i).WaitForHeld(1, std::chrono::milliseconds(20))) return true;
      }
    }
    return false;
  }
  void ReleaseHeld() {
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).ReleaseHeld();
  }

  std::unique_ptr<VardelAdmin> admin_;
};

TEST_F(AdminTest, CreationRefusesBadNamesAndCountsAndKeepsAnExistingTopic) {
  const std::string badNames[] = {
      path_ + ":", path_ + ":.", path_ + ":a b", "streams/x:t", path_ + ":a:b", path_,
  };
  for (const std::string& n : badNames) {
    EXPECT_EQ(admin_->CreateTopic(Ref(n), 1), EINVAL) << n;
    EXPECT_EQ(admin_->CreateTopic(Ref(n)), EINVAL) << n;
    EXPECT_EQ(admin_->EditTopic(Ref(n), 2), EINVAL) << n;
    EXPECT_EQ(admin_->DeleteTopic(Ref(n)), EINVAL) << n;
    TopicFeedStatInfo info;
    EXPECT_EQ(admin_->StatTopicFeed(Ref(n), 0, false, &info), EINVAL) << n;
  }
  // A zero byte inside the name hides what follows it.
  const std::string withZero = Full("t") + std::string(1, '\0') + "x";
  EXPECT_EQ(admin_->CreateTopic(Ref(withZero), 1), EINVAL);

  for (int count : {0, -1, 4097}) {
    EXPECT_EQ(admin_->CreateTopic(Ref(Full("n")), count), EINVAL) << count;
  }
  VardelTopicMetaEntry none;
  EXPECT_EQ(admin_->GetTopicMetaEntry(Ref(Full("n")), &none), ENOENT);

  ASSERT_EQ(admin_->CreateTopic(Ref(Full("d"))), 0);
  EXPECT_EQ(Feeds(Stored("d")), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(admin_->CreateTopic(Ref(Full("most")), 4096), 0);
  EXPECT_EQ(Stored("most").feedids(4095), 4095);
  EXPECT_EQ(admin_->CreateTopic(Ref(Full("d")), 7), EEXIST);
  EXPECT_EQ(Feeds(Stored("d")).size(), 3u);

  TopicFeedStatResponse resp;
  EXPECT_EQ(admin_->StatFeedsOnTablet(Ref(std::string("stream")), fid_, &resp), EINVAL);
  EXPECT_EQ(admin_->StatFeedsOnTablet(Ref(std::string()), fid_, &resp), EINVAL);
}

TEST_F(AdminTest, GrowingAppendsIdsAfterTheLargestAndNeverShrinks) {
  struct Case {
    const char* name;
    std::vector<int> before;
    int count;
    int result;
    std::vector<int> after;  // the stored ids
    bool written;
  };
  const Case cases[] = {
      {"grow", {0, 1, 2}, 5, 0, {0, 1, 2, 3, 4}, true},
      {"grow past a gap", {0, 4}, 4, 0, {0, 4, 5, 6}, true},
      {"same count", {0, 1, 2}, 3, 0, {0, 1, 2}, false},
      {"shrink", {0, 1, 2}, 2, EINVAL, {0, 1, 2}, false},
      {"zero", {0, 1, 2}, 0, EINVAL, {0, 1, 2}, false},
      {"over 4096", {0, 1, 2}, 4097, EINVAL, {0, 1, 2}, false},
      {"new id over 4095", {0, 4000}, 200, EINVAL, {0, 4000}, false},
      {"to the last id", {0, 4000}, 97, 0, {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string topic = std::string("g").append(std::to_string(n++));
    Seed(topic, Entry(7, c.before));
    EXPECT_EQ(admin_->EditTopic(Ref(Full(topic)), c.count), c.result) << c.name;
    const VardelTopicMetaEntry e = Stored(topic);
    if (!c.after.empty()) {
      EXPECT_EQ(Feeds(e), c.after) << c.name;
    }
    EXPECT_EQ(e.updateseq(), c.written ? 8 : 7) << c.name;
    EXPECT_EQ(e.topicuniq(), 1) << c.name;
    EXPECT_FALSE(e.isdeleted()) << c.name;
  }
  const VardelTopicMetaEntry last = Stored("g7");
  ASSERT_EQ(last.feedids_size(), 97);
  EXPECT_EQ(last.feedids(96), 4095);
}

TEST_F(AdminTest, ADeletedTopicIsMarkedOnceAndRefusesEditsAndStatistics) {
  VardelTopicMetaEntry missing;
  EXPECT_EQ(admin_->GetTopicMetaEntry(Ref(Full("none")), &missing), ENOENT);
  EXPECT_EQ(admin_->EditTopic(Ref(Full("none")), 2), ENOENT);
  EXPECT_EQ(admin_->DeleteTopic(Ref(Full("none"))), ENOENT);

  ASSERT_EQ(admin_->CreateTopic(Ref(Full("t")), 2), 0);
  ASSERT_EQ(admin_->DeleteTopic(Ref(Full("t"))), 0);
  const VardelTopicMetaEntry deleted = Stored("t");
  EXPECT_TRUE(deleted.isdeleted());
  EXPECT_EQ(deleted.updateseq(), 2);
  EXPECT_EQ(Feeds(deleted), (std::vector<int>{0, 1}));

  EXPECT_EQ(admin_->DeleteTopic(Ref(Full("t"))), ENOENT);
  EXPECT_EQ(admin_->EditTopic(Ref(Full("t")), 5), ENOENT);
  const int before = Calls(kStreamProgram, TopicFeedStatProc);
  TopicFeedStatInfo info;
  EXPECT_EQ(admin_->StatTopicFeed(Ref(Full("t")), 0, false, &info), ENOENT);
  EXPECT_EQ(Calls(kStreamProgram, TopicFeedStatProc), before);
  EXPECT_EQ(Stored("t").updateseq(), 2);

  // Created again, it is the topic's next incarnation.
  ASSERT_EQ(admin_->CreateTopic(Ref(Full("t")), 1), 0);
  EXPECT_EQ(Stored("t").topicuniq(), 2);
}

// Writer A reads the entry; before its write, writer B changes the row.
// A's write is refused, and A reads again and decides on B's entry.
TEST_F(AdminTest, TheLoserOfARacingChangeReadsTheEntryAgain) {
  struct Case {
    const char* name;
    bool rivalDeletes;  // else the rival grows the topic to 4
    int result;         // of A's growth to 5
    std::vector<int> feeds;
    bool deleted;
    int64_t updateSeq;
  };
  const Case cases[] = {
      {"after a rival growth", false, 0, {0, 1, 2, 3, 4}, false, 3},
      {"after a rival delete", true, ENOENT, {0, 1, 2}, true, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string topic = std::string("r").append(std::to_string(n++));
    ASSERT_EQ(admin_->CreateTopic(Ref(Full(topic)), 3), 0);
    const int reads = Calls(standin::kTableProgram, GetProc);
    HoldNextTableCall(GetProc);
    int a = -1;
    std::thread writerA([&] { a = admin_->EditTopic(Ref(Full(topic)), 5); });
    ASSERT_TRUE(WaitForAHeldReply()) << c.name;
    VardelAdmin rival(&cfg_, nullptr);
    if (c.rivalDeletes) {
      EXPECT_EQ(rival.DeleteTopic(Ref(Full(topic))), 0) << c.name;
    } else {
      EXPECT_EQ(rival.EditTopic(Ref(Full(topic)), 4), 0) << c.name;
    }
    ReleaseHeld();
    writerA.join();
    EXPECT_EQ(a, c.result) << c.name;
    // A's first read, the rival's, and A's second.
    EXPECT_EQ(Calls(standin::kTableProgram, GetProc) - reads, 3) << c.name;
    const VardelTopicMetaEntry e = Stored(topic);
    EXPECT_EQ(Feeds(e), c.feeds) << c.name;
    EXPECT_EQ(e.isdeleted(), c.deleted) << c.name;
    EXPECT_EQ(e.updateseq(), c.updateSeq) << c.name;
  }
}

TEST_F(AdminTest, PartitionStatisticsAddUpOverThreeTablets) {
  ASSERT_EQ(admin_->CreateTopic(Ref(Full("t")), 2), 0);
  // Six rows of two messages: offsets 1 to 12.
  for (int i = 0; i < 6; i++) {
    PutResponse resp;
    ASSERT_EQ(Put({{InfinityKey(0, "t", 1), {{kMessagesFamily, MessageRow(2)}}}}, &resp), 0);
    ASSERT_EQ(resp.row_status_size(), 1);
    ASSERT_EQ(resp.row_status(0), 0);
  }
  std::vector<standin::TabletView> tablets = cluster().tables().Tablets(fid_);
  ASSERT_EQ(tablets.size(), 1u);
  auto second = cluster().tables().SplitTablet(tablets[0].fid, SeqKey(0, "t", 1, 5));
  ASSERT_TRUE(second);
  ASSERT_TRUE(cluster().tables().SplitTablet(*second, SeqKey(0, "t", 1, 9)));
  tablets = cluster().tables().Tablets(fid_);
  ASSERT_EQ(tablets.size(), 3u);

  TopicFeedStatInfo info;
  ASSERT_EQ(admin_->StatTopicFeed(Ref(Full("t")), 0, false, &info), 0);
  EXPECT_EQ(info.feedid(), 0u);
  EXPECT_EQ(info.minseq(), 1);
  EXPECT_EQ(info.maxseq(), 12);
  EXPECT_TRUE(FidEquals(&info.fid(), &tablets[2].fid));
  EXPECT_EQ(info.servers_size(), 3);

  uint64_t sum = 0;
  for (const standin::TabletView& t : tablets) {
    TopicFeedStatResponse resp;
    ASSERT_EQ(admin_->StatFeedsOnTablet(PathRef(), t.fid, &resp), 0);
    ASSERT_EQ(resp.feedinfos_size(), 1);
    EXPECT_EQ(resp.feedinfos(0).feedid(), 0u);
    EXPECT_GT(resp.feedinfos(0).physicalsize(), 0u);
    sum += resp.feedinfos(0).physicalsize();
  }
  EXPECT_EQ(info.physicalsize(), sum);

  TopicFeedStatInfo head;
  ASSERT_EQ(admin_->StatTopicFeed(Ref(Full("t")), 0, true, &head), 0);
  EXPECT_EQ(head.maxseq(), 12);
  EXPECT_EQ(head.physicalsize(), 0u);
  TopicFeedStatInfo empty;
  ASSERT_EQ(admin_->StatTopicFeed(Ref(Full("t")), 1, false, &empty), 0);
  EXPECT_EQ(empty.feedid(), 1u);
  EXPECT_EQ(empty.maxseq(), 0);
  TopicFeedStatInfo beyond;
  EXPECT_EQ(admin_->StatTopicFeed(Ref(Full("t")), 4096, false, &beyond), EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
