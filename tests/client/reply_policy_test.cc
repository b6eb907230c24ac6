// The reply policy, case by case: the result, the try counter it leaves and
// the back-off it sleeps, on soft and hard mount.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/proto/common.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kFile = 28;
constexpr int kTable = 35;
constexpr int kGetattr = 1;
constexpr int kMkdir = 12;
constexpr int64_t kAny = -1;
// What the clock pump adds around a call that does not sleep.
constexpr int64_t kSlackMs = 400;

struct Case {
  const char* name;
  int err;
  int status;
  int prog;
  int proc;
  bool isUpdate;
  bool hard;
  int triesBefore;
  int wantResult;
  int wantTries;
  int64_t minSleepMs;
  int64_t maxSleepMs;  // kAny: not checked
};

// clang-format off
const Case kCases[] = {
  {"Success", 0, 0, kFile, kGetattr, false, false, 0, 0, 0, 0, 0},
  {"FinalStatusSoft", 0, ENOENT, kFile, kGetattr, false, false, 0, ENOENT, 3, 0, 0},
  {"FinalStatusHard", 0, EACCES, kFile, kGetattr, false, true, 4, EACCES, 10, 0, 0},
  {"RejectedInReplyIsFinal", 0, ENOSYS, kFile, kGetattr, false, true, 0, ENOSYS, 10, 0, 0},
  {"NoMasterOnReadBacksOffBriefly", 0, ESRCH, kFile, kGetattr, false, false, 0, ESRCH, 1, 100, 501},
  {"NoMasterThirdSoftTryGivesUp", 0, ESRCH, kFile, kGetattr, false, false, 2, EAGAIN, 3, 0, 0},
  {"NoMasterHardHeldBelowLimit", 0, ESRCH, kFile, kGetattr, false, true, 9, ESRCH, 9, 100, 501},
  {"NotOnNodeFirstTryRetriesAtOnce", 0, ENODEV, kFile, kGetattr, false, false, 0, EAGAIN, 1, 0, 0},
  {"NotOnNodeLaterTrySleeps", 0, ENODEV, kFile, kGetattr, false, false, 1, EAGAIN, 2, 1000, 1000},
  {"NotOnNodeHardHeldBelowLimit", 0, ENODEV, kFile, kGetattr, false, true, 9, EAGAIN, 9, 1000, 1000},
  {"RetryLaterFirst", 0, 20022, kFile, kGetattr, false, false, 0, 20022, 1, 2000, 2000},
  {"RetryLaterSecond", 0, 20022, kFile, kGetattr, false, false, 1, 20022, 2, 4000, 4000},
  {"RetryLaterSoftThirdGivesUp", 0, 20022, kFile, kGetattr, false, false, 2, EAGAIN, 3, 0, 0},
  {"RetryLaterHardGrows", 0, 20022, kFile, kGetattr, false, true, 5, 20022, 6, 64000, 64000},
  {"RetryLaterHardCapped", 0, 20022, kFile, kGetattr, false, true, 9, 20022, 9, 180000, 180000},
  {"ServerRetrySoft", 0, 119, kFile, kGetattr, false, false, 0, EAGAIN, 1, 1000, 1000},
  {"ServerRetryHardGrows", 0, 119, kFile, kGetattr, false, true, 4, EAGAIN, 5, 5000, 5000},
  {"ServerRetryHardHeld", 0, 119, kFile, kGetattr, false, true, 9, EAGAIN, 9, 9000, 9000},
  {"TimeoutOnReadSoft", ETIMEDOUT, 0, kFile, kGetattr, false, false, 0, EAGAIN, 1, 1000, 1000},
  {"TimeoutOnReadSoftLast", ETIMEDOUT, 0, kFile, kGetattr, false, false, 2, EAGAIN, 3, 0, 0},
  {"TimeoutOnReadHardHeld", ETIMEDOUT, 0, kFile, kGetattr, false, true, 9, EAGAIN, 9, 9000, 9000},
  {"ServerMarkedDown", EAGAIN, 0, kFile, kGetattr, false, false, 0, EAGAIN, 1, 1000, 1000},
  {"RejectedOtherProcedureIsATransportError", ENOSYS, 0, kFile, kGetattr, false, false, 0, EAGAIN, 1, 1000, 1000},
  {"RejectedTableCallIsFinal", ENOSYS, 0, kTable, 3, false, true, 0, ENOSYS, 0, 0, 0},
  {"RejectedHardLinkIsFinal", ENOSYS, 0, kFile, 181, true, false, 0, ENOSYS, 0, 0, 0},
  {"RejectedUpdateAndGetIsFinal", ENOSYS, 0, kFile, 8, true, false, 0, ENOSYS, 0, 0, 0},
  {"UpdateFailureOnLiveServerBacksOff", ETIMEDOUT, 0, kFile, kMkdir, true, false, 0, EAGAIN, 1, 1000, 1000},
  {"UpdateNoMasterGoesToTheFailureReport", 0, ESRCH, kFile, kMkdir, true, false, 0, EAGAIN, 1, 1000, 1000},
  {"UpdateNotOnNodeGoesToTheFailureReport", 0, ENODEV, kFile, kMkdir, true, false, 0, EAGAIN, 1, 1000, 1000},
  {"UpdateRetryLaterIsAReplyStatus", 0, 20022, kFile, kMkdir, true, false, 0, 20022, 1, 2000, 2000},
  {"UpdateNotOnNodeTransportIsAStatus", ENODEV, 0, kFile, kMkdir, true, false, 0, EAGAIN, 3, 0, 0},
  {"UpdateFailureHardHeld", ETIMEDOUT, 0, kFile, kMkdir, true, true, 9, EAGAIN, 9, 9000, 9000},
};
// clang-format on

class ReplyPolicyTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartCluster({});
  }

  // Runs one case on a fresh client and container; the clock moves while
  // it sleeps.
  void Run(const Case& c, FenClient* client, uint32_t cid, int64_t* sleptMs, int* tries,
           int* result) {
    client->cidCache().hardMount_ = c.hard ? 1 : 0;
    int serverId = 0;
    int err = 0;
    RpcBinding* b = client->cidCache().GetBinding(cid, c.isUpdate, &serverId, &err);
    ASSERT_NE(b, nullptr) << c.name;
    FidMsg fid;
    fid.set_cid(cid);
    fid.set_cinum(16);
    fid.set_uniq(2);
    *tries = c.triesBefore;
    ClockStepper step;
    int64_t start = TestClock().NowMicros();
    *result = client->HandleRpcReply(c.err, c.status, c.prog, c.proc, b, serverId, &fid, c.isUpdate,
                                     tries);
    *sleptMs = (TestClock().NowMicros() - start) / 1000;
  }
};

TEST_F(ReplyPolicyTest, EachStatusAndTransportErrorOnHardAndSoftMount) {
  int i = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientPtr client = NewClient();
    ASSERT_TRUE(client);
    std::string volume = "v";
    volume += std::to_string(i++);
    uint32_t cid = NewContainer(volume, {0, 1, 2});
    int64_t slept = 0;
    int tries = 0;
    int result = 0;
    Run(c, client.get(), cid, &slept, &tries, &result);
    EXPECT_EQ(result, c.wantResult);
    EXPECT_EQ(tries, c.wantTries);
    if (c.maxSleepMs != kAny) {
      EXPECT_GE(slept, c.minSleepMs);
      EXPECT_LE(slept, c.maxSleepMs + kSlackMs);
    }
  }
}

TEST_F(ReplyPolicyTest, RejectedNewerFormsSwitchToTheOlderOnesWithoutCountingATry) {
  ClientPtr client = NewClient();
  ASSERT_TRUE(client);
  uint32_t cid = NewContainer("forms", {0});
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client->cidCache().GetBinding(cid, false, &serverId, &err);
  ASSERT_NE(b, nullptr);
  FidMsg fid;
  fid.set_cid(cid);
  int tries = 1;
  EXPECT_EQ(client->HandleRpcReply(ENOSYS, 0, kFile, 123, b, serverId, &fid, false, &tries),
            EAGAIN);
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(client->useMCProc());
  EXPECT_TRUE(client->useSUProc());
  EXPECT_EQ(client->HandleRpcReply(ENOSYS, 0, kFile, 125, b, serverId, &fid, false, &tries),
            EAGAIN);
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(client->useSUProc());

  // The 8193rd read or write after the switch tries the newer form again.
  for (int i = 0; i < 8192; i++) client->CheckIfNewRpcsEnabled();
  EXPECT_FALSE(client->useMCProc());
  client->CheckIfNewRpcsEnabled();
  EXPECT_TRUE(client->useMCProc());
}

