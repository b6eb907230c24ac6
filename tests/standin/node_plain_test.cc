#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs/proto/proto_io.h"
#include "standin/cluster/node.h"
#include "tests/standin/node_fixture.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {
namespace {

TEST_F(NodeTest, PlainCallIsAnsweredWithEchoedHeaderFields) {
  RawClient c(*node_);
  ASSERT_TRUE(c.connected());
  uint32_t callId = c.SendPlain(kTestProgram, kEchoProc, "request bytes", "bulk data");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.callid(), callId);
  EXPECT_EQ(reply->header.sequence(), 1u);
  EXPECT_EQ(reply->header.epoch(), 3u);
  EXPECT_EQ(reply->header.connid(), 7u);
  EXPECT_FALSE(reply->header.request());
  EXPECT_EQ(reply->program(), kTestProgram);
  EXPECT_EQ(reply->procedure(), kEchoProc);
  EXPECT_EQ(reply->message, "request bytes");
  EXPECT_EQ(reply->data, "bulk data");

  auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "request bytes");
  EXPECT_EQ(seen[0].data, "bulk data");
  EXPECT_EQ(seen[0].nth, 1);
  EXPECT_FALSE(seen[0].ticketCreds);
}

TEST_F(NodeTest, UnknownProcedureIsRejectedAndTheConnectionStays) {
  RawClient c(*node_);
  uint32_t callId = c.SendPlain(kTestProgram, 99, "x");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->program(), 1u);
  EXPECT_EQ(reply->procedure(), Responder::kRejectReason);
  EXPECT_EQ(reply->header.callid(), callId);
  EXPECT_TRUE(reply->message.empty());

  c.SendPlain(kTestProgram, kEchoProc, "after");
  reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "after");
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kRejected);
}

TEST_F(NodeTest, UnknownProgramClosesTheConnection) {
  RawClient c(*node_);
  c.SendPlain(4242, 1, "x");
  EXPECT_TRUE(c.ClosedByPeer());
  ASSERT_TRUE(node_->log().WaitForSize(1, kWait));
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kRefused);
  EXPECT_EQ(node_->log().Entry(0).program, 4242u);
}

TEST_F(NodeTest, WakeUpPreambleIsSkipped) {
  RawClient c(*node_);
  ASSERT_TRUE(c.SendBytes(std::string(11, '\0')));
  c.SendPlain(kTestProgram, kEchoProc, "awake");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "awake");
}

// Each case spoils one thing of a good frame; each must close the connection.
TEST_F(NodeTest, MalformedFramesCloseTheConnection) {
  struct Case {
    const char* name;
    void (*edit)(RpcHeader*);  // null: the header as it is
    int flipAt;                // a frame byte to flip, or -1
    std::string raw;           // sent in place of the frame when not empty
  };
  const Case kCases[] = {
      {"header check", nullptr, 9, ""},
      {"message check", nullptr, 10, ""},
      {"total length 11", nullptr, -1,
       std::string("\x00\x00\x00\x0b\x00\x0a", 6) + std::string(5, 0)},
      {"header length 9", nullptr, -1,
       std::string("\x00\x00\x00\x10\x00\x09", 6) + std::string(5 + 9, 0)},
      {"header length 151", nullptr, -1,
       std::string("\x00\x00\x00\x9e\x00\x97", 6) + std::string(5 + 151, 0)},
      {"header missing a required field", [](RpcHeader* h) { h->clear_callid(); }, -1, ""},
      {"reply sent to the server", [](RpcHeader* h) { h->set_request(false); }, -1, ""},
      {"no connection id", [](RpcHeader* h) { h->clear_connid(); }, -1, ""},
      {"version 2", [](RpcHeader* h) { h->set_version(2); }, -1, ""},
  };
  auto spoil = [](const Case& k, RawClient& c) {
    if (!k.raw.empty()) return k.raw;
    RpcHeader hdr = c.NextHeader(kTestProgram, kEchoProc);
    if (k.edit) k.edit(&hdr);
    std::string f = RawClient::PlainFrame(hdr.SerializePartialAsString(), "m", "");
    if (k.flipAt >= 0) f[k.flipAt] ^= 1;
    return f;
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    size_t before = node_->log().size();
    RawClient c(*node_);
    ASSERT_TRUE(c.SendBytes(spoil(k, c)));
    EXPECT_TRUE(c.ClosedByPeer());
    ASSERT_TRUE(node_->log().WaitForSize(before + 1, kWait));
    EXPECT_EQ(node_->log().Entry(before).outcome, Outcome::kRefused);
  }
  EXPECT_TRUE(Seen().empty());
}

