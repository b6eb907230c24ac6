// Wire encodings of the stream server's messages and of the topic meta entry:
// partition lists one tag each, negative sequence numbers as ten bytes, the
// step to two-byte tags at field 16, and the defaults records, which exist
// only for their defaults and so write nothing until a field is set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fs/proto/stream_server.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"AssignmentListsPartitionsOneTagEach", Build<TopicSubscription>([](TopicSubscription& m) {
       m.set_topic("t");
       m.set_topicuniq(7);
       m.set_newtopic(true);
       m.set_assignseqnum(-2);
       m.add_feedids(0);
       m.add_feedids(1);
       m.add_feedids(2);
       m.set_error(0);
     }),
     "0a0174"
     "1007"
     "1801"
     "20feffffffffffffffff01"
     "2800"  // feedids 5, one tag each
     "2801"
     "2802"
     "3000"},
    {"TopicMetaEntryWritesBothListsUnpackedInOrder",
     Build<VardelTopicMetaEntry>([](VardelTopicMetaEntry& m) {
       m.set_topicuniq(5);
       m.set_updateseq(9);
       m.set_isdeleted(false);
       for (int id : {0, 1, 2}) m.add_feedids(id);
       for (int64_t seq : {17, 0, 5}) m.add_perfeedmaxseqnum(seq);
     }),
     "0805"
     "1009"
     "1800"
     "2000"
     "2001"
     "2002"
     "2811"  // perfeedmaxseqnum 5 after all of field 4
     "2800"
     "2805"},
    {"FreshTopicMetaEntryWritesNothing", Build<VardelTopicMetaEntry>([](auto&) {}), ""},
    {"FeedStatisticsSkipUnusedNumbersAndTagServerPortsInTwoBytes",
     Build<TopicFeedStatResponse>([](TopicFeedStatResponse& m) {
       m.set_status(0);
       m.set_nextkey("k");
       auto* info = m.add_feedinfos();
       info->set_maxseq(100);
       info->mutable_timerange()->set_mints(1);
       info->mutable_timerange()->set_maxts(2);
       info->set_feedid(3);
       info->set_master("h");
       info->set_masterport(5660);
       info->add_servers(std::string("a"));
       info->add_servers(std::string("b"));
       info->add_serverports(5660);
       info->add_serverports(5661);
     }),
     "0800"
     "1a016b"  // nextkey 3; 2 is not used
     "221e"    // feedinfos 4
     "2064"
     "2a0408011002"  // timerange 5
     "5803"          // feedid 11; 7 to 10 are not used
     "6a0168"
     "709c2c"
     "7a0161"
     "7a0162"
     "80019c2c"
     "80019d2c"},  // serverports 16
    {"FetchReplyNestsFeedInfoAndTheDataKey",
     Build<MessageFetchResponse>([](MessageFetchResponse& m) {
       m.set_status(0);
       auto* feed = m.add_activetoinactivefeeds();
       feed->mutable_tablefid()->set_cid(2049);
       feed->mutable_tablefid()->set_cinum(16);
       feed->mutable_tablefid()->set_uniq(2);
       feed->set_topicname("t");
       m.mutable_msgfetchkey()->set_key("\xaa");
       m.set_encryptedlength(32);
     }),
     "0800"
     "220c"                // activetoinactivefeeds 4
     "0a0708811010101802"  // tablefid 1
     "120174"
     "32030a01aa"  // msgfetchkey 6
     "3820"},
    {"FetchRequestKeepsBinaryListenerIds", Build<MessageFetchRequest>([](MessageFetchRequest& m) {
       m.set_bufsz(65536);
       m.set_listenerid(std::string("\x00\xff", 2));
       m.set_canwait(true);
       m.set_notificationrpcseq(1);
     }),
     "10808004"
     "220200ff"
     "2801"
     "3801"},
    {"InternalDefaultsWrittenOnlyWhenSet",
     Build<VardelInternalDefaults>([](VardelInternalDefaults& m) {
       m.set_maxmsgsperrow(64);
       m.set_keyseqinfinityvalue(INT64_MAX);
       m.set_rowkeytypebinary(15);
     }),
     "4040"
     "9001ffffffffffffffff7f"
     "a0080f"},
    {"FreshConfigDefaultsWriteNothing", Build<VardelConfigDefaults>([](auto&) {}), ""},
});

TEST(StreamDefaultsTest, FreshRecordsReadTheirDefaultsWithNoFieldSet) {
  const VardelInternalDefaults layout;
  EXPECT_EQ(layout.cftopicmeta(), "topicMeta");
  EXPECT_EQ(layout.maxmsgsperrow(), 64u);
  EXPECT_EQ(layout.keyseqinfinityvalue(), INT64_MAX);
  EXPECT_EQ(layout.seqnumshiftforcols(), 0u);
  EXPECT_EQ(layout.rowkeytypestring(), 3u);
  EXPECT_EQ(layout.rowkeytypebinary(), 15u);
  EXPECT_EQ(layout.keyfmtfeedid(), layout.keyfmtlistenerlen());
  EXPECT_FALSE(layout.has_cftopicmeta());
  EXPECT_FALSE(layout.has_maxmsgsperrow());

  const VardelConfigDefaults keys;
  EXPECT_EQ(keys.hardmount(), "fs.tyrn.hardmount");
  EXPECT_EQ(keys.zerooffsetoneof(), "streams.zerooffset.record.on.eof");
  EXPECT_FALSE(keys.has_hardmount());
}

TEST(StreamDefaultsTest, InfinityTextIsTheInfinityValueInTheSequenceFormat) {
  const VardelInternalDefaults layout;
  char text[32];
  std::snprintf(text, sizeof text, layout.keyfmtseq().c_str(),
                static_cast<long long>(layout.keyseqinfinityvalue()));
  EXPECT_EQ(text, layout.keyseqinfinity());
}

}  // namespace
}  // namespace tyrn::fs::testing
