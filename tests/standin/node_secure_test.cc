#include <gtest/gtest.h>

#include <string>

#include "fs/common/clock.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"
#include "standin/cluster/tickets.h"
#include "tests/standin/node_fixture.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {
namespace {

constexpr uint32_t kUid = 1234;
constexpr int64_t kRenewalMicros = 2'000'000;

class SecureNodeTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeOptions n;
    n.secure = true;
    n.keys = keys_;
    n.clock = &clock_;
    n.sessionKeyRenewalMicros = kRenewalMicros;
    StartNode(n);
  }

  TicketAndKey Ticket(const ServerKeys& keys, uint64_t lifetimeSec = 3600) {
    TicketFields setup;
    setup.uid = kUid;
    setup.username = "alice";
    setup.gids = {5, 6};
    setup.creationTimeSec = static_cast<uint64_t>(clock_.WallMicros() / 1000000);
    setup.expiryTimeSec = setup.creationTimeSec + lifetimeSec;
    return IssueTicket(keys, setup);
  }

  ManualClock clock_;
  std::shared_ptr<ServerKeys> keys_ = std::make_shared<ServerKeys>();
};

TEST_F(SecureNodeTest, HandshakeAgreesOneSessionKeyPerPeerAndCallsAreEncrypted) {
  RawClient c(*node_);
  ASSERT_TRUE(c.Authenticate(Ticket(*keys_), 41));
  EXPECT_EQ(c.sessionKey().size(), 32u);

  c.SendSecure(kTestProgram, kEchoProc, "secret", "plain data");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->encrypted);
  EXPECT_EQ(reply->message, "secret");
  EXPECT_EQ(reply->data, "plain data");
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].ticketCreds);
  EXPECT_EQ(seen[0].ticketCreds->uid(), kUid);

  RawClient second(*node_, 8);
  ASSERT_TRUE(second.Authenticate(Ticket(*keys_)));
  EXPECT_EQ(second.sessionKey(), c.sessionKey());
}

TEST_F(SecureNodeTest, ChallengeOfAllOnesIsAnsweredWithZero) {
  RawClient c(*node_);
  EXPECT_TRUE(c.Authenticate(Ticket(*keys_), ~uint64_t{0}));
}

TEST_F(SecureNodeTest, TicketThatDoesNotOpenIsRefusedAsAnAuthenticationFailure) {
  struct Case {
    const char* name;
    TicketAndKey ticket;
  };
  ServerKeys otherCluster;
  const Case kCases[] = {
      {"other cluster's key", Ticket(otherCluster)},
      {"expired", Ticket(*keys_, 0)},
  };
  clock_.AdvanceSeconds(1);
  uint32_t connId = 20;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // The node may not yet have seen the previous case's connection close,
    // so each case takes its own connection id.
    RawClient c(*node_, connId++);
    c.SendHandshake(k.ticket, 1);
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->encrypted);
    EXPECT_EQ(reply->program(), 1u);
    EXPECT_EQ(reply->procedure(), Responder::kAuthFailedReason);
    // The connection stays for another try.
    EXPECT_TRUE(c.Authenticate(Ticket(*keys_)));
  }
}

TEST_F(SecureNodeTest, HandshakeWithoutChallengeIsRejected) {
  RawClient c(*node_);
  c.UseTicket(Ticket(*keys_));
  c.SendSecure(4001, 1, "", {}, true);
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->encrypted);
  EXPECT_EQ(reply->procedure(), Responder::kAuthFailedReason);
}

