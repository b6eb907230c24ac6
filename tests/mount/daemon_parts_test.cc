// The daemon's own pieces without a mount: its node table, its errno values
// for the library's codes, and the cutting of writes at 8 KiB offsets.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "standin/fuse/mount_ops.h"
#include "standin/fuse/node_table.h"

namespace tyrn::mount {
namespace {

TEST(NodeTableTest, ANodeLivesUntilTheKernelForgetsEveryLookup) {
  const FuseFid root{1, 2, 3}, file{1, 4, 5}, link{1, 4, 5}, other{1, 4, 6};
  NodeTable t(root);
  const uint64_t id = t.Remember(file);
  EXPECT_NE(id, NodeTable::kRootId);
  EXPECT_EQ(t.Remember(link), id);  // a hard link shares the node
  EXPECT_NE(t.Remember(other), id);
  t.Forget(id, 1);
  FuseFid got{};
  ASSERT_TRUE(t.Find(id, &got));
  EXPECT_EQ(got.uniq, 5u);
  t.Forget(id, 1);
  EXPECT_FALSE(t.Find(id, &got));
  EXPECT_NE(t.Remember(file), id);  // a new node once it was forgotten
  t.Forget(NodeTable::kRootId, 100);
  ASSERT_TRUE(t.Find(NodeTable::kRootId, &got));
  EXPECT_EQ(got.cinum, 2u);
}

TEST(DaemonErrnoTest, TheLibrarysOwnCodesBecomeErrnoValues) {
  struct Case {
    int code, want;
  } cases[] = {{0, 0},          {ENOENT, ENOENT}, {-EACCES, EACCES}, {136, EREMOTE},
               {20020, EACCES}, {20021, EACCES},  {5000, EIO},       {-30000, EIO}};
  for (const Case& c : cases) EXPECT_EQ(ToErrno(c.code), c.want) << c.code;
}

TEST(DaemonWriteTest, WritesAreCutAtEachEightKibFileOffset) {
  std::vector<char> buf(20000);
  struct Case {
    uint64_t off;
    size_t len;
    std::vector<size_t> pieces;
  } cases[] = {
      {0, 8192, {8192}},
      {100, 20000, {8092, 8192, 3716}},
      {8191, 2, {1, 1}},
      {16384, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off);
    std::vector<iovec> iov(c.len / 8192 + 2);
    const int n = CutAtPages(buf.data(), c.len, c.off, iov.data(), static_cast<int>(iov.size()));
    ASSERT_EQ(n, static_cast<int>(c.pieces.size()));
    const char* at = buf.data();
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(iov[i].iov_base, at) << i;
      EXPECT_EQ(iov[i].iov_len, c.pieces[i]) << i;
      at += c.pieces[i];
    }
  }
}

}  // namespace
}  // namespace tyrn::mount
