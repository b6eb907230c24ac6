#include "fs/client/fileclient/cc/table/table_activity_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/proto/table_admin.pb.h"

namespace tyrn::fs {
namespace {

TableReplicaStatus Replica(uint32_t idx, uint32_t minTs, uint32_t maxTs, uint32_t buckets,
                           uint64_t bytes) {
  TableReplicaStatus r;
  r.set_replicaidx(idx);
  r.set_minpendingts(minTs);
  r.set_maxpendingts(maxTs);
  r.set_bucketspending(buckets);
  r.set_bytespending(bytes);
  r.set_putspending(bytes * 2);
  r.set_asyncbuckets(buckets + 1);
  return r;
}

TEST(TableActivityMergeTest, PendingTimesAndCountsCombinePerReplica) {
  struct Case {
    uint32_t aMin, sMin, wantMin;
    uint32_t aMax, sMax, wantMax;
  } cases[] = {
      {0, 5, 5, 3, 9, 9},                                // an unset earliest time takes the other
      {5, 0, 5, 9, 3, 9},                                // 0 never wins
      {7, 5, 5, 0, 0, 0},                                // the earlier of two
      {0x80000000u, 1, 1, 0x80000000u, 1, 0x80000000u},  // unsigned comparison
  };
  for (const Case& c : cases) {
    TableActivity aggr, cur;
    *aggr.add_replicas() = Replica(1, c.aMin, c.aMax, 2, 10);
    *cur.add_replicas() = Replica(1, c.sMin, c.sMax, 3, 20);
    MergeTableActivityReports(cur, &aggr);
    ASSERT_EQ(aggr.replicas_size(), 1);
    const TableReplicaStatus& r = aggr.replicas(0);
    EXPECT_EQ(r.minpendingts(), c.wantMin) << c.aMin << " " << c.sMin;
    EXPECT_EQ(r.maxpendingts(), c.wantMax) << c.aMax << " " << c.sMax;
    EXPECT_EQ(r.bucketspending(), 5u);
    EXPECT_EQ(r.asyncbuckets(), 3u + 4u);
    EXPECT_EQ(r.bytespending(), 30u);
    EXPECT_EQ(r.putspending(), 60u);
  }
}

TEST(TableActivityMergeTest, CountsWrapAndAbsentFieldsBecomePresent) {
  TableActivity aggr, cur;
  aggr.add_replicas()->set_replicaidx(4);
  TableReplicaStatus s = Replica(4, 0, 0, 0xFFFFFFFFu, 1);
  *cur.add_replicas() = s;
  *cur.add_replicas() = s;
  MergeTableActivityReports(cur, &aggr);
  ASSERT_EQ(aggr.replicas_size(), 1);
  const TableReplicaStatus& r = aggr.replicas(0);
  EXPECT_TRUE(r.has_minpendingts() && r.has_maxpendingts() && r.has_bucketspending() &&
              r.has_bytespending() && r.has_putspending() && r.has_asyncbuckets());
  EXPECT_EQ(r.bucketspending(), 0xFFFFFFFEu);
  EXPECT_EQ(r.asyncbuckets(), 0u);
  EXPECT_EQ(r.bytespending(), 2u);
}

TEST(TableActivityMergeTest, NewReplicasAreAppendedInReportOrderAfterExistingOnes) {
  TableActivity aggr, cur;
  *aggr.add_replicas() = Replica(2, 1, 1, 1, 1);
  aggr.set_cid(77);
  *cur.add_replicas() = Replica(9, 4, 4, 4, 4);
  *cur.add_replicas() = Replica(2, 1, 1, 1, 1);
  *cur.add_replicas() = Replica(3, 5, 5, 5, 5);
  cur.set_cid(12);
  MergeTableActivityReports(cur, &aggr);
  ASSERT_EQ(aggr.replicas_size(), 3);
  EXPECT_EQ(aggr.replicas(0).replicaidx(), 2u);
  EXPECT_EQ(aggr.replicas(0).bucketspending(), 2u);
  EXPECT_EQ(aggr.replicas(1).replicaidx(), 9u);
  EXPECT_EQ(aggr.replicas(1).bytespending(), 4u);
  EXPECT_EQ(aggr.replicas(2).replicaidx(), 3u);
  EXPECT_EQ(aggr.cid(), 77u);
}

TEST(TableActivityMergeTest, AnErrorCodeAppearsOnceTheFirstMergedKept) {
  TableActivity aggr, first, second;
  *aggr.add_replicas() = Replica(1, 0, 0, 0, 0);
  TableReplicaStatus* a = first.add_replicas();
  *a = Replica(1, 0, 0, 0, 0);
  ExtendedError* e = a->add_eerrors();
  e->set_ecode(ErrSomeGatewaysUnreachable);
  e->set_emsg("first");
  TableReplicaStatus* b = second.add_replicas();
  *b = Replica(1, 0, 0, 0, 0);
  // The second report repeats the first's code, which does not join, and
  // twice a new one, which joins once: what this merge appended counts.
  for (ErrorCode code :
       {ErrSomeGatewaysUnreachable, ErrAllGatewaysUnreachable, ErrAllGatewaysUnreachable}) {
    ExtendedError* d = b->add_eerrors();
    d->set_ecode(code);
    d->set_emsg("second " + std::to_string(b->eerrors_size()));
  }
  MergeTableActivityReports(first, &aggr);
  MergeTableActivityReports(second, &aggr);
  ASSERT_EQ(aggr.replicas(0).eerrors_size(), 2);
  EXPECT_EQ(aggr.replicas(0).eerrors(0).emsg(), "first");
  EXPECT_EQ(aggr.replicas(0).eerrors(1).ecode(), ErrAllGatewaysUnreachable);
  EXPECT_EQ(aggr.replicas(0).eerrors(1).emsg(), "second 2");
}

}  // namespace
}  // namespace tyrn::fs
