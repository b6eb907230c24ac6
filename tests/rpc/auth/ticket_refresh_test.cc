// Ticket refresh passes over the engine's connected peers: a new ticket
// presented to each, a server's refusal, and retries after transport
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "tests/rpc/auth/auth_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kAuthProgram = 4001;

class TicketRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = &AuthEngine::Get();
    for (int i = 0; i < 2; i++) {
      ASSERT_EQ(Echo(engine_->NodeBinding(i), "connect"), 0);
      before_[i] = Refreshes(i);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; i++) engine_->cluster().node(i).faults().Clear();
  }
  int Refreshes(int node) {
    return engine_->cluster().node(node).log().CountOf(kAuthProgram, RefreshTicketProc);
  }
  AuthEngine* engine_ = nullptr;
  int before_[2] = {};
};

TEST_F(TicketRefreshTest, APassPresentsTheNewTicketToEveryConnectedPeer) {
  RpcBinding* self = engine_->SelfBinding(0x7F000001, kCluster);
  ASSERT_EQ(Echo(self, "connect"), 0);
  TicketAndKey fresh = engine_->cluster().IssueUserTicket(getuid(), "tester", {getgid()});
  engine_->RewriteTicket(fresh);
  EXPECT_EQ(RefreshAllTickets(), 0);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(Refreshes(i), before_[i] + 1);
    TicketAndKey used;
    ASSERT_TRUE(engine_->NodeBinding(i)->GetTicketAndKey(&used));
    EXPECT_EQ(used.encryptedticket(), fresh.encryptedticket());
    EXPECT_EQ(Echo(engine_->NodeBinding(i), "still there"), 0);
  }
  TicketAndKey used;
  ASSERT_TRUE(self->GetTicketAndKey(&used));
  EXPECT_EQ(used.encryptedticket(), fresh.encryptedticket());
  EXPECT_EQ(Echo(self, "still there"), 0);
}

TEST_F(TicketRefreshTest, AFailureStatusFailsThePassWithoutRetries) {
  engine_->cluster().node(1).faults().Add(kAuthProgram, RefreshTicketProc, 0,
                                          standin::Fault::Status(EACCES));
  EXPECT_EQ(RefreshAllTickets(), EACCES);
  EXPECT_EQ(Refreshes(1), before_[1] + 1);
  EXPECT_EQ(Refreshes(0), before_[0] + 1);
  // The binding keeps its connections.
  EXPECT_EQ(Echo(engine_->NodeBinding(1), "still there"), 0);
}

TEST_F(TicketRefreshTest, TransportFailuresAreRetriedFiveTimes) {
  struct Case {
    int failures;
    int err;
  };
  for (Case c : {Case{3, 0}, Case{6, 38}}) {
    SCOPED_TRACE(c.failures);
    int first = Refreshes(0);
    engine_->cluster().node(0).faults().Add(kAuthProgram, RefreshTicketProc, first + 1,
                                            standin::Fault::Reject(), c.failures);
    EXPECT_EQ(RefreshAllTickets(), c.err);
    // One try and at most five retries.
    EXPECT_EQ(Refreshes(0), first + std::min(c.failures + 1, 6));
    engine_->cluster().node(0).faults().Clear();
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
