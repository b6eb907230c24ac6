#include "fs/client/fileclient/cc/support/read_ahead.h"

#include <memory>

#include "fs/client/fileclient/cc/support/inode_plus.h"

namespace tyrn::fs {

void RAList::enq(RAWorker* rawork) {
  if (rawork == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(listMtx_);
    rawork->next_ = nullptr;
    rawork->prev_ = tail_;
    if (tail_ != nullptr) tail_->next_ = rawork;
    tail_ = rawork;
    if (head_ == nullptr) head_ = rawork;
  }
  listCond_.notify_one();
}

RAWorker* RAList::deq() {
  std::unique_lock<std::mutex> lk(listMtx_);
  while (head_ == nullptr) {
    if (exiting_) return nullptr;
    listCond_.wait(lk);
  }
  RAWorker* w = head_;
  head_ = w->next_;
  if (head_ != nullptr) head_->prev_ = nullptr;
  if (tail_ == w) tail_ = nullptr;
  w->next_ = w->prev_ = nullptr;
  return w;
}

void RAThread::runner(RAList* list) {
  for (;;) {
    std::unique_ptr<RAWorker> job(list->deq());
    if (job == nullptr) continue;
    InodePlus* s = job->inode_;
    if (s->RAFuseLockCb) s->RAFuseLockCb(s->fuseCbArg);
    s->readPages(job->pages_, 0, nullptr, true);
    if (s->RAFuseUnlockCb) s->RAFuseUnlockCb(s->fuseCbArg);
    job.reset();
    s->readAheadDone();  // the stream may be freed from here on
  }
}

}  // namespace tyrn::fs
