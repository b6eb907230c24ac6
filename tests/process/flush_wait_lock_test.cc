#include "fs/client/fileclient/cc/process/flush_wait_lock.h"

#include <gtest/gtest.h>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/clock.h"
#include "tests/inode/inode_fixture.h"

namespace tyrn::fs {
namespace {

class FlushWaitLockTest : public testing::Test {
 protected:
  FlushWaitLockTest() { Clock::SetForTesting(&clock_); }
  ~FlushWaitLockTest() override { Clock::SetForTesting(nullptr); }

  FlushWaitLock* LockOf(const FidMsg& fid) {
    AttrMsg m;
    m.set_type(FTRegular);
    InodeRef ref = tab_.CreateOrUpdate(fid, nullptr, &m, true, false, true);
    return GetFWLock(ref.get());
  }

  ManualClock clock_;
  InodeTab tab_;
};

struct LockCase {
  FidMsg fid;
  int index;
};

TEST_F(FlushWaitLockTest, InodeLockIsChosenByItsPrimaryFid) {
  const LockCase cases[] = {
      {Fid(1, 16, 2), 34},  // 1 * 16 + 2 + 16
      {Fid(1, 2, 16), 34},  // another inode, the same lock
      {Fid(1, 16, 3), 35},
      {Fid(2, 16, 2), 50},
      {Fid(6, 1, 0), 0},  // 97 wraps to the first
      // The sum is taken modulo 2^32 before modulo 97.
      {Fid(0x10000000, 0, 5), 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LockOf(c.fid), &fwlTab[c.index])
        << c.fid.cid() << "." << c.fid.cinum() << "." << c.fid.uniq();
  }
}

}  // namespace
}  // namespace tyrn::fs
