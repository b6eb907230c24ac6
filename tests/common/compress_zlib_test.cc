#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>

#include "fs/common/compress/zlib_compressor.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

class ZlibTest : public CodecTest<ZLIBCompressor> {
 protected:
  bool AllFreed() const { return scratch_.zlib.mi.numAllocs_ == scratch_.zlib.mi.numFrees_; }
  const Bytes text_ = TextChunk(CompressChunkSize);
};

TEST_F(ZlibTest, RoundTripAllocatesOnlyFromScratchAndFreesAll) {
  uint64_t deflates = zlibDeflateCount, inflates = zlibInflateCount;
  Bytes packed = Compress(text_);
  EXPECT_GT(scratch_.zlib.mi.numAllocs_, 0);
  EXPECT_TRUE(AllFreed());
  iovec ivec[] = {Vec(packed, 0, 100), Vec(packed, 100, packed.size() - 100)};
  Bytes out(CompressChunkSize);
  ASSERT_EQ(Decompress(ivec, out.data(), 8192), 8192);
  EXPECT_EQ(out, text_);
  EXPECT_TRUE(AllFreed());
  EXPECT_EQ(zlibDeflateCount, deflates + 1);
  EXPECT_EQ(zlibInflateCount, inflates + 1);
}

TEST_F(ZlibTest, ShortRequestStillFillsTheChunk) {
  Bytes packed = Compress(text_);
  iovec ivec = Vec(packed);
  GuardedBuffer out(CompressChunkSize);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 4096), 4096);
  EXPECT_TRUE(std::equal(text_.begin(), text_.end(), out.data()));
  EXPECT_TRUE(out.GuardIntact());
}

TEST_F(ZlibTest, CutStreamIsADataErrorAndShortChunkABadExchange) {
  Bytes packed = Compress(text_);
  Bytes out(CompressChunkSize);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{40}, packed.size() - 1}) {
    iovec ivec = Vec(packed, 0, cut);
    EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 8192), Z_DATA_ERROR) << cut;
  }
  Bytes small = Compress(TextChunk(1000));
  iovec ivec = Vec(small);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 1001), -EBADE);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 1000), 1000);
}

TEST_F(ZlibTest, OutputPastTheScratchBufferIsABufferError) {
  Bytes in = RandomBytes(20000);
  Bytes out(30000);
  iovec ovec = Vec(out);
  EXPECT_EQ(codec_.Compress(in, {&ovec, 1}, nullptr, nullptr, &scratch_), Z_BUF_ERROR);
  EXPECT_TRUE(AllFreed());
}

TEST(ZlibAllocatorTest, HandsOutAlignedMemoryUntilFullThenNull) {
  alignas(16) uint8_t area[256];
  MemInfo mi{area, area, 0, 0, sizeof area, sizeof area};
  void* a = ZLIBCompressor::AllocFunc(&mi, 3, 7);
  void* b = ZLIBCompressor::AllocFunc(&mi, 1, 100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
  EXPECT_GE(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 21);
  EXPECT_EQ(ZLIBCompressor::AllocFunc(&mi, 1, 200), nullptr);
  EXPECT_EQ(ZLIBCompressor::AllocFunc(&mi, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(mi.numAllocs_, 2);
  ZLIBCompressor::FreeFunc(&mi, a);
  EXPECT_EQ(mi.numFrees_, 1);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
