// Compressed chunks come from servers: damaged or cut ones must fail with an
// error, or at worst decode to other bytes, and never write past the chunk.
#include <gtest/gtest.h>

#include <random>

#include "fs/common/compress/compressor.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

class CorruptInputTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    Bytes out(CompressChunkSize);
    iovec ovec = Vec(out);
    uint16_t len = 0;
    ASSERT_EQ(Compressor::Compress(GetParam(), text_, {&ovec, 1}, &len, nullptr), 0);
    out.resize(len);
    packed_ = out;
  }

  // Decodes `in` split at `split` and checks that the result is an error or
  // the asked length, and that nothing past the chunk was written.
  void ExpectContained(Bytes in, size_t split, int outLen, const std::string& what) {
    split = std::min(split, in.size());
    iovec ivec[] = {Vec(in, 0, split), Vec(in, split, in.size() - split)};
    std::span<const iovec> vecs(ivec, split == in.size() ? 1 : 2);
    GuardedBuffer out(CompressChunkSize);
    int rc = Compressor::Decompress(GetParam(), vecs, out.data(), outLen);
    EXPECT_TRUE(rc < 0 || rc == outLen) << what << ": " << rc;
    EXPECT_TRUE(out.GuardIntact()) << what;
  }

  const Bytes text_ = TextChunk(CompressChunkSize, 3);
  Bytes packed_;
};

TEST_P(CorruptInputTest, TruncatedChunkFails) {
  for (size_t len = 1; len < packed_.size(); len += 1 + len / 3) {
    Bytes cut(packed_.begin(), packed_.begin() + static_cast<long>(len));
    iovec ivec = Vec(cut);
    Bytes out(CompressChunkSize);
    EXPECT_LT(Compressor::Decompress(GetParam(), {&ivec, 1}, out.data(), 8192), 0) << len;
    ExpectContained(cut, len / 2, 8192, "cut at " + std::to_string(len));
  }
}

TEST_P(CorruptInputTest, DamagedChunkIsContained) {
  std::mt19937 rng(GetParam() + 1);
  for (int round = 0; round < 300; round++) {
    Bytes bad = packed_;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; f++)
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    ExpectContained(bad, rng() % bad.size(), round % 2 ? 8192 : 100,
                    "round " + std::to_string(round));
  }
}

TEST_P(CorruptInputTest, GarbageIsContained) {
  for (uint32_t seed = 0; seed < 100; seed++) {
    Bytes junk = RandomBytes(1 + seed * 71 % 9000, seed);
    ExpectContained(junk, seed * 13 % junk.size(), 8192, "seed " + std::to_string(seed));
  }
  ExpectContained(Bytes(7000, 0xFF), 7000, 8192, "all ones");
  ExpectContained(Bytes(3, 0xE0), 3, 8192, "reference with nothing before it");
}

INSTANTIATE_TEST_SUITE_P(EveryType, CorruptInputTest,
                         ::testing::Values(CompressionType::LZF, CompressionType::LZ4,
                                           CompressionType::ZLIB),
                         [](const auto& info) { return CompressionName(info.param); });

}  // namespace
}  // namespace tyrn::fs::compress_testing
