// Faults on the wire, played by a scripted peer on loopback: a connection
// cut in the middle of a reply, a damaged frame, a reply that does not
// match its call. Each call ends once, with an error, and the engine goes
// on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fs/proto/rpcheader.pb.h"
#include "fs/rpc/rpc_frame.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

// A peer that accepts one connection and answers by script.
class ScriptedPeer {
 public:
  ScriptedPeer() : listen_(BindLoopback(&port_)) { listen(listen_, 4); }
  ~ScriptedPeer() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  uint16_t port() const { return port_; }

  // Reads one request frame (accepting first when needed).
  bool ReadRequest(RpcHeader* hdr) {
    if (conn_ < 0) conn_ = accept(listen_, nullptr, nullptr);
    uint8_t pre[rpcframe::kPlainPreambleLen];
    if (!ReadAll(pre, sizeof pre)) return false;
    rpcframe::Preamble p = rpcframe::DecodePreamble(pre, false);
    std::vector<uint8_t> body(p.totalLen - rpcframe::kPlainRestLen);
    if (!ReadAll(body.data(), body.size())) return false;
    return hdr->ParseFromArray(body.data(), p.hdrLen);
  }

  // A reply frame to req announcing dataLen data bytes, of which the first
  // `sent` are included.
  static std::vector<uint8_t> Reply(const RpcHeader& req, const std::string& key, uint32_t dataLen,
                                    uint32_t sent, uint64_t sequenceDelta = 0) {
    return RawReply(req, KeyOf(key).SerializeAsString(), dataLen, sent, sequenceDelta);
  }
  // The same with the message bytes as given.
  static std::vector<uint8_t> RawReply(const RpcHeader& req, const std::string& msg,
                                       uint32_t dataLen, uint32_t sent,
                                       uint64_t sequenceDelta = 0) {
    RpcHeader h;
    h.set_version(1);
    h.set_epoch(req.epoch());
    h.set_program_proc(req.program_proc());
    h.set_sequence(req.sequence() + sequenceDelta);
    h.set_callid(req.callid());
    h.set_request(false);
    h.set_connid(req.connid());
    return BuildFrame(h, msg, dataLen, sent);
  }

  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Hangup() {
    close(conn_);
    conn_ = -1;
  }

 private:
  bool ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(conn_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  uint16_t port_ = 0;
  int listen_;
  int conn_ = -1;
};

// Each test starts a call to the scripted peer and answers it by hand.
class FaultTest : public ::testing::Test {
 protected:
  // Starts a call that takes up to bufLen reply data bytes; reads its
  // request into req_.
  std::future<int> StartCall(size_t bufLen) {
    buf_.assign(bufLen, 0);
    std::future<int> call = std::async(std::launch::async, [this] {
      iovec iov{buf_.data(), buf_.size()};
      Key req = KeyOf("q");
      Key resp;
      return RpcThr::SendRequest(binding_, kEchoProgram, kEcho, &req, 0, nullptr, &resp, 1, &iov);
    });
    EXPECT_TRUE(peer_.ReadRequest(&req_));
    return call;
  }

  ScriptedPeer peer_;
  RpcBinding* binding_ = Engine::Get().BindingTo(peer_.port());
  std::vector<uint8_t> buf_;
  RpcHeader req_;
};

TEST_F(FaultTest, ConnectionCutMidReplyFailsTheCall) {
  std::future<int> call = StartCall(10000);
  peer_.Write(ScriptedPeer::Reply(req_, "part", 10000, 100));
  peer_.Hangup();
  EXPECT_NE(call.get(), 0);
  // The next call connects again.
  std::future<int> again = StartCall(10000);
  peer_.Write(ScriptedPeer::Reply(req_, "whole", 10000, 10000));
  EXPECT_EQ(again.get(), 0);
  EXPECT_EQ(buf_[9999], 0x33);
}

TEST_F(FaultTest, DamagedFramesCloseTheConnection) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>* frame);
    int want;
  };
  const Case cases[] = {
      {"header check byte", [](std::vector<uint8_t>* f) { (*f)[9] ^= 0xFF; }, EFAULT},
      // A total length that covers header and message but not the rest of
      // the preamble: the data length would be negative.
      {"lengths",
       [](std::vector<uint8_t>* f) {
         rpcframe::Preamble p = rpcframe::DecodePreamble(f->data(), false);
         p.totalLen = p.hdrLen + p.msgLen;
         rpcframe::EncodePreamble(p, false, f->data());
       },
       E2BIG},
  };
  for (const Case& c : cases) {
    std::future<int> call = StartCall(16);
    std::vector<uint8_t> frame = ScriptedPeer::Reply(req_, "bad", 0, 0);
    c.damage(&frame);
    peer_.Write(frame);
    EXPECT_EQ(call.get(), c.want) << c.name;
    peer_.Hangup();
  }
}

// Data behind a reply that does not parse is read and thrown away: the call
// fails with 71 and the next reply on the connection reaches its call.
TEST_F(FaultTest, DataBehindAnUnparsableReplyIsDrained) {
  std::future<int> call = StartCall(30000);
  peer_.Write(ScriptedPeer::RawReply(req_, "\xff\xff\xff", 20000, 20000));
  EXPECT_EQ(call.get(), EPROTO);
  std::future<int> again = StartCall(16);
  peer_.Write(ScriptedPeer::Reply(req_, "fine", 0, 0));
  EXPECT_EQ(again.get(), 0);
}

TEST_F(FaultTest, ReplyWithAnotherSequenceFailsItsCallWithEproto) {
  std::future<int> call = StartCall(16);
  peer_.Write(ScriptedPeer::Reply(req_, "stray", 0, 0, 5));
  EXPECT_EQ(call.get(), EPROTO);
}

TEST(ServingFaultTest, RequestCutMidDataFailsTheProgramsReadOnly) {
  Engine& e = Engine::Get();
  int before = FailedDataReads();
  uint16_t unused = 0;
  int s = BindLoopback(&unused);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(e.port()));
  sa.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  RpcHeader h;
  h.set_version(1);
  h.set_epoch(1);
  h.set_program_proc(static_cast<uint32_t>(kEchoProgram) << 16 | kEchoData);
  h.set_sequence(1);
  h.set_callid(1);
  h.set_request(true);
  h.set_connid(1);
  std::vector<uint8_t> frame = BuildFrame(h, KeyOf("cut").SerializeAsString(), 100000, 3000);
  ASSERT_EQ(send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  // Let the program start reading before the peer goes.
  for (int i = 0; i < 1000 && FailedDataReads() == before; i++) {
    if (i == 50) close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(FailedDataReads(), before + 1);
  std::string out;
  EXPECT_EQ(Echo(e.Self(), "serving on", &out), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
