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

}  // namespace tyrn::fs::standin
