#include "fs/client/fileclient/cc/write/idle_flusher_list.h"

#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/client/fileclient/cc/write/intrusive_links.h"
#include "fs/client/fileclient/cc/write/wbuf_check.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

constexpr int64_t kRoundMicros = 1'000'000;
constexpr int kSetattrTraceMask = 3072;

// Registered before any client exists: static initialisation runs no
// thread and opens nothing.
const bool kRegistered = (SetIdleFlusherMaker(&IdleFlusherListImpl::Make), true);

void TraceFid(const char* fmt, const FidMsg& f) {
  TRACE(Client, Debug, fmt, static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()),
        static_cast<ull>(f.uniq()));
}

}  // namespace

void MTimeNode::Wait(MTimeNode* node, Mutex* lock) {
  MTimeWaiter w;
  w.next_ = node->head_;
  node->head_ = &w;
  while (!w.ready_) w.cond_.Wait(lock);
}

IdleFlusherListImpl::IdleFlusherListImpl() {
  (void)kRegistered;
  currentTimeSec_.store(NowSeconds());
  StartIdleFlusherThread();
}

IdleFlusherListImpl::~IdleFlusherListImpl() {
  sleeper_.Interrupt();
  if (flusherThr_.joinable()) flusherThr_.join();
}

std::unique_ptr<IdleFlusherList> IdleFlusherListImpl::Make() {
  return std::make_unique<IdleFlusherListImpl>();
}

IdleFlusherListImpl* IdleFlusherListImpl::Of(FenClient* client) {
  return client != nullptr ? static_cast<IdleFlusherListImpl*>(client->idleFlusherList()) : nullptr;
}

uint64_t IdleFlusherListImpl::NowSeconds() {
  return static_cast<uint64_t>(Clock::Get()->NowMillis() / 1000);
}

void IdleFlusherListImpl::set_client(FenClient* client) {
  SpinLockGuard g(&idleListLock_);
  FenClient* none = nullptr;
  client_.compare_exchange_strong(none, client, std::memory_order_acq_rel);
}

void IdleFlusherListImpl::StartIdleFlusherThread() {
  try {
    flusherThr_ = std::thread([this] { RunIdleFlusher(); });
    flusherThrCreated_ = true;
    TRACE(Client, Debug, "Idle flusher started!");
  } catch (const std::system_error&) {
    idleFlusherEnabled.store(false);
    TRACE(Client, Debug, "Error while staring idle flusher");
  }
}

void IdleFlusherListImpl::JoinOnIdleFlusherThread() {
  sleeper_.Interrupt();
  if (flusherThrCreated_ && flusherThr_.joinable()) flusherThr_.join();
}

void IdleFlusherListImpl::RunIdleFlusher() {
  for (;;) {
    FenClient* c = client();
    if (c != nullptr && c->closeInProgress()) return;
    Clock::Get()->SleepFor(&sleeper_, kRoundMicros);
    while ((c = client()) == nullptr) {
      if (!Clock::Get()->SleepFor(&sleeper_, kRoundMicros) && client() == nullptr) {
        // Interrupted before any write: the client is going.
        return;
      }
    }
    if (c->closeInProgress()) return;
    Round();
  }
}

void IdleFlusherListImpl::Round() {
  currentTimeSec_.store(NowSeconds());
  while (idleFlusherEnabled.load()) {
    FenClntWriteBuffer* wb = TakeOldest(static_cast<uint64_t>(idleFlusherTimeout.load()));
    if (wb == nullptr) break;
    HandOff(wb);
  }
  while (MTimeNode* node = DequeueExpiredInode(currentTimeSec_.load())) {
    RunNode(node, "idle flusher");
  }
}

FenClntWriteBuffer* IdleFlusherListImpl::TakeOldest(uint64_t minAge) {
  SpinLockGuard g(&idleListLock_);
  FenClntWriteBuffer* wb = head_;
  if (wb == nullptr) return nullptr;
  auto age = static_cast<uint32_t>(currentTimeSec_.load()) - static_cast<uint32_t>(wb->timestamp_);
  if (age < minAge) return nullptr;
  RemoveUnlocked(wb);
  return wb;
}

