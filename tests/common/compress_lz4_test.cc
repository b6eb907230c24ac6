#include <gtest/gtest.h>

#include <cerrno>

#include "fs/common/compress/lz4_compressor.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

class Lz4Test : public CodecTest<LZ4Compressor> {
 protected:
  const Bytes text_ = TextChunk(CompressChunkSize);
};

TEST_F(Lz4Test, SplitInputDecodesLikeWholeInput) {
  Bytes packed = Compress(text_);
  ASSERT_LT(packed.size(), 7100u);
  for (size_t split : {size_t{1}, size_t{100}, packed.size() / 2, packed.size() - 1}) {
    iovec ivec[] = {Vec(packed, 0, split), Vec(packed, split, packed.size() - split)};
    Bytes out(CompressChunkSize);
    ASSERT_EQ(Decompress(ivec, out.data(), 8192), 8192) << split;
    EXPECT_EQ(out, text_) << split;
  }
}

TEST_F(Lz4Test, AlwaysDecodesTheWholeChunkWhateverIsAsked) {
  Bytes packed = Compress(text_);
  iovec ivec = Vec(packed);
  Bytes out(CompressChunkSize);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 100), 100);
  EXPECT_EQ(out, text_);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 8193), -EBADE);
}

TEST_F(Lz4Test, BytesAfterTheBlockDoNoHarm) {
  Bytes packed = Compress(text_);
  Bytes tail = RandomBytes(500);
  packed.insert(packed.end(), tail.begin(), tail.end());
  iovec ivec = Vec(packed);
  GuardedBuffer out(CompressChunkSize);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 8192), 8192);
  EXPECT_TRUE(std::equal(text_.begin(), text_.end(), out.data()));
  EXPECT_TRUE(out.GuardIntact());
}

TEST_F(Lz4Test, ChunkOfOtherThanFullSizeIsBadExchange) {
  Bytes packed = Compress(TextChunk(4096));
  iovec ivec = Vec(packed);
  GuardedBuffer out(CompressChunkSize);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 4096), -EBADE);
  EXPECT_TRUE(out.GuardIntact());
}

TEST_F(Lz4Test, OutputThatDoesNotFitIsTooBig) {
  struct Case {
    const char* what;
    Bytes in;
    size_t room;
    int want;
  } cases[] = {
      {"long text passes the scratch buffer", TextChunk(200000), 200000, -E2BIG},
      {"long random input", RandomBytes(65536), 200000, -E2BIG},
      {"long zeros fit", Bytes(200000, 0), 200000, 0},
      {"small vectors", text_, 1000, -E2BIG},
      {"empty input", Bytes(), 100, -E2BIG},
  };
  for (Case& c : cases) {
    GuardedBuffer out(c.room);
    iovec ovec = {out.data(), c.room};
    EXPECT_EQ(codec_.Compress(c.in, {&ovec, 1}, nullptr, nullptr, &scratch_), c.want) << c.what;
    EXPECT_TRUE(out.GuardIntact()) << c.what;
  }
}

TEST_F(Lz4Test, OutputFillsVectorsInOrder) {
  Bytes whole = Compress(text_);
  Bytes a(10), b(1), c(CompressChunkSize);
  iovec ovec[] = {Vec(a), Vec(b), Vec(c)};
  uint16_t len = 0;
  ASSERT_EQ(codec_.Compress(text_, ovec, &len, nullptr, &scratch_), 0);
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.begin() + (len - 11));
  EXPECT_EQ(a, whole);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
