// Compression of 8 KiB blocks of English-like text through Compressor
// (checksum included: made by compression, checked before decompression)
// against the bare LZ4 calls on the same blocks, and the
// block checksum against a plain copy of the same blocks.
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "fs/common/compress/compressor.h"
#include "fs/common/compress/xor_crc32.h"

namespace tyrn::bench {
namespace {

using fs::CompressChunkSize;
using fs::CompressionType;
using fs::Compressor;
using fs::XorCrc32;

constexpr size_t kBlocks = 64;  // 512 KiB: more than L1, well inside L2 and L3
constexpr size_t kBlock = CompressChunkSize;

// Keeps the compiler from dropping work whose result nobody reads.
template <class T>
void Keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// Words made of syllables, drawn with a skewed frequency, in sentences of
// varied length with punctuation and the odd number: compresses like prose.
std::string EnglishLikeText(size_t size) {
  static const char* kSyllables[] = {"the",  "an", "re",  "con", "ing", "ed",  "ter", "pro", "ment",
                                     "tion", "al", "er",  "in",  "ex",  "ly",  "ous", "per", "st",
                                     "com",  "de", "ver", "un",  "or",  "ble", "ci",  "ta",  "mo"};
  std::mt19937 rng(20261228);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; i++) {
    std::string w;
    int parts = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < parts; k++) w += kSyllables[rng() % std::size(kSyllables)];
    words.push_back(w);
  }
  std::geometric_distribution<size_t> pick(0.004);
  std::string text;
  while (text.size() < size) {
    int len = 4 + static_cast<int>(rng() % 18);
    for (int i = 0; i < len; i++) {
      std::string w = words[pick(rng) % words.size()];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      text += w;
      if (rng() % 29 == 0) {
        text += ' ';
        text += std::to_string(rng() % 10000);
      }
      text += i + 1 == len ? (rng() % 5 == 0 ? "? " : ". ") : (rng() % 9 == 0 ? ", " : " ");
    }
    if (rng() % 7 == 0) text += "\n";
  }
  text.resize(size);
  return text;
}

struct Blocks {
  std::string text = EnglishLikeText(kBlocks * kBlock);
  std::vector<std::vector<uint8_t>> compressed;  // each block, by LZ4
  std::vector<uint8_t> out = std::vector<uint8_t>(2 * kBlock);
  alignas(16) LZ4_stream_t state;

  Blocks() {
    for (size_t b = 0; b < kBlocks; b++) {
      std::vector<uint8_t> c(LZ4_compressBound(kBlock));
      int n = LZ4_compress_default(block(b), reinterpret_cast<char*>(c.data()), kBlock,
                                   static_cast<int>(c.size()));
      c.resize(static_cast<size_t>(n));
      compressed.push_back(std::move(c));
    }
  }
  const char* block(size_t b) const { return text.data() + b * kBlock; }
  const uint8_t* bytes(size_t b) const { return reinterpret_cast<const uint8_t*>(block(b)); }
};

Blocks& Data() {
  static auto* d = new Blocks;
  return *d;
}

// Runs `work` on the blocks in turn and reports the bytes of the blocks.
template <class Work>
uint64_t OverBlocks(uint64_t iterations, Work work) {
  Blocks& d = Data();
  for (uint64_t i = 0; i < iterations; i++) work(d, i % kBlocks);
  return iterations * kBlock;
}

uint64_t Lz4CompressOurs(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    iovec out{d.out.data(), d.out.size()};
    uint16_t len;
    uint32_t crc;
    Keep(Compressor::Compress(CompressionType::LZ4, {d.bytes(b), kBlock}, {&out, 1}, &len, &crc));
    Keep(crc);
  });
}

uint64_t Lz4CompressBare(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    Keep(LZ4_compress_fast_extState(&d.state, d.block(b), reinterpret_cast<char*>(d.out.data()),
                                    kBlock, static_cast<int>(d.out.size()), 1));
  });
}

uint64_t Lz4DecompressOurs(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    iovec in{d.compressed[b].data(), d.compressed[b].size()};
    // A reader checks the block's checksum before decompressing it.
    Keep(XorCrc32::Compute({&in, 1}));
    Keep(Compressor::Decompress(CompressionType::LZ4, {&in, 1}, d.out.data(), kBlock));
  });
}

uint64_t Lz4DecompressBare(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    const std::vector<uint8_t>& c = d.compressed[b];
    Keep(LZ4_decompress_safe(reinterpret_cast<const char*>(c.data()),
                             reinterpret_cast<char*>(d.out.data()), static_cast<int>(c.size()),
                             kBlock));
  });
}

uint64_t XorChecksum(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    Keep(XorCrc32::Compute({d.bytes(b), kBlock}));
  });
}

uint64_t CopyBlocks(uint64_t iterations) {
  return OverBlocks(iterations, [](Blocks& d, size_t b) {
    std::memcpy(d.out.data(), d.block(b), kBlock);
    Keep(d.out[0]);
  });
}

const bool registered = [] {
  auto setUp = [] { Data(); };
  Register({"lz4_compress", Unit::kMBps, Lz4CompressOurs, Lz4CompressBare, setUp});
  Register({"lz4_decompress", Unit::kMBps, Lz4DecompressOurs, Lz4DecompressBare, setUp});
  Register({"xor_checksum", Unit::kMBps, XorChecksum, CopyBlocks, setUp});
  return true;
}();

}  // namespace
}  // namespace tyrn::bench
