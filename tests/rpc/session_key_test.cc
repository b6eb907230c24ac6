// Handshake replies, the choice of one session key per binding, key changes
// and the retention of retired keys.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "fs/proto/security.pb.h"
#include "fs/rpc/retired_session_keys.h"
#include "fs/rpc/rpc_authentication.h"
#include "fs/rpc/rpc_binding.h"

namespace tyrn::fs {
namespace {

Key KeyOf(std::string_view bytes) {
  Key k;
  k.mutable_key()->assign(bytes.data(), bytes.size());
  return k;
}

TEST(HandshakeReplyTest, IsCheckedForStatusChallengeResponseAndKey) {
  struct Case {
    const char* name;
    uint64_t challenge;
    std::optional<int32_t> status;
    std::optional<uint64_t> response;
    std::optional<size_t> keyLen;
    int err;
  };
  const Case cases[] = {
      {"sound", 41, 0, 42, 32, 0},
      {"wraps", ~uint64_t{0}, 0, 0, 32, 0},
      {"wrong response", 41, 0, 43, 32, EACCES},
      {"no key", 41, 0, 42, std::nullopt, EINVAL},
      {"no response", 41, 0, std::nullopt, 32, EINVAL},
      {"no status", 41, std::nullopt, 42, 32, EINVAL},
      {"refused", 41, EPERM, std::nullopt, std::nullopt, EPERM},
      // No status of a server may turn into a negative transport error.
      {"negative status", 41, -1, std::nullopt, std::nullopt, EIO},
      {"status that is no code", 41, 77063, std::nullopt, std::nullopt, EIO},
      // A short key would stay the binding's for good: shorter keys win.
      {"short key", 41, 0, 42, 5, EINVAL},
      {"empty key", 41, 0, 42, 0, EINVAL},
      {"long key", 41, 0, 42, 33, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticationReq req;
    req.set_challenge(c.challenge);
    AuthenticationResp resp;
    if (c.status) resp.set_status(*c.status);
    if (c.response) resp.set_challengeresponse(*c.response);
    if (c.keyLen) *resp.mutable_sessionkey() = KeyOf(std::string(*c.keyLen, 'k'));
    EXPECT_EQ(RpcAuthentication::GetAuthenticationMessageError(req, resp), c.err);
  }
}

TEST(SessionKeyTest, EveryConnectionEndsOnTheSmallestKeyAServerHandedOut) {
  RpcBinding b;
  const Key middle = KeyOf(std::string(32, 'm'));
  const Key small = KeyOf(std::string(32, 'a'));
  const Key large = KeyOf(std::string(32, 'z'));
  RpcAuthentication::AdoptSessionKey(&b, middle);
  RpcAuthentication::AdoptSessionKey(&b, large);
  Key k;
  ASSERT_TRUE(b.GetSessionKey(&k));
  EXPECT_EQ(k.key(), middle.key());
  EXPECT_TRUE(b.unusedSessionKey_ == nullptr);
  RpcAuthentication::AdoptSessionKey(&b, small);
  ASSERT_TRUE(b.GetSessionKey(&k));
  EXPECT_EQ(k.key(), small.key());
  ASSERT_TRUE(b.unusedSessionKey_ != nullptr);
  EXPECT_EQ(b.unusedSessionKey_->key(), middle.key());
  // A shorter key orders first whatever its bytes.
  EXPECT_TRUE(RpcAuthentication::IsSmallerKey(KeyOf("zz"), KeyOf("aaa")));
  EXPECT_FALSE(RpcAuthentication::IsSmallerKey(KeyOf("\x80"), KeyOf("\x7f")));
}

TEST(SessionKeyTest, AChangeMovesToTheProposedKeyAndKeepsThePreviousOne) {
  RpcBinding b;
  const Key first = KeyOf(std::string(32, 'f'));
  RpcAuthentication::AdoptSessionKey(&b, first);
  // Without a proposal nothing changes.
  RpcAuthentication::ChangeSessionKey(&b);
  Key k;
  ASSERT_TRUE(b.GetSessionKey(&k));
  EXPECT_EQ(k.key(), first.key());
  EXPECT_EQ(b.keyNum_, 0u);

  b.nextSessionKey_ = std::make_unique<Key>(KeyOf(std::string(32, 'n')));
  b.unusedSessionKey_ = std::make_unique<Key>(KeyOf(std::string(32, 'u')));
  RpcAuthentication::ChangeSessionKey(&b);
  ASSERT_TRUE(b.GetSessionKey(&k));
  EXPECT_EQ(k.key(), std::string(32, 'n'));
  ASSERT_TRUE(b.prevSessionKey_ != nullptr);
  EXPECT_EQ(b.prevSessionKey_->key(), first.key());
  EXPECT_TRUE(b.nextSessionKey_ == nullptr);
  EXPECT_TRUE(b.unusedSessionKey_ == nullptr);
  EXPECT_EQ(b.keyNum_, 1u);
}

TEST(RetiredSessionKeysTest, AreKeptNineHundredSecondsThenDestroyedOldestFirst) {
  RetiredSessionKeys q;
  auto key = [] { return std::make_unique<Key>(KeyOf(std::string(32, 'r'))); };
  q.Add(key(), nullptr, key(), 100);
  q.Add(key(), key(), nullptr, 200);
  q.Recycle(1000);
  EXPECT_EQ(q.size(), 2u);
  q.Recycle(1001);
  EXPECT_EQ(q.size(), 1u);
  q.Recycle(1100);
  EXPECT_EQ(q.size(), 1u);
  q.Recycle(1101);
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace tyrn::fs
