// Seeds from the library's own output: a fuzzer started with TYRN_FUZZ_SEEDS
// set to a directory writes there the inputs it builds from real replies
// (or images, or files) and exits, so that its seeds in fuzz/seeds/NAME can
// be made again whenever the formats move.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tyrn::fs::fuzz {

// The directory to write seeds to, or null for a fuzzing run.
inline const char* SeedDir() { return std::getenv("TYRN_FUZZ_SEEDS"); }

inline void WriteSeed(const std::string& name, std::string_view bytes) {
  const std::string path = std::string(SeedDir()) + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
    std::exit(1);
  }
  std::fprintf(stderr, "seed %s: %zu bytes\n", path.c_str(), bytes.size());
}

// Appends `v` as `n` little-endian bytes.
inline void PutLE(std::string* out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace tyrn::fs::fuzz