void IdleFlusherListImpl::HandOff(FenClntWriteBuffer* wb) {
  Inode* inode = wb->inode();
  if (inode == nullptr) abort();
  FenClient* c = inode->client() != nullptr ? inode->client() : client();
  FlushWaitLock* fwl = GetFWLock(inode);
  bool full;
  {
    MutexLock l(&fwl->m);
    if (inode->wbuf() == wb) inode->set_wbuf(nullptr);
    full = inode->FlushWriteBuf(c, wb, false, false);
    // Writers blocked because this thread had taken the buffer go on.
    wb->ReleaseWaiters();
  }
  if (inode->wbufErr() == 0 && full) {
    TRACE(Client, Debug, "Enter throttle for bgQueue in idle flusher thread");
    g_WriteQueue.Wait();
    TRACE(Client, Debug, "Exit throttle for bgQueue in idle flusher thread");
  }
}

void IdleFlusherListImpl::HandOffAndWait() {
  while (FenClntWriteBuffer* wb = TakeOldest(0)) HandOff(wb);
  {
    MutexLock l(&unwrittenMtx_);
    while (unwritten_.load(std::memory_order_acquire) != 0) unwrittenCv_.Wait(&unwrittenMtx_);
  }
  while (MTimeNode* node = DequeueExpiredInode(~uint64_t{0})) RunNode(node, "client close");
}

void IdleFlusherListImpl::BufferWritten() {
  MutexLock l(&unwrittenMtx_);
  if (unwritten_.fetch_sub(1, std::memory_order_acq_rel) == 1) unwrittenCv_.SignalAll();
}

void IdleFlusherListImpl::Append(FenClntWriteBuffer* wbuf) {
  if (wbuf == nullptr) return;
  // Current buffers are listed even while the idle flusher is off, so that
  // the client's end finds them; only the thread's hand-off obeys the
  // setting.
  SpinLockGuard g(&idleListLock_);
  LinkAfter<FenClntWriteBuffer, &FenClntWriteBuffer::flusherPrev_,
            &FenClntWriteBuffer::flusherNext_>(wbuf, tail_, &head_, &tail_);
  wbuf->inIdleFlusherList_ = true;
  wbuf->timestamp_ = NowSeconds();
}

bool IdleFlusherListImpl::Remove(FenClntWriteBuffer* wbuf) {
  if (wbuf == nullptr) return false;
  SpinLockGuard g(&idleListLock_);
  return RemoveUnlocked(wbuf);
}

bool IdleFlusherListImpl::RemoveUnlocked(FenClntWriteBuffer* wbuf) {
  if (wbuf == nullptr || !wbuf->inIdleFlusherList_) return false;
  Unlink<FenClntWriteBuffer, &FenClntWriteBuffer::flusherPrev_, &FenClntWriteBuffer::flusherNext_>(
      wbuf, &head_, &tail_);
  wbuf->inIdleFlusherList_ = false;
  return true;
}

void IdleFlusherListImpl::EnqueueInode(Inode* inode, uint32_t uid) {
  if (inode == nullptr) return;
  MutexLock l(&mTimeListLock_);
  MTimeNode* n = inode->mTimeListPtr();
  if (n != nullptr && n->mTimeState_ == PENDING) return;
  if (n != nullptr && n->mTimeState_ == PROCESSING) {
    MTimeNode::Wait(n, &mTimeListLock_);
    if (inode->mTimeListPtr() != nullptr) return;
  }
  auto* node = new MTimeNode();
  node->mTimeState_ = PENDING;
  node->inode_ = inode->NewRef();
  node->uid_ = uid;
  node->expiryTime_ = currentTimeSec_.load() + kMTimeExpirySecs;
  LinkAfter<MTimeNode, &MTimeNode::mTimePrev_, &MTimeNode::mTimeNext_>(node, mTimeTail_,
                                                                       &mTimeHead_, &mTimeTail_);
  inode->set_mTimeListPtr(node);
  TraceFid("Enqueued mtime request to idle flusher for fid %llu.%llu.%llu", inode->primaryFid());
}

