#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "fs/common/rowfmt/compressed_row.h"
#include "tests/common/rowfmt_cell_fixture.h"
#include "tests/tableapi/installed_trace.h"

namespace tyrn::fs::rowfmt {
namespace {

using Desc = RowColCompressionDesc;

// Refusals go to the trace, never to standard output.
class RefusalTraceTest : public InstalledTraceTest {
 protected:
  // What `f` traced, and checks that it printed nothing.
  template <class F>
  std::string TracedBy(F f) {
    const std::string before = Log();
    testing::internal::CaptureStdout();
    f();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return Log().substr(before.size());
  }
};
using RowColCompressionRefusalTest = RefusalTraceTest;
using RowColCompressorRefusalTest = RefusalTraceTest;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that every codec shrinks.
std::string Compressible(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += "row " + std::to_string(i % 97) + " of the table; ";
  s.resize(n);
  return s;
}

std::string Compress(const std::string& in, uint32_t type, uint32_t chunkSize) {
  std::string out(RowColCompressor::CompressBound(in.size(), chunkSize), '\0');
  uint64_t used = 0;
  EXPECT_EQ(RowColCompressor::Compress(in, type, chunkSize, out.data(), out.size(), &used), 0);
  out.resize(used);
  return out;
}

// Decompress's result; the body in *body.
int Decompress(const std::string& in, std::string* body, size_t room = 1 << 20) {
  ByteReader r(in.data(), in.size());
  body->assign(room, '\0');
  uint64_t used = 0;
  int rc = RowColCompressor::Decompress(&r, body->data(), body->size(), &used);
  body->resize(rc == 0 ? used : 0);
  return rc;
}

TEST(RowColCompressorTest, StoresChunksThatDoNotShrinkRaw) {
  std::string body = RandomBytes(20000, 1);
  std::string out = Compress(body, 0, 8192);
  EXPECT_EQ(HexOf(out.substr(0, 12)), "5a 01 03 00 20 0e 00 20 00 20 20 0e");
  EXPECT_EQ(out.size(), 20012u);
  EXPECT_EQ(out.substr(12), body);
  std::string back;
  ASSERT_EQ(Decompress(out, &back), 0);
  EXPECT_EQ(back, body);
}

TEST(RowColCompressorTest, AnEmptyBodyIsAHeaderAlone) {
  std::string out = Compress("", 2, 8192);
  EXPECT_EQ(HexOf(out), "5a 21 00 00 00 00");
  std::string back = "x";
  EXPECT_EQ(Decompress(out, &back), 0);
  EXPECT_EQ(back, "");
}

TEST(RowColCompressorTest, RoundTripsEveryTypeAndSize) {
  for (uint32_t type = 0; type <= 3; type++) {
    for (size_t size : {1, 100, 8191, 8192, 8193, 20000, 40 * 8192 + 17}) {
      std::string body = Compressible(size);
      std::string out = Compress(body, type, 8192);
      ByteReader r(out.data(), out.size());
      Desc desc(0, 0);
      ASSERT_EQ(desc.Deserialize(&r), 0);
      EXPECT_EQ(desc.TotalUncompressedSize(), size);
      EXPECT_EQ(out.size(), r.offset() + desc.TotalCompressedSize());
      if (size >= 8192) {
        EXPECT_LT(desc.TotalCompressedSize(), size) << type;
      }
      std::string back;
      ASSERT_EQ(Decompress(out, &back), 0) << type << " " << size;
      EXPECT_EQ(back, body) << type << " " << size;
    }
  }
}

TEST(RowColCompressorTest, StoresChunksLargerThanTheCodecsRaw) {
  std::string body = Compressible(40000);
  std::string out = Compress(body, 2, 16384);
  EXPECT_EQ(HexOf(out.substr(0, 12)), "5a 22 03 00 40 1c 00 40 00 40 40 1c");
  std::string back;
  ASSERT_EQ(Decompress(out, &back), 0);
  EXPECT_EQ(back, body);

  // Such a header stays valid, but a chunk of it that is not raw cannot be
  // read.
  std::string bad = FromHex("5a 22 01 00 00 40 10 00") + std::string(16, 'c');
  EXPECT_EQ(Decompress(bad, &back), EINVAL);
}

TEST(RowColCompressorTest, RefusesBadArguments) {
  std::string out(100, '\0');
  uint64_t used = 0;
  EXPECT_EQ(RowColCompressor::Compress("abc", 4, 8192, out.data(), out.size(), &used), EINVAL);
  EXPECT_EQ(RowColCompressor::Compress("abc", 1, 1000, out.data(), out.size(), &used), EINVAL);
  EXPECT_EQ(RowColCompressor::Compress("abc", 1, 8192, out.data(), out.size(), &used), EINVAL);
}

TEST_F(RowColCompressionRefusalTest, ChecksStoredHeadersAndTracesEachRefusal) {
  struct Case {
    const char* hex;
    int rc;
    const char* message;
  } cases[] = {
      {"", EINVAL, "invalid magic in compression desc, expected 5a found 0\n"},
      {"5b 01", EINVAL, "invalid magic in compression desc, expected 5a found 5b\n"},
      {"5a", EINVAL, "invalid chunkSize 0 from flags 0\n"},
      {"5a 47 00 00 00 00", EINVAL, "invalid compressionType 4 from flags 71\n"},
      {"5a 30 00 00 00 00", EINVAL, "invalid chunkSize 0 from flags 48\n"},
      {"5a 38 00 00 00 00", EINVAL, "invalid chunkSize 0 from flags 56\n"},
      {"5a 37 00 00 00 00", 0, ""},
      {"5a 01 00", EINVAL, "input buf insufficient for nchunks\n"},
      {"5a 01 01 00 00", EINVAL, "input buf insufficient for uncompressedSz of last chunk\n"},
      {"5a 01 01 00 01 20", EINVAL, "uncompressedSz 8193 of last chunk is > chunkSize 8192\n"},
      {"5a 01 02 00 10 00 00 20", EINVAL, "input buf insufficient for compressedSz for chunk 1\n"},
      {"5a 01 02 00 10 00 01 20 10 00", EINVAL,
       "compressedSz 8193 of chunk at index 0 is > chunkSize 8192\n"},
      {"5a 01 02 00 10 00 00 20 11 00", EINVAL,
       "compressedSz 17 of chunk at index 1 is > uncompressedSz 16\n"},
      {"5a 01 02 00 10 00 00 20 10 00", 0, ""},
  };
  for (const Case& c : cases) {
    std::string in = FromHex(c.hex);
    ByteReader r(in.data(), in.size());
    Desc desc(0, 0);
    const std::string traced = TracedBy([&] { EXPECT_EQ(desc.Deserialize(&r), c.rc) << c.hex; });
    if (*c.message == '\0') {
      EXPECT_EQ(traced, "") << c.hex;
    } else {
      EXPECT_NE(traced.find(c.message), std::string::npos) << c.hex << ": " << traced;
    }
    if (c.rc == 0) {
      EXPECT_EQ(r.offset(), in.size());
    }
  }
}

TEST(RowColCompressionDescTest, DecodesFlags) {
  struct Case {
    uint8_t flags;
    uint32_t type, chunkSize;
  } cases[] = {{0x47, 4, 57344}, {0x30, 3, 0}, {0x38, 3, 0}, {0x37, 3, 57344}, {0x21, 2, 8192}};
  for (const Case& c : cases) {
    uint32_t type, chunkSize;
    Desc::DecodeFlags(c.flags, &type, &chunkSize);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(chunkSize, c.chunkSize);
  }
  EXPECT_EQ(Desc::EncodeFlags(3, 57344), 0x37);
  EXPECT_FALSE(Desc::IsValidCompressionType(4));
  EXPECT_FALSE(Desc::IsValidChunkSize(0));
  EXPECT_FALSE(Desc::IsValidChunkSize(8193));
  EXPECT_FALSE(Desc::IsValidChunkSize(65536));
  EXPECT_TRUE(Desc::IsValidChunkSize(57344));
  EXPECT_EQ(Desc::ComputeSerializedSize(0), 6u);
  EXPECT_EQ(Desc::ComputeSerializedSize(8192), 8u);
  EXPECT_EQ(Desc::ComputeSerializedSize(8193), 10u);
}

TEST(RowColCompressionDescTest, GrowsPastTheInlineChunks) {
  Desc desc(1, 8192);
  for (int i = 0; i < 40; i++) desc.AddChunk(8192, static_cast<uint16_t>(i));
  EXPECT_EQ(desc.nChunks(), 40u);
  EXPECT_EQ(desc.compressedSize(39), 39u);
  EXPECT_EQ(desc.TotalUncompressedSize(), 40u * 8192);
  EXPECT_EQ(desc.TotalCompressedSize(), 780u);
  std::string out(Desc::ComputeSerializedSize(40 * 8192), '\0');
  EXPECT_EQ(desc.Serialize(out.data(), static_cast<uint32_t>(out.size())), 86u);
  EXPECT_EQ(HexOf(out.substr(0, 8)), "5a 11 28 00 00 20 00 00");
}

TEST_F(RowColCompressorRefusalTest, RefusesShortInputAndSmallOutputWithATrace) {
  std::string body = Compressible(20000);
  std::string out = Compress(body, 2, 8192);
  std::string back;
  std::string said = TracedBy([&] { EXPECT_EQ(Decompress(out, &back, 20000), EINVAL); });
  EXPECT_NE(
      said.find(" output buffer insufficient for decompression, expected 24576 found 20000\n"),
      std::string::npos)
      << said;
  EXPECT_EQ(Decompress(out, &back, 24576), 0);

  said = TracedBy([&] { EXPECT_EQ(Decompress(out.substr(0, out.size() - 1), &back), EINVAL); });
  EXPECT_NE(said.find(" input buffer incomplete for decompression of chunk 2"), std::string::npos)
      << said;

  // A damaged compressed chunk gives the codec's error, negated.
  std::string damaged = out;
  for (size_t i = 12; i < damaged.size(); i++) damaged[i] = static_cast<char>(0xff);
  int rc = 0;
  said = TracedBy([&] { rc = Decompress(damaged, &back); });
  EXPECT_GT(rc, 0);
  EXPECT_NE(said.find(" decompress failed"), std::string::npos) << said;
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
