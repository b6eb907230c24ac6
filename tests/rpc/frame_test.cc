// Frame layout: preambles, the message slot, output vectors and groups.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_frame.h"

namespace tyrn::fs {
namespace {

std::vector<uint8_t> Encode(const rpcframe::Preamble& p, bool secure) {
  std::vector<uint8_t> out(secure ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen);
  rpcframe::EncodePreamble(p, secure, out.data());
  return out;
}

TEST(FrameTest, PreamblesMixByteOrdersAsPeersExpect) {
  rpcframe::Preamble plain;
  plain.totalLen = 7 + 20 + 100 + 4096;
  plain.hdrLen = 20;
  plain.msgLen = 100;
  EXPECT_EQ(plain.totalLen, 4223u);
  std::vector<uint8_t> p = Encode(plain, false);
  EXPECT_EQ(p, (std::vector<uint8_t>{0x00, 0x00, 0x10, 0x7F, 0x00, 0x14, 0x64, 0x00, 0x00, 0, 0}));

  rpcframe::Preamble secure;
  secure.totalLen = 11 + 120 + 52 + 132;
  secure.flags = rpcframe::kFlagEncrypted;
  secure.ticketLen = 120;
  secure.hdrLen = 52;
  secure.msgLen = 132;
  std::vector<uint8_t> s = Encode(secure, true);
  EXPECT_EQ(s, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x3B, 0x01, 0x78, 0x00, 0x00, 0x00, 0x34,
                                     0x84, 0x00, 0x00, 0, 0}));
  rpcframe::Preamble back = rpcframe::DecodePreamble(s.data(), true);
  EXPECT_EQ(back.totalLen, 315u);
  EXPECT_EQ(back.ticketLen, 120u);
  EXPECT_TRUE(back.encrypted());
}

TEST(FrameTest, XorOfNothingIsZero) {
  EXPECT_EQ(ComputeXor(nullptr, 0), 0);
  const uint8_t b[] = {0x0F, 0xF0, 0x01};
  EXPECT_EQ(ComputeXor(b, 3), 0xFE);
}

TEST(FrameTest, SplitVecCutsAtPageBoundaries) {
  auto* mem = static_cast<uint8_t*>(std::aligned_alloc(4096, 4 * 4096));
  iovec pieces[3];
  ASSERT_EQ(RpcBinding::SplitVec(mem + 4096 - 100, 10000, pieces), 3);
  EXPECT_EQ(pieces[0].iov_len, 100u);
  EXPECT_EQ(pieces[1].iov_len, 8192u);
  EXPECT_EQ(pieces[2].iov_len, 1708u);
  EXPECT_EQ(RpcBinding::SplitVec(mem, 8192, pieces), 1);
  EXPECT_EQ(RpcBinding::SplitVec(mem + 1, 4096, pieces), 1);
  std::free(mem);
}

TEST(FrameTest, HeaderIsCutToFitKeepingTheSourceAddress) {
  RpcHeader h;
  h.set_version(1);
  h.set_epoch(7);
  h.set_program_proc(28u << 16 | 3);
  h.set_sequence(1);
  h.set_callid(1);
  h.set_request(true);
  h.set_connid(1);
  h.set_port(5660);
  h.mutable_sessionkey()->set_key(std::string(32, 'k'));
  constexpr uint32_t kSource = 0x0A000000 | 12;
  for (uint32_t i = 1; i <= 12; i++) h.add_ipaddr(0x0A000000 | (i * 0x01010101u >> 8));
  h.add_ipaddr(kSource);
  FitHeaderToLimit(&h, true, kSource);
  EXPECT_LE(h.ByteSizeLong() + 32, 150u);
  EXPECT_GT(h.ipaddr_size(), 0);
  bool kept = false;
  for (uint32_t ip : h.ipaddr()) kept |= ip == kSource;
  EXPECT_TRUE(kept);
}