// Echo calls of many sizes, a wake-up preamble among them: small pieces,
// pieces around the size the node reads ahead, and data far beyond it.
struct EchoCall {
  std::string message;
  std::string data;
};

std::vector<EchoCall> EchoCallsOfManySizes() {
  auto text = [](size_t n, char c) {
    std::string s(n, c);
    for (size_t i = 0; i < n; i += 97) s[i] = static_cast<char>('a' + i % 26);
    return s;
  };
  return {{"a", ""},
          {"", ""},
          {text(300, 'm'), text(3700, 'd')},
          {text(20, 'n'), text(9000, 'e')},
          {text(4095, 'o'), "x"},
          {text(4096, 'p'), text(4097, 'f')},
          {"last", "z"}};
}

// The frames of `calls` laid end to end, with a wake-up preamble after the
// first; their call ids in order.
std::string FramesOf(RawClient& c, const std::vector<EchoCall>& calls,
                     std::vector<uint32_t>* callIds) {
  std::string bytes;
  for (size_t i = 0; i < calls.size(); i++) {
    RpcHeader h = c.NextHeader(kTestProgram, kEchoProc);
    callIds->push_back(h.callid());
    std::string header;
    SerializeMessage(h, &header);
    bytes += RawClient::PlainFrame(header, calls[i].message, calls[i].data);
    if (i == 0) bytes += std::string(11, '\0');
  }
  return bytes;
}

// However the socket splits the bytes of a run of frames or runs them
// together, the node reads each frame whole, once, in its order.
TEST_F(NodeTest, FramesSplitOrRunTogetherAreEachServedWholeInOrder) {
  const std::vector<EchoCall> calls = EchoCallsOfManySizes();
  std::mt19937 random(20261230);
  // 0: all at once; -1: pieces of seeded random lengths.
  for (int chunk : {0, 1, 3, 4095, 4096, 4097, -1}) {
    SCOPED_TRACE(chunk);
    const size_t seenBefore = Seen().size();
    RawClient c(*node_);
    ASSERT_TRUE(c.connected());
    int one = 1;
    setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint32_t> callIds;
    const std::string bytes = FramesOf(c, calls, &callIds);
    for (size_t at = 0; at < bytes.size();) {
      size_t n = chunk == 0  ? bytes.size()
                 : chunk > 0 ? static_cast<size_t>(chunk)
                             : std::uniform_int_distribution<size_t>(1, 6000)(random);
      n = std::min(n, bytes.size() - at);
      ASSERT_TRUE(c.SendBytes(std::string_view(bytes).substr(at, n)));
      at += n;
    }
    for (size_t i = 0; i < calls.size(); i++) {
      auto reply = c.Read();
      ASSERT_TRUE(reply) << "call " << i;
      EXPECT_EQ(reply->header.callid(), callIds[i]);
      EXPECT_EQ(reply->message, calls[i].message) << "call " << i;
      EXPECT_EQ(reply->data, calls[i].data) << "call " << i;
    }
    EXPECT_EQ(Seen().size(), seenBefore + calls.size());
  }
}

