// A service for programs that embed the library: it compresses, decompresses
// (checking the input's checksum first when asked), encrypts, decrypts and
// runs arbitrary worker functions, either at once on the caller's thread or on
// up to three worker threads, and always reports the outcome through the
// job's callback, exactly once. Jobs of more than MinLenForCtxSwitch bytes
// (and every checksum-checked decompression and worker function) go to the
// workers when there are any, so that the calling queue's thread is not held
// up; their completion is posted back to the caller's dispatch queue and runs
// there, so the caller sees no other thread.
//
// Workers serve the queues CpuQ_Compress1..3 of one dispatcher instance and
// run until the process ends. They are started once per instance for the
// whole process: several services on one instance share them.
//
// A job is done on the caller's thread when the service has no workers or
// the calling thread owns no dispatch queue (there is nowhere to post its
// completion). Work on the caller's thread uses the calling thread's own
// compressor scratch area, so any number of threads may use one service.
//
// The work area of a job belongs to the service from the job operation until
// its completion starts; the buffers and vectors it names must stay valid as
// long. A job without a callback is done at once and tells nobody. The
// library itself never uses this service.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "fs/common/compress/scratch_mem.h"
#include "fs/common/export.h"
#include "fs/rpc/dispatch_wa.h"

namespace tyrn::fs {

class Key;
class Security;

// A worker function: its argument and the compressor scratch area of the
// thread that runs it. It reports an error by storing it where its caller
// will look, normally the job's CompressionWA::err.
using CompressionWorkerFunc = void (*)(void* workerArg, CompressorScratchMem* scratch);

// The caller-owned record of one job.
struct CompressionWA {
  bool doCompress = false;        // compress (true) or decompress
  bool verifyCRC = false;         // check the input's checksum before decompressing
  uint32_t compressionType = 0;   // CompressionType, 0 to 3
  CompressionWA* next = nullptr;  // free for the caller
  int err = 0;                    // the outcome, as passed to the callback
  // Compression input (only read), or decompression output and its size.
  uint8_t* buf = nullptr;
  unsigned int buflen = 0;
  // Compression output vectors, or decompression input vectors.
  const iovec* iov = nullptr;
  int nIov = 0;
  uint16_t* retlen = nullptr;  // compression: the compressed length
  uint32_t* crcOut = nullptr;  // compression: the checksum of the compressed bytes
  uint32_t crc = 0;            // verified decompression: the expected checksum
  CallbackFunc cb = nullptr;
  void* cbarg = nullptr;
  void* workerArg = nullptr;
  CompressionWorkerFunc workerFunc = nullptr;
  // Where the completion of an offloaded job is posted.
  int cbQid = 0;
  int cbIid = 0;
  GlobalDispatchWA globWA;
};

// The record of one encryption or decryption job.
struct SecurityWA {
  CompressionWA compressionwa;  // the job's record; first
  bool isEncrypt = false;
  const Key* key = nullptr;
  // Exactly one pair is used: the vectors when both were given.
  const iovec* inIov = nullptr;
  int inIovLen = 0;
  const uint8_t* inBuf = nullptr;
  int inBufLen = 0;
  const iovec* outIov = nullptr;
  int outIovLen = 0;
  uint8_t* outBuf = nullptr;
  int outBufLen = 0;
  int* retlen = nullptr;  // the output length, when not null
};

class Compression {
 public:
  // Jobs of more than this many bytes go to a worker when there are workers.
  static constexpr uint32_t MinLenForCtxSwitch = 16384;
  static constexpr int kMaxThreads = CpuQ_CompressMax - CpuQ_Compress1 + 1;

  Compression() = default;
  Compression(const Compression&) = delete;
  Compression& operator=(const Compression&) = delete;

  // Once, before the first job. Uses min(numBgThreads, 3) workers on the
  // queues of dispatcher instance instanceId, starting those not yet running.
  // Workers that cannot be started are not used; an instance outside 0..31
  // gives none. Without this call every job is done on the caller's thread.
  TYRN_EXPORT void Initialize(int numBgThreads, int instanceId);
  int numThreads() const { return numThreads_; }

  // The job operations. Each fills `wa` and either does the job and calls
  // cb(cbarg, err) before it returns, or hands it to a worker.
  //
  // Compression results are the compressor's: 0, or a negative code (-7 when
  // the data does not shrink by an eighth or does not fit the vectors); 22
  // for a type above 3 or unusable arguments.
  TYRN_EXPORT void Compress(uint32_t compressionType, const uint8_t* inBuf, uint32_t inLen,
                            const iovec* ovec, int nOvec, uint16_t* retlen, uint32_t* crc,
                            CallbackFunc cb, void* cbarg, CompressionWA* wa);
  // Decompression results: 0, 22 for a type above 3 or unusable arguments,
  // or the compressor's code made positive (7 corrupt, 52 short output).
  TYRN_EXPORT void Decompress(uint32_t compressionType, const iovec* ivec, int nIvec,
                              uint8_t* outBuf, uint32_t outLen, CallbackFunc cb, void* cbarg,
                              CompressionWA* wa);
  // As Decompress, after checking that the XorCrc32 checksum of all the input
  // vectors, in order, is `crc`: 52 otherwise, with the output untouched.
  TYRN_EXPORT void DecompressAndVerifyCRC(uint32_t compressionType, const iovec* ivec, int nIvec,
                                          uint8_t* outBuf, uint32_t outLen, uint32_t crc,
                                          CallbackFunc cb, void* cbarg, CompressionWA* wa);
  // Runs workerFunc(workerArg, scratch); the outcome is what the function
  // left in wa->err (0 when it stored nothing), or ENOMEM when the thread has
  // no scratch area.
  TYRN_EXPORT void RunWorker(void* workerArg, CompressionWorkerFunc workerFunc, CallbackFunc cb,
                             void* cbarg, CompressionWA* wa);
  // Encrypts or decrypts with `key` (Security::Encrypt, Security::Decrypt):
  // vectors to vectors when both vector pointers are given, else buffer to
  // buffer; 22 when neither pair, no key or a negative length is given, else
  // the result of the cipher. `security` is the object the key belongs to;
  // the cipher itself needs nothing of it.
  TYRN_EXPORT void EncryptDecryptCommon(bool isEncrypt, Security* security, const Key* key,
                                        const uint8_t* inBuf, int inBufLen, const iovec* inIov,
                                        int inIovLen, uint8_t* outBuf, int outBufLen,
                                        const iovec* outIov, int outIovLen, int* retlen,
                                        CallbackFunc cb, void* cbarg, SecurityWA* wa);

  // Does one job with the scratch area `zt` (null when none could be had),
  // leaving the outcome in wa->err. Any thread.
  TYRN_EXPORT static void HandleCompDecomp(CompressionWA* wa, CompressorScratchMem* zt);

 private:
  // The body of a worker: owns queue `arg & 0xFFFF` of instance `arg >> 32`.
  static void* CompressionThread(void* arg);
  // On a worker: does the job, then posts its completion to the caller.
  static void HandleCompressionWork(void* arg, int err);
  static void EncryptDecryptWorker(void* arg, CompressorScratchMem* scratch);

  // Does the job on the caller's thread, or hands it to a worker when
  // `offload` and the service can.
  void Submit(CompressionWA* wa, bool offload);

  int instanceId_ = 0;
  int numThreads_ = 0;
  bool initialized_ = false;
  // Per calling queue, the jobs it sent to the workers: the round robin.
  std::atomic<uint64_t> numCalls_[CpuQ_Max] = {};
};

}  // namespace tyrn::fs
