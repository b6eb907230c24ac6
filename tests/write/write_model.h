// What the seeded model tests of the write path share: the shape of a run
// (threads, files of small chunks, operations per thread), its seed and
// length (TYRN_WRITE_SEED, TYRN_WRITE_OPS for a longer run by hand), and
// how a read is compared with the model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace tyrn::fs::testing {

inline constexpr uint64_t kChunk = 128 << 10;
inline constexpr uint64_t kSpan = 12 * kChunk;
inline constexpr int kThreads = 4;
inline constexpr int kDefaultOps = 120;

inline uint64_t EnvOr(const char* name, uint64_t dflt) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 10) : dflt;
}

// The seed of a run: TYRN_WRITE_SEED, else a random one.
inline uint64_t ModelSeed() { return EnvOr("TYRN_WRITE_SEED", std::random_device()()); }
// Operations per thread: TYRN_WRITE_OPS, else `dflt`.
inline uint64_t ModelOps(uint64_t dflt) { return EnvOr("TYRN_WRITE_OPS", dflt); }

// Where two byte strings first differ, for messages that stay short.
inline std::string Diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  return "differ at " + std::to_string(i) + " (got " + std::to_string(got.size()) +
         " bytes: " + got.substr(0, std::min<size_t>(got.size(), 16)) + ", want " +
         std::to_string(want.size()) + ")";
}

// A hole between the servers' end of file and bytes still buffered further
// on may read short; whatever is missing must be zeros. Cuts `want` to
// `got` where that is all that differs.
inline void AllowShortReadOfAHole(const std::string& got, std::string* want) {
  if (got.size() < want->size() && want->find_first_not_of('\0', got.size()) == std::string::npos) {
    want->resize(got.size());
  }
}

}  // namespace tyrn::fs::testing