// A frame that the client cuts short, inside any of its pieces, is never
// served: the frame before it is answered, and at the end of the bytes the
// node closes the connection without a word.
TEST_F(NodeTest, FrameCutShortByTheEndOfTheBytesIsNotServed) {
  // Where the cut falls, from the piece lengths of the second frame.
  struct Cut {
    const char* where;
    size_t (*keep)(size_t header, size_t frame);
  };
  const Cut kCuts[] = {
      {"in the preamble", [](size_t, size_t) -> size_t { return 5; }},
      {"after the preamble", [](size_t, size_t) -> size_t { return 11; }},
      {"in the header", [](size_t h, size_t) { return 11 + h / 2; }},
      {"in the message", [](size_t h, size_t) { return 11 + h + 1; }},
      {"in the data", [](size_t h, size_t) { return 11 + h + 3 + 4000; }},
      {"one byte short", [](size_t, size_t f) { return f - 1; }},
  };
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(cut.where);
    const size_t seenBefore = Seen().size();
    const size_t logBefore = node_->log().size();
    RawClient c(*node_);
    ASSERT_TRUE(c.connected());
    std::vector<uint32_t> callIds;
    std::string bytes = FramesOf(c, {{"whole", "w"}}, &callIds);
    std::string header;
    SerializeMessage(c.NextHeader(kTestProgram, kEchoProc), &header);
    const std::string second = RawClient::PlainFrame(header, "cut", std::string(9000, 'c'));
    bytes += second.substr(0, cut.keep(header.size(), second.size()));
    ASSERT_TRUE(c.SendBytes(bytes));
    shutdown(c.fd(), SHUT_WR);
    auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.callid(), callIds[0]);
    EXPECT_EQ(reply->message, "whole");
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_EQ(Seen().size(), seenBefore + 1);
    EXPECT_EQ(node_->log().size(), logBefore + 1);
  }
}

TEST_F(NodeTest, HeldCallIsAnsweredAfterALaterOne) {
  RawClient c(*node_);
  uint32_t held = c.SendPlain(kTestProgram, kKeepProc, "first");
  uint32_t later = c.SendPlain(kTestProgram, kEchoProc, "second");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.callid(), later);

  auto kept = Kept(1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kPending);
  kept[0]->ReplyStatus(-5);
  reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.callid(), held);
  EXPECT_EQ(StatusOf(reply->message), -5);
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kReplied);
  EXPECT_EQ(node_->log().Entry(0).status, -5);
}

TEST_F(NodeTest, CallReleasedWithoutAnswerIsLoggedUnanswered) {
  RawClient c(*node_);
  c.SendPlain(kTestProgram, kKeepProc, "x");
  ASSERT_EQ(Kept(1).size(), 1u);
  {
    MutexLock l(&mu_);
    kept_.clear();
  }
  EXPECT_EQ(node_->log().Entry(0).outcome, Outcome::kUnanswered);
}

TEST_F(NodeTest, RequestLogNamesConnectionCallNumberAndStatus) {
  RawClient a(*node_);
  RawClient b(*node_);
  a.SendPlain(kTestProgram, kEchoProc, StatusMessage(17));
  ASSERT_TRUE(a.Read());
  b.SendPlain(kTestProgram, kEchoProc, StatusMessage(0));
  ASSERT_TRUE(b.Read());
  a.SendPlain(kTestProgram, 99, "");
  ASSERT_TRUE(a.Read());

  auto log = node_->log().Entries();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, 1u);
  EXPECT_EQ(log[0].nth, 1);
  EXPECT_EQ(log[0].status, 17);
  EXPECT_EQ(log[1].connection, 2u);
  EXPECT_EQ(log[1].nth, 2);
  EXPECT_EQ(log[1].outcome, Outcome::kReplied);
  EXPECT_EQ(log[2].procedure, 99u);
  EXPECT_EQ(log[2].outcome, Outcome::kRejected);
  EXPECT_EQ(node_->log().CountOf(kTestProgram, kEchoProc), 2);
}

TEST_F(NodeTest, RestartedNodeListensOnANewPort) {
  RawClient old(*node_);
  uint16_t before = node_->port();
  node_->Stop();
  EXPECT_FALSE(node_->running());
  EXPECT_TRUE(old.ClosedByPeer());
  std::string error;
  ASSERT_TRUE(node_->Start(&error)) << error;
  EXPECT_NE(node_->port(), before);
  RawClient c(*node_);
  c.SendPlain(kTestProgram, kEchoProc, "again");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "again");
}

// A client's engine keeps what it learnt of an address and port for the
// life of its process, so no two nodes of a process share an endpoint:
// enough nodes that the system would otherwise hand a port out twice.
TEST_F(NodeTest, NodesOfOneProcessNeverShareAnEndpoint) {
  constexpr int kNodes = 500;
  std::set<uint16_t> ports = {node_->port()};
  for (int i = 0; i < kNodes; i++) {
    Node n(NodeOptions{});
    std::string error;
    ASSERT_TRUE(n.Start(&error)) << error;
    EXPECT_TRUE(ports.insert(n.port()).second) << "port " << n.port() << " again";
  }
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
