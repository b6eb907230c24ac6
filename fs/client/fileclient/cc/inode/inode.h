// The client's object for a file, directory or table, shared through the
// client's inode table (inode_tab.h): it caches the file's attributes, is
// counted by opens and temporary holds (InodeRef), and carries the state of
// the file's write-behind buffers. A table's schema, tablet map and put
// buffers hang in its extension slot.
//
// Inode objects are made only by their table, recycled and never freed
// while the table lives. The table's mutex guards the reference word, the
// links, the open and delete marks and the extension slot; `sizeLock_`
// guards the attributes, the name, the touch time, the table attributes and
// `minSeen_`. Lock order: the table's mutex before `sizeLock_`.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/inode/extension.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/common/thread_annotations.h"
#include "fs/proto/common.pb.h"
#include "fs/rpc/spin_lock.h"

namespace tyrn::fs {

class CredentialsMsg;
class FenClient;
class FenClntWriteBuffer;
class InodeRef;
class InodeTab;
class TableAttr;
struct MTimeNode;

class Inode {
 public:
  static constexpr uint32_t kMaxRefs = 0x1FFFFFFF;

  Inode(const Inode&) = delete;
  Inode& operator=(const Inode&) = delete;
  // Only the owning table destroys an inode. Requires no write-behind
  // buffer and no pending deferred modification-time entry.
  ~Inode();

  // The file's identifier, the key of its table; fixed while a reference is
  // held.
  const FidMsg& primaryFid() const { return primaryFid_; }

  // ---- Attributes (inode.cc); each takes sizeLock_. ----
  // Attribute stores. A server answers with the size it has when it
  // answers, which may miss data of this client's buffers; while they are
  // pending the cached size is never lowered. Nor is it by an answer that
  // was asked for at write epoch `askedAt` (InodeTab::FenceAttrs) when a
  // buffer of the file has been written since: the answer may predate it.
  static constexpr uint64_t kUnfenced = ~uint64_t{0};
  // Stores what the message carries; with `touch` the attributes count as
  // fresh from now.
  void SetAttrsFromMsg(const AttrMsg& msg, bool touch, uint64_t askedAt = kUnfenced)
      EXCLUDES(sizeLock_);
  // The same for a whole record (deep copy). `attrs` must not share the
  // inode's volume attributes.
  void SetAttrs(const FenClntFileAttr& attrs, bool touch, uint64_t askedAt = kUnfenced)
      EXCLUDES(sizeLock_);
  // Raises the cached modification time to the message's, never lowers it.
  void UpdateFattrMTime(const AttrMsg& msg) EXCLUDES(sizeLock_);
  // Raises the cached size to `s`; never lowers it.
  void set_filesize(uint64_t s) EXCLUDES(sizeLock_);
  // Sets the cached size to `s`, lowering allowed: truncation only.
  void SetFileSizeOnTruncate(uint64_t s) EXCLUDES(sizeLock_);
  // A copy of the cached attributes.
  void CopyAttrs(FenClntFileAttr* out) const EXCLUDES(sizeLock_);
  uint64_t FileSize() const EXCLUDES(sizeLock_);
  // A copy of the cached entry name, for traces.
  std::string Name() const EXCLUDES(sizeLock_);
  // The cached entry name; keeps at most 254 bytes of `name`. Not the name
  // that a deferred unlink uses (InodeTab::MarkDelete keeps that whole).
  void set_name(const char* name) EXCLUDES(sizeLock_);
  // The number of chunks that the byte range touches, after cutting it at
  // the end of the file; 0 when it starts beyond the end of a non-empty
  // file. The first 64 KiB of a file with chunks above 64 KiB count as one
  // of their own when `usePrimaryFid`.
  int64_t NumChunks(uint64_t start, uint64_t len, bool usePrimaryFid) const EXCLUDES(sizeLock_);
  // Data version as this client saw it, and the smallest size the file was
  // cut or flushed to since set-up; read together under sizeLock_.
  void ReadVersion(uint64_t* version, uint64_t* minSeen) const EXCLUDES(sizeLock_);
  // Records a change of the data from `size` on: lowers minSeen to `size`
  // and counts a new version.
  void LowerMinSeenAndBump(uint64_t size) EXCLUDES(sizeLock_);

  // The client that opened, wrote or marked the file; it performs the
  // deferred unlink. Null until one is recorded.
  FenClient* client() const { return clientPtr_.load(std::memory_order_acquire); }
  void set_client(FenClient* c) { clientPtr_.store(c, std::memory_order_release); }
  // Whether this process is the file's primary user (true at set-up); the
  // deferred unlink happens only when it is.
  bool primary() const { return primary_.load(std::memory_order_acquire); }
  void set_primary(bool p) { primary_.store(p, std::memory_order_release); }

