// What the compression service's jobs produce, on the caller's thread and on
// the workers alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/common/compress/xor_crc32.h"
#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"
#include "tests/common/compress_test_data.h"
#include "tests/rpc/compression_fixture.h"

namespace tyrn::fs::testing {
namespace {

using compress_testing::Bytes;
using compress_testing::TextChunk;

constexpr uint8_t kUntouched = 0xAA;

// One chunk compressed by the service, inline, into two output vectors.
struct Compressed {
  Bytes bytes;
  uint32_t crc = 0;
};

class CompressionJobsTest : public CompressionTest {
 protected:
  // Runs a job and waits for its one completion; returns its error.
  template <class Start>
  int Run(Start start) {
    Outcome o;
    start(&o);
    AwaitOne(o);
    EXPECT_EQ(o.calls, 1);
    return o.err;
  }

  Compressed CompressChunk(Compression& svc, uint32_t type, const Bytes& plain) {
    Bytes out(CompressChunkSize, 0);
    iovec ovec[2] = {{out.data(), 100}, {out.data() + 100, out.size() - 100}};
    uint16_t retlen = 0;
    uint32_t crc = 0;
    CompressionWA wa;
    int err = Run([&](Outcome* o) {
      svc.Compress(type, plain.data(), static_cast<uint32_t>(plain.size()), ovec, 2, &retlen, &crc,
                   Outcome::Record, o, &wa);
    });
    EXPECT_EQ(err, 0);
    out.resize(retlen);
    return {out, crc};
  }
};

// Every type round-trips through verified decompression on the workers,
// with the compressed chunk in one vector or split.
TEST_F(CompressionJobsTest, CompressedChunksRoundTripThroughVerifiedDecompression) {
  Compression& svc = Service(2);
  const Bytes plain = TextChunk(CompressChunkSize, 5);
  for (uint32_t type = 0; type <= CompressionType::MaxVal; type++) {
    SCOPED_TRACE(type);
    Compressed c = CompressChunk(svc, type, plain);
    ASSERT_LT(c.bytes.size(), plain.size());
    EXPECT_EQ(c.crc, XorCrc32::Compute(c.bytes));
    for (size_t split : {c.bytes.size(), size_t{3}}) {
      std::vector<iovec> in = {{c.bytes.data(), split}};
      if (split < c.bytes.size()) in.push_back({c.bytes.data() + split, c.bytes.size() - split});
      Bytes out(CompressChunkSize, kUntouched);
      CompressionWA wa;
      EXPECT_EQ(Run([&](Outcome* o) {
                  svc.DecompressAndVerifyCRC(type, in.data(), static_cast<int>(in.size()),
                                             out.data(), CompressChunkSize, c.crc, Outcome::Record,
                                             o, &wa);
                }),
                0);
      EXPECT_EQ(out, plain);
    }
  }
}

TEST_F(CompressionJobsTest, PlainDecompressionRoundTripsOnTheCallersThread) {
  Compression& svc = Service(2);
  const Bytes plain = TextChunk(CompressChunkSize, 9);
  Compressed c = CompressChunk(svc, CompressionType::ZLIB, plain);
  iovec in{c.bytes.data(), c.bytes.size()};
  Bytes out(CompressChunkSize, kUntouched);
  Outcome o;
  CompressionWA wa;
  svc.Decompress(CompressionType::ZLIB, &in, 1, out.data(), CompressChunkSize, Outcome::Record, &o,
                 &wa);
  EXPECT_EQ(o.calls, 1);  // small enough to be done at once
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(out, plain);
}

// A wrong checksum fails before anything is written, whichever vector it is
// that went bad, the third included.
TEST_F(CompressionJobsTest, ABadChecksumFailsAndLeavesTheOutputUntouched) {
  Compression& svc = Service(2);
  Compressed c = CompressChunk(svc, CompressionType::LZ4, TextChunk(CompressChunkSize, 3));
  const size_t n = c.bytes.size();
  struct Case {
    const char* name;
    size_t damageAt;  // n: damage nothing, offer a wrong checksum
  };
  for (const Case& k : {Case{"wrong checksum", n}, Case{"first vector", 1}, Case{"second", 5},
                        Case{"third", n - 1}}) {
    SCOPED_TRACE(k.name);
    Bytes damaged = c.bytes;
    uint32_t crc = c.crc;
    if (k.damageAt < n) {
      damaged[k.damageAt] ^= 0x10;
    } else {
      crc ^= 1;
    }
    iovec in[3] = {
        {damaged.data(), 3}, {damaged.data() + 3, n - 13}, {damaged.data() + n - 10, 10}};
    Bytes out(CompressChunkSize, kUntouched);
    CompressionWA wa;
    EXPECT_EQ(Run([&](Outcome* o) {
                svc.DecompressAndVerifyCRC(CompressionType::LZ4, in, 3, out.data(),
                                           CompressChunkSize, crc, Outcome::Record, o, &wa);
              }),
              EBADE);
    EXPECT_EQ(out, Bytes(CompressChunkSize, kUntouched));
  }
}

TEST_F(CompressionJobsTest, ChecksumOverThreePlusFiveBytesEqualsTheOneOverEight) {
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(XorCrc32::ComputeUnalign(b, 0, 3) ^ XorCrc32::ComputeUnalign(b, 3, 5),
            XorCrc32::ComputeUnalign(b, 0, 8));
}

TEST_F(CompressionJobsTest, UnusableJobsReportInvalidArgument) {
  Compression& svc = Service(2);
  Bytes in = TextChunk(100);
  Bytes out(CompressChunkSize);
  iovec vec{out.data(), out.size()};
  uint16_t retlen;
  uint32_t crc;
  CompressionWA wa;
  EXPECT_EQ(Run([&](Outcome* o) {
              svc.Compress(4, in.data(), 100, &vec, 1, &retlen, &crc, Outcome::Record, o, &wa);
            }),
            EINVAL);
  EXPECT_EQ(Run([&](Outcome* o) {
              svc.Decompress(9, &vec, 1, out.data(), 4096, Outcome::Record, o, &wa);
            }),
            EINVAL);
  EXPECT_EQ(Run([&](Outcome* o) {
              svc.DecompressAndVerifyCRC(CompressionType::LZF, &vec, -1, out.data(), 4096, 0,
                                         Outcome::Record, o, &wa);
            }),
            EINVAL);
  EXPECT_EQ(Run([&](Outcome* o) { svc.RunWorker(nullptr, nullptr, Outcome::Record, o, &wa); }),
            EINVAL);
}

// Without workers the outcome is what the worker function stored.
TEST_F(CompressionJobsTest, RunWorkerReportsTheErrorTheFunctionStored) {
  struct Arg {
    CompressionWA wa;
    bool hadScratch = false;
  };
  auto fail = [](void* arg, CompressorScratchMem* scratch) {
    auto* a = static_cast<Arg*>(arg);
    a->hadScratch = scratch != nullptr;
    a->wa.err = ENOSPC;
  };
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    Compression svc;
    if (workers > 0) {
      svc.Initialize(workers, WorkerInstance());
      workersStarted_ = std::max(workersStarted_, svc.numThreads());
    }
    Arg arg;
    EXPECT_EQ(Run([&](Outcome* o) { svc.RunWorker(&arg, fail, Outcome::Record, o, &arg.wa); }),
              ENOSPC);
    EXPECT_TRUE(arg.hadScratch);
  }
}

class CompressionSecurityTest : public CompressionJobsTest {
 protected:
  CompressionSecurityTest() { key_.set_key(std::string(Security::kKeyLen, 'k')); }

