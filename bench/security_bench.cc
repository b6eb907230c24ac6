// Sealing 64 KiB payloads: the library's Encrypt, which keys a GCM cipher
// per call and writes through I/O vectors, against one keyed Crypto++ GCM
// object resynchronised per payload on the same buffers.
#include <crypto++/aes.h>
#include <crypto++/gcm.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "fs/common/security/security.h"

namespace tyrn::bench {
namespace {

constexpr size_t kPayload = 64 << 10;
constexpr int kTag = 16;
constexpr int kIv = 16;

struct Buffers {
  std::vector<uint8_t> key = std::vector<uint8_t>(32, 0x5A);
  std::vector<uint8_t> plain = std::vector<uint8_t>(kPayload, 0x11);
  std::vector<uint8_t> sealed = std::vector<uint8_t>(kPayload + kIv + kTag);
};

Buffers& Bufs() {
  static Buffers* b = new Buffers;
  return *b;
}

uint64_t Ours(uint64_t iterations) {
  Buffers& b = Bufs();
  for (uint64_t i = 0; i < iterations; i++) {
    int len = 0;
    if (fs::Security::Encrypt(b.key, b.plain, b.sealed, &len) != 0) std::abort();
  }
  return iterations * kPayload;
}

uint64_t Baseline(uint64_t iterations) {
  Buffers& b = Bufs();
  CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
  uint8_t iv[kIv] = {};
  enc.SetKeyWithIV(b.key.data(), b.key.size(), iv, kIv);
  for (uint64_t i = 0; i < iterations; i++) {
    iv[12]++;
    enc.Resynchronize(iv, kIv);
    enc.ProcessData(b.sealed.data() + kIv, b.plain.data(), kPayload);
    enc.TruncatedFinal(b.sealed.data() + kIv + kPayload, kTag);
  }
  return iterations * kPayload;
}

const bool kRegistered = Register({"gcm_encrypt", Unit::kMBps, Ours, Baseline, nullptr});

}  // namespace
}  // namespace tyrn::bench
