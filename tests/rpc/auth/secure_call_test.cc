// Plain and secure calls of the engine against the stand-in cluster and
// against the engine's own serving half: handshakes, missing and refused
// tickets, and session key changes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "tests/rpc/auth/auth_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kAuthProgram = 4001;

class SecureCallTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = &AuthEngine::Get(); }
  void TearDown() override {
    for (int i = 0; i < engine_->cluster().size(); i++) {
      engine_->cluster().node(i).faults().Clear();
      // Its binding presents another cluster's ticket: later tests get a
      // node on a new port.
      if (restarted_[i]) Restart(i);
    }
  }
  // Bindings are shared by address: a restarted node (on a new port) is a
  // peer no binding knows yet.
  RpcBinding* FreshNodeBinding(int i, const char* clusterName) {
    Restart(i);
    restarted_[i] = true;
    return engine_->NodeBinding(i, clusterName);
  }
  void Restart(int i) {
    std::string error;
    EXPECT_TRUE(engine_->cluster().RestartNode(i, &error)) << error;
  }
  bool restarted_[2] = {};
  AuthEngine* engine_ = nullptr;
};

TEST_F(SecureCallTest, SecureCallsReachEveryNodeWithTheirOwnSessionKey) {
  for (int i = 0; i < engine_->cluster().size(); i++) {
    RpcBinding* b = engine_->NodeBinding(i);
    standin::RequestLog& log = engine_->cluster().node(i).log();
    const int before = log.CountOf(kAuthProgram, ChallengeResponseProc);
    std::string out;
    ASSERT_EQ(Echo(b, "hello " + std::to_string(i), &out), 0);
    EXPECT_EQ(out, "hello " + std::to_string(i));
    // One handshake, unless an earlier call made it.
    const int handshakes = log.CountOf(kAuthProgram, ChallengeResponseProc);
    EXPECT_LE(handshakes - before, 1);
    EXPECT_GE(handshakes, 1);
    Key k;
    ASSERT_TRUE(b->GetSessionKey(&k));
    EXPECT_EQ(k.key().size(), 32u);
    // Later calls reuse the agreed key.
    EXPECT_EQ(Echo(b, "again"), 0);
    EXPECT_EQ(log.CountOf(kAuthProgram, ChallengeResponseProc), handshakes);
  }
}

TEST_F(SecureCallTest, PlainCallsReachAPlainNode) {
  RpcBinding* b = engine_->PlainNodeBinding();
  std::string out;
  ASSERT_EQ(Echo(b, "plain node", &out), 0);
  EXPECT_EQ(out, "plain node");
  Key k;
  EXPECT_FALSE(b->GetSessionKey(&k));
  EXPECT_EQ(engine_->plainCluster().node(0).log().CountOf(kAuthProgram, ChallengeResponseProc), 0);
}

TEST_F(SecureCallTest, SecureCallsReachTheEnginesOwnServingHalf) {
  RpcBinding* self = engine_->SelfBinding(0x7F000001, kCluster);
  for (const char* payload : {"one", "two"}) {
    std::string out;
    ASSERT_EQ(Echo(self, payload, &out), 0);
    EXPECT_EQ(out, payload);
  }
  Key k;
  ASSERT_TRUE(self->GetSessionKey(&k));
  EXPECT_EQ(k.key().size(), 32u);
}

TEST_F(SecureCallTest, EveryConnectionOfATwoAddressBindingReachesTheEnginesOwnServingHalf) {
  // One handshake, on whichever connection comes up first; the other
  // connection's first request names the agreed key and must find it.
  RpcBinding* self = engine_->SelfBinding({0x7F000041, 0x7F000042}, kCluster);
  for (int i = 0; i < 6; i++) {
    std::string out;
    ASSERT_EQ(Echo(self, "call " + std::to_string(i), &out), 0) << i;
    EXPECT_EQ(out, "call " + std::to_string(i));
  }
  EXPECT_EQ(self->ipsConnected_.load(), 2);
}

TEST_F(SecureCallTest, ASecureClusterWithoutATicketFailsWithNoTicket) {
  EXPECT_EQ(Echo(FreshNodeBinding(0, kBare), "x"), kNoTicket);
  EXPECT_EQ(Echo(engine_->SelfBinding(0x7F00000B, kBare), "x"), kNoTicket);
}

