#include "standin/cluster/request_log.h"

namespace tyrn::fs::standin {

LogEntry* RequestLog::Find(uint64_t id) {
  if (id < forgotten_ || id - forgotten_ >= entries_.size()) return nullptr;
  return &entries_[id - forgotten_];
}

uint64_t RequestLog::Add(LogEntry entry) {
  MutexLock l(&mu_);
  entry.id = forgotten_ + entries_.size();
  entries_.push_back(std::move(entry));
  changed_.SignalAll();
  return entries_.back().id;
}

void RequestLog::Finish(uint64_t id, Outcome outcome, int32_t status) {
  MutexLock l(&mu_);
  LogEntry* e = Find(id);
  if (e == nullptr) return;
  e->outcome = outcome;
  e->status = status;
  changed_.SignalAll();
}

void RequestLog::MarkDamaged(uint64_t id) {
  MutexLock l(&mu_);
  if (LogEntry* e = Find(id)) e->damaged = true;
}

void RequestLog::MarkHeld(uint64_t id) {
  MutexLock l(&mu_);
  if (LogEntry* e = Find(id)) e->held = true;
}

void RequestLog::Note(uint64_t id, std::string_view reason) {
  MutexLock l(&mu_);
  LogEntry* e = Find(id);
  if (e != nullptr && e->reason.empty()) e->reason = reason;
}

void RequestLog::ForgetAll() {
  MutexLock l(&mu_);
  forgotten_ += entries_.size();
  std::vector<LogEntry>().swap(entries_);
}

std::vector<LogEntry> RequestLog::Entries() {
  MutexLock l(&mu_);
  return entries_;
}

LogEntry RequestLog::Entry(uint64_t id) {
  MutexLock l(&mu_);
  const LogEntry* e = Find(id);
  return e != nullptr ? *e : LogEntry{};
}

size_t RequestLog::size() {
  MutexLock l(&mu_);
  return forgotten_ + entries_.size();
}

int RequestLog::CountOf(uint32_t program, uint32_t procedure) {
  MutexLock l(&mu_);
  int n = 0;
  for (const auto& e : entries_) n += e.program == program && e.procedure == procedure;
  return n;
}

bool RequestLog::WaitForSize(size_t n, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock l(&mu_);
  while (forgotten_ + entries_.size() < n) {
    if (!WaitBefore(deadline)) return false;
  }
  return true;
}

bool RequestLog::WaitForOutcome(uint64_t id, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock l(&mu_);
  // A forgotten entry's outcome is no longer known: it counts as known.
  while (id >= forgotten_ && (Find(id) == nullptr || Find(id)->outcome == Outcome::kPending)) {
    if (!WaitBefore(deadline)) return false;
  }
  return true;
}

bool RequestLog::WaitBefore(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  changed_.WaitFor(&mu_, left);
  return true;
}

}  // namespace tyrn::fs::standin
