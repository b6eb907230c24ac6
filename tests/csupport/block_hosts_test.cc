#include "fs/client/fileclient/cc/support/block_hosts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "tests/csupport/ops_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t kChunk = 128 * 1024;

using HostSets = std::vector<std::set<std::string>>;

// Files of 128 KiB chunks whose data lies in containers of one node each.
class BlockHostsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    const uint32_t volume = c_->locations().VolumeOfCid(c_->RootFid().cid())->id;
    onNode1_ = c_->locations().AddContainer(volume, {1});
    onNode2_ = c_->locations().AddContainer(volume, {2});
  }
  FidMsg ChunkedFile(const std::string& path, uint64_t size) {
    if (!Exists("/d")) Dir("/d");
    standin::NewObject o;
    o.sattr.set_mode(0644);
    o.sattr.set_chunksize(kChunk);
    FidMsg f = files().MakeAt(path, o).value_or(FidMsg());
    c_->blocks().PlaceChunks(f, {onNode1_, onNode2_});
    if (size > 0) {
      EXPECT_EQ(c_->PutFileBytes(f, 0, std::string(size, 'x')), 0);
    }
    return f;
  }
  std::string Host(int node) { return c_->node(node).address(); }
  std::set<std::string> PrimaryHosts() { return {Host(0), Host(1), Host(2)}; }
  // The host sets of getBlockInfo's answer, which it frees.
  static HostSets Sets(char*** hosts) {
    HostSets out;
    for (char*** piece = hosts; *piece != nullptr; piece++) {
      std::set<std::string>& s = out.emplace_back();
      for (char** h = *piece; *h != nullptr; h++) s.insert(*h);
    }
    freeHosts(hosts);
    return out;
  }

  uint32_t onNode1_ = 0;
  uint32_t onNode2_ = 0;
};

TEST_F(BlockHostsTest, EachChunkOfTheRangeListsTheHostsOfItsContainer) {
  ChunkedFile("/d/big", 3 * kChunk + 100);
  char*** all = getBlockInfo(client_, "/d/big", 0, 3 * kChunk + 100, false);
  ASSERT_NE(all, nullptr);
  const std::set<std::string> one = {Host(1)}, two = {Host(2)};
  EXPECT_EQ(Sets(all), (HostSets{one, two, one, two}));
  // A range inside the second and third chunks; a length past the end is cut.
  char*** middle = getBlockInfo(client_, "/d/big", kChunk + 5, 10 * kChunk, false);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(Sets(middle), (HostSets{two, one, two}));
}

TEST_F(BlockHostsTest, TheFirst64KiBStandApartOnlyWhenAsked) {
  ChunkedFile("/d/big", 2 * kChunk);
  EXPECT_EQ(Sets(getBlockInfo(client_, "/d/big", 0, kChunk, true)),
            (HostSets{PrimaryHosts(), {Host(1)}}));
  EXPECT_EQ(Sets(getBlockInfo(client_, "/d/big", 0, kChunk, false)), (HostSets{{Host(1)}}));
}

TEST_F(BlockHostsTest, ChunksWithoutDataTakeThePrimaryHosts) {
  const FidMsg f = ChunkedFile("/d/sparse", 0);
  SetattrMsg grow;
  grow.set_size(3 * kChunk);
  ASSERT_TRUE(files().Change(f, grow));
  EXPECT_EQ(Sets(getBlockInfo(client_, "/d/sparse", 0, 3 * kChunk, false)),
            (HostSets(3, PrimaryHosts())));
  // A small file is one piece, whatever its chunks.
  File("/d/small", 1000);
  EXPECT_EQ(Sets(getBlockInfo(client_, "/d/small", 10, 5000, false)), (HostSets{PrimaryHosts()}));
}

TEST_F(BlockHostsTest, NothingIsLocatedPastTheEndOrForAMissingFile) {
  ChunkedFile("/d/big", 1000);
  ChunkedFile("/d/empty", 0);
  const struct {
    const char* path;
    uint64_t start;
    int err;
  } cases[] = {{"/d/big", 1001, 0}, {"/d/empty", 0, 0}, {"/d/none", 0, ENOENT}};
  for (const auto& c : cases) {
    errno = -1;
    EXPECT_EQ(getBlockInfo(client_, c.path, c.start, 10, false), nullptr) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  errno = 0;
  freeHosts(nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(BlockHostsTest, ALinkIntoAnotherClusterIsFollowed) {
  standin::Cluster* b = AddCluster("b");
  b->files().MakeDir("/d", 0777);
  b->files().MakeFile("/d/f", 0666, {}, 10);
  Symlink("/out", "/tyrn/" + b->name() + "/d");
  EXPECT_EQ(Sets(getBlockInfo(client_, "/out/f", 0, 10, false)).size(), 1u);
}

TEST_F(BlockHostsTest, TheNameContainerSizeCountsWhatItHolds) {
  File("/d/f", 3 << 20);
  EXPECT_GE(getNameContainerSize(client_, "/d/f"), uint64_t{3} << 20);
  EXPECT_EQ(getNameContainerSize(client_, "/d/none"), 0u);
}

}  // namespace
}  // namespace tyrn::fs::testing
