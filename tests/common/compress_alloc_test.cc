// Once a thread has its scratch area, compressing and decompressing must not
// allocate. The test binary counts each thread's calls of operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "fs/common/compress/compressor.h"
#include "tests/common/compress_test_data.h"
#include "tests/support/alloc_counter.h"

namespace tyrn::fs::compress_testing {
namespace {

constexpr uint32_t kTypes[] = {CompressionType::LZF, CompressionType::LZ4, CompressionType::ZLIB};

// Compresses and decompresses a chunk with each type, the compressed input
// split over two vectors, and tries a chunk that does not compress. Returns
// the number of failed steps.
int CompressEveryType(const Bytes& text, const Bytes& random, Bytes& packed, Bytes& out) {
  int failures = 0;
  for (uint32_t type : kTypes) {
    iovec ovec = Vec(packed);
    uint16_t len = 0;
    uint32_t crc = 0;
    if (Compressor::Compress(type, text, {&ovec, 1}, &len, &crc) != 0) failures++;
    iovec ivec[] = {Vec(packed, 0, 100), Vec(packed, 100, len - 100u)};
    if (Compressor::Decompress(type, ivec, out.data(), CompressChunkSize) !=
        static_cast<int>(CompressChunkSize)) {
      failures++;
    }
    if (Compressor::Compress(type, random, {&ovec, 1}, &len, &crc) != -E2BIG) failures++;
  }
  return failures;
}

TEST(CompressAllocationTest, NothingIsAllocatedAfterTheThreadsFirstCompression) {
  const Bytes text = TextChunk(CompressChunkSize);
  const Bytes random = RandomBytes(CompressChunkSize);
  Bytes packed(CompressChunkSize), out(CompressChunkSize);
  int64_t first = 0, later = 0;
  int failures = 0;
  std::thread([&] {
    int64_t start = testing::ThreadAllocations();
    failures += CompressEveryType(text, random, packed, out);
    first = testing::ThreadAllocations() - start;
    start = testing::ThreadAllocations();
    for (int round = 0; round < 3; round++)
      failures += CompressEveryType(text, random, packed, out);
    later = testing::ThreadAllocations() - start;
  }).join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(first, 1) << "the thread's scratch area is counted";
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
