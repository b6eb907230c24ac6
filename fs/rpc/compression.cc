// The jobs of the compression service: filling the work area, and doing a
// job on whichever thread it lands.
#include "fs/rpc/compression.h"

#include <cerrno>
#include <climits>
#include <span>

#include "fs/common/compress/compression_type.h"
#include "fs/common/compress/compressor.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/security/security.h"

namespace tyrn::fs {
namespace {

// A checksum-checked block whose checksum does not match.
constexpr int kChecksumMismatch = EBADE;

void Prepare(CompressionWA* wa, CallbackFunc cb, void* cbarg) {
  wa->err = 0;
  wa->cb = cb;
  wa->cbarg = cbarg;
  wa->workerArg = nullptr;
  wa->workerFunc = nullptr;
}

void PrepareDecompress(uint32_t compressionType, const iovec* ivec, int nIvec, uint8_t* outBuf,
                       uint32_t outLen, CallbackFunc cb, void* cbarg, CompressionWA* wa) {
  Prepare(wa, cb, cbarg);
  wa->doCompress = false;
  wa->verifyCRC = false;
  wa->compressionType = compressionType;
  wa->buf = outBuf;
  wa->buflen = outLen;
  wa->iov = ivec;
  wa->nIov = nIvec;
  wa->retlen = nullptr;
  wa->crcOut = nullptr;
}

bool UsableVectors(const iovec* iov, int n) { return n >= 0 && (n == 0 || iov != nullptr); }

// Whether the job's buffer and vectors can be read and written as given.
bool UsableJob(const CompressionWA& wa) {
  if (!UsableVectors(wa.iov, wa.nIov)) return false;
  if (wa.buf == nullptr && wa.buflen > 0) return false;
  // The decompressors take the output size as an int.
  return wa.doCompress || wa.buflen <= INT_MAX;
}

int DecompressJob(CompressionWA* wa, CompressorScratchMem* zt) {
  const std::span<const iovec> in(wa->iov, static_cast<size_t>(wa->nIov));
  if (wa->verifyCRC && XorCrc32::Compute(in) != wa->crc) return kChecksumMismatch;
  // A length is success: the caller knows the size it expects.
  const int got =
      Compressor::Decompress(wa->compressionType, in, wa->buf, static_cast<int>(wa->buflen), zt);
  return got < 0 ? -got : 0;
}

size_t VectorBytes(const iovec* iov, int n) {
  size_t total = 0;
  for (int i = 0; i < n; i++) total += iov[i].iov_len;
  return total;
}

}  // namespace

void Compression::HandleCompDecomp(CompressionWA* wa, CompressorScratchMem* zt) {
  if (wa->workerFunc != nullptr) {
    if (zt == nullptr) {
      wa->err = ENOMEM;
      return;
    }
    wa->workerFunc(wa->workerArg, zt);
    return;
  }
  if (wa->compressionType > CompressionType::MaxVal || !UsableJob(*wa)) {
    wa->err = EINVAL;
    return;
  }
  if (wa->doCompress) {
    // The compressor's result as it comes: 0 or a negative code.
    wa->err =
        Compressor::Compress(wa->compressionType, {wa->buf, wa->buflen},
                             {wa->iov, static_cast<size_t>(wa->nIov)}, wa->retlen, wa->crcOut, zt);
    return;
  }
  wa->err = DecompressJob(wa, zt);
}

void Compression::Compress(uint32_t compressionType, const uint8_t* inBuf, uint32_t inLen,
                           const iovec* ovec, int nOvec, uint16_t* retlen, uint32_t* crc,
                           CallbackFunc cb, void* cbarg, CompressionWA* wa) {
  Prepare(wa, cb, cbarg);
  wa->doCompress = true;
  wa->verifyCRC = false;
  wa->compressionType = compressionType;
  // Only read: the field is shared with decompression's output.
  wa->buf = const_cast<uint8_t*>(inBuf);
  wa->buflen = inLen;
  wa->iov = ovec;
  wa->nIov = nOvec;
  wa->retlen = retlen;
  wa->crcOut = crc;
  Submit(wa, inLen > MinLenForCtxSwitch);
}

void Compression::Decompress(uint32_t compressionType, const iovec* ivec, int nIvec,
                             uint8_t* outBuf, uint32_t outLen, CallbackFunc cb, void* cbarg,
                             CompressionWA* wa) {
  PrepareDecompress(compressionType, ivec, nIvec, outBuf, outLen, cb, cbarg, wa);
  Submit(wa, outLen > MinLenForCtxSwitch);
}

void Compression::DecompressAndVerifyCRC(uint32_t compressionType, const iovec* ivec, int nIvec,
                                         uint8_t* outBuf, uint32_t outLen, uint32_t crc,
                                         CallbackFunc cb, void* cbarg, CompressionWA* wa) {
  PrepareDecompress(compressionType, ivec, nIvec, outBuf, outLen, cb, cbarg, wa);
  wa->verifyCRC = true;
  wa->crc = crc;
  Submit(wa, true);
}

void Compression::RunWorker(void* workerArg, CompressionWorkerFunc workerFunc, CallbackFunc cb,
                            void* cbarg, CompressionWA* wa) {
  Prepare(wa, cb, cbarg);
  wa->workerArg = workerArg;
  wa->workerFunc = workerFunc;
  if (workerFunc == nullptr) {
    wa->err = EINVAL;
    if (cb != nullptr) cb(cbarg, wa->err);
    return;
  }
  Submit(wa, true);
}

void Compression::EncryptDecryptCommon(bool isEncrypt, Security* /*security*/, const Key* key,
                                       const uint8_t* inBuf, int inBufLen, const iovec* inIov,
                                       int inIovLen, uint8_t* outBuf, int outBufLen,
                                       const iovec* outIov, int outIovLen, int* retlen,
                                       CallbackFunc cb, void* cbarg, SecurityWA* wa) {
  CompressionWA* cwa = &wa->compressionwa;
  Prepare(cwa, cb, cbarg);
  const bool vectors = inIov != nullptr && outIov != nullptr;
  const bool buffers = inBuf != nullptr && outBuf != nullptr;
  const bool usable = key != nullptr &&
                      (vectors ? UsableVectors(inIov, inIovLen) && UsableVectors(outIov, outIovLen)
                               : buffers && inBufLen >= 0 && outBufLen >= 0);
  if (!usable) {
    cwa->err = EINVAL;
    if (cb != nullptr) cb(cbarg, cwa->err);
    return;
  }
  wa->isEncrypt = isEncrypt;
  wa->key = key;
  wa->inIov = vectors ? inIov : nullptr;
  wa->inIovLen = vectors ? inIovLen : 0;
  wa->outIov = vectors ? outIov : nullptr;
  wa->outIovLen = vectors ? outIovLen : 0;
  wa->inBuf = vectors ? nullptr : inBuf;
  wa->inBufLen = vectors ? 0 : inBufLen;
  wa->outBuf = vectors ? nullptr : outBuf;
  wa->outBufLen = vectors ? 0 : outBufLen;
  wa->retlen = retlen;
  cwa->workerArg = wa;
  cwa->workerFunc = EncryptDecryptWorker;
  const size_t size = vectors ? VectorBytes(inIov, inIovLen) : static_cast<size_t>(inBufLen);
  Submit(cwa, size > MinLenForCtxSwitch);
}

void Compression::EncryptDecryptWorker(void* arg, CompressorScratchMem* /*scratch*/) {
  auto* wa = static_cast<SecurityWA*>(arg);
  const Key& key = *wa->key;
  int err;
  if (wa->inIov != nullptr) {
    const std::span<const iovec> in(wa->inIov, static_cast<size_t>(wa->inIovLen));
    const std::span<const iovec> out(wa->outIov, static_cast<size_t>(wa->outIovLen));
    err = wa->isEncrypt ? Security::Encrypt(key, in, out, wa->retlen)
                        : Security::Decrypt(key, in, out, wa->retlen);
  } else {
    const std::span<const uint8_t> in(wa->inBuf, static_cast<size_t>(wa->inBufLen));
    const std::span<uint8_t> out(wa->outBuf, static_cast<size_t>(wa->outBufLen));
    err = wa->isEncrypt ? Security::Encrypt(key, in, out, wa->retlen)
                        : Security::Decrypt(key, in, out, wa->retlen);
  }
  wa->compressionwa.err = err;
}

}  // namespace tyrn::fs
