// Per-thread randomness and IVs: each thread has its own seeded pool and IV
// counter, so drawing needs no lock and no system call.
#include <crypto++/osrng.h>

#include <cstring>

#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

// The IV counter: bytes 0 to 12 count as one big-endian number; bytes 13 to
// 15 keep their first random value for the life of the thread.
constexpr int kCounterBytes = 13;
constexpr unsigned kEntropyBytes = 32;

struct ThreadSpecificSecurityInfo {
  // Reseeded at creation from the system's entropy without blocking.
  CryptoPP::AutoSeededRandomPool rng_{false, kEntropyBytes};
  uint8_t cachedIV_[Security::kIvLen];

  ThreadSpecificSecurityInfo() { rng_.GenerateBlock(cachedIV_, sizeof cachedIV_); }
};

ThreadSpecificSecurityInfo& ThreadInfo() {
  // Made by the thread's first draw, destroyed when the thread ends.
  thread_local ThreadSpecificSecurityInfo info;
  return info;
}

}  // namespace

CryptoPP::RandomNumberGenerator& Security::GetThreadSpecificRandomPool() {
  return ThreadInfo().rng_;
}

void Security::GetAndUpdateIV(uint8_t* iv, int) {
  uint8_t* cached = ThreadInfo().cachedIV_;
  memcpy(iv, cached, kIvLen);
  for (int i = kCounterBytes - 1; i >= 0; i--) {
    if (++cached[i] != 0) break;  // a carry out of byte 0 is dropped
  }
}

void Security::GenerateRandomKey(Key* key) {
  uint8_t bytes[kKeyLen];
  GenerateRandomBlock(bytes, kKeyLen);
  key->set_key(bytes, kKeyLen);
  memset(bytes, 0, sizeof bytes);
}

void Security::GenerateRandomBlock(uint8_t* buf, int len) {
  if (len > 0) ThreadInfo().rng_.GenerateBlock(buf, len);
}

uint64_t Security::GenerateRandomNumber() {
  uint64_t v;
  GenerateRandomBlock(reinterpret_cast<uint8_t*>(&v), sizeof v);
  return v;
}

}  // namespace tyrn::fs
