// The engine's own serving half on a secure cluster: challenges without a
// ticket, peers whose ticket expires, and blacklisted users.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "fs/common/mutex.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/user_blacklist.h"
#include "tests/rpc/auth/auth_fixture.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::testing {
namespace {

class ServingHalfTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = &AuthEngine::Get(); }
  AuthEngine* engine_ = nullptr;
};

TEST_F(ServingHalfTest, AChallengeWithoutATicketIsRefusedAsAnAuthenticationFailure) {
  standin::testing::RawClient raw(0x7F000011, engine_->port(), true);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Authenticate(engine_->userTicket(), 41));
  EXPECT_EQ(raw.sessionKey().size(), 32u);
  // A second challenge on the authenticated connection, sealed with the
  // session key and carrying no ticket.
  AuthenticationReq req;
  req.set_challenge(99);
  std::string bytes;
  SerializeMessage(req, &bytes);
  raw.SendSecure(4001, ChallengeResponseProc, bytes);
  auto reply = raw.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->program(), 1u);
  EXPECT_EQ(reply->procedure(), RpcBinding::kRejectAuthFailure);
}

TEST_F(ServingHalfTest, AHandshakeIsAnsweredWithTheChallengePlusOneAndASessionKey) {
  struct Case {
    uint64_t challenge;
    uint64_t expected;
  };
  for (Case c : {Case{41, 42}, Case{~uint64_t{0}, 0}}) {
    standin::testing::RawClient raw(0x7F000012, engine_->port(), true);
    ASSERT_TRUE(raw.connected());
    raw.SendHandshake(engine_->userTicket(), c.challenge);
    auto reply = raw.Read();
    ASSERT_TRUE(reply.has_value());
    AuthenticationResp resp;
    ASSERT_TRUE(ParseMessage(&resp, reply->message));
    EXPECT_EQ(resp.status(), 0);
    EXPECT_EQ(resp.challengeresponse(), c.expected);
    EXPECT_EQ(resp.sessionkey().key().size(), 32u);
  }
}

TEST_F(ServingHalfTest, ARefreshIsAnsweredWithAStatusThatSaysWhetherTheTicketOpened) {
  standin::testing::RawClient raw(0x7F000018, engine_->port(), true);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Authenticate(engine_->userTicket()));
  struct Case {
    const char* name;
    std::optional<std::string> ticket;
    int32_t status;
  };
  const Case cases[] = {
      {"renewed", engine_->userTicket().encryptedticket(), 0},
      {"undecryptable", std::string(80, '\x07'), EINVAL},
      {"missing", std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshTicketReq req;
    if (c.ticket) req.set_encryptedticket(*c.ticket);
    std::string bytes;
    SerializeMessage(req, &bytes);
    raw.SendSecure(4001, RefreshTicketProc, bytes);
    auto reply = raw.Read();
    ASSERT_TRUE(reply.has_value());
    RefreshTicketResp resp;
    ASSERT_TRUE(ParseMessage(&resp, reply->message));
    EXPECT_EQ(resp.status(), c.status);
  }
  // The connection stays in service with its ticket.
  RefreshTicketReq again;
  again.set_encryptedticket(engine_->userTicket().encryptedticket());
  std::string bytes;
  SerializeMessage(again, &bytes);
  raw.SendSecure(4001, RefreshTicketProc, bytes);
  ASSERT_TRUE(raw.Read().has_value());
}

TEST_F(ServingHalfTest, APeerWhoseTicketExpiredLosesItsConnections) {
  // A new peer with a new ticket each time.
  static uint32_t nextIp = 0x7F000020;
  engine_->RenewBriefTicket();
  RpcBinding* b = engine_->SelfBinding(nextIp++, kBrief);
  ASSERT_EQ(Echo(b, "in time"), 0);
  // Past the ticket's minute, and past the session key's renewal time, when
  // replies look at the peer's ticket again.
  engine_->clock().Advance(120'000'000);
  engine_->AdvanceTicks(25);
  EXPECT_NE(Echo(b, "too late"), 0);
  EXPECT_EQ(AuthEngine::LastFailedReply(), -ETIME);
}

// Waits for the completion of a blacklist change.
struct Done {
  Mutex mtx;
  CondVar cond;
  bool done GUARDED_BY(mtx) = false;

  static void Signal(void* arg, int /*err*/) {
    auto* d = static_cast<Done*>(arg);
    MutexLock l(&d->mtx);
    d->done = true;
    d->cond.Signal();
  }
  bool Wait() {
    MutexLock l(&mtx);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      cond.WaitFor(&mtx, std::chrono::milliseconds(50));
    }
    return done;
  }
};

int EchoUntilSettled(RpcBinding* b) {
  // The first call after a peer closed may still go out on the old
  // connection and fail with its loss.
  int err = Echo(b, "x");
  for (int i = 0; i < 2 && err != 0 && err != kInvalidTicket; i++) err = Echo(b, "x");
  return err;
}

TEST_F(ServingHalfTest, BlacklistingAUserClosesItsConnectionsAndRefusesItsTickets) {
  RpcBinding* outsider = engine_->SelfBinding(0x7F000014, kExternal);
  RpcBinding* insider = engine_->SelfBinding(0x7F000015, kCluster);
  ASSERT_EQ(Echo(outsider, "before"), 0);
  ASSERT_EQ(Echo(insider, "before"), 0);

  // Both users listed now; only external tickets are subject to the list.
  uint32_t uids[] = {kExternalUid, getuid()};
  uint64_t now = static_cast<uint64_t>(engine_->clock().WallMicros() / 1000);
  uint64_t times[] = {now, now};
  BlacklistWA wa;
  Done done;
  ASSERT_EQ(RpcBinding::BlacklistUsersAndCloseConnections(uids, times, 2, false, Done::Signal,
                                                          &done, &wa, 0),
            0);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(EchoUntilSettled(outsider), kInvalidTicket);
  EXPECT_EQ(Echo(insider, "after"), 0);

  // Taken off the list, the user is served again.
  ASSERT_EQ(RpcBinding::RemoveFromBlacklist(uids, 1, 0), 0);
  EXPECT_EQ(EchoUntilSettled(outsider), 0);
  // A reinitialising update with no users empties the list.
  EXPECT_EQ(RpcBinding::BlacklistUsersAndCloseConnections(nullptr, nullptr, 0, true, 0), 0);
}

TEST_F(ServingHalfTest, BlacklistChangesRefuseAServerIndexOutsideTheFour) {
  uint32_t uid = 1;
  uint64_t t = 1;
  BlacklistWA wa;
  EXPECT_EQ(RpcBinding::BlacklistUsersAndCloseConnections(&uid, &t, 1, false, Done::Signal, nullptr,
                                                          &wa, 4),
            EINVAL);
  EXPECT_EQ(RpcBinding::BlacklistUsersAndCloseConnections(&uid, &t, 1, false, -1), EINVAL);
  EXPECT_EQ(RpcBinding::RemoveFromBlacklist(&uid, 1, 4), EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