// Frames built by a binding of this process (no RPC server runs here, so
// headers advertise no addresses).
class FormatTest : public ::testing::Test {
 protected:
  int Format(const google::protobuf::MessageLite* msg, int iovlen, const iovec* iov) {
    bool close = false;
    return binding_->FormatMsg(&wa_, true, false, false, true, nullptr, 28, 3, 1, 9, 1, 1, msg,
                               nullptr, 0, iovlen, iov, &close, false, -1);
  }
  std::string Bytes() const {
    std::string out;
    for (int i = 0; i < wa_.outIovLen; i++) {
      out.append(static_cast<const char*>(wa_.outIov[i].iov_base), wa_.outIov[i].iov_len);
    }
    return out;
  }

  const uint32_t ip_ = 0x0A0000FE;
  RpcBinding* binding_ =
      RpcBinding::GetBindingTo(1, &ip_, 7222, 0, 0, false, nullptr, 1, false, false, 0);
  RpcWorkArea wa_;
};

TEST_F(FormatTest, LoneDataVectorTravelsInTheMessageSlot) {
  Key k;
  k.set_key("payload");
  std::string serialized = k.SerializeAsString();
  ASSERT_GT(Format(&k, 0, nullptr), 0);
  std::string asMessage = Bytes();
  iovec v{serialized.data(), serialized.size()};
  ASSERT_GT(Format(nullptr, 1, &v), 0);
  EXPECT_EQ(Bytes(), asMessage);
}

TEST_F(FormatTest, TotalLengthCountsEverySentByte) {
  std::vector<uint8_t> a(100), b(4096);
  iovec v[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  Key k;
  k.set_key("m");
  int n = Format(&k, 2, v);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Bytes().size(), static_cast<size_t>(n));
  EXPECT_EQ(wa_.totalLen + 4, static_cast<uint32_t>(n));
}

TEST_F(FormatTest, ManyVectorsFormGroupsOfAtMost1024) {
  std::vector<uint8_t> byte(1);
  std::vector<iovec> v(3000, iovec{byte.data(), 1});
  ASSERT_GT(Format(nullptr, 3000, v.data()), 0);
  EXPECT_TRUE(wa_.mustFreeIovs_);
  ASSERT_EQ(wa_.totalGroups, 3);
  EXPECT_EQ(wa_.group[0].numVec, 1024);
  EXPECT_EQ(wa_.group[1].numVec, 1024);
  EXPECT_EQ(wa_.group[2].numVec, 953);
  std::vector<iovec> ten(10, iovec{byte.data(), 1});
  ASSERT_GT(Format(nullptr, 10, ten.data()), 0);
  EXPECT_FALSE(wa_.mustFreeIovs_);
}

TEST_F(FormatTest, OversizedMessageIsRefused) {
  Key k;
  k.set_key(std::string(0xFFFFFE - 5, 'x'));  // 16,777,214 bytes once serialized
  ASSERT_EQ(k.ByteSizeLong(), 0xFFFFFEu);
  EXPECT_GT(Format(&k, 0, nullptr), 0);
  k.mutable_key()->push_back('x');
  EXPECT_EQ(Format(&k, 0, nullptr), -7);
}

// A ticket that a caller handed over, too long for the frame, fails the
// send rather than the process.
TEST_F(FormatTest, OversizedTicketIsRefused) {
  const uint32_t ip = 0x0A0000FD;
  RpcBinding* b = RpcBinding::GetBindingTo(1, &ip, 7222, 0, 0, false, nullptr, 1, false, false, 0);
  TicketAndKey tk;
  tk.set_encryptedticket(std::string(rpcframe::kMaxTicketLen + 1, 't'));
  b->SetTicketAndKey(tk);
  Key key;
  key.set_key(std::string(32, 'k'));
  Key msg;
  msg.set_key("m");
  bool close = false;
  EXPECT_EQ(b->FormatMsg(&wa_, true, false, false, true, &key, 28, 3, 1, 9, 1, 1, &msg, nullptr, 0,
                         0, nullptr, &close, false, -1),
            -7);
}

}  // namespace
}  // namespace tyrn::fs
