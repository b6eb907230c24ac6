// One write-behind buffer: the file-server write request for one contiguous
// range of one chunk, built while a file's writers add data to it. Whole
// 8 KiB blocks are compressed into the buffer's data pages when the file
// asks for it (never in the first 64 KiB of a chunk), every block carries
// its checksum, and a partial block may wait in the 8 KiB prebuffer until
// it is complete. A full buffer is handed to the process write queue, whose
// flusher sends it (DoWriteRPC), records any error on the inode and puts
// the buffer back on the free list.
//
// A buffer holds a reference to its inode from creation until it has been
// written, so the inode cannot be reused for another file meanwhile.
//
// The inode's flush-wait lock guards the list links, the waiters and the
// buffer once it is the inode's current buffer; a new buffer is private to
// the writer that made it. Who may call what is said at each member.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/process/write_buffer.h"
#include "fs/common/mutex.h"
#include "fs/proto/fileserver_io.pb.h"

namespace tyrn::fs {

class FenClient;
class IdleFlusherListImpl;

// A thread waiting for a buffer: on the waiting thread's stack, released by
// whoever writes or hands off the buffer. Guarded by the inode's flush-wait
// lock.
struct FenClntBufferWaiter {
  FenClntBufferWaiter* next = nullptr;
  FenClntBufferWaiter* inflight_next = nullptr;
  CondVar cv;
  bool ready = false;
};

class FenClntWriteBuffer final : public WriteBuffer {
 public:
  static constexpr int kType = 1;
  static constexpr int kBlockSize = 8192;
  static constexpr int kClusterSize = 65536;
  static constexpr int kNumPages = 16;
  static constexpr int MaxSendIov = 64;
  // Beyond these a buffer is handed off before more is added.
  static constexpr int kMaxSendIovBeforeFlush = 48;
  static constexpr int kMaxWireLen = 128 * 1024;
  static constexpr uint32_t kMaxCount = 512 * 1024;

  // A buffer from the free list, or a new one. Buffers never go back to the
  // heap.
  static FenClntWriteBuffer* Allocate();

  // ---- Write queue (any flusher thread) ----
  int FlushWrite(JNIEnv** env) override;
  // Back on the free list; Reset has run already.
  void Free(JNIEnv* env) override;

  // ---- Building (the creating writer, or under the flush-wait lock) ----
  // Sets the empty buffer up for chunk fid `filelet` at chunk offset
  // `clusterOff` (file offset `offsetInPrimary`) of `inode`, with the
  // writer's credentials `creds` and the request's compressor.
  void Start(Inode* inode, const CredentialsMsg& creds, const FidMsg& filelet,
             uint64_t offsetInPrimary, uint64_t clusterOff, uint32_t compressorType,
             IdleFlusherListImpl* owner);
  // Encodes `len` bytes (at most one cluster) of `inIOV` that start at
  // chunk offset `off`. True when the buffer must be handed off now.
  bool AddCluster(FenClient* client, Inode* inode, uint64_t offsetInPrimary, const FidMsg& filelet,
                  int niov, const iovec* inIOV, uint64_t off, int len, uint64_t lenLeft,
                  bool useInCompressType, bool inCanCompress, uint8_t inCompressorType,
                  bool inMarkCompressFailed, bool isDirectWrite);
  // Keeps a fragment of one block (the first vector) in the prebuffer; true
  // when the prebuffer now ends on a block boundary.
  bool CopyIntoPrebuf(const FidMsg& filelet, uint64_t offsetInPrimary, int cLen, int niov,
                      const iovec* iov, bool useInCompressType, bool canCompress,
                      uint8_t compressorType, bool markCompressFailed);
  // Moves a pending prebuffer into the request as one uncompressed block;
  // false when there was none, else AddCluster's answer.
  bool AddPrebufToCluster(FenClient* client, uint64_t lenLeft);
  // Whether the buffer must be handed off before `len` bytes at chunk
  // offset `off` of `filelet` are added, for a writer with `creds`.
  bool FlushRequired(Inode* inode, const CredentialsMsg& creds, uint64_t offsetInPrimary,
                     const FidMsg& filelet, uint64_t off, int len);
  // Hands the buffer off: trims its pages, then queues it (`*mustWait` gets
  // the queue's full answer) or, with `doInline`, writes it here and
  // returns the result. Called under the inode's flush-wait lock when
  // queued, without it when inline.
  int EnqueueFlush(FenClient* client, bool* mustWait, bool doInline);
  // Sends and retires the buffer; 0 or a positive error.
  int FlushWriteBuffer(FenClient* client);

