#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "fs/common/compress/compressor.h"
#include "fs/common/compress/xor_crc32.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

constexpr uint32_t kTypes[] = {CompressionType::OLD_LZF, CompressionType::LZF, CompressionType::LZ4,
                               CompressionType::ZLIB};

TEST(CompressionTypeTest, ComparisonsTakeTheOldLzfNameAsLzf) {
  EXPECT_TRUE(CompressionType::Equal(0, 1));
  EXPECT_FALSE(CompressionType::Equal(0, 2));
  EXPECT_TRUE(CompressionType::LessThanEqual(1, 0));
  EXPECT_TRUE(CompressionType::GreaterThanEqual(0, 1));
  EXPECT_FALSE(CompressionType::GreaterThan(1, 0));
  EXPECT_TRUE(CompressionType::GreaterThan(2, 0));
  EXPECT_TRUE(CompressionType::LessThanEqual(3, CompressionType::MaxVal));
}

TEST(CompressionTypeTest, NamesEveryTypeAndCallsTheRestUnknown) {
  EXPECT_EQ(std::string_view(CompressionName(0)), "default");
  EXPECT_EQ(std::string_view(CompressionName(1)), "lzf");
  EXPECT_EQ(std::string_view(CompressionName(2)), "lz4");
  EXPECT_EQ(std::string_view(CompressionName(3)), "zlib");
  EXPECT_EQ(std::string_view(CompressionName(4)), "unknown");
  EXPECT_EQ(std::string_view(CompressionName(CompressionType::OFF)), "unknown");
}

TEST(CompressorTest, EveryTypeRoundTripsTextWithTheChecksumOfWhatItWrote) {
  Bytes text = TextChunk(CompressChunkSize);
  for (uint32_t type : kTypes) {
    Bytes out(CompressChunkSize, 0);
    iovec ovec = Vec(out);
    uint16_t len = 0;
    uint32_t crc = 0;
    ASSERT_EQ(Compressor::Compress(type, text, {&ovec, 1}, &len, &crc), 0) << type;
    EXPECT_LE(len, CompressBudget(CompressChunkSize)) << type;
    EXPECT_EQ(crc, XorCrc32::Compute(std::span(out).first(len))) << type;

    iovec ivec = Vec(out, 0, len);
    Bytes back(CompressChunkSize);
    ASSERT_EQ(Compressor::Decompress(type, {&ivec, 1}, back.data(), CompressChunkSize),
              static_cast<int>(CompressChunkSize))
        << type;
    EXPECT_EQ(back, text) << type;
  }
}

TEST(CompressorTest, RandomChunkIsTooBigForEveryType) {
  Bytes data = RandomBytes(CompressChunkSize);
  for (uint32_t type : kTypes) {
    Bytes out(CompressChunkSize);
    iovec ovec = Vec(out);
    EXPECT_EQ(Compressor::Compress(type, data, {&ovec, 1}, nullptr, nullptr), -E2BIG) << type;
  }
}

TEST(CompressorTest, UnknownTypeIsRefusedWithNothingWritten) {
  Bytes text = TextChunk(CompressChunkSize);
  Bytes out(CompressChunkSize, 0xEE);
  iovec ovec = Vec(out);
  uint16_t len = 77;
  uint32_t crc = 77;
  for (uint32_t type : {4u, 5u, 31u, 256u}) {
    EXPECT_EQ(Compressor::Compress(type, text, {&ovec, 1}, &len, &crc), -EINVAL);
    iovec ivec = Vec(text);
    EXPECT_EQ(Compressor::Decompress(type, {&ivec, 1}, out.data(), 100), -EINVAL);
  }
  EXPECT_EQ(out, Bytes(CompressChunkSize, 0xEE));
  EXPECT_EQ(len, 77);
  EXPECT_EQ(crc, 77u);
}

TEST(CompressorTest, UnusableVectorsAreRefusedForEveryType) {
  Bytes text = TextChunk(CompressChunkSize);
  Bytes out(CompressChunkSize);
  Bytes in(100, 1);
  iovec empty = Vec(in, 0, 0);
  iovec three[] = {Vec(in, 0, 10), Vec(in, 10, 10), Vec(in, 20, 10)};
  iovec emptyFirst[] = {empty, Vec(in)};
  iovec one = Vec(in);
  struct Case {
    const char* what;
    std::span<const iovec> ivec;
    int outLen;
  } cases[] = {
      {"no vectors", {}, 100},
      {"empty first vector", emptyFirst, 100},
      {"three vectors", three, 100},
      {"negative length", {&one, 1}, -1},
  };
  for (uint32_t type : kTypes) {
    EXPECT_EQ(Compressor::Compress(type, text, {}, nullptr, nullptr), -E2BIG) << type;
    for (const Case& c : cases) {
      EXPECT_EQ(Compressor::Decompress(type, c.ivec, out.data(), c.outLen), -E2BIG)
          << type << ": " << c.what;
    }
  }
}

TEST(CompressorTest, EachThreadKeepsItsOwnScratchArea) {
  CompressorScratchMem* mine = CreateCompressScratchMem();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(CreateCompressScratchMem(), mine);
  CompressorScratchMem* theirs = nullptr;
  std::thread([&] { theirs = CreateCompressScratchMem(); }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
