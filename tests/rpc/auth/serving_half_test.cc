// The engine's own serving half on a secure cluster: challenges without a
// ticket, peers whose ticket expires, and blacklisted users.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "fs/common/mutex.h"
#include "fs/common/security/security.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/user_blacklist.h"
#include "tests/rpc/auth/auth_fixture.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kReplyWaitMillis = 10'000;

class ServingHalfTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = &AuthEngine::Get(); }
  AuthEngine* engine_ = nullptr;
};

// Presents a renewed ticket (none for nullopt) on raw; the reply's status,
// or -1 when no reply parses.
int RefreshOn(standin::testing::RawClient& raw, const std::optional<std::string>& ticket) {
  RefreshTicketReq req;
  if (ticket) req.set_encryptedticket(*ticket);
  std::string bytes;
  SerializeMessage(req, &bytes);
  raw.SendSecure(4001, RefreshTicketProc, bytes);
  auto reply = raw.Read();
  RefreshTicketResp resp;
  if (!reply.has_value() || !ParseMessage(&resp, reply->message)) return -1;
  return resp.status();
}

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

TEST_F(ServingHalfTest, AFurtherConnectionJoinsItsPeerOnlyWithTheSameUserAndSessionKey) {
  // Over loopback the addresses name no peer: the key agreed on the first
  // connection, named beside an opened ticket of the same user, does.
  standin::testing::RawClient first(0x7F000019, engine_->port(), true, 11);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.Authenticate(engine_->userTicket()));
  struct Case {
    const char* name;
    const TicketAndKey* ticket;
    std::string sessionKey;
    bool joins;
  };
  const Case cases[] = {
      {"another user's ticket", &engine_->externalTicket(), first.sessionKey(), false},
      {"a key never agreed", &engine_->userTicket(), std::string(32, 'k'), false},
      {"the same user and key", &engine_->userTicket(), first.sessionKey(), true},
  };
  uint32_t connId = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::testing::RawClient next(0x7F00001A, engine_->port(), true, connId++);
    ASSERT_TRUE(next.connected());
    next.UseTicket(*c.ticket);
    next.UseSessionKey(c.sessionKey);
    std::string request;
    SerializeMessage(KeyOf(c.name), &request);
    next.SendSecure(kEchoProgram, kEcho, request);
    if (!c.joins) {
      EXPECT_TRUE(next.ClosedByPeer());
      continue;
    }
    // Answered under the agreed key, although the first connection has not
    // yet sent anything under it, on either connection of the peer.
    pollfd fds[] = {{first.fd(), POLLIN, 0}, {next.fd(), POLLIN, 0}};
    ASSERT_EQ(poll(fds, 2, kReplyWaitMillis), 1);
    auto reply = (fds[0].revents & POLLIN) != 0 ? first.Read() : next.Read();
    ASSERT_TRUE(reply.has_value());
    Key echoed;
    ASSERT_TRUE(ParseMessage(&echoed, reply->message));
    EXPECT_EQ(echoed.key(), c.name);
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
      // Another user's ticket, which anyone who saw it pass may hold.
      {"another user's", engine_->externalTicket().encryptedticket(), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefreshOn(raw, c.ticket), c.status);
  }
  // The connection stays in service with its ticket.
  RefreshTicketReq again;
  again.set_encryptedticket(engine_->userTicket().encryptedticket());
  std::string bytes;
  SerializeMessage(again, &bytes);
  raw.SendSecure(4001, RefreshTicketProc, bytes);
  ASSERT_TRUE(raw.Read().has_value());
}

// A handshake on a binding whose session key is already agreed, as a
// further connection of the peer sends. Over loopback every connection has a
// binding of its own, so the handshakes share one connection here; a peer
// elsewhere reaches another's binding by advertising its addresses and port.
TEST_F(ServingHalfTest, AnotherUsersHandshakeOnAnAuthenticatedBindingGetsNoKey) {
  standin::testing::RawClient raw(0x7F00001B, engine_->port(), true);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Authenticate(engine_->userTicket()));
  const std::string key = raw.sessionKey();

  raw.SendHandshake(engine_->externalTicket(), 7);
  auto refused = raw.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->program(), 1u);
  EXPECT_EQ(refused->procedure(), RpcBinding::kRejectAuthFailure);
  EXPECT_TRUE(refused->message.empty());

  // The binding keeps its user: a renewed ticket of that user is taken, its
  // calls go on under the key, and its next handshake gets the same key.
  raw.UseTicket(engine_->userTicket());
  raw.UseSessionKey(key);
  EXPECT_EQ(RefreshOn(raw, engine_->userTicket().encryptedticket()), 0);
  std::string bytes;
  SerializeMessage(KeyOf("still mine"), &bytes);
  raw.SendSecure(kEchoProgram, kEcho, bytes);
  auto echoed = raw.Read();
  ASSERT_TRUE(echoed.has_value());
  Key echo;
  ASSERT_TRUE(ParseMessage(&echo, echoed->message));
  EXPECT_EQ(echo.key(), "still mine");
  ASSERT_TRUE(raw.Authenticate(engine_->userTicket(), 8));
  EXPECT_EQ(raw.sessionKey(), key);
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

// A ticket opened by work that already runs on the RPC thread, as a program
// served there may do.
struct OpenOnRpcThread {
  std::string sealed;
  Ticket ticket;
  int err = -1;
  GlobalDispatchWA wa;
  Done done;

  static void Run(void* arg, int /*err*/) {
    auto* o = static_cast<OpenOnRpcThread*>(arg);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(o->sealed.data()),
                                   o->sealed.size());
    o->err = Security::GetSecurityInstance()->DecryptTicketAwait(bytes, &o->ticket);
    Done::Signal(&o->done, 0);
  }
};

TEST_F(ServingHalfTest, ATicketOpenedOnTheRpcThreadIsOpenedThereAndThen) {
  OpenOnRpcThread o;
  o.sealed = engine_->userTicket().encryptedticket();
  g_Dispatch.ExecuteAt(0, 0, CpuQ_Rpc, OpenOnRpcThread::Run, &o, 0, 0, &o.wa);
  ASSERT_TRUE(o.done.Wait());
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.ticket.usercreds().uid(), getuid());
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
