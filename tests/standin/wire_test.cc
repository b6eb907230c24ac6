#include "standin/cluster/wire.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <gtest/gtest.h>

#include <string>

#include "standin/cluster/request.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::standin {
namespace {

std::string Hex(std::string_view s, size_t n) { return HexOf(s.substr(0, n)); }

TEST(StandinWire, PlainFrameLaysOutItsPreamble) {
  std::string header(20, 'h'), message(100, 'm'), data(4096, 'd');
  std::string f = BuildFrame({false, false, "", header, message, data});
  ASSERT_EQ(f.size(), 4227u);
  EXPECT_EQ(Hex(f, 9), "0000107f0014640000");
  EXPECT_EQ(static_cast<uint8_t>(f[9]), XorOf(header));
  EXPECT_EQ(static_cast<uint8_t>(f[10]), XorOf(message));
}

TEST(StandinWire, EncryptedSecureFrameLaysOutItsPreamble) {
  std::string ticket(120, 't'), header(52, 'h'), message(132, 'm');
  std::string f = BuildFrame({true, true, ticket, header, message, ""});
  ASSERT_EQ(f.size(), 319u);
  EXPECT_EQ(Hex(f, 15),
            "0000013b01780000003484000000"
            "00");
}

TEST(StandinWire, PreambleBoundsAreChecked) {
  struct Case {
    uint32_t total;
    uint16_t headerLen;
    bool ok;
  };
  const Case kCases[] = {
      {11, 10, false},          {17, 10, true},    {17, 9, false},
      {157, 150, true},         {158, 151, false}, {kMaxTotalLen + 1, 10, false},
      {kMaxTotalLen, 10, true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.total);
    uint8_t p[kPlainPreambleLen] = {uint8_t(k.total >> 24),    uint8_t(k.total >> 16),
                                    uint8_t(k.total >> 8),     uint8_t(k.total),
                                    uint8_t(k.headerLen >> 8), uint8_t(k.headerLen)};
    Preamble out;
    std::string why;
    EXPECT_EQ(ParsePreamble(p, false, &out, &why), k.ok) << why;
  }
}

TEST(StandinWire, SealedBytesOpenWithAStandardGcmDecryption) {
  std::string key = RandomBytes(kKeyLen);
  std::string sealed = Seal(key, "attack at dawn");
  ASSERT_EQ(sealed.size(), 14 + kSealOverhead);

  // Decrypted through the library's filter interface, not the one Seal uses.
  CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
  dec.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                   reinterpret_cast<const CryptoPP::byte*>(sealed.data()), kIvLen);
  std::string plain;
  CryptoPP::StringSource(sealed.substr(kIvLen), true,
                         new CryptoPP::AuthenticatedDecryptionFilter(
                             dec, new CryptoPP::StringSink(plain),
                             CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kTagLen));
  EXPECT_EQ(plain, "attack at dawn");

  sealed[20] ^= 1;
  EXPECT_FALSE(Open(key, sealed));
  EXPECT_EQ(Seal(key, ""), "");
  EXPECT_EQ(Open(key, ""), "");
}

TEST(StandinWire, StatusMessageRoundTripsNegativeValues) {
  for (int32_t s : {0, 1, 22, -7, 20021}) EXPECT_EQ(StatusOf(StatusMessage(s)), s) << s;
  EXPECT_EQ(StatusMessage(-1).size(), 11u);
}

TEST(StandinTickets, TicketFileLineRoundTripsUnderTheKeyFileKey) {
  ServerKeys keys;
  TicketFields setup;
  setup.uid = 1000;
  setup.username = "bob";
  setup.creationTimeSec = 100;
  setup.expiryTimeSec = 10'100;
  setup.maxRenewalSec = 3'600;
  TicketAndKey t = IssueTicket(keys, setup);
  EXPECT_EQ(t.expirytime(), 3'700u);

  std::string fileKey = RandomBytes(kKeyLen);
  std::string line = TicketFileLine(fileKey, "standin", t);
  std::string cluster;
  TicketAndKey back;
  ASSERT_TRUE(ReadTicketFileLine(fileKey, line, &cluster, &back));
  EXPECT_EQ(cluster, "standin");
  EXPECT_EQ(back.SerializeAsString(), t.SerializeAsString());
  EXPECT_FALSE(ReadTicketFileLine(RandomBytes(kKeyLen), line, &cluster, &back));

  Ticket opened;
  ServerKeyType type;
  ASSERT_EQ(OpenTicket(keys, t.encryptedticket(), 3'700, &opened, &type), TicketError::kOk);
  EXPECT_EQ(type, ServerKey);
  EXPECT_EQ(opened.userkey().key(), t.userkey().key());
  EXPECT_TRUE(opened.has_isexternal());
  EXPECT_EQ(OpenTicket(keys, t.encryptedticket(), 3'701, &opened, &type), TicketError::kExpired);
  EXPECT_EQ(OpenTicket(keys, "\x05", 0, &opened, &type), TicketError::kMalformed);
}

}  // namespace
}  // namespace tyrn::fs::standin
