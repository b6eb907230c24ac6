// Changes that a server applied but whose reply was lost: the request loop
// sends them again, and they end as the repeated change answers.
#include <cerrno>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "standin/cluster/fs_server.h"
#include "tests/client/attr/attr_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

// A lost reply ends its try after this many seconds of the call timer.
constexpr int kPerTrySeconds = 2;

class LostReplyTest : public AttrTest {
 protected:
  // The first call of `proc` on every node is applied and its reply dropped.
  void DropFirstReply(uint32_t proc) {
    for (int i = 0; i < cluster_->size(); i++) {
      cluster_->node(i).faults().Add(standin::kFileProgram, proc, 1, Fault::Drop());
    }
  }
};

// A truncation sent again finds the file at its new size and succeeds:
// the cached size and the server agree.
TEST_F(LostReplyTest, ATruncationWhoseReplyWasLostIsSentAgainAndSucceeds) {
  client_->cidCache().hardMount_ = 0;
  FenClntFileAttr open;
  open.fileSize = 100;
  InodeRef held = client_->itab().CreateOrUpdate(file_, &open, nullptr, true, true, false);
  ASSERT_TRUE(held);
  DropFirstReply(SetattrSUProc);
  FenClntFileAttr a;
  a.mask = TruncateBit | ModeBit;
  a.fileSize = 10;
  a.mode = 0600;
  FenClntFileAttr after;
  {
    ScopedCallTimeout perTry(kPerTrySeconds);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    EXPECT_EQ(client_->SetAttr(file_, &a, true, &after, false), 0);
    EXPECT_GE(step.sleeps(), 1) << "the retry backs off first";
  }
  EXPECT_EQ(Calls(SetattrSUProc), 2);
  EXPECT_EQ(after.fileSize, 10u);
  EXPECT_EQ(after.mode & 0777, 0600u);
  EXPECT_EQ(ServerAttr(file_).size(), 10u);
  uint64_t size = 0;
  FidMsg f = file_;
  ASSERT_EQ(client_->GetFileSizeFromCache(&f, &size), 0);
  EXPECT_EQ(size, 10u);
}

// A read whose reply was lost is asked again, of another server.
TEST_F(LostReplyTest, AGetattrWhoseReplyWasLostIsAskedAgain) {
  client_->cidCache().hardMount_ = 0;
  int serverId = 0;
  int err = 0;
  RpcBinding* first = client_->cidCache().GetBinding(file_.cid(), false, &serverId, &err);
  ASSERT_NE(first, nullptr);
  int node = NodeOf(first);
  ASSERT_GE(node, 0);
  cluster_->node(node).faults().Add(standin::kFileProgram, GetattrProc, 1, Fault::Drop());
  FenClntFileAttr a;
  FidMsg f = file_;
  {
    ScopedCallTimeout perTry(kPerTrySeconds);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    EXPECT_EQ(client_->GetAttr(&f, &a, nullptr), 0);
  }
  EXPECT_EQ(a.fileSize, 100u);
  EXPECT_EQ(Calls(GetattrProc), 2);
}

}  // namespace
}  // namespace tyrn::fs::testing
