#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "fs/common/clock.h"
#include "tests/common/security_test_env.h"

namespace tyrn::fs {
namespace {

constexpr uint64_t kNow = 1'700'000'000;
constexpr int kBlacklisted = 128;

std::span<const uint8_t> Sealed(const TicketAndKey& tk) {
  return {reinterpret_cast<const uint8_t*>(tk.encryptedticket().data()),
          tk.encryptedticket().size()};
}

class SecurityTicketTest : public SecurityTest {
 protected:
  SecurityTicketTest() : clock_(kNow * 1'000'000) {
    Clock::SetForTesting(&clock_);
    sec()->SetServerKey(ServerKey, MakeKey(1));
  }
  ~SecurityTicketTest() override { Clock::SetForTesting(nullptr); }

  Security::TicketRequest Request(uint64_t expiry, uint64_t maxRenewal = 0) {
    Security::TicketRequest r;
    r.userName = "alice";
    r.userNameLen = 5;
    r.uid = 1001;
    r.gids = gids_;
    r.expiryTime = expiry;
    r.maxRenewalTimeSec = maxRenewal;
    r.isExternal = true;
    return r;
  }

  TicketAndKey Issue(uint64_t expiry, uint64_t maxRenewal = 0) {
    TicketAndKey tk;
    EXPECT_EQ(sec()->GenerateTicketAndKey(ServerKey, Request(expiry, maxRenewal), &tk), 0);
    return tk;
  }

