#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/common/compress/lzf.h"
#include "fs/common/compress/xor_crc32.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

using LzfTest = CodecTest<LZF>;

TEST_F(LzfTest, WritesLiteralRunsAndBackReferencesInTheStreamFormat) {
  Bytes run(10, 'a');
  EXPECT_EQ(Compress(run), (Bytes{0x00, 'a', 0xA0, 0x00, 0x01, 'a', 'a'}));

  // "abc", then 12 bytes from 3 back with the long length form.
  Bytes stream = {0x02, 'a', 'b', 'c', 0xE0, 0x03, 0x02};
  iovec ivec = Vec(stream);
  Bytes out(CompressChunkSize);
  ASSERT_EQ(Decompress({&ivec, 1}, out.data(), 15), 15);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 15), "abcabcabcabcabc");
}

TEST_F(LzfTest, ZerosShrinkAndRandomBytesDoNot) {
  EXPECT_LT(Compress(Bytes(CompressChunkSize, 0)).size(), 400u);
  Bytes random = RandomBytes(CompressChunkSize);
  Bytes out(CompressChunkSize * 2);
  iovec ovec = Vec(out);
  EXPECT_EQ(codec_.Compress(random, {&ovec, 1}, nullptr, nullptr, &scratch_), -E2BIG);
}

TEST_F(LzfTest, BudgetCutsTheVectorsToSevenEighthsOfTheInput) {
  // 6500 random bytes and then zeros compress to about 6700 bytes: past the
  // first vector of 4000, within the second's 3168 of budget.
  Bytes in = RandomBytes(CompressChunkSize);
  std::fill(in.begin() + 6500, in.end(), 0);
  Bytes first(4000), second(4000, 0xEE);
  iovec ovec[] = {Vec(first), Vec(second)};
  uint16_t len = 0;
  uint32_t crc = 0;
  ASSERT_EQ(codec_.Compress(in, ovec, &len, &crc, &scratch_), 0);
  EXPECT_GT(len, 4000);
  iovec written[] = {ovec[0], {second.data(), len - 4000u}};
  EXPECT_EQ(crc, XorCrc32::Compute(written));
  for (size_t i = len - 4000u; i < second.size(); i++) ASSERT_EQ(second[i], 0xEE) << i;

  // 7000 random bytes need more than 7168, though 8000 would hold them.
  std::copy_n(RandomBytes(7000).begin(), 7000, in.begin());
  EXPECT_EQ(codec_.Compress(in, ovec, &len, &crc, &scratch_), -E2BIG);
}

TEST_F(LzfTest, OutputSplitOverTwoVectorsIsTheSameStream) {
  Bytes in = TextChunk(CompressChunkSize);
  Bytes whole = Compress(in);
  uint32_t wholeCrc = XorCrc32::Compute(whole);
  for (size_t split : {size_t{1}, size_t{2}, size_t{333}, whole.size() / 2, whole.size() - 1}) {
    Bytes a(split), b(CompressChunkSize), c(100, 0xEE);
    iovec ovec[] = {Vec(a), Vec(b), Vec(c)};  // the third is never written
    uint16_t len = 0;
    uint32_t crc = 0;
    ASSERT_EQ(codec_.Compress(in, ovec, &len, &crc, &scratch_), 0) << split;
    ASSERT_EQ(len, whole.size());
    a.insert(a.end(), b.begin(), b.begin() + static_cast<long>(len - split));
    EXPECT_EQ(a, whole) << split;
    EXPECT_EQ(crc, wholeCrc) << split;
    EXPECT_EQ(c, Bytes(100, 0xEE));
  }
}

TEST_F(LzfTest, InputSplitAtAnyByteDecodesTheSame) {
  Bytes in = TextChunk(CompressChunkSize);
  Bytes packed = Compress(in);
  Bytes out(CompressChunkSize);
  for (size_t split = 1; split < packed.size(); split += 1 + split % 5) {
    iovec ivec[] = {Vec(packed, 0, split), Vec(packed, split, packed.size() - split)};
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(Decompress(ivec, out.data(), CompressChunkSize), 8192) << split;
    ASSERT_EQ(out, in) << split;
  }
}

TEST_F(LzfTest, ShortRequestDecodesOnlyAboutWhatItAsks) {
  Bytes in = TextChunk(CompressChunkSize);
  Bytes packed = Compress(in);
  iovec ivec = Vec(packed);
  GuardedBuffer out(CompressChunkSize);
  ASSERT_EQ(Decompress({&ivec, 1}, out.data(), 100), 100);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 100, out.data()));
  EXPECT_TRUE(out.UntouchedFrom(100 + 264));
}

TEST_F(LzfTest, ChunkShorterThanAskedIsBadExchange) {
  Bytes in = TextChunk(1000);
  Bytes packed = Compress(in);
  iovec ivec = Vec(packed);
  Bytes out(CompressChunkSize);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 2000), -EBADE);
  EXPECT_EQ(Decompress({&ivec, 1}, out.data(), 1000), 1000);
}

TEST_F(LzfTest, RefusesInputsOfUnusableSize) {
  Bytes out(CompressChunkSize * 9);
  iovec ovec = Vec(out);
  Bytes empty, huge = Bytes(LZF::kMaxInput + 1, 0), emptyOut;
  iovec none = Vec(emptyOut);
  Bytes zeros(1000, 0);
  EXPECT_EQ(codec_.Compress(empty, {&ovec, 1}, nullptr, nullptr, &scratch_), -E2BIG);
  EXPECT_EQ(codec_.Compress(huge, {&ovec, 1}, nullptr, nullptr, &scratch_), -E2BIG);
  EXPECT_EQ(codec_.Compress(zeros, {&none, 1}, nullptr, nullptr, &scratch_), -E2BIG);
  EXPECT_FALSE(Compress(Bytes(LZF::kMaxInput, 0)).empty());

  Bytes big(CompressChunkSize, 0);
  iovec tooLong[] = {Vec(big, 0, 4096), Vec(big, 4096, 4096)};
  EXPECT_EQ(Decompress(tooLong, out.data(), 100), -E2BIG);
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
