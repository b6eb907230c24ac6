#include <gtest/gtest.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

const std::vector<uint8_t> kKey = Bytes(Security::kKeyLen, 99);

// Cuts a buffer into vectors of the given lengths; the last takes the rest.
std::vector<iovec> Split(std::vector<uint8_t>& buf, std::vector<size_t> lens) {
  std::vector<iovec> iov;
  size_t off = 0;
  for (size_t len : lens) {
    iov.push_back({buf.data() + off, len});
    off += len;
  }
  iov.push_back({buf.data() + off, buf.size() - off});
  return iov;
}

std::vector<uint8_t> Seal(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(Security::GetEncryptedSize(static_cast<int>(plain.size())));
  int len = -1;
  EXPECT_EQ(Security::Encrypt(kKey, plain, out, &len), 0);
  EXPECT_EQ(len, static_cast<int>(out.size()));
  return out;
}

int Open(std::span<const uint8_t> sealed, std::vector<uint8_t>* plain) {
  plain->assign(sealed.size() < 32 ? 0 : sealed.size() - 32, 0);
  int len = -1;
  int err = Security::Decrypt(kKey, sealed, *plain, &len);
  if (err == 0) plain->resize(len);
  return err;
}

TEST(SecurityCipherTest, RoundTripsOverAnySplitOfInputAndOutput) {
  struct Case {
    size_t plainLen;
    std::vector<size_t> plainSplit, sealedSplit, openSplit;
  };
  const Case cases[] = {
      {1, {}, {}, {}},
      {100, {1, 50}, {17, 1, 40}, {3, 3}},
      {5000, {4096}, {17, 4000}, {1000, 1000, 2999}},
      {65536, {7, 9, 30000}, {20, 65536}, {65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plainLen);
    std::vector<uint8_t> plain = Bytes(c.plainLen);
    std::vector<uint8_t> sealed(c.plainLen + 32);
    auto in = Split(plain, c.plainSplit);
    auto out = Split(sealed, c.sealedSplit);
    int len = -1;
    ASSERT_EQ(Security::Encrypt(kKey, in, out, &len), 0);
    EXPECT_EQ(len, static_cast<int>(c.plainLen + 32));

    std::vector<uint8_t> opened(c.plainLen);
    auto sealedIn = Split(sealed, c.sealedSplit);
    auto openOut = Split(opened, c.openSplit);
    ASSERT_EQ(Security::Decrypt(kKey, sealedIn, openOut, &len), 0);
    EXPECT_EQ(len, static_cast<int>(c.plainLen));
    EXPECT_EQ(opened, plain);
  }
}

TEST(SecurityCipherTest, EmptyEncryptsToNothing) {
  uint8_t out[40];
  memset(out, 0xAB, sizeof out);
  int len = -1;
  EXPECT_EQ(Security::Encrypt(kKey, {}, out, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], 0xAB);
  len = -1;
  EXPECT_EQ(Security::Decrypt(kKey, std::span<const uint8_t>(), out, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(Security::GetEncryptedSize(0), 0);
  EXPECT_EQ(Security::GetDecryptedSize(0), 0);
}

TEST(SecurityCipherTest, RefusesTooLittleOutputAndBadKeys) {
  std::vector<uint8_t> one = Bytes(1), out(33);
  int len = 7;
  EXPECT_EQ(Security::Encrypt(kKey, one, std::span<uint8_t>(out.data(), 32), &len), ENOSPC);
  EXPECT_EQ(Security::Encrypt(std::span<const uint8_t>(kKey).first(16), one, out, &len), EINVAL);
  // The IV must fit in the first output vector.
  auto split = Split(out, {15});
  EXPECT_EQ(Security::Encrypt(kKey, {{{one.data(), 1}}}, split, &len), EINVAL);
  EXPECT_EQ(len, 7);

  std::vector<uint8_t> sealed = Seal(Bytes(10)), opened(9);
  EXPECT_EQ(Security::Decrypt(kKey, sealed, opened, &len), ENOSPC);
  EXPECT_EQ(len, 7);
}

TEST(SecurityCipherTest, RefusesInputsTooShortToBeSealed) {
  std::vector<uint8_t> plain(8, 0xEE);
  for (size_t n = 1; n < 32; n++) {
    std::vector<uint8_t> sealed = Bytes(n);
    int len = 7;
    EXPECT_EQ(Security::Decrypt(kKey, sealed, plain, &len), EINVAL) << n;
    EXPECT_EQ(len, 7);
    EXPECT_EQ(plain, std::vector<uint8_t>(8, 0xEE));
  }
  EXPECT_LT(Security::GetDecryptedSize(31), 0);
}

TEST(SecurityCipherTest, RefusesAFirstVectorHoldingOnlyTheIv) {
  std::vector<uint8_t> sealed = Seal(Bytes(40)), opened(40);
  auto in = Split(sealed, {16});
  int len;
  EXPECT_EQ(Security::Decrypt(kKey, in, {{{opened.data(), opened.size()}}}, &len), EINVAL);
}

TEST(SecurityCipherTest, AnyFlippedBitFailsVerification) {
  std::vector<uint8_t> sealed = Seal(Bytes(20));
  std::vector<uint8_t> opened;
  for (size_t byte = 0; byte < sealed.size(); byte++) {
    for (int bit : {0, 7}) {
      std::vector<uint8_t> bad = sealed;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_EQ(Open(bad, &opened), EINVAL) << byte;
    }
  }
  EXPECT_EQ(Open(sealed, &opened), 0);
  std::vector<uint8_t> otherKey = Bytes(32, 5);
  int len;
  EXPECT_EQ(Security::Decrypt(otherKey, sealed, opened, &len), EINVAL);
}

uint64_t Counter(const uint8_t* iv) {
  uint64_t v = 0;
  for (int i = 5; i < 13; i++) v = v << 8 | iv[i];
  return v;
}

TEST(SecurityCipherTest, IvsCountUpInTheirFirstThirteenBytes) {
  uint8_t a[16], b[16];
  Security::GetAndUpdateIV(a, 1);
  Security::GetAndUpdateIV(b, 1);
  EXPECT_EQ(memcmp(a + 13, b + 13, 3), 0);
  if (a[12] == 255) {
    EXPECT_EQ(b[12], 0);
    EXPECT_EQ(b[11], static_cast<uint8_t>(a[11] + 1));
  } else {
    EXPECT_EQ(Counter(b), Counter(a) + 1);
  }
  // Sealing uses the next one.
  std::vector<uint8_t> sealed = Seal(Bytes(3));
  EXPECT_EQ(memcmp(sealed.data() + 13, a + 13, 3), 0);
  EXPECT_NE(memcmp(sealed.data(), b, 13), 0);
}

TEST(SecurityCipherTest, LengthPreservingFormsRoundTrip) {
  std::vector<uint8_t> plain = Bytes(1000), sealed(1000), opened(1000);
  uint8_t iv[16];
  Security::GenerateRandomBlock(iv, sizeof iv);
  ASSERT_EQ(Security::LPEncrypt(kKey, plain, iv, sealed), 0);
  EXPECT_NE(sealed, plain);
  Key key;
  key.set_key(kKey.data(), kKey.size());
  ASSERT_EQ(Security::LPDecrypt(key, sealed, iv, opened), 0);
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(Security::LPEncrypt(kKey, plain, iv, std::span<uint8_t>(sealed).first(999)), ENOSPC);
  EXPECT_EQ(Security::LPEncrypt(std::span<const uint8_t>(kKey).first(31), plain, iv, sealed),
            EINVAL);
}

TEST(SecurityCipherTest, ThreadsSealAtOnceWithDistinctIvs) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::vector<uint8_t>> ivs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> plain = Bytes(300, static_cast<uint8_t>(t)), opened;
      for (int i = 0; i < kRounds; i++) {
        std::vector<uint8_t> sealed = Seal(plain);
        ivs[t].insert(ivs[t].end(), sealed.begin(), sealed.begin() + 16);
        EXPECT_EQ(Open(sealed, &opened), 0);
        EXPECT_EQ(opened, plain);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& v : ivs) {
    for (size_t i = 0; i < v.size(); i += 16) {
      distinct.insert(std::string(v.begin() + i, v.begin() + i + 16));
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads * kRounds});
}

TEST(SecurityCipherTest, RandomKeysDiffer) {
  Key a, b;
  Security::GenerateRandomKey(&a);
  Security::GenerateRandomKey(&b);
  EXPECT_EQ(a.key().size(), 32u);
  EXPECT_NE(a.key(), b.key());
  EXPECT_NE(Security::GenerateRandomNumber(), Security::GenerateRandomNumber());
}

}  // namespace
}  // namespace tyrn::fs