void IdleFlusherListImpl::RemoveNodeUnlocked(MTimeNode* node) {
  Unlink<MTimeNode, &MTimeNode::mTimePrev_, &MTimeNode::mTimeNext_>(node, &mTimeHead_, &mTimeTail_);
}

MTimeNode* IdleFlusherListImpl::DequeueExpiredInode(uint64_t curTime) {
  MutexLock l(&mTimeListLock_);
  MTimeNode* cur = mTimeHead_;
  if (cur == nullptr) return nullptr;
  TYRN_WBUF_CHECK(cur->mTimeState_ == PENDING, "cur->mTimeState() == PENDING");
  if (!(cur->expiryTime_ < curTime)) return nullptr;
  RemoveNodeUnlocked(cur);
  cur->mTimeState_ = PROCESSING;
  return cur;
}

MTimeNode* IdleFlusherListImpl::RemoveInode(Inode* inode) {
  MutexLock l(&mTimeListLock_);
  MTimeNode* n = inode->mTimeListPtr();
  if (n == nullptr) return nullptr;
  if (n->mTimeState_ == PENDING) {
    RemoveNodeUnlocked(n);
    n->mTimeState_ = PROCESSING;
    return n;
  }
  if (n->mTimeState_ != PROCESSING) abort();
  MTimeNode::Wait(n, &mTimeListLock_);
  return nullptr;
}

void IdleFlusherListImpl::DestroyNode(MTimeNode* node) {
  if (node == nullptr) return;
  {
    MutexLock l(&mTimeListLock_);
    node->inode_->set_mTimeListPtr(nullptr);
    for (MTimeWaiter* w = node->head_; w != nullptr;) {
      MTimeWaiter* next = w->next_;
      w->ready_ = true;
      w->cond_.Signal();
      w = next;
    }
    node->head_ = nullptr;
  }
  TraceFid("Deleting mtime node after rpc for fid%llu.%llu.%llu", node->inode_->primaryFid());
  delete node;
}

void IdleFlusherListImpl::RunNode(MTimeNode* node, const char* from) {
  Inode* inode = node->inode_.get();
  FenClient* c = inode->client() != nullptr ? inode->client() : client();
  const FidMsg& f = inode->primaryFid();
  TRACE(Client, Debug, "Updating mtime from %s for fid %llu.%llu.%llu", from,
        static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
  std::optional<ActingUser> saved = FenClient::SaveThreadLocalUserInfo(node->uid_);
  FenClient::SetThreadLocalUserInfo(node->uid_, nullptr, 0, static_cast<uint32_t>(-1));
  if (c != nullptr) inode->UpdateMtime();
  FenClient::RestoreThreadLocalUserInfo(saved);
  DestroyNode(node);
}

void Inode::UpdateMtime() {
  // Every caller holds a reference (the pending node's, or the buffer's);
  // the count itself is the inode table's, read only under its lock.
  FenClient* c = client();
  if (c == nullptr) return;
  SetattrRequest req;
  SetattrResponse resp;
  *req.mutable_node() = primaryFid_;
  req.mutable_sattr()->set_setservermtime(true);
  req.mutable_sattr()->set_setserverctime(true);
  req.set_needrespattrs(true);
  req.set_checkpermsforowner(true);
  int err = c->DoSetAttr(&req, &resp, kSetattrTraceMask);
  if (err == 0 && resp.has_attr()) {
    c->itab().UpdateFattrMTime(primaryFid_, resp.attr());
    return;
  }
  if (err == 0) {
    // A reply without attributes leaves the cached time as it was.
    TRACE(Client, Err, "Setting mtime for fid %llu.%llu.%llu: reply without attributes",
          static_cast<ull>(primaryFid_.cid()), static_cast<ull>(primaryFid_.cinum()),
          static_cast<ull>(primaryFid_.uniq()));
    return;
  }
  TRACE(Client, Err, "Setting mtime for fid %llu.%llu.%llu failed with err %d",
        static_cast<ull>(primaryFid_.cid()), static_cast<ull>(primaryFid_.cinum()),
        static_cast<ull>(primaryFid_.uniq()), err);
}

}  // namespace tyrn::fs