  int Crypt(Compression& svc, bool encrypt, Bytes& in, Bytes& out, bool asVectors, int* retlen) {
    iovec inVec[2] = {{in.data(), in.size() / 3},
                      {in.data() + in.size() / 3, in.size() - in.size() / 3}};
    iovec outVec[2] = {{out.data(), 40}, {out.data() + 40, out.size() - 40}};
    SecurityWA wa;
    return Run([&](Outcome* o) {
      if (asVectors) {
        svc.EncryptDecryptCommon(encrypt, Security::GetSecurityInstance(), &key_, nullptr, 0, inVec,
                                 2, nullptr, 0, outVec, 2, retlen, Outcome::Record, o, &wa);
      } else {
        svc.EncryptDecryptCommon(encrypt, Security::GetSecurityInstance(), &key_, in.data(),
                                 static_cast<int>(in.size()), nullptr, 0, out.data(),
                                 static_cast<int>(out.size()), nullptr, 0, retlen, Outcome::Record,
                                 o, &wa);
      }
    });
  }

  Key key_;
};

// Below and above the offload size, buffers and vectors alike.
TEST_F(CompressionSecurityTest, EncryptionRoundTrips) {
  Compression& svc = Service(2);
  for (size_t len : {size_t{1000}, size_t{20000}}) {
    for (bool asVectors : {false, true}) {
      SCOPED_TRACE(::testing::Message() << len << (asVectors ? " vectors" : " buffers"));
      Bytes plain = TextChunk(len, 4);
      Bytes sealed(Security::GetEncryptedSize(static_cast<int>(len)));
      int sealedLen = -1;
      ASSERT_EQ(Crypt(svc, true, plain, sealed, asVectors, &sealedLen), 0);
      EXPECT_EQ(sealedLen, static_cast<int>(sealed.size()));

      Bytes opened(len, kUntouched);
      int openedLen = -1;
      ASSERT_EQ(Crypt(svc, false, sealed, opened, asVectors, &openedLen), 0);
      EXPECT_EQ(openedLen, static_cast<int>(len));
      EXPECT_EQ(opened, plain);

      sealed[sealed.size() / 2] ^= 1;
      EXPECT_EQ(Crypt(svc, false, sealed, opened, asVectors, &openedLen), EINVAL);
    }
  }
}

TEST_F(CompressionSecurityTest, ReportsTheCiphersErrorThroughTheCompletion) {
  Compression& svc = Service(2);
  Bytes plain = TextChunk(20000, 4);
  Bytes tooSmall(20000);
  int len = -1;
  EXPECT_EQ(Crypt(svc, true, plain, tooSmall, false, &len), ENOSPC);
}

TEST_F(CompressionSecurityTest, NeitherBuffersNorVectorsIsInvalid) {
  Compression& svc = Service(2);
  Bytes out(64);
  int len = -1;
  SecurityWA wa;
  EXPECT_EQ(Run([&](Outcome* o) {
              svc.EncryptDecryptCommon(true, Security::GetSecurityInstance(), &key_, nullptr, 0,
                                       nullptr, 0, out.data(), 64, nullptr, 0, &len,
                                       Outcome::Record, o, &wa);
            }),
            EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
