#include "fs/rpc/dispatch_queue.h"

#include "fs/common/cpuq_key.h"
#include "fs/rpc/time_keeper.h"

namespace tyrn::fs {

namespace {

thread_local uint64_t t_DispatchId = 0;

// A clock that steps back by more than this re-arms every timer.
constexpr uint64_t kClockJumpBackMillis = 5000;
// The owner's sleep without a timer is one long wait, renewed until a post.
constexpr int64_t kIdleSleepMicros = 3600LL * 1000 * 1000;

}  // namespace

uint64_t CurrentDispatchId() { return t_DispatchId; }

void DispatchThreaded::RunList::Append(GlobalDispatchWA* h, GlobalDispatchWA* t) {
  if (tail == nullptr) {
    head = h;
  } else {
    tail->next = h;
  }
  tail = t;
}

void DispatchThreaded::EventAdd(int myQid, int atQid, GlobalDispatchWA* head,
                                GlobalDispatchWA* tail) {
  tail->next = nullptr;
  const uint64_t target = static_cast<uint64_t>(iid_) << 32 | static_cast<uint64_t>(atQid);
  if (myQid == atQid && GetCpuQKey() == target) {
    if (tail_ == nullptr) {
      head_ = head;
    } else {
      tail_->next = head;
    }
    tail_ = tail;
    return;
  }
  CpuQ& q = cpuQ_[myQid];
  bool wasEmpty;
  bool busy;
  {
    SpinLockGuard l(&q.spinlk_);
    wasEmpty = q.head_ == nullptr;
    if (wasEmpty) {
      q.head_ = head;
    } else {
      q.tail_->next = head;
    }
    q.tail_ = tail;
    busy = inDispatch_.load(std::memory_order_relaxed);
  }
  // A non-empty inbox means the owner was told already; a busy owner will
  // look at every inbox again before it sleeps.
  if (wasEmpty && !busy) Wake(atQid);
}

void DispatchThreaded::Wake(int atQid) {
  if (IsRpcQueue(atQid)) {
    if (RpcQueueWaker* w = waker_.load(std::memory_order_acquire)) {
      w->Poke();
      return;
    }
  }
  wake_.Interrupt();
}

void DispatchThreaded::CollectInboxes(RunList* run) {
  for (CpuQ& q : cpuQ_) {
    SpinLockGuard l(&q.spinlk_);
    if (q.head_ == nullptr) continue;
    inDispatch_.store(true, std::memory_order_relaxed);
    run->Append(q.head_, q.tail_);
    q.head_ = q.tail_ = nullptr;
  }
}

void DispatchThreaded::CollectDueTimers(RunList* run) {
  if (timedHead_ == nullptr) return;
  uint64_t now = DispatchTimeMillis();
  if (lastDispTime_ > kClockJumpBackMillis && now < lastDispTime_ - kClockJumpBackMillis) {
    GlobalDispatchWA* list = timedHead_;
    timedHead_ = nullptr;
    AddThreadListWithCurTime(list);
    now = DispatchTimeMillis();
  }
  lastDispTime_ = now;
  // A timer due exactly now waits for the next pass.
  GlobalDispatchWA* last = nullptr;
  for (GlobalDispatchWA* w = timedHead_; w != nullptr && w->dispatchTime < now; w = w->next) {
    last = w;
  }
  if (last == nullptr) return;
  GlobalDispatchWA* first = timedHead_;
  timedHead_ = last->next;
  last->next = nullptr;
  inDispatch_.store(true, std::memory_order_relaxed);
  run->Append(first, last);
}

void DispatchThreaded::CollectOwnList(RunList* run) {
  if (head_ == nullptr) return;
  inDispatch_.store(true, std::memory_order_relaxed);
  run->Append(head_, tail_);
  head_ = tail_ = nullptr;
}

bool DispatchThreaded::RunCallbacks(RunList* run) {
  if (run->empty()) return false;
  inDispatch_.store(true, std::memory_order_relaxed);
  for (int i = 0; i < kMaxCallbacksPerPass && !run->empty(); i++) {
    GlobalDispatchWA* w = run->head;
    // Once its callback starts the work area belongs to its owner again:
    // take everything needed from it first.
    run->head = w->next;
    if (run->head == nullptr) run->tail = nullptr;
    CallbackFunc cb = w->cb;
    void* arg = w->arg;
    int err = w->err;
    t_DispatchId = w->dispatchId;
    int idx = dispatchHistoryIdx_.load(std::memory_order_relaxed);
    dispatchHistory_[idx].store(cb, std::memory_order_relaxed);
    dispatchHistoryIdx_.store((idx + 1) % DispatchHistoryMax, std::memory_order_relaxed);
    cb(arg, err);
  }
  return !run->empty();
}

bool DispatchThreaded::Idle() {
  if (head_ != nullptr) return false;
  for (CpuQ& q : cpuQ_) {
    SpinLockGuard l(&q.spinlk_);
    if (q.head_ != nullptr) return false;
  }
  return true;
}

void DispatchThreaded::RecomputeInDispatch() {
  // Under each inbox's lock, so that a poster that finds the flag clear is
  // sure to wake the owner.
  for (CpuQ& q : cpuQ_) {
    SpinLockGuard l(&q.spinlk_);
    bool pending = q.head_ != nullptr;
    inDispatch_.store(pending, std::memory_order_relaxed);
    if (pending) return;
  }
}

void DispatchThreaded::PushBackToInboxZero(RunList* run) {
  CpuQ& q = cpuQ_[0];
  SpinLockGuard l(&q.spinlk_);
  run->tail->next = q.head_;
  if (q.head_ == nullptr) q.tail_ = run->tail;
  q.head_ = run->head;
  run->head = run->tail = nullptr;
}

bool DispatchThreaded::Dispatch(int myQid, bool forever) {
  RunList run;
  for (;;) {
    CollectInboxes(&run);
    CollectDueTimers(&run);
    CollectOwnList(&run);
    bool rest = RunCallbacks(&run);
    if (!rest && head_ == nullptr) RecomputeInDispatch();
    if (IsRpcQueue(myQid)) {
      if (rest) PushBackToInboxZero(&run);
      return inDispatch_.load(std::memory_order_relaxed);
    }
    if (inDispatch_.load(std::memory_order_relaxed)) continue;
    if (!forever) return false;
    WaitForWork();
  }
}

void DispatchThreaded::WaitForWork() {
  Clock* clock = Clock::Get();
  if (timedHead_ != nullptr) {
    // Rounded up, so that the next pass finds the timer overdue.
    int64_t left = static_cast<int64_t>(timedHead_->dispatchTime - DispatchTimeMillis());
    clock->SleepFor(&wake_, left > 0 ? left * 1000 + 999 : 1000);
  } else {
    while (clock->SleepFor(&wake_, kIdleSleepMicros)) {
    }
  }
  wake_.Reset();
}

void DispatchThreaded::AddTimed(GlobalDispatchWA* wa) {
  wa->dispatchTime = DispatchTimeMillis() + wa->dispatchAfter;
  // After every timer due no later, so that equal due times keep their order.
  GlobalDispatchWA** link = &timedHead_;
  while (*link != nullptr && (*link)->dispatchTime <= wa->dispatchTime) link = &(*link)->next;
  wa->next = *link;
  *link = wa;
}

void DispatchThreaded::AddThreadListWithCurTime(GlobalDispatchWA* list) {
  while (list != nullptr) {
    GlobalDispatchWA* next = list->next;
    AddTimed(list);
    list = next;
  }
}

bool DispatchThreaded::TimeTillFirstEvent(int64_t* sleepMillis, uint64_t* currentTime) {
  if (timedHead_ == nullptr) return false;
  uint64_t now = DispatchTimeMillis();
  int64_t left = static_cast<int64_t>(timedHead_->dispatchTime - now);
  *sleepMillis = left > 0 ? left : 1;
  if (currentTime != nullptr) *currentTime = now;
  return true;
}

int DispatchThreaded::GetDispatchHistory(CallbackFunc* list, int n) {
  int count = 0;
  int idx = dispatchHistoryIdx_.load(std::memory_order_relaxed);
  for (int i = 0; i < DispatchHistoryMax && count < n; i++) {
    CallbackFunc cb =
        dispatchHistory_[(idx + i) % DispatchHistoryMax].load(std::memory_order_relaxed);
    if (cb != nullptr) list[count++] = cb;
  }
  return count;
}

}  // namespace tyrn::fs
