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

class FenClient;
class FenClntWriteBuffer;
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
  // Stores what the message carries; with `touch` the attributes count as
  // fresh from now. While write-behind buffers are pending the cached size
  // is never lowered: a server's answer may predate data still buffered.
  void SetAttrsFromMsg(const AttrMsg& msg, bool touch) EXCLUDES(sizeLock_);
  // The same for a whole record (deep copy). `attrs` must not share the
  // inode's volume attributes.
  void SetAttrs(const FenClntFileAttr& attrs, bool touch) EXCLUDES(sizeLock_);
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
  void setEnabled(bool e) { enabled_.store(e, std::memory_order_release); }
  bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  // The table layer's slot. Installed by a holder of a reference, which
  // serialises installing and reading among the table layer's threads; kept
  // until the last release (or the recycling) of the inode, when it is
  // destroyed outside the table's lock. A former extension is destroyed
  // on replacement.
  InodeExtension* extension() const { return ext_.get(); }
  void set_extension(std::unique_ptr<InodeExtension> ext);

  // ---- Write-behind (write/). ----
  // Adds up to `lenLeft` bytes of `iov`, destined for offset `clusterOff` of
  // fid `filelet` (file offset `offsetInPrimary`), to the current buffer.
  int AddClustersToBuffer(FenClient* client, uint64_t offsetInPrimary, const FidMsg& filelet,
                          int niov, const iovec* iov, uint64_t clusterOff, uint64_t* lenConsumed,
                          uint64_t lenLeft, bool useInCompressType, bool canCompress,
                          uint8_t compressorType, bool markCompressFailed, bool sFlushInline);
  // Hands the buffers below `flushToPos` (0: all) to the write queue; with
  // `wait`, returns once they are written. 0 or the sticky write error.
  int FlushBuffers(FenClient* client, uint64_t flushToPos, bool wait);
  bool HasPendingBuffers() const;
  // The write path counts each write-behind buffer of the file from its
  // creation until the attributes of its reply are stored, and raises the
  // count before it raises the cached size for the buffer's data. Lock-free:
  // attribute stores read the count under sizeLock_.
  void AddPendingBuffers(int delta) { wbufCount_.fetch_add(delta, std::memory_order_acq_rel); }
  uint32_t pendingBuffers() const { return wbufCount_.load(std::memory_order_acquire); }
  // The deferred modification-time update of a referenced inode.
  void UpdateMtime();
  int wbufErr() const { return wbufErr_.load(std::memory_order_acquire); }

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
  // current one while buffers are pending.
  void StoreServerSize(uint64_t old) REQUIRES(sizeLock_);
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
  std::unique_ptr<InodeExtension> ext_;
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
  uint32_t wbufWaiters_ = 0;
  MTimeNode* mTimeListPtr_ = nullptr;
};

}  // namespace tyrn::fs
