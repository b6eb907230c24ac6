#include "standin/cluster/node_services.h"

namespace tyrn::fs::standin {

void HandlerTable::Set(uint32_t program, uint32_t procedure, Handler h) {
  MutexLock l(&mu_);
  handlers_[{program, procedure}] = std::move(h);
}

bool HandlerTable::KnowsProgram(uint32_t program) {
  MutexLock l(&mu_);
  auto it = handlers_.lower_bound({program, 0});
  return it != handlers_.end() && it->first.first == program;
}

Handler HandlerTable::Find(uint32_t program, uint32_t procedure) {
  MutexLock l(&mu_);
  auto it = handlers_.find({program, procedure});
  return it == handlers_.end() ? Handler() : it->second;
}

void HeldReplies::Keep(std::function<void()> send) {
  MutexLock l(&mu_);
  sends_.push_back(std::move(send));
  changed_.SignalAll();
}

size_t HeldReplies::ReleaseAll() {
  std::vector<std::function<void()>> sends;
  {
    MutexLock l(&mu_);
    sends.swap(sends_);
    changed_.SignalAll();
  }
  for (auto& send : sends) send();
  return sends.size();
}

void HeldReplies::DropAll() {
  std::vector<std::function<void()>> sends;
  MutexLock l(&mu_);
  sends.swap(sends_);
  changed_.SignalAll();
}

size_t HeldReplies::size() {
  MutexLock l(&mu_);
  return sends_.size();
}

bool HeldReplies::WaitForSize(size_t n, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock l(&mu_);
  while (sends_.size() < n) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    changed_.WaitFor(&mu_, left);
  }
  return true;
}

void DelayedReplies::Keep(int64_t micros, std::function<void()> send) {
  MutexLock life(&life_);
  {
    MutexLock l(&mu_);
    due_.emplace(clock_->NowMicros() + micros, std::move(send));
    changed_.SignalAll();
  }
  sleeper_.Interrupt();  // the new reply may be due before the one slept for
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void DelayedReplies::DropAll() {
  MutexLock life(&life_);
  std::multimap<int64_t, std::function<void()>> dropped;
  {
    MutexLock l(&mu_);
    stop_ = true;
    dropped.swap(due_);
    changed_.SignalAll();
  }
  sleeper_.Interrupt();
  if (thread_.joinable()) {
    // A reply sent by the thread may hold the last reference to whoever
    // owns this object.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  MutexLock l(&mu_);
  stop_ = false;
}

size_t DelayedReplies::SendAllNow() {
  std::multimap<int64_t, std::function<void()>> due;
  {
    MutexLock l(&mu_);
    due.swap(due_);
  }
  sleeper_.Interrupt();  // its thread stops sleeping for what went
  for (auto& [at, send] : due) send();
  return due.size();
}

size_t DelayedReplies::size() {
  MutexLock l(&mu_);
  return due_.size();
}

void DelayedReplies::Run() {
  for (;;) {
    sleeper_.Reset();
    std::function<void()> send;
    int64_t due = 0;
    {
      MutexLock l(&mu_);
      while (!stop_ && due_.empty()) changed_.Wait(&mu_);
      if (stop_) return;
      auto first = due_.begin();
      due = first->first;
      if (due <= clock_->NowMicros()) {
        send = std::move(first->second);
        due_.erase(first);
      }
    }
    if (send) {
      send();
    } else {
      // Until the time itself, so that a clock moved since it was read is
      // not waited out again.
      clock_->SleepUntil(&sleeper_, due);
    }
  }
}

}  // namespace tyrn::fs::standin
