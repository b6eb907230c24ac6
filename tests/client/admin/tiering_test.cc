// Purges of offloaded data and scans of owned blocks against the stand-in.
#include <gmock/gmock.h>

#include <cerrno>

#include "tests/client/admin/admin_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using ::testing::HasSubstr;

class TieringTest : public AdminTest {
 protected:
  static OwnedBlocks Block(uint64_t offset) {
    OwnedBlocks b;
    b.set_offset(offset);
    b.set_len(8192);
    b.add_ctype(FCT_LZ4);
    b.add_packed(true);
    return b;
  }
  TieredDataPurgeRequest Purge(const FidMsg& fid) {
    TieredDataPurgeRequest req;
    VcdListForFid* v = req.add_vcdlists();
    *v->mutable_fid() = fid;
    v->add_offsets(0);
    req.set_rwcid(RootCid());
    EXPECT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    return req;
  }
};

TEST_F(TieringTest, APurgeHandsBackTheStaleContainersItHasRoomFor) {
  const FidMsg f = File("/f");
  struct Case {
    const char* name;
    std::vector<uint32_t> stale;
    int32_t status;  // 0: the stand-in answers
    int room;
    int want;
    int wantCount;
  };
  const Case cases[] = {
      {"none", {}, 0, 8, 0, 0},
      {"three", {7, 5, 9}, 0, 8, ESTALE, 3},
      {"failed-with-two", {4, 6}, EPERM, 8, EPERM, 2},
      {"more-than-room", {1, 2, 3}, 0, 2, ESTALE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin().SetStaleContainers(RootCid(), c.stale);
    if (c.status != 0) {
      std::vector<uint32_t> stale = c.stale;
      int32_t status = c.status;
      AnswerAll<TieredDataPurgeRequest, TieredDataPurgeResponse>(
          TieredDataPurgeProc,
          [stale, status](const TieredDataPurgeRequest&, TieredDataPurgeResponse* out) {
            out->set_status(static_cast<uint32_t>(status));
            for (uint32_t s : stale) out->add_stalecontainers(s);
          });
    }
    admin().SetOwnedBlocks(f, {Block(0), Block(8192)});
    const TieredDataPurgeRequest req = Purge(f);
    uint32_t ids[8] = {};
    int n = -1;
    EXPECT_EQ(client_->SendTieredDataPurgeReq(RootCid(), &req, ids, c.room, &n), c.want);
    ASSERT_EQ(n, c.wantCount);
    for (int i = 0; i < n; i++) EXPECT_EQ(ids[i], c.stale[static_cast<size_t>(i)]);
    EXPECT_EQ(ids[c.room < 8 ? c.room : 7], 0u);
    if (c.status == 0) {
      // The offset named in the request is purged, the other kept.
      auto left = admin().OwnedBlocksOf(f);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].offset(), 8192u);
    }
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  }
  TieredDataPurgeRequest empty;
  int n = -1;
  EXPECT_EQ(client_->SendTieredDataPurgeReq(RootCid(), &empty, nullptr, 0, &n), EINVAL);
  EXPECT_EQ(n, 0);
}

TEST_F(TieringTest, APurgesProfileNamesTheFirstFilesContainerUnsigned) {
  FidMsg far = standin::MakeFid(3'000'000'000u, 7, 1);
  const TieredDataPurgeRequest req = Purge(far);
  uint32_t ids[1] = {};
  int n = -1, err = -1;
  const std::string traced = DebugTraces(Module::ClntProfileRpc, [&] {
    err = client_->SendTieredDataPurgeReq(RootCid(), &req, ids, 1, &n);
  });
  EXPECT_EQ(err, 0);
  EXPECT_EQ(n, 0);
  EXPECT_THAT(traced, HasSubstr("FID " + std::to_string(RootCid()) +
                                ".7.1 TieredDataPurgeProc for cid 3000000000"));
}

TEST_F(TieringTest, OwnedBlocksComePageByPageAfterThoseAlreadyHeld) {
  const FidMsg f = File("/f");
  admin().SetOwnedBlocks(f, {Block(0), Block(8192), Block(16384), Block(65536), Block(131072)});
  admin().SetScanPage(3);
  admin().SetTiered(RootCid(), true);
  auto tap = Tap<ScanFileClustersRequest>(FileClusterScanProc);
  google::protobuf::RepeatedPtrField<OwnedBlocks> blocks;
  bool hasMore = false, hasVcds = false;
  ASSERT_EQ(client_->GetOwnedBlockOffsets(f, &blocks, 0, true, true, &hasMore, &hasVcds), 0);
  EXPECT_EQ(blocks.size(), 3);
  EXPECT_TRUE(hasMore);
  EXPECT_TRUE(hasVcds);
  ASSERT_EQ(client_->GetOwnedBlockOffsets(f, &blocks, blocks.rbegin()->offset() + 1, false, false,
                                          &hasMore, nullptr),
            0);
  EXPECT_FALSE(hasMore);
  ASSERT_EQ(blocks.size(), 5);
  const uint64_t want[] = {0, 8192, 16384, 65536, 131072};
  for (int i = 0; i < 5; i++) EXPECT_EQ(blocks[i].offset(), want[i]);
  EXPECT_EQ(blocks[4].ctype(0), FCT_LZ4);

  const auto seen = tap->All();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].foroffload());
  EXPECT_FALSE(seen[0].forrecall());
  EXPECT_TRUE(seen[0].includeallblocks());
  EXPECT_FALSE(seen[0].has_idx());
  EXPECT_FALSE(seen[1].foroffload());
  EXPECT_TRUE(seen[1].forrecall());
  EXPECT_EQ(seen[1].offset(), 16385u);
}

TEST_F(TieringTest, AChunkIsOffloadedWhenItOwnsNoBlock) {
  const FidMsg kept = File("/kept");
  const FidMsg moved = File("/moved");
  admin().SetOwnedBlocks(kept, {Block(0)});
  admin().SetScanPage(1);
  bool offloaded = true, hasVcd = true;
  ASSERT_EQ(client_->completelyOffloaded(kept, &offloaded, &hasVcd), 0);
  EXPECT_FALSE(offloaded);
  EXPECT_FALSE(hasVcd);
  ASSERT_EQ(client_->completelyOffloaded(moved, &offloaded, nullptr), 0);
  EXPECT_TRUE(offloaded);

  OnAllNodes(FileClusterScanProc, Fault::Status(EACCES));
  offloaded = true;
  google::protobuf::RepeatedPtrField<OwnedBlocks> blocks;
  bool hasMore = true;
  EXPECT_EQ(client_->completelyOffloaded(moved, &offloaded, &hasVcd), EACCES);
  EXPECT_FALSE(offloaded);
  EXPECT_EQ(client_->GetOwnedBlockOffsets(kept, &blocks, 0, true, true, &hasMore, nullptr), EACCES);
  EXPECT_TRUE(hasMore);
  EXPECT_TRUE(blocks.empty());
}

}  // namespace
}  // namespace tyrn::fs::testing
