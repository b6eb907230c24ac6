#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "tests/inode/inode_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t kCid = 2049;
constexpr int kThreads = 8;
constexpr int kOpsPerThread = 20000;
// More fids than the table keeps, so that objects are recycled under load.
constexpr uint32_t kFids = InodeTab::kLruSize + 4000;

TEST_F(InodeTabTest, ManyThreadsOpenCacheAndReleaseWithoutLosingAnInode) {
  std::atomic<int> wrongFid{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rnd(t + 1);
      std::vector<InodeRef> held;
      for (int i = 0; i < kOpsPerThread; i++) {
        FidMsg fid = Fid(kCid, rnd() % kFids);
        AttrMsg m = FileAttrs(fid.cinum());
        switch (rnd() % 8) {
          case 0:
          case 1:
            held.push_back(tab_.CreateOrUpdate(fid, nullptr, &m, true, false, true));
            break;
          case 2:
            tab_.Cache(fid, nullptr, &m, false);
            break;
          case 3:
            held.push_back(tab_.CreateOrUpdate(fid, nullptr, &m, false, true, false));
            break;
          case 4:
            tab_.Invalidate(fid, rnd() % 2 == 0);
            break;
          case 5: {
            char name[16];
            snprintf(name, sizeof(name), "n%u", fid.cinum());
            tab_.MarkDelete(fid, Fid(kCid, 16), name, client_);
            break;
          }
          case 6: {
            FenClntFileAttr a;
            bool usable;
            if (tab_.FillFattrFromInodeCache(fid, &a, false, &usable) == 0 &&
                a.fileSize != fid.cinum()) {
              wrongFid++;
            }
            tab_.FlushBuffers(client_, fid, 0);
            break;
          }
          default:
            if (!held.empty()) held.erase(held.begin() + rnd() % held.size());
            break;
        }
        for (const InodeRef& r : held) {
          if (r && !SameFid(r->primaryFid(), Fid(kCid, r->FileSize()))) wrongFid++;
        }
        if (held.size() > 8) held.clear();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, wrongFid.load());
  EXPECT_LE(tab_.numInodes(), InodeTab::kLruSize + kThreads * 9);
  for (const UnlinkCall& c : ops_.unlinks()) {
    EXPECT_EQ('n', c.name[0]);
    EXPECT_TRUE(SameFid(Fid(kCid, 16), c.parent));
  }
}

}  // namespace
}  // namespace tyrn::fs
