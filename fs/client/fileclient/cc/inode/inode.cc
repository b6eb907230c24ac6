#include "fs/client/fileclient/cc/inode/inode.h"

#include <algorithm>
#include <cstring>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC);

namespace tyrn::fs {

namespace {

// The first 64 KiB of a chunked file live in its primary fid.
constexpr uint64_t kPrimaryFidBytes = 65536;

}  // namespace

Inode::Inode(InodeTab* tab) : tab_(tab) {}

Inode::~Inode() = default;

void Inode::SetUp(const FidMsg& fid, std::unique_ptr<InodeExtension>* retired) {
  primaryFid_ = fid;
  std::unique_ptr<TableAttr> oldTattr;
  {
    SpinLockGuard g(&sizeLock_);
    fattr_ = FenClntFileAttr();
    nameLen_ = 0;
    lastTouched_ = 0;
    minSeen_ = ~uint64_t{0};
    oldTattr = std::move(tattr_);
  }
  version_.store(0, std::memory_order_relaxed);
  enabled_.store(true, std::memory_order_relaxed);
  primary_.store(true, std::memory_order_relaxed);
  word_ = kValid;
  opened_ = false;
  *retired = ext_.Take();
  parentFid_.Clear();
  unlinkName_.clear();
  wbuf_ = wMin_ = wMax_ = inFlightHead_ = inFlightTail_ = nullptr;
  wbufErr_.store(0, std::memory_order_relaxed);
  wbufCount_.store(0, std::memory_order_relaxed);
  lastWritten_.store(0, std::memory_order_relaxed);
  wbufWaiters_ = 0;
  mTimeListPtr_.store(nullptr, std::memory_order_relaxed);
}

void Inode::BufferWritten() {
  // Buffers of one file may be written at once: the latest epoch stays.
  const uint64_t epoch = tab_->NextWriteEpoch();
  uint64_t seen = lastWritten_.load(std::memory_order_acquire);
  while (seen < epoch &&
         !lastWritten_.compare_exchange_weak(seen, epoch, std::memory_order_acq_rel)) {
  }
  AddPendingBuffers(-1);
}

void Inode::StoreServerSize(uint64_t old, uint64_t askedAt) {
  if (fattr_.fileSize >= old) return;
  // Pending first: a buffer that is no longer pending here has its epoch
  // noted already.
  bool mayPredate = pendingBuffers() != 0;
  if (!mayPredate) mayPredate = lastWritten_.load(std::memory_order_acquire) > askedAt;
  if (mayPredate) fattr_.fileSize = old;
}

void Inode::Touch() { lastTouched_ = Clock::Get()->NowSeconds(); }

bool Inode::Fresh() const {
  return lastTouched_ != 0 && Clock::Get()->NowSeconds() <= lastTouched_ + 2;
}

void Inode::SetAttrsFromMsg(const AttrMsg& msg, bool touch, uint64_t askedAt) {
  SpinLockGuard g(&sizeLock_);
  uint64_t old = fattr_.fileSize;
  GetAttrFromMsg(msg, &fattr_);
  StoreServerSize(old, askedAt);
  if (touch) Touch();
}

void Inode::SetAttrs(const FenClntFileAttr& attrs, bool touch, uint64_t askedAt) {
  SpinLockGuard g(&sizeLock_);
  uint64_t old = fattr_.fileSize;
  fattr_ = attrs;
  nameLen_ = strlen(fattr_.name);
  StoreServerSize(old, askedAt);
  if (touch) Touch();
}

void Inode::UpdateFattrMTime(const AttrMsg& msg) {
  if (!msg.has_mtime()) return;
  uint64_t m = MillisFromFileTime(msg.mtime());
  TRACE(Inode, Debug, "mtime in millisec =  %llu", m);
  SpinLockGuard g(&sizeLock_);
  fattr_.mtime = std::max(fattr_.mtime, m);
}

void Inode::set_filesize(uint64_t s) {
  SpinLockGuard g(&sizeLock_);
  fattr_.fileSize = std::max(fattr_.fileSize, s);
}

void Inode::SetFileSizeOnTruncate(uint64_t s) {
  SpinLockGuard g(&sizeLock_);
  fattr_.fileSize = s;
}

void Inode::CopyAttrs(FenClntFileAttr* out) const {
  SpinLockGuard g(&sizeLock_);
  *out = fattr_;
}

uint64_t Inode::FileSize() const {
  SpinLockGuard g(&sizeLock_);
  return fattr_.fileSize;
}

std::string Inode::Name() const {
  SpinLockGuard g(&sizeLock_);
  return fattr_.name;
}

void Inode::set_name(const char* name) {
  size_t n = strnlen(name, FenClntFileAttr::kMaxNameLen);
  SpinLockGuard g(&sizeLock_);
  memcpy(fattr_.name, name, n);
  fattr_.name[n] = '\0';
  nameLen_ = n;
}

int64_t Inode::NumChunks(uint64_t start, uint64_t len, bool usePrimaryFid) const {
  SpinLockGuard g(&sizeLock_);
  uint64_t size = fattr_.fileSize;
  uint64_t cs = fattr_.chunkSize;
  uint64_t end = start;
  if (len > 0) end = len - 1 > ~uint64_t{0} - start ? ~uint64_t{0} : start + len - 1;
  if (end >= size) end = size == 0 ? 0 : size - 1;
  int64_t n = 0;
  if (start <= end) {
    n = cs == 0 ? 1 : static_cast<int64_t>(end / cs - start / cs + 1);
    if (usePrimaryFid && cs > kPrimaryFidBytes && start < kPrimaryFidBytes &&
        end >= kPrimaryFidBytes) {
      n++;
    }
  }
  TRACE(Inode, Debug, "NumChunks: File %s, start off = %llu len = %llu, numChunks = %lld",
        fattr_.name, start, len, n);
  return n;
}

void Inode::ReadVersion(uint64_t* version, uint64_t* minSeen) const {
  SpinLockGuard g(&sizeLock_);
  *version = version_.load(std::memory_order_acquire);
  *minSeen = minSeen_;
}

void Inode::LowerMinSeenAndBump(uint64_t size) {
  SpinLockGuard g(&sizeLock_);
  minSeen_ = std::min(minSeen_, size);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace tyrn::fs
