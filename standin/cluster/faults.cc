#include "standin/cluster/faults.h"

namespace tyrn::fs::standin {

namespace {

class Editing final : public Responder {
 public:
  Editing(std::shared_ptr<Responder> inner, Fault::Edit edit)
      : inner_(std::move(inner)), edit_(std::move(edit)) {}
  void ReplyBytes(std::string_view message, std::string_view data) override {
    std::string m(message);
    std::string d(data);
    edit_(&m, &d);
    inner_->ReplyBytes(m, d);
  }
  void Reject(uint32_t reason) override { inner_->Reject(reason); }
  void CloseConnection() override { inner_->CloseConnection(); }
  bool answered() const override { return inner_->answered(); }
  void Note(std::string_view reason) override { inner_->Note(reason); }

 private:
  const std::shared_ptr<Responder> inner_;
  const Fault::Edit edit_;
};

}  // namespace

std::shared_ptr<Responder> EditingResponder(std::shared_ptr<Responder> inner, Fault::Edit edit) {
  return std::make_shared<Editing>(std::move(inner), std::move(edit));
}

void FaultScript::Add(uint32_t program, uint32_t procedure, int nth, Fault fault, int times) {
  MutexLock l(&mu_);
  rules_.push_back({program, procedure, nth, times, std::move(fault)});
}

void FaultScript::Clear() {
  MutexLock l(&mu_);
  rules_.clear();
}

int FaultScript::Count(uint32_t program, uint32_t procedure) {
  MutexLock l(&mu_);
  auto it = calls_.find({program, procedure});
  return it == calls_.end() ? 0 : it->second;
}

std::pair<int, std::optional<Fault>> FaultScript::Take(uint32_t program, uint32_t procedure,
                                                       const std::string& message) {
  MutexLock l(&mu_);
  int n = ++calls_[{program, procedure}];
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->program != program || it->procedure != procedure) continue;
    if (it->fault.when) {
      if (n < it->first || (it->first != 0 && it->matched >= it->times)) continue;
      if (!it->fault.when(message)) continue;
      it->matched++;
      return {n, it->fault};
    }
    if (it->first == 0 || (n >= it->first && n < it->first + it->times)) return {n, it->fault};
  }
  return {n, std::nullopt};
}

}  // namespace tyrn::fs::standin
