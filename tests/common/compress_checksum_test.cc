#include <gtest/gtest.h>

#include "fs/common/compress/xor_crc32.h"
#include "tests/common/compress_test_data.h"

namespace tyrn::fs::compress_testing {
namespace {

// The definition, one byte at a time.
uint32_t Reference(std::span<const uint8_t> data, uint64_t offset) {
  uint32_t crc = 0;
  for (size_t i = 0; i < data.size(); i++) {
    crc ^= uint32_t{data[i]} << (8 * ((offset + i) % 4));
  }
  return crc;
}

TEST(XorCrc32Test, IsTheXorOfLittleEndianWordsWithTheLastPadded) {
  const uint8_t four[] = {1, 2, 3, 4};
  const uint8_t five[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(XorCrc32::Compute(four), 0x04030201u);
  EXPECT_EQ(XorCrc32::Compute(five), 0x04030204u);
  EXPECT_EQ(XorCrc32::Compute(std::span<const uint8_t>()), 0u);
}

TEST(XorCrc32Test, MatchesTheDefinitionAtEveryLengthAndOffset) {
  Bytes data = RandomBytes(200);
  for (size_t start = 0; start < 9; start++) {
    for (size_t len = 0; len + start <= data.size(); len += 1 + len / 16) {
      auto piece = std::span<const uint8_t>(data).subspan(start, len);
      for (uint64_t offset : {0, 1, 2, 3, 4, 7}) {
        ASSERT_EQ(XorCrc32::Compute(piece, offset), Reference(piece, offset))
            << "start " << start << " len " << len << " offset " << offset;
      }
    }
  }
}

TEST(XorCrc32Test, DoesNotDependOnHowTheStreamIsSplit) {
  Bytes data = RandomBytes(1000);
  const uint32_t whole = XorCrc32::Compute(data);
  for (size_t a : {0, 1, 3, 5, 8, 499}) {
    for (size_t b : {0, 1, 2, 6, 13}) {
      iovec vecs[] = {Vec(data, 0, a), Vec(data, a, b), Vec(data, a + b, data.size() - a - b)};
      ASSERT_EQ(XorCrc32::Compute(vecs), whole) << a << "+" << b;
      uint32_t pieces = XorCrc32::ComputeUnalign(data.data(), 0, static_cast<int>(a)) ^
                        XorCrc32::ComputeUnalign(data.data(), static_cast<int>(a),
                                                 static_cast<int>(data.size() - a));
      ASSERT_EQ(pieces, whole) << a;
    }
  }
}

}  // namespace
}  // namespace tyrn::fs::compress_testing