TEST_F(SecureCallTest, ATicketNoServerCanOpenFailsAuthentication) {
  // A node's port and the engine's own, each with a ticket sealed by keys
  // that neither has.
  EXPECT_EQ(Echo(FreshNodeBinding(1, kForged), "x"), kInvalidTicket);
  EXPECT_EQ(Echo(engine_->SelfBinding(0x7F00000A, kForged), "x"), kInvalidTicket);
}

TEST_F(SecureCallTest, AHandshakeTheNodeRefusesFailsTheCallWithItsStatus) {
  RpcBinding* b = FreshNodeBinding(1, kCluster);
  engine_->cluster().node(1).faults().Add(kAuthProgram, ChallengeResponseProc, 0,
                                          standin::Fault::Status(EPERM));
  EXPECT_EQ(Echo(b, "x"), EPERM);
  engine_->cluster().node(1).faults().Clear();
  EXPECT_EQ(Echo(engine_->NodeBinding(1), "x"), 0);
}

TEST_F(SecureCallTest, AWrongOrIncompleteHandshakeAnswerFailsTheCall) {
  struct Case {
    const char* name;
    uint64_t add;
    int keyLen;  // -1: no session key
    const char* data;
    int err;
  };
  for (Case c :
       {Case{"response off by one", 2, 32, "", EACCES}, Case{"no session key", 1, -1, "", EINVAL},
        // As the shortest key it would stay the binding's for good.
        Case{"short session key", 1, 5, "", EINVAL},
        // Nothing reads data behind a handshake's answer.
        Case{"data after the answer", 1, 32, "data", EPROTO}}) {
    SCOPED_TRACE(c.name);
    RpcBinding* b = FreshNodeBinding(1, kCluster);
    auto answer = [c](const standin::Request& r, std::shared_ptr<standin::Responder> resp) {
      AuthenticationReq req;
      req.ParseFromString(r.message);
      AuthenticationResp out;
      out.set_status(0);
      out.set_challengeresponse(req.challenge() + c.add);
      if (c.keyLen >= 0) out.mutable_sessionkey()->set_key(std::string(c.keyLen, 's'));
      resp->Reply(out, c.data);
    };
    engine_->cluster().node(1).faults().Add(kAuthProgram, ChallengeResponseProc, 0,
                                            standin::Fault::Answer(answer));
    EXPECT_EQ(Echo(b, "x"), c.err);
    Key k;
    EXPECT_FALSE(b->GetSessionKey(&k));
    engine_->cluster().node(1).faults().Clear();
  }
}

TEST_F(SecureCallTest, SessionKeysChangeWhenTheNodeProposesOne) {
  RpcBinding* b = engine_->NodeBinding(0);
  ASSERT_EQ(Echo(b, "before"), 0);
  Key first;
  ASSERT_TRUE(b->GetSessionKey(&first));
  // The node proposes a key 2 s after its last change; the engine takes it
  // from a reply, and the node changes when a request arrives under it.
  // Two rounds: the first may only finish a change begun earlier.
  for (int round = 0; round < 2; round++) {
    engine_->clock().Advance(3'000'000);
    for (int i = 0; i < 2; i++) {
      std::string out;
      ASSERT_EQ(Echo(b, "after " + std::to_string(i), &out), 0);
      EXPECT_EQ(out, "after " + std::to_string(i));
    }
  }
  Key now;
  ASSERT_TRUE(b->GetSessionKey(&now));
  EXPECT_NE(now.key(), first.key());
  EXPECT_EQ(now.key().size(), 32u);
}

TEST_F(SecureCallTest, SessionKeysChangeWithTheEnginesOwnServingHalf) {
  RpcBinding* self = engine_->SelfBinding(0x7F000001, kCluster);
  ASSERT_EQ(Echo(self, "before"), 0);
  Key first;
  ASSERT_TRUE(self->GetSessionKey(&first));
  // Callers on other threads read the key while the RPC thread replaces it;
  // each gets a whole copy.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    Key k;
    while (!stop.load()) {
      if (self->GetSessionKey(&k) && k.key().size() != 32) torn.fetch_add(1);
    }
  });
  // Renewal starts 20 call-timer ticks after a key was set; as with a node,
  // the first round may only finish a change begun earlier.
  for (int round = 0; round < 2; round++) {
    engine_->AdvanceTicks(25);
    for (int i = 0; i < 2; i++) EXPECT_EQ(Echo(self, "after"), 0);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  Key now;
  ASSERT_TRUE(self->GetSessionKey(&now));
  EXPECT_NE(now.key(), first.key());
}

}  // namespace
}  // namespace tyrn::fs::testing
