// Once a thread has its scratch area, compressing and decompressing must not
// allocate. This binary counts each thread's calls of operator new; the
// sanitizers bring their own allocator, so there the count is not kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "fs/common/compress/compressor.h"
#include "tests/common/compress_test_data.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TYRN_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TYRN_COUNT_NEW 0
#endif
#endif
#ifndef TYRN_COUNT_NEW
#define TYRN_COUNT_NEW 1
#endif

namespace {
thread_local int64_t newCalls = 0;
}  // namespace

#if TYRN_COUNT_NEW
// The array and nothrow forms of the standard library call this one.
void* operator new(size_t size) {
  newCalls++;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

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
  if (!TYRN_COUNT_NEW) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  const Bytes text = TextChunk(CompressChunkSize);
  const Bytes random = RandomBytes(CompressChunkSize);
  Bytes packed(CompressChunkSize), out(CompressChunkSize);
  int64_t first = 0, later = 0;
  int failures = 0;
  std::thread([&] {
    int64_t start = newCalls;
    failures += CompressEveryType(text, random, packed, out);
    first = newCalls - start;
    start = newCalls;
    for (int round = 0; round < 3; round++)
      failures += CompressEveryType(text, random, packed, out);
    later = newCalls - start;
  }).join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(first, 1) << "the thread's scratch area is counted";
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
