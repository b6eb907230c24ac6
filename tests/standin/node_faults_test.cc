#include <gtest/gtest.h>

#include <string>

#include "fs/proto/proto_io.h"
#include "standin/cluster/faults.h"
#include "tests/standin/node_fixture.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {
namespace {

using FaultsTest = NodeTest;

// The second echo call meets the fault; the first and third are answered
// as usual, so each case also shows that the fault hit only its call.
TEST_F(FaultsTest, FaultHitsOnlyTheNthCall) {
  struct Case {
    const char* name;
    Fault fault;
    Outcome outcome;
  };
  const Case kCases[] = {
      {"status", Fault::Status(11), Outcome::kReplied},
      {"reject", Fault::Reject(), Outcome::kRejected},
      {"drop", Fault::Drop(), Outcome::kDropped},
      {"damage data", Fault::Damage(Fault::Part::kData), Outcome::kReplied},
      {"answer", Fault::Answer([](const Request&, auto r) { r->ReplyBytes("moved"); }),
       Outcome::kReplied},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    node_->faults().Clear();
    size_t first = node_->log().size();
    int nth = node_->log().CountOf(kTestProgram, kEchoProc) + 2;
    node_->faults().Add(kTestProgram, kEchoProc, nth, k.fault);
    RawClient c(*node_);
    c.SendPlain(kTestProgram, kEchoProc, "one", "d1");
    uint32_t second = c.SendPlain(kTestProgram, kEchoProc, "two", "d2");
    uint32_t third = c.SendPlain(kTestProgram, kEchoProc, "three", "d3");

    auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "one");
    if (k.fault.kind != Fault::Kind::kDrop) {
      reply = c.Read();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->header.callid(), second);
      switch (k.fault.kind) {
        case Fault::Kind::kStatus:
          EXPECT_EQ(StatusOf(reply->message), 11);
          EXPECT_TRUE(reply->data.empty());
          break;
        case Fault::Kind::kReject:
          EXPECT_EQ(reply->program(), 1u);
          break;
        case Fault::Kind::kDamage:
          EXPECT_EQ(reply->message, "two");
          EXPECT_NE(reply->data, "d2");
          break;
        default:
          EXPECT_EQ(reply->message, "moved");
      }
    }
    reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.callid(), third);
    EXPECT_EQ(reply->message, "three");

    LogEntry faulted = node_->log().Entry(first + 1);
    EXPECT_EQ(faulted.nth, nth);
    EXPECT_EQ(faulted.outcome, k.outcome);
    EXPECT_EQ(faulted.damaged, k.fault.kind == Fault::Kind::kDamage);
  }
}

TEST_F(FaultsTest, DamagedHeaderFailsTheReplyCheck) {
  node_->faults().Add(kTestProgram, kEchoProc, 1, Fault::Damage(Fault::Part::kHeader));
  RawClient c(*node_);
  c.SendPlain(kTestProgram, kEchoProc, "m");
  EXPECT_FALSE(c.Read());
}

// A damage at an offset and bit flips exactly that bit of that byte of the
// part, the offset taken modulo the part's length (the data, which no
// check covers, shows it).
TEST_F(FaultsTest, DamageFlipsTheChosenBitOfTheChosenByte) {
  struct Case {
    size_t at;
    int bit;
    std::string data;
  };
  const Case kCases[] = {
      {2, 0, "wxxz"},
      {5, 7, "w\xF8yz"},
      {3, 13, "wxyZ"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.data);
    node_->faults().Clear();
    const int nth = node_->log().CountOf(kTestProgram, kEchoProc) + 1;
    node_->faults().Add(kTestProgram, kEchoProc, nth,
                        Fault::Damage(Fault::Part::kData, k.at, k.bit));
    RawClient c(*node_);
    c.SendPlain(kTestProgram, kEchoProc, "abcd", "wxyz");
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "abcd");
    EXPECT_EQ(reply->data, k.data);
  }
}