TEST_F(SecureNodeTest, PlainRequestOnASecureNodeClosesTheConnection) {
  RawClient c(*node_);
  RpcHeader h = c.NextHeader(kTestProgram, kEchoProc);
  std::string header;
  SerializeMessage(h, &header);
  std::string frame = RawClient::PlainFrame(header, "m", "");
  // The secure preamble has four more bytes: flags and ticket length.
  frame.insert(4, std::string(4, '\0'));
  frame[3] += 4;
  ASSERT_TRUE(c.SendBytes(frame));
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(SecureNodeTest, ReplayedSequenceNumberClosesTheConnection) {
  RawClient c(*node_);
  ASSERT_TRUE(c.Authenticate(Ticket(*keys_)));
  c.SendSecure(kTestProgram, kEchoProc, "one");
  ASSERT_TRUE(c.Read());
  c.RewindSequence(1);
  c.SendSecure(kTestProgram, kEchoProc, "again");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(SecureNodeTest, ConnectionPresentingAnotherConnectionsIdIsRefused) {
  RawClient a(*node_, 9);
  ASSERT_TRUE(a.Authenticate(Ticket(*keys_)));
  RawClient b(*node_, 9);
  EXPECT_FALSE(b.Authenticate(Ticket(*keys_)));
  EXPECT_TRUE(b.ClosedByPeer());
}

TEST_F(SecureNodeTest, NewConnectionMustNameTheAgreedSessionKey) {
  RawClient a(*node_);
  ASSERT_TRUE(a.Authenticate(Ticket(*keys_)));
  TicketAndKey t = Ticket(*keys_);

  RawClient good(*node_, 8);
  good.UseTicket(t);
  good.UseSessionKey(a.sessionKey());
  good.SendSecure(kTestProgram, kEchoProc, "hello");
  auto reply = good.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "hello");

  RawClient bad(*node_, 10);
  bad.UseTicket(t);
  bad.UseSessionKey(std::string(32, 'k'));
  bad.SendSecure(kTestProgram, kEchoProc, "hello");
  EXPECT_TRUE(bad.ClosedByPeer());
}

TEST_F(SecureNodeTest, SessionKeyIsRenewedThroughReplies) {
  RawClient c(*node_);
  ASSERT_TRUE(c.Authenticate(Ticket(*keys_)));
  std::string first = c.sessionKey();
  c.SendSecure(kTestProgram, kEchoProc, "early");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->header.has_nextsessionkey());

  clock_.Advance(kRenewalMicros);
  c.SendSecure(kTestProgram, kEchoProc, "due");
  reply = c.Read();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->header.has_nextsessionkey());
  EXPECT_EQ(reply->header.keynum(), 0u);
  std::string next = reply->header.nextsessionkey().key();
  EXPECT_NE(next, first);

  // The peer moves to the proposed key; the node follows on the first frame
  // that opens only with it and stops proposing.
  c.UseSessionKey(next);
  c.SendSecure(kTestProgram, kEchoProc, "renewed");
  reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "renewed");
  EXPECT_FALSE(reply->header.has_nextsessionkey());

  // A frame sealed with the key before still opens.
  c.UseSessionKey(first);
  c.SendSecure(kTestProgram, kEchoProc, "previous");
  c.UseSessionKey(next);
  reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "previous");
}

TEST_F(SecureNodeTest, RefreshReplacesTheTicketAndRefusesABadOne) {
  RawClient c(*node_);
  ASSERT_TRUE(c.Authenticate(Ticket(*keys_)));
  struct Case {
    std::string ticket;
    int32_t status;
  };
  ServerKeys other;
  const Case kCases[] = {{Ticket(*keys_).encryptedticket(), 0},
                         {Ticket(other).encryptedticket(), EINVAL},
                         {"", EINVAL}};
  for (const Case& k : kCases) {
    RefreshTicketReq req;
    if (!k.ticket.empty()) req.set_encryptedticket(k.ticket);
    c.SendSecure(4001, 2, req.SerializeAsString());
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(StatusOf(reply->message), k.status);
  }
}

TEST_F(SecureNodeTest, OtherProcedureOfTheAuthenticationProgramIsRejected) {
  RawClient c(*node_);
  ASSERT_TRUE(c.Authenticate(Ticket(*keys_)));
  c.SendSecure(4001, 3, "");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->encrypted);
  EXPECT_EQ(reply->program(), 1u);
  EXPECT_EQ(reply->procedure(), Responder::kRejectReason);
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
