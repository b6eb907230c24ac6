#include "standin/cluster/faults.h"

namespace tyrn::fs::standin {

void FaultScript::Add(uint32_t program, uint32_t procedure, int nth, Fault fault, int times) {
  MutexLock l(&mu_);
  rules_.push_back({program, procedure, nth, times, std::move(fault)});
}

void FaultScript::Clear() {
  MutexLock l(&mu_);
  rules_.clear();
}

std::pair<int, std::optional<Fault>> FaultScript::Take(uint32_t program, uint32_t procedure) {
  MutexLock l(&mu_);
  int n = ++calls_[{program, procedure}];
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->program != program || it->procedure != procedure) continue;
    if (it->first == 0 || (n >= it->first && n < it->first + it->times)) return {n, it->fault};
  }
  return {n, std::nullopt};
}

}  // namespace tyrn::fs::standin