// A long run drops the log's entries; later ones keep counting, and a call
// in flight while its entry went still gets its answer.
TEST_F(FaultsTest, ForgottenLogKeepsCountingIds) {
  node_->faults().Add(kTestProgram, kEchoProc, 2, Fault::Hold());
  RawClient c(*node_);
  c.SendPlain(kTestProgram, kEchoProc, "one");
  c.SendPlain(kTestProgram, kEchoProc, "held");
  ASSERT_TRUE(c.Read());
  ASSERT_TRUE(node_->WaitForHeld(1, kWait));
  node_->log().ForgetAll();
  EXPECT_TRUE(node_->log().Entries().empty());
  EXPECT_EQ(node_->log().size(), 2u);
  EXPECT_EQ(node_->log().Entry(0).message, "");
  EXPECT_EQ(node_->ReleaseHeld(), 1u);
  auto held = c.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->message, "held");

  c.SendPlain(kTestProgram, kEchoProc, "three");
  ASSERT_TRUE(c.Read());
  ASSERT_TRUE(node_->log().WaitForOutcome(2, kWait));
  EXPECT_EQ(node_->log().Entry(2).message, "three");
  EXPECT_EQ(node_->log().Entries().size(), 1u);
  EXPECT_EQ(node_->log().CountOf(kTestProgram, kEchoProc), 1);
}

TEST_F(FaultsTest, HeldReplyWaitsForRelease) {
  node_->faults().Add(kTestProgram, kEchoProc, 1, Fault::Hold());
  RawClient c(*node_);
  uint32_t held = c.SendPlain(kTestProgram, kEchoProc, "held");
  uint32_t later = c.SendPlain(kTestProgram, kEchoProc, "later");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.callid(), later);
  ASSERT_TRUE(node_->WaitForHeld(1, kWait));
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kHeld);

  EXPECT_EQ(node_->ReleaseHeld(), 1u);
  reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.callid(), held);
  EXPECT_EQ(reply->message, "held");
  LogEntry e = node_->log().Entry(0);
  EXPECT_EQ(e.outcome, Outcome::kReplied);
  EXPECT_TRUE(e.held);
}

TEST_F(FaultsTest, CloseFaultClosesTheConnectionWithoutCallingTheHandler) {
  node_->faults().Add(kTestProgram, kEchoProc, 0, Fault::Close());
  RawClient c(*node_);
  c.SendPlain(kTestProgram, kEchoProc, "m");
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kClosed);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(FaultsTest, RuleCoversItsRunOfCallsAndLaterRulesWin) {
  node_->faults().Add(kTestProgram, kEchoProc, 2, Fault::Status(5), 2);
  node_->faults().Add(kTestProgram, kEchoProc, 3, Fault::Status(6));
  RawClient c(*node_);
  std::vector<int32_t> statuses;
  for (int i = 0; i < 4; i++) {
    c.SendPlain(kTestProgram, kEchoProc, StatusMessage(1));
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    statuses.push_back(StatusOf(reply->message));
  }
  EXPECT_EQ(statuses, (std::vector<int32_t>{1, 5, 6, 1}));
}

// A matching fault counts only the calls it matches, from its nth on; the
// others pass it by as if it were not there.
TEST_F(FaultsTest, AMatchingFaultTakesOnlyTheCallsItMatches) {
  auto odd = [](const std::string& m) { return StatusOf(m) % 2 == 1; };
  node_->faults().Add(kTestProgram, kEchoProc, 2, Fault::Status(9).When(odd), 2);
  RawClient c(*node_);
  std::vector<int32_t> statuses;
  for (int32_t sent : {1, 3, 4, 5, 6, 7}) {
    c.SendPlain(kTestProgram, kEchoProc, StatusMessage(sent));
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    statuses.push_back(StatusOf(reply->message));
  }
  EXPECT_EQ(statuses, (std::vector<int32_t>{1, 9, 4, 9, 6, 7}));
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
