// The client's object for a file, directory or table, shared through the
// client's inode table (inode_tab.h): it caches the file's attributes, is
// counted by opens and temporary holds (InodeRef), and carries the state of
// the file's write-behind buffers. A table's schema, tablet map and put
// buffers hang in its extension slot.
//
// Inode objects are owned by their table, recycled and never freed while the
// table lives. The table's mutex guards the reference word and the links;
// `sizeLock_` guards the attributes, `version_` and `minSeen_`. Lock order:
// the table's mutex before `sizeLock_`.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "fs/client/fileclient/cc/inode/extension.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/common/mutex.h"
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

  Inode();
  Inode(const Inode&) = delete;
  Inode& operator=(const Inode&) = delete;
  // Requires no write-behind buffer, no reference and no pending deferred
  // modification-time entry.
  ~Inode();

  const FidMsg& primaryFid() const { return primaryFid_; }

  // ---- Attributes (inode.cc); each takes sizeLock_. ----
  void SetAttrsFromMsg(const AttrMsg& msg, bool touch) EXCLUDES(sizeLock_);
  // `attrs` must not share the inode's volume attributes.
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
  // Keeps at most 254 bytes of the name.
  void set_name(const char* name);
  // The number of chunks that the byte range touches; the first 64 KiB of a
  // file with chunks above 64 KiB count as one of their own when
  // `usePrimaryFid`.
  int64_t NumChunks(uint64_t start, uint64_t len, bool usePrimaryFid) const;
  // Data version as this client saw it, and the smallest size the file was
  // cut or flushed to since set-up; read together under sizeLock_.
  void ReadVersion(uint64_t* version, uint64_t* minSeen) const EXCLUDES(sizeLock_);
  void LowerMinSeenAndBump(uint64_t size) EXCLUDES(sizeLock_);

  // ---- Table attributes (table layer). ----
  // The flags of the table's attributes; asked of the table server first
  // when not yet known, and false when that fails.
  bool clientCompression(FenClient* client);
  bool vardel(FenClient* client);
  bool json(FenClient* client);
  void setTableAttr(const TableAttr& attr);
  void setEnabled(bool e) { enabled_ = e; }
  bool isEnabled() const { return enabled_; }
  InodeExtension* extension() const { return ext_.get(); }
  void set_extension(std::unique_ptr<InodeExtension> ext) { ext_ = std::move(ext); }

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
  uint32_t ref() const { return word_ & kMaxRefs; }

  // Sets the object up afresh for `fid` (the table's CreateOrUpdate).
  void SetUp(const FidMsg& fid);

  // Table state: the attributes, when known, and the layer's own slot.
  std::unique_ptr<TableAttr> tattr_;
  std::unique_ptr<InodeExtension> ext_;
  bool enabled_ = true;

  FidMsg primaryFid_;
  mutable SpinLock sizeLock_;
  FenClntFileAttr fattr_ GUARDED_BY(sizeLock_);
  uint64_t nameLen_ = 0;
  // The whole name of a file to be unlinked at its last release, kept apart
  // from the cached (and possibly cut) entry name.
  std::unique_ptr<char[]> unlinkName_;

  // Write-behind state; its locking is the write path's.
  FenClntWriteBuffer* wbuf_ = nullptr;
  FenClntWriteBuffer* wMin_ = nullptr;
  FenClntWriteBuffer* wMax_ = nullptr;
  FenClntWriteBuffer* inFlightHead_ = nullptr;
  FenClntWriteBuffer* inFlightTail_ = nullptr;
  std::atomic<int> wbufErr_{0};
  uint32_t wbufCount_ = 0;
  uint32_t wbufWaiters_ = 0;
  MTimeNode* mTimeListPtr_ = nullptr;

  // Table links and state, under the table's mutex.
  Inode* hashNext_ = nullptr;
  Inode* lruPrev_ = nullptr;
  Inode* lruNext_ = nullptr;
  uint32_t word_ = 0;
  FenClient* clientPtr_ = nullptr;
  FidMsg parentFid_;
  uint8_t primary_ = 1;
  time_t lastTouched_ = 0;

  std::atomic<uint64_t> version_{0};
  uint64_t minSeen_ GUARDED_BY(sizeLock_) = ~uint64_t{0};
};

}  // namespace tyrn::fs
