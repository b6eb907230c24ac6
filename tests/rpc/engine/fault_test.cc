// Faults on the wire, played by a scripted peer on loopback: a connection
// cut in the middle of a reply, a damaged frame, a reply that does not
// match its call. Each call ends once, with an error, and the engine goes
// on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fs/proto/rpcheader.pb.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_server.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

// Reads n bytes from s; false when the connection ended first.
bool ReadAll(int s, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads one frame from s: its header and how many data bytes followed the
// message. False when the connection ended first.
bool ReadFrame(int s, RpcHeader* hdr, uint32_t* dataLen) {
  uint8_t pre[rpcframe::kPlainPreambleLen];
  if (!ReadAll(s, pre, sizeof pre)) return false;
  rpcframe::Preamble p = rpcframe::DecodePreamble(pre, false);
  std::vector<uint8_t> body(p.totalLen - rpcframe::kPlainRestLen);
  if (!ReadAll(s, body.data(), body.size())) return false;
  *dataLen = static_cast<uint32_t>(body.size()) - p.hdrLen - p.msgLen;
  return hdr->ParseFromArray(body.data(), p.hdrLen);
}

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
    uint32_t dataLen = 0;
    return ReadFrame(conn_, hdr, &dataLen);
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

// A peer of the engine's serving half, connected from a loopback socket. Its
// reads give up after a bound, so that an answer that never comes fails the
// test instead of hanging it.
int ConnectToEngine() {
  uint16_t unused = 0;
  int s = BindLoopback(&unused);
  timeval bound{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(Engine::Get().port()));
  sa.sin_addr.s_addr = htonl(kLoopback);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return s;
}

// The header of a request to the echo program.
RpcHeader EchoRequest(uint16_t proc, uint64_t sequence) {
  RpcHeader h;
  h.set_version(1);
  h.set_epoch(1);
  h.set_program_proc(static_cast<uint32_t>(kEchoProgram) << 16 | proc);
  h.set_sequence(sequence);
  h.set_callid(static_cast<uint32_t>(sequence));
  h.set_request(true);
  h.set_connid(1);
  return h;
}

// A request too long for the inline buffer is read in two steps; with no
// data behind it, the program's data read has nothing to fetch and ends at
// once. With data, the data come back.
TEST(ServingFaultTest, LongRequestIsServedWithOrWithoutData) {
  const std::string longKey(2000, 'k');
  const uint32_t dataLens[] = {0, 700};
  int s = ConnectToEngine();
  uint64_t sequence = 1;
  for (uint32_t dataLen : dataLens) {
    std::vector<uint8_t> frame = BuildFrame(EchoRequest(kEchoData, sequence),
                                            KeyOf(longKey).SerializeAsString(), dataLen, dataLen);
    ASSERT_EQ(send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    RpcHeader reply;
    uint32_t got = 0;
    ASSERT_TRUE(ReadFrame(s, &reply, &got)) << dataLen;
    EXPECT_FALSE(reply.request());
    EXPECT_EQ(reply.program_proc() >> 16, kEchoProgram) << "refused, data " << dataLen;
    EXPECT_EQ(reply.sequence(), sequence);
    EXPECT_EQ(got, dataLen);
    sequence++;
  }
  close(s);
}

// A program that reads a call's data a second time gets an error, not a
// stop, and the engine serves on.
TEST(ServingFaultTest, SecondReadOfTheDataFailsWithEproto) {
  Engine& e = Engine::Get();
  e.TakeHeld();
  int s = ConnectToEngine();
  std::vector<uint8_t> frame =
      BuildFrame(EchoRequest(kHold, 1), KeyOf("twice").SerializeAsString(), 5000, 5000);
  ASSERT_EQ(send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  ASSERT_TRUE(e.WaitForHeld(1));
  HeldCall held = e.TakeHeld().front();
  std::vector<uint8_t> buf(5000);
  iovec iov{buf.data(), buf.size()};
  EXPECT_EQ(RpcThr::GetData(held.binding, held.ctx, 1, &iov), 0);
  EXPECT_EQ(buf[4999], 0x33);
  // The failed read gives the call back: nothing more is done with it.
  EXPECT_EQ(RpcThr::GetData(held.binding, held.ctx, 1, &iov), EPROTO);
  close(s);
  std::string out;
  EXPECT_EQ(Echo(e.Self(), "serving on", &out), 0);
}

// A program exported without a handler for the form it is called in gets
// its calls refused, as an unknown program's are, and the engine serves on.
TEST(ServingFaultTest, ProgramWithoutAHandlerRefusesItsCalls) {
  static constexpr uint16_t kBareProgram = 5003;
  static const bool exported =
      GetServer(0, 0)->ExportProgram(new RpcProgram(kBareProgram, CpuQ_Rpc), CpuQ_Rpc);
  ASSERT_TRUE(exported);
  Engine& e = Engine::Get();
  e.TakeHeld();
  int s = ConnectToEngine();
  auto sendRequest = [s](RpcHeader h) {
    std::vector<uint8_t> frame = BuildFrame(h, KeyOf("bare").SerializeAsString(), 0, 0);
    return send(s, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
  };
  auto expectRefused = [s](uint64_t sequence) {
    RpcHeader reply;
    uint32_t dataLen = 0;
    ASSERT_TRUE(ReadFrame(s, &reply, &dataLen)) << sequence;
    EXPECT_EQ(reply.program_proc(),
              RpcProgram::ReservedProgramId << 16 | RpcBinding::kRejectUnknown);
    EXPECT_EQ(reply.sequence(), sequence);
  };
  // Reached through the engine's own queue: the form without an argument.
  RpcHeader bare = EchoRequest(kEcho, 1);
  bare.set_program_proc(static_cast<uint32_t>(kBareProgram) << 16 | kEcho);
  ASSERT_TRUE(sendRequest(bare));
  expectRefused(1);
  // The form a dispatch thread with a Java machine calls.
  ASSERT_TRUE(sendRequest(EchoRequest(kHold, 2)));
  ASSERT_TRUE(e.WaitForHeld(1));
  HeldCall held = e.TakeHeld().front();
  RpcProgram plain(kEchoProgram, CpuQ_Rpc);
  int env = 0;
  plain.RequestArrived(&env, held.binding, held.ctx, held.ctx->procedureId,
                       held.ctx->decryptedMsgLen, held.ctx->decryptedMsg);
  expectRefused(2);
  close(s);
  std::string out;
  EXPECT_EQ(Echo(e.Self(), "serving on", &out), 0);
}

TEST(ServingFaultTest, RequestCutMidDataFailsTheProgramsReadOnly) {
  Engine& e = Engine::Get();
  int before = FailedDataReads();
  int s = ConnectToEngine();
  std::vector<uint8_t> frame =
      BuildFrame(EchoRequest(kEchoData, 1), KeyOf("cut").SerializeAsString(), 100000, 3000);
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