  // ---- Reading (under the flush-wait lock) ----
  uint64_t startPos() const { return offsetInPrimary_; }
  uint64_t endPos() const { return offsetInPrimary_ + writeReq_.count() + prebuflen_ - 1; }
  bool Overlaps(uint64_t s, uint64_t e) const { return startPos() <= e && s <= endPos(); }
  bool IsEmpty() const { return writeReq_.count() == 0 && prebuflen_ == 0; }
  bool inflight() const { return inflight_; }
  uint32_t prebuf_length() const { return prebuflen_; }
  Inode* inode() const { return inode_.get(); }
  int wirelen() const { return wirelen_; }
  int nsendiov() const { return nsendiov_; }
  int ncompressiov() const { return ncompressiov_; }
  const WriteFileRequest& request() const { return writeReq_; }
  // Pushes a waiter at the head of the chain.
  void CreateWaiterAndEnqueue(FenClntBufferWaiter* w) {
    w->next = waiters_;
    waiters_ = w;
  }
  // Releases every waiter, in chain order, and empties the chain.
  void ReleaseWaiters();

  // Links, under the flush-wait lock (idle links under the idle list's lock).
  FenClntWriteBuffer* wNext_ = nullptr;
  FenClntWriteBuffer* wPrev_ = nullptr;
  FenClntWriteBuffer* flusherNext_ = nullptr;
  FenClntWriteBuffer* flusherPrev_ = nullptr;
  uint64_t timestamp_ = 0;
  bool inIdleFlusherList_ = false;
  FenClntWriteBuffer* inFlightNext_ = nullptr;
  FenClntWriteBuffer* inFlightPrev_ = nullptr;
  bool inflight_ = false;
  FenClntBufferWaiter* waiters_ = nullptr;

 private:
  FenClntWriteBuffer() : WriteBuffer(kType) {}
  ~FenClntWriteBuffer() = default;

  // Releases the pages and empties the buffer. Shared pages go back to the
  // pool only with `releaseShmPages`; otherwise they stay out of it.
  void Reset(bool releaseShmPages);
  // Takes 16 data pages: shared ones when the pool has them, else
  // registered ones. False when none can be had.
  void TakePages();
  void ReleasePages(int from, bool releaseShm);
  // Encodes one block of `len` bytes at `src`; false when the compressed
  // form cannot be had (the caller encodes the cluster again uncompressed).
  bool AddCompressedBlock(WriteRequestBlockInfo* bi, const uint8_t* src, int len);
  void AddPlainBlock(WriteRequestBlockInfo* bi, const uint8_t* src, int len, uint64_t off,
                     bool compressFailed, bool direct);
  void AppendPayload(void* base, size_t len, bool mayJoin, WriteRequestBlockInfo* bi);

  CredentialsMsg creds_;
  InodeRef inode_;
  IdleFlusherListImpl* owner_ = nullptr;
  uint64_t offsetInPrimary_ = 0;
  WriteFileRequest writeReq_;
  iovec compressIOV_[kNumPages] = {};
  int ncompressiov_ = 0;
  int ctotal_ = 0;
  iovec sendIOV_[MaxSendIov] = {};
  int nsendiov_ = 0;
  // The first payload vector that the current AddCluster call added.
  int joinFrom_ = 0;
  int wirelen_ = 0;
  bool hasUncompressedData_ = false;
  bool compressedPagesFromShm_ = true;
  FenClient* client_ = nullptr;
  FenClntWriteBuffer* next_ = nullptr;

  bool prebufUseInCompressType_ = false;
  bool prebufCanCompress_ = false;
  bool prebufMarkCompressFailed_ = false;
  uint8_t prebufCompressorType_ = 0;
  std::unique_ptr<uint8_t[]> prebuf_ = std::make_unique<uint8_t[]>(kBlockSize);
  uint64_t prebuf_startpos_ = 0;
  uint32_t prebuflen_ = 0;
  FidMsg prebuf_fid_;

  static Mutex availMtx_;
  static FenClntWriteBuffer* avail_ GUARDED_BY(availMtx_);
};

// min(remLeft, 65536 - clusterOff mod 65536).
inline int GetClusterLenToAdd(uint64_t clusterOff, uint64_t remLeft) {
  uint64_t room = FenClntWriteBuffer::kClusterSize - clusterOff % FenClntWriteBuffer::kClusterSize;
  return static_cast<int>(remLeft < room ? remLeft : room);
}

}  // namespace tyrn::fs