  // ---- Table attributes (inode_table_attr.cc). ----
  // The flags of the table's attributes; asked of the table server first
  // when not yet known, and false when that fails.
  bool clientCompression(FenClient* client) EXCLUDES(sizeLock_);
  bool vardel(FenClient* client) EXCLUDES(sizeLock_);
  bool json(FenClient* client) EXCLUDES(sizeLock_);
  void setTableAttr(const TableAttr& attr) EXCLUDES(sizeLock_);
  // The same, but attributes the inode holds already stay.
  void setTableAttrIfAbsent(const TableAttr& attr) EXCLUDES(sizeLock_);
  void setEnabled(bool e) { enabled_.store(e, std::memory_order_release); }
  bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  // The table layer's slot, read without a lock by a holder of a
  // reference. Installed once, under the table's mutex, and kept until the
  // last release (or the recycling) of the inode, when it is destroyed
  // outside that mutex.
  InodeExtension* extension() const { return ext_.get(); }
  // Installs `ext` unless the slot is filled; the slot's extension. A
  // refused one is destroyed outside the table's mutex.
  InodeExtension* InstallExtension(std::unique_ptr<InodeExtension> ext);

  // ---- Write-behind (write/). ----
  // Every member below takes the inode's flush-wait lock itself unless it
  // says that its caller holds it.
  //
  // Adds the start of a write piece that lies in one chunk (`filelet` at
  // chunk offset `clusterOff`, file offset `offsetInPrimary`, `lenLeft`
  // bytes in `niov` vectors cut at the file's 8 KiB block boundaries) to
  // the file's buffers and reports the bytes taken in `*lenConsumed`; the
  // write entry calls again for the rest. Returns the sticky write error.
  int AddClustersToBuffer(FenClient* client, uint64_t offsetInPrimary, const FidMsg& filelet,
                          int niov, const iovec* iov, uint64_t clusterOff, uint64_t* lenConsumed,
                          uint64_t lenLeft, bool useInCompressType, bool canCompress,
                          uint8_t compressorType, bool markCompressFailed, bool sFlushInline);
  // Hands off the current buffer and, with `wait`, returns once every
  // pending buffer that starts at or below `flushToPos` (0: all) is
  // written; then sends a pending deferred modification time. 0 or the
  // sticky write error (without `wait`, 0 while buffers were pending).
  int FlushBuffers(FenClient* client, uint64_t flushToPos, bool wait);
  // Before bytes startPos..endPos are read: no buffered write of them stays
  // unwritten. `*version` is the write version on entry.
  void CheckIfReadOverlapsWrite(FenClient* client, uint64_t startPos, uint64_t endPos,
                                uint64_t* version);
  bool HasPendingBuffers() const;
  // The end (exclusive) of the highest byte held in a buffer, with
  // `*present`; 0 and false when no buffer holds any.
  uint64_t MaxBufPosition(bool* present);
  // The write path counts each write-behind buffer of the file from its
  // creation until the attributes of its reply are stored, and raises the
  // count before it raises the cached size for the buffer's data. Lock-free:
  // attribute stores read the count under sizeLock_.
  void AddPendingBuffers(int delta) { wbufCount_.fetch_add(delta, std::memory_order_acq_rel); }
  // A pending buffer was written: its write epoch is noted, then it is no
  // longer pending, so that an attribute store that finds it gone from the
  // pending count also finds the epoch.
  void BufferWritten();
  uint32_t pendingBuffers() const { return wbufCount_.load(std::memory_order_acquire); }
  // The deferred modification-time update of a referenced inode.
  void UpdateMtime();
  int wbufErr() const { return wbufErr_.load(std::memory_order_acquire); }
  // Records the file's first write-behind error; later ones are dropped.
  void SetWbufErr(int err) {
    int none = 0;
    wbufErr_.compare_exchange_strong(none, err, std::memory_order_acq_rel);
  }
  // One more reference to this referenced inode.
  InodeRef NewRef();
  // The file's own compression: whether and with which compressor.
  void CompressionAttrs(bool* canCompress, uint8_t* compressorType) const EXCLUDES(sizeLock_);
  // A buffer for the writer `creds` at chunk offset `clusterOff` of
  // `filelet`; null, with the sticky error ENOMEM, when none can be had.
  FenClntWriteBuffer* CreateNewBuffer(FenClient* client, const CredentialsMsg& creds,
                                      const FidMsg& filelet, uint64_t offsetInPrimary,
                                      uint64_t clusterOff, uint32_t compressorType);