  ManualClock clock_;
  const uint32_t gids_[2] = {10, 20};
};

TEST_F(SecurityTicketTest, IssuedTicketOpensWithItsUserAndKey) {
  TicketAndKey tk = Issue(kNow + 100);
  Ticket t;
  ASSERT_EQ(sec()->DecryptTicket(Sealed(tk), &t), 0);
  EXPECT_EQ(t.usercreds().username(), "alice");
  EXPECT_EQ(t.usercreds().uid(), 1001u);
  EXPECT_EQ(t.usercreds().gids_size(), 2);
  EXPECT_EQ(t.userkey().key(), tk.userkey().key());
  EXPECT_EQ(t.userkey().key().size(), 32u);
  EXPECT_EQ(t.creationtimesec(), kNow);
  EXPECT_TRUE(t.has_isexternal());
  EXPECT_FALSE(t.has_canuserimpersonate());
  EXPECT_EQ(tk.usercreds().uid(), 1001u);
  EXPECT_EQ(tk.encryptedticket().size(), t.ByteSizeLong() + 35);
  ServerKeyType type;
  ASSERT_EQ(Security::GetTicketKeyType(Sealed(tk), &type), 0);
  EXPECT_EQ(type, ServerKey);

  TicketAndKey again = Issue(kNow + 100);
  EXPECT_NE(again.userkey().key(), tk.userkey().key());
  EXPECT_NE(again.encryptedticket().substr(3, 16), tk.encryptedticket().substr(3, 16));
}

TEST_F(SecurityTicketTest, ExpiryIsCappedByTheRenewalWindow) {
  EXPECT_EQ(Issue(kNow + 10000, 3600).expirytime(), kNow + 3600);
  EXPECT_EQ(Issue(kNow + 10000, 0).expirytime(), kNow + 10000);
  TicketAndKey tk;
  EXPECT_EQ(sec()->GenerateTicketAndKey(ServerKey, Request(0), &tk), EINVAL);
  EXPECT_FALSE(tk.has_encryptedticket());
}

TEST_F(SecurityTicketTest, TicketExpiresAfterItsLastSecond) {
  TicketAndKey tk = Issue(kNow + 10);
  Ticket t;
  clock_.AdvanceSeconds(10);
  EXPECT_EQ(sec()->DecryptTicket(Sealed(tk), &t), 0);
  EXPECT_TRUE(Security::IsTicketAndKeyUsable(tk) == false);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(sec()->DecryptTicket(Sealed(tk), &t), ETIME);
  EXPECT_EQ(t.usercreds().uid(), 1001u);
  EXPECT_NE(Log().find("Expired ticket from uid 1001\n"), std::string::npos);
}

TEST_F(SecurityTicketTest, BlacklistAppliesOnlyToExternalTickets) {
  env_.blacklisted.insert(1001);
  Ticket t;
  EXPECT_EQ(sec()->DecryptTicket(Sealed(Issue(kNow + 10)), &t), kBlacklisted);
  EXPECT_NE(Log().find("Blacklisted ticket from uid 1001\n"), std::string::npos);
  Security::TicketRequest r = Request(kNow + 10);
  r.isExternal = false;
  TicketAndKey tk;
  ASSERT_EQ(sec()->GenerateTicketAndKey(ServerKey, r, &tk), 0);
  EXPECT_EQ(sec()->DecryptTicket(Sealed(tk), &t), 0);
  EXPECT_TRUE(t.has_isexternal());
}

TEST_F(SecurityTicketTest, DamagedOrUnknownTicketsAreRefused) {
  TicketAndKey tk = Issue(kNow + 10);
  std::string sealed = tk.encryptedticket();
  auto open = [&](const std::string& s) {
    Ticket t;
    return sec()->DecryptTicket({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, &t);
  };
  EXPECT_EQ(open(""), EINVAL);
  EXPECT_EQ(open(std::string(1, '\x40') + "xy"), EINVAL);  // descriptor past the end
  EXPECT_EQ(open(sealed.substr(0, 3 + 20)), EINVAL);       // shorter than an IV and tag
  std::string flipped = sealed;
  flipped[sealed.size() / 2] ^= 1;
  EXPECT_EQ(open(flipped), EINVAL);
  EXPECT_NE(Log().find("Unable to decrypt the ticket of type 1"), std::string::npos);

  TicketAndKey other;
  ASSERT_EQ(Security::GenerateTicketAndKeyUsingServerKey(ClusterKey, MakeKey(3), Request(kNow + 10),
                                                         &other),
            0);
  EXPECT_EQ(open(other.encryptedticket()), ENOENT);
  EXPECT_NE(Log().find("Unable to decrypt the ticket of type 3 as key is unavailable"),
            std::string::npos);
  EXPECT_EQ(sec()->GenerateTicketAndKey(QarnKey, Request(kNow + 10), &other), ENOENT);
  EXPECT_EQ(sec()->GenerateTicketAndKey(ServerKeyTypeMax, Request(kNow + 10), &other), EINVAL);
}

TEST_F(SecurityTicketTest, AwaitedCheckRunsOnTheRpcThreadWhenThereIsOne) {
  TicketAndKey tk = Issue(kNow + 10);
  Ticket t;
  EXPECT_EQ(sec()->DecryptTicketAwait(Sealed(tk), &t), 0);
  EXPECT_EQ(env_.rpcRuns, 0);
  env_.rpcThread = true;
  env_.blacklisted.insert(1001);
  EXPECT_EQ(sec()->DecryptTicketAwait(Sealed(tk), &t), kBlacklisted);
  EXPECT_EQ(env_.rpcRuns, 1);
}

TEST_F(SecurityTicketTest, UserNameIsAbsentOnlyWhenNotGiven) {
  Security::TicketRequest r = Request(kNow + 10);
  r.userNameLen = 0;
  TicketAndKey tk;
  ASSERT_EQ(sec()->GenerateTicketAndKey(ServerKey, r, &tk), 0);
  EXPECT_TRUE(tk.usercreds().has_username());
  EXPECT_EQ(tk.usercreds().username(), "");
  r.userName = nullptr;
  ASSERT_EQ(sec()->GenerateTicketAndKey(ServerKey, r, &tk), 0);
  EXPECT_FALSE(tk.usercreds().has_username());
}

TEST_F(SecurityTicketTest, RenewalKeepsCreationTimeWithinItsWindow) {
  TicketAndKey tk = Issue(kNow + 100, 1000);
  clock_.AdvanceSeconds(50);
  TicketAndKey renewed;
  ASSERT_EQ(sec()->RenewTicketAndKey(ServerKey, tk, kNow + 400, &renewed), 0);
  EXPECT_EQ(renewed.creationtimesec(), kNow);
  EXPECT_EQ(renewed.expirytime(), kNow + 400);
  EXPECT_EQ(renewed.usercreds().username(), "alice");
  EXPECT_NE(renewed.userkey().key(), tk.userkey().key());

  clock_.AdvanceSeconds(300);  // the renewed ticket still lives, the window has not passed
  TicketAndKey again;
  EXPECT_EQ(sec()->RenewTicketAndKey(ServerKey, renewed, kNow + 900, &again), 0);
  clock_.AdvanceSeconds(1000);
  EXPECT_EQ(sec()->RenewTicketAndKey(ServerKey, tk, kNow + 3000, &again), ETIME);

  TicketAndKey longLived = Issue(kNow + 100000, 0);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(sec()->RenewTicketAndKey(ServerKey, longLived, kNow + 200000, &again), ESTALE);
}

TEST_F(SecurityTicketTest, ServerKeyMayBeReplacedWhileTicketsAreOpened) {
  constexpr int kRounds = 200;
  std::thread replacer([&] {
    for (int i = 0; i < kRounds; i++) ASSERT_EQ(sec()->SetServerKey(ServerKey, MakeKey(1)), 0);
  });
  std::thread admin([&] {
    for (int i = 0; i < kRounds; i++) sec()->SetAdminGid(i % 2 == 0 ? 5000 : 0);
  });
  for (int i = 0; i < kRounds; i++) {
    Ticket t;
    ASSERT_EQ(sec()->DecryptTicket(Sealed(Issue(kNow + 10)), &t), 0);
    CredentialsMsg creds;
    sec()->CopyCredentials(&creds);
    ASSERT_GE(creds.gids_size(), 2);
  }
  replacer.join();
  admin.join();
}

}  // namespace
}  // namespace tyrn::fs
