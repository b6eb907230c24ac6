// Topic meta rows in their JSON form, and the conditions of conditional
// writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_filters.pb.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

using TopicMetaTest = OpenStreamTest;

TEST_F(TopicMetaTest, EntriesRoundTripThroughTheirRow) {
  VardelTopicMetaEntry e;
  e.set_topicuniq(-3);
  e.set_updateseq(9);
  e.set_isdeleted(true);
  for (int id : {0, 1, 2}) e.add_feedids(id);
  Arena arena;
  const std::string key = "\x03Tt1";
  rowfmt::JsonRecord* rec =
      VardelClient::TopicMetaEntryToJsonRec(StringRef(key.data(), key.size()), &e, &arena);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::string(rec->getKey()->view()), key);

  // Without sequence numbers every partition reads 0.
  VardelTopicMetaEntry back;
  ASSERT_TRUE(client_->JsonRecToTopicMeta(stream_, nullptr, rec, &arena, &back, false));
  EXPECT_EQ(back.topicuniq(), -3);
  EXPECT_EQ(back.updateseq(), 9);
  EXPECT_TRUE(back.isdeleted());
  ASSERT_EQ(back.feedids_size(), 3);
  EXPECT_EQ(back.feedids(2), 2);
  ASSERT_EQ(back.perfeedmaxseqnum_size(), 3);
  EXPECT_EQ(back.perfeedmaxseqnum(1), 0);

  // With them, each partition's statistics give its number; one that
  // fails gives 0.
  for (int i = 0; i < cluster().size(); i++) {
    cluster().node(i).faults().Add(
        kStreamProgram, TopicFeedStatProc, 0,
        standin::Fault::Answer(
            [](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
              TopicFeedStatRequest req;
              ASSERT_TRUE(req.ParseFromString(r.message));
              TopicFeedStatResponse resp;
              // The partition id is the three digits after 0x03 'p'.
              const int feed = std::stoi(req.startkey().substr(2, 3), nullptr, 16);
              if (feed == 1) {
                resp.set_status(EIO);
              } else {
                resp.add_feedinfos()->set_maxseq(10 + feed);
              }
              out->Reply(resp);
            }));
  }
  VardelTopicMetaEntry withSeq;
  const StringRef topic("t1", 2);
  ASSERT_TRUE(client_->JsonRecToTopicMeta(stream_, &topic, rec, &arena, &withSeq, true));
  ASSERT_EQ(withSeq.perfeedmaxseqnum_size(), 3);
  EXPECT_EQ(withSeq.perfeedmaxseqnum(0), 10);
  EXPECT_EQ(withSeq.perfeedmaxseqnum(1), 0);
  EXPECT_EQ(withSeq.perfeedmaxseqnum(2), 12);

  rowfmt::JsonRecord empty(key.data(), static_cast<uint32_t>(key.size()), &arena, true, false,
                           true);
  VardelTopicMetaEntry none;
  EXPECT_FALSE(client_->JsonRecToTopicMeta(stream_, nullptr, &empty, &arena, &none, false));
}

// A batch of lookups: each key gets its own outcome.
TEST_F(TopicMetaTest, LookupsReadEachTopicsRow) {
  const std::string present = "\x03Tt1";
  const std::string broken = "\x03Tt2";
  const std::string missing = "\x03Tt3";
  PutResponse resp;
  ASSERT_EQ(Put({{present, {{2, SerializedDoc([](rowfmt::Document* d) {
                               d->set(StringRef("v.topicUniq", 11), int64_t{4});
                               d->set(StringRef("v.updateSeq", 11), int64_t{9});
                               d->set(StringRef("v.isDeleted", 11), true);
                             })}}},
                 {broken, {{1, SerializedDoc([](rowfmt::Document* d) {
                              d->set(StringRef("other", 5), int64_t{1});
                            })}}}},
                &resp),
            0);
  ASSERT_EQ(resp.row_status_size(), 2);
  const StringRef keys[] = {StringRef(present.data(), present.size()),
                            StringRef(broken.data(), broken.size()),
                            StringRef(missing.data(), missing.size())};
  VardelTopicMetaEntry out[3];
  int errs[3] = {-1, -1, -1};
  ASSERT_EQ(client_->LookupTopicMetaEntries(stream_, keys, nullptr, 3, false, out, errs), 0);
  EXPECT_EQ(errs[0], 0);
  EXPECT_EQ(out[0].topicuniq(), 4);
  EXPECT_EQ(out[0].updateseq(), 9);
  EXPECT_TRUE(out[0].isdeleted());
  EXPECT_EQ(errs[1], ENOENT);  // no topicMeta part: the projected row is empty
  EXPECT_EQ(errs[2], ENOENT);
  VardelTopicMetaEntry one;
  EXPECT_EQ(client_->LookupTopicMetaEntry(stream_, keys[2], nullptr, false, &one), ENOENT);
}

TEST(TopicMetaFilters, BuildersNameTheirFilterAndComparator) {
  FilterMsg absent;
  VardelClient::BuildFilterForDocExistence(&absent, false, 2);
  EXPECT_EQ(absent.id(), "469dbd04");
  RowFilterProto row;
  ASSERT_TRUE(row.ParseFromString(absent.serializedstate()));
  EXPECT_EQ(row.filtercomparator().compareop(), EQUAL);
  EXPECT_EQ(row.filtercomparator().comparator().name(), "8543f5eb");
  EXPECT_EQ(row.filtercomparator().comparatormode(), CMP_VALUE);
  FilterMsg present;
  VardelClient::BuildFilterForDocExistence(&present, true, 2);
  ASSERT_TRUE(row.ParseFromString(present.serializedstate()));
  EXPECT_EQ(row.filtercomparator().compareop(), NOT_EQUAL);

  Arena arena;
  FilterMsg seq;
  VardelClient::BuildFilterForLongValueMatch(&seq, LESS_OR_EQUAL, 3, StringRef("v.aS", 4), 7,
                                             &arena);
  EXPECT_EQ(seq.id(), "8cbdcd12");
  ConditionFilterProto cond;
  ASSERT_TRUE(cond.ParseFromString(seq.serializedstate()));
  EXPECT_EQ(cond.familyid(), 3);
  EXPECT_EQ(cond.fieldpath(), "v.aS");
  EXPECT_EQ(cond.filtercomparator().compareop(), LESS_OR_EQUAL);
  EXPECT_EQ(cond.filtercomparator().comparator().name(), "45a94888");
  EXPECT_FALSE(cond.filtercomparator().has_comparatormode());
  BinaryComparatorProto bin;
  ASSERT_TRUE(bin.ParseFromString(cond.filtercomparator().comparator().serializedcomparator()));
  EXPECT_FALSE(bin.comparable().empty());
  EXPECT_FALSE(bin.has_onidfield());

  FilterMsg either;
  VardelClient::BuildFilterUnion(&either, absent, seq);
  EXPECT_EQ(either.id(), "a42ebf64");
  FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(either.serializedstate()));
  EXPECT_EQ(list.op(), FilterListProto_OperatorProto_MUST_PASS_ONE);
  ASSERT_EQ(list.filters_size(), 2);
  EXPECT_EQ(list.filters(0).id(), "469dbd04");
  EXPECT_EQ(list.filters(1).id(), "8cbdcd12");
}

}  // namespace
}  // namespace tyrn::fs::testing