TEST_F(ReplyPolicyTest, ReadFailureTakesTheServerOutOfTheContainersList) {
  ClientPtr client = NewClient();
  ASSERT_TRUE(client);
  client->cidCache().hardMount_ = 0;
  uint32_t cid = NewContainer("removal", {0, 1, 2});
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client->cidCache().GetBinding(cid, false, &serverId, &err);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(client->cidCache().ValidNumFileServers(cid), 3);
  FidMsg fid;
  fid.set_cid(cid);
  int tries = 0;
  ClockStepper step;
  EXPECT_EQ(client->HandleRpcReply(ETIMEDOUT, 0, kFile, kGetattr, b, serverId, &fid, false, &tries),
            EAGAIN);
  EXPECT_EQ(client->cidCache().ValidNumFileServers(cid), 2);
  EXPECT_FALSE(client->cidCache().IsServerAlive(serverId));
  // A status 19 on a read with no other usable server ends at once on soft
  // mount.
  uint32_t lone = NewContainer("lone", {1});
  RpcBinding* lb = client->cidCache().GetBinding(lone, false, &serverId, &err);
  ASSERT_NE(lb, nullptr);
  fid.set_cid(lone);
  tries = 0;
  EXPECT_EQ(client->HandleRpcReply(0, ENODEV, kFile, kGetattr, lb, serverId, &fid, false, &tries),
            EAGAIN);
  EXPECT_EQ(tries, 3);
}

TEST_F(ReplyPolicyTest, UpdateOnADeadMasterFindsTheNewOneAfterABriefBackoff) {
  ClientPtr client = NewClient();
  ASSERT_TRUE(client);
  client->cidCache().hardMount_ = 0;
  uint32_t cid = NewContainer("failover", {0, 1, 2});
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client->cidCache().GetBinding(cid, true, &serverId, &err);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NodeOf(b), 0);
  cluster_->StopNode(0);
  FidMsg fid;
  fid.set_cid(cid);
  int tries = 0;
  {
    ClockStepper step;
    int64_t start = TestClock().NowMicros();
    EXPECT_EQ(
        client->HandleRpcReply(ECONNREFUSED, 0, kFile, kMkdir, b, serverId, &fid, true, &tries),
        EAGAIN);
    EXPECT_LE((TestClock().NowMicros() - start) / 1000, 501 + kSlackMs);
  }
  EXPECT_EQ(tries, 1);
  RpcBinding* master = client->cidCache().GetBinding(cid, true, &serverId, &err);
  ASSERT_NE(master, nullptr);
  EXPECT_NE(NodeOf(master), 0);
}

TEST_F(ReplyPolicyTest, UpdateWhoseFailureReportReachesNoLocationServer) {
  ClientPtr client = NewClient();
  ASSERT_TRUE(client);
  uint32_t cid = NewContainer("unreported", {0, 1});
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client->cidCache().GetBinding(cid, true, &serverId, &err);
  ASSERT_NE(b, nullptr);
  cluster_->StopLocationServer(0);
  FidMsg fid;
  fid.set_cid(cid);
  ClockStepper step;
  client->cidCache().hardMount_ = 0;
  int tries = 0;
  EXPECT_EQ(client->HandleRpcReply(ETIMEDOUT, 0, kFile, kMkdir, b, serverId, &fid, true, &tries),
            ECONNRESET);
  EXPECT_EQ(tries, 1);
  tries = 2;
  EXPECT_EQ(client->HandleRpcReply(ETIMEDOUT, 0, kFile, kMkdir, b, serverId, &fid, true, &tries),
            ECONNRESET);
  EXPECT_EQ(tries, 3) << "the third soft try ends the call with 104";
}

TEST_F(ReplyPolicyTest, UpdateWhoseFailureReportFailsForGoodEndsWithItsError) {
  ClientPtr client = NewClient();
  ASSERT_TRUE(client);
  client->cidCache().hardMount_ = 1;
  uint32_t cid = NewContainer("known", {0});
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client->cidCache().GetBinding(cid, true, &serverId, &err);
  ASSERT_NE(b, nullptr);
  FidMsg unknown;
  unknown.set_cid(cid + 1000);  // no location server knows it
  int tries = 0;
  EXPECT_EQ(
      client->HandleRpcReply(ETIMEDOUT, 0, kFile, kMkdir, b, serverId, &unknown, true, &tries),
      ETIMEDOUT);
  EXPECT_EQ(tries, 10);
}

}  // namespace
}  // namespace tyrn::fs::testing
