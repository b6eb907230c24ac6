// The stand-in's stream server: message rows numbered by partition, topic
// incarnations checked, partition statistics.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_store.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {
namespace {

using namespace std::string_literals;
using Row = StreamRow;

constexpr int kMessages = kMessagesFamily;
constexpr int kTopicMeta = kTopicMetaFamily;

using StandinStreamsTest = StreamRowsTest;

TEST_F(StandinStreamsTest, RowsTakeEachPartitionsNextOffsets) {
  MakeTopic("t", 1);
  PutResponse resp;
  ASSERT_EQ(Put({{InfinityKey(0, "t", 1), {{kMessages, MessageRow(3)}}},
                 {InfinityKey(0, "t", 1), {{kMessages, MessageRow(2)}}},
                 {InfinityKey(1, "t", 1), {{kMessages, MessageRow(1)}}}},
                &resp),
            0);
  EXPECT_EQ(Statuses(resp), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Seqs(resp), (std::vector<int64_t>{1, 4, 1}));
  EXPECT_FALSE(resp.topicmetaold());
  PutResponse second;
  ASSERT_EQ(Put({{InfinityKey(0, "t", 1), {{kMessages, MessageRow(1)}}}}, &second), 0);
  EXPECT_EQ(Seqs(second), (std::vector<int64_t>{6}));
  EXPECT_TRUE(cluster().tables().Row(fid_, SeqKey(0, "t", 1, 4)).has_value());
  EXPECT_FALSE(cluster().tables().Row(fid_, InfinityKey(0, "t", 1)).has_value());

  // The partition's statistics: its first row's offset and its last offset.
  const std::string start = SeqKey(0, "t", 1, 0);
  const std::string end = InfinityKey(0, "t", 1);
  TopicFeedStatInfo info;
  ASSERT_EQ(stream_->fenclient_->VardelTopicFeedStat(stream_->inode_,
                                                     StringRef(start.data(), start.size()),
                                                     StringRef(end.data(), end.size()), &info),
            0);
  EXPECT_EQ(info.minseq(), 1);
  EXPECT_EQ(info.maxseq(), 6);
  EXPECT_GT(info.physicalsize(), 0u);
  // A partition without rows reads 0.
  const std::string start2 = SeqKey(2, "t", 1, 0);
  const std::string end2 = InfinityKey(2, "t", 1);
  ASSERT_EQ(stream_->fenclient_->VardelTopicFeedStat(stream_->inode_,
                                                     StringRef(start2.data(), start2.size()),
                                                     StringRef(end2.data(), end2.size()), &info),
            0);
  EXPECT_EQ(info.maxseq(), 0);
}

TEST_F(StandinStreamsTest, AStreamThatDropsMessageRowsStillNumbersThem) {
  MakeTopic("t", 1);
  cluster().tables().DropMessageRows(fid_);
  PutResponse first, second;
  ASSERT_EQ(Put({{InfinityKey(0, "t", 1), {{kMessages, MessageRow(3)}}}}, &first), 0);
  ASSERT_EQ(Put({{InfinityKey(0, "t", 1), {{kMessages, MessageRow(2)}}}}, &second), 0);
  EXPECT_EQ(Statuses(second), (std::vector<int>{0}));
  EXPECT_EQ(Seqs(first), (std::vector<int64_t>{1}));
  EXPECT_EQ(Seqs(second), (std::vector<int64_t>{4}));
  EXPECT_FALSE(cluster().tables().Row(fid_, SeqKey(0, "t", 1, 1)).has_value());
  // The topic's meta row stays, so that later puts still find the topic.
  EXPECT_TRUE(standin::ReadTopicMeta(&cluster().tables(), fid_, "t").has_value());
}

TEST_F(StandinStreamsTest, RowsOfAStaleTopicAreRefusedAndSaySo) {
  MakeTopic("live", 2);
  MakeTopic("gone", 1, true);
  struct Case {
    const char* name;
    std::string key;
    int status;
    bool stale;
  };
  const Case cases[] = {
      {"older incarnation", InfinityKey(0, "live", 1), ENOENT, true},
      {"deleted topic", InfinityKey(0, "gone", 1), ENOENT, true},
      {"no meta row", InfinityKey(0, "none", 1), ENOENT, true},
      {"not the infinity key", SeqKey(0, "live", 2, 5), EINVAL, false},
      {"current", InfinityKey(0, "live", 2), 0, false},
  };
  for (const Case& c : cases) {
    PutResponse resp;
    ASSERT_EQ(Put({{c.key, {{kMessages, MessageRow(1)}}}}, &resp), 0) << c.name;
    EXPECT_EQ(Statuses(resp), std::vector<int>{c.status}) << c.name;
    EXPECT_EQ(resp.topicmetaold(), c.stale) << c.name;
  }
}

// Each put reads the topic's meta row as it is at that put, though the
// row was read for the put before.
TEST_F(StandinStreamsTest, APutReadsTheTopicAsItsMetaRowNowIs) {
  struct Step {
    const char* name;
    int64_t uniq;  // the meta row written before the puts; 0: none
    bool deleted;
    std::vector<int> statuses;  // of puts of incarnations 1 and 2
  };
  const Step steps[] = {
      {"made", 1, false, {0, ENOENT}},       {"read again", 0, false, {0, ENOENT}},
      {"made anew", 2, false, {ENOENT, 0}},  {"deleted", 2, true, {ENOENT, ENOENT}},
      {"made again", 2, false, {ENOENT, 0}},
  };
  for (const Step& step : steps) {
    if (step.uniq != 0) MakeTopic("t", step.uniq, step.deleted);
    for (uint32_t uniq : {1u, 2u}) {
      PutResponse resp;
      ASSERT_EQ(Put({{InfinityKey(0, "t", uniq), {{kMessages, MessageRow(1)}}}}, &resp), 0);
      EXPECT_EQ(Statuses(resp), std::vector<int>{step.statuses[uniq - 1]})
          << step.name << " " << uniq;
    }
  }
}

TEST_F(StandinStreamsTest, AMessageRowHasOneMessagesFamily) {
  MakeTopic("t", 1);
  const std::string key = InfinityKey(0, "t", 1);
  PutResponse resp;
  ASSERT_EQ(Put({{key, {{kMessages, MessageRow(1)}, {kTopicMeta, MetaRow(1, false)}}},
                 {key, {{kTopicMeta, MetaRow(1, false)}}},
                 {key, {}},
                 {key, {{kMessages, MessageRow(1)}}}},
                &resp),
            0);
  EXPECT_EQ(Statuses(resp), (std::vector<int>{EINVAL, EINVAL, EINVAL, 0}));
  EXPECT_EQ(Seqs(resp), (std::vector<int64_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

// The range a consumer asks for a partition's last offset: only the
// sequence just below infinity, where no row ever lies.
TEST_F(StreamRowsTest, TheHeadOnlyRangeReadsThePartitionsLastOffset) {
  MakeTopic("t", 1);
  PutMessages("t", 1, {0}, 3);
  PutMessages("t", 1, {0}, 2);
  struct Case {
    int feed;
    int64_t last;
  };
  for (const Case& c : {Case{0, 5}, Case{1, 0}}) {
    const std::string start = SeqKey(c.feed, "t", 1, INT64_MAX - 1);
    const std::string end = InfinityKey(c.feed, "t", 1);
    TopicFeedStatInfo info;
    ASSERT_EQ(stream_->fenclient_->VardelTopicFeedStat(stream_->inode_,
                                                       StringRef(start.data(), start.size()),
                                                       StringRef(end.data(), end.size()), &info),
              0);
    EXPECT_EQ(info.maxseq(), c.last) << c.feed;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
