#include "standin/cluster/seal.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

namespace tyrn::fs::standin {

namespace {

const CryptoPP::byte* Bytes(std::string_view s) {
  return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

CryptoPP::byte* Bytes(std::string& s) { return reinterpret_cast<CryptoPP::byte*>(s.data()); }

}  // namespace

std::string RandomBytes(size_t n) {
  // One pool per thread: the pool is not safe to share.
  thread_local CryptoPP::AutoSeededRandomPool pool;
  std::string out(n, '\0');
  pool.GenerateBlock(Bytes(out), out.size());
  return out;
}

std::string Seal(std::string_view key, std::string_view plain) {
  if (key.size() != kKeyLen) return {};
  if (plain.empty()) return {};
  std::string out = RandomBytes(kIvLen);
  out.resize(kIvLen + plain.size() + kTagLen);
  CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
  enc.SetKeyWithIV(Bytes(key), key.size(), Bytes(out), kIvLen);
  CryptoPP::byte* iv = Bytes(out);
  CryptoPP::byte* cipher = iv + kIvLen;
  enc.EncryptAndAuthenticate(cipher, cipher + plain.size(), kTagLen, iv, kIvLen, nullptr, 0,
                             Bytes(plain), plain.size());
  return out;
}

std::optional<std::string> Open(std::string_view key, std::string_view sealed) {
  if (key.size() != kKeyLen) return std::nullopt;
  if (sealed.empty()) return std::string();
  if (sealed.size() <= kSealOverhead) return std::nullopt;
  size_t n = sealed.size() - kSealOverhead;
  std::string plain(n, '\0');
  CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
  dec.SetKeyWithIV(Bytes(key), key.size(), Bytes(sealed), kIvLen);
  bool ok = dec.DecryptAndVerify(Bytes(plain), Bytes(sealed) + kIvLen + n, kTagLen, Bytes(sealed),
                                 kIvLen, nullptr, 0, Bytes(sealed) + kIvLen, n);
  if (!ok) return std::nullopt;
  return plain;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace tyrn::fs::standin
