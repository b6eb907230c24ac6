#include "fs/common/byte_io.h"

#include <gtest/gtest.h>

#include <array>

namespace tyrn::fs {
namespace {

TEST(ByteReaderTest, ReadsMixedByteOrderAndFailsPastTheEnd) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.U16le(), 0x0201);
  EXPECT_EQ(r.U32be(), 0x03040506u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U16le(), 0);  // one byte left: refused, nothing consumed
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.U8(), 0);  // failure is sticky
}

TEST(ByteReaderTest, HugeLengthsDoNotWrapAround) {
  const uint8_t data[4] = {};
  ByteReader r(data, sizeof data);
  r.U8();
  EXPECT_TRUE(r.Bytes(SIZE_MAX).empty());
  EXPECT_FALSE(r.ok());
  ByteReader s(data, sizeof data);
  EXPECT_FALSE(s.Seek(5));
}

TEST(ByteWriterTest, RefusesToOverflowAndPatchesOnlyWrittenBytes) {
  std::array<uint8_t, 6> buf{};
  ByteWriter w(buf.data(), buf.size());
  EXPECT_TRUE(w.U32be(0));
  EXPECT_TRUE(w.U16le(0xBBAA));
  EXPECT_FALSE(w.U8(1));
  EXPECT_FALSE(w.ok());
  std::array<uint8_t, 6> want = {0, 0, 0, 0, 0xAA, 0xBB};
  EXPECT_EQ(buf, want);

  ByteWriter p(buf.data(), buf.size());
  p.U32le(0);
  EXPECT_TRUE(p.PatchU32be(0, 0x01020304));
  EXPECT_FALSE(p.PatchU16le(3, 1));  // would reach past what was written
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
}

}  // namespace
}  // namespace tyrn::fs