  // Buffer ordering (write/inode_wbuf_lists.cc); the caller holds the
  // flush-wait lock.
  void MarkBufferClean(FenClntWriteBuffer* wb);
  void FlushOutstandingWbuf(FenClient* client);
  bool EnqueueFlushOrWait(FenClient* client, FenClntWriteBuffer* wb, bool newBuffer, bool doInline);
  bool FlushWriteBuf(FenClient* client, FenClntWriteBuffer* wb, bool newBuffer, bool doInline);
  void CheckOverlapAndFlush(uint64_t startPos, uint64_t endPos);
  void WaitOnInFlightWritesExceptWb(FenClntWriteBuffer* except, uint64_t startPos, uint64_t endPos);
  bool OverlapsWithInFlight(uint64_t startPos, uint64_t endPos) const;
  bool CheckBufOverlapsWithInFlight(FenClntWriteBuffer* wb) const;
  void AddBufferToInFlightList(FenClntWriteBuffer* wb);
  void RemoveBufferFromInFlightList(FenClntWriteBuffer* wb);
  void AddBufferToFlushList(FenClntWriteBuffer* wb);
  void WaitUntilEnqueued(FenClntWriteBuffer* wb);
  bool RemoveFromIdleFlusherList(FenClient* client, FenClntWriteBuffer* wb);
  // The current buffer, under the flush-wait lock.
  FenClntWriteBuffer* wbuf() const { return wbuf_; }
  void set_wbuf(FenClntWriteBuffer* wb) { wbuf_ = wb; }
  // The deferred modification-time node, under its list's lock.
  MTimeNode* mTimeListPtr() const { return mTimeListPtr_.load(std::memory_order_acquire); }
  void set_mTimeListPtr(MTimeNode* n) { mTimeListPtr_.store(n, std::memory_order_release); }

 private:
  friend class InodeTab;
  friend class InodeRef;
  friend class FenClntWriteBuffer;

  // The reference word: count in bits 0-28, then valid, inlru, markDeleted.
  // Guarded by the owning table's mutex.
  static constexpr uint32_t kValid = 1u << 29;
  static constexpr uint32_t kInLru = 1u << 30;
  static constexpr uint32_t kMarkDeleted = 1u << 31;

  // Made by `tab`, which owns it for good.
  explicit Inode(InodeTab* tab);

  uint32_t ref() const { return word_ & kMaxRefs; }
  bool is(uint32_t flag) const { return (word_ & flag) != 0; }
  void set(uint32_t flag, bool on) { word_ = on ? (word_ | flag) : (word_ & ~flag); }

  // Sets the object up afresh for `fid` (the table's CreateOrUpdate). A
  // former extension is handed to `retired`, to be destroyed once the
  // table's lock is dropped.
  void SetUp(const FidMsg& fid, std::unique_ptr<InodeExtension>* retired);
  // Applies a new cached size from a server or a record, never below the
  // current one while buffers are pending or written after `askedAt`.
  void StoreServerSize(uint64_t old, uint64_t askedAt) REQUIRES(sizeLock_);
  void Touch() REQUIRES(sizeLock_);
  // Fresh: stored with touch at most 2 seconds ago.
  bool Fresh() const REQUIRES(sizeLock_);
  bool TableFlag(FenClient* client, bool (*flag)(const TableAttr&)) EXCLUDES(sizeLock_);

  InodeTab* const tab_;
  FidMsg primaryFid_;

  mutable SpinLock sizeLock_;
  FenClntFileAttr fattr_ GUARDED_BY(sizeLock_);
  uint64_t nameLen_ GUARDED_BY(sizeLock_) = 0;
  // Second, on the process clock, at which attributes were last stored with
  // touch; 0 when never since set-up.
  int64_t lastTouched_ GUARDED_BY(sizeLock_) = 0;
  uint64_t minSeen_ GUARDED_BY(sizeLock_) = ~uint64_t{0};
  std::atomic<uint64_t> version_{0};
  // The table's attributes, when known.
  std::unique_ptr<TableAttr> tattr_ GUARDED_BY(sizeLock_);
  std::atomic<bool> enabled_{true};

  // Table links and state, under the table's mutex.
  Inode* hashNext_ = nullptr;
  Inode* lruPrev_ = nullptr;
  Inode* lruNext_ = nullptr;
  uint32_t word_ = 0;
  // An open reference was taken since set-up: the last release then takes
  // the inode out of the table. Without one, dropping the last temporary
  // hold leaves it cached.
  bool opened_ = false;
  ExtensionSlot<InodeExtension> ext_;
  FidMsg parentFid_;
  // The whole name to unlink at the last release, kept apart from the
  // cached (and possibly cut or replaced) entry name.
  std::string unlinkName_;
  std::atomic<FenClient*> clientPtr_{nullptr};
  std::atomic<bool> primary_{true};

  // Write-behind state; its locking is the write path's.
  FenClntWriteBuffer* wbuf_ = nullptr;
  FenClntWriteBuffer* wMin_ = nullptr;
  FenClntWriteBuffer* wMax_ = nullptr;
  FenClntWriteBuffer* inFlightHead_ = nullptr;
  FenClntWriteBuffer* inFlightTail_ = nullptr;
  std::atomic<int> wbufErr_{0};
  std::atomic<uint32_t> wbufCount_{0};
  // The table's write epoch at which the file's latest buffer was written;
  // 0 when none since set-up.
  std::atomic<uint64_t> lastWritten_{0};
  uint32_t wbufWaiters_ = 0;
  std::atomic<MTimeNode*> mTimeListPtr_{nullptr};
};

}  // namespace tyrn::fs
