// The responder of a call that came over a connection: builds the reply
// frame, applies the call's scripted fault and records the outcome in the
// node's request log.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "standin/cluster/connection.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/node_services.h"
#include "standin/cluster/request.h"

namespace tyrn::fs::standin {

class CallResponder final : public Responder {
 public:
  CallResponder(std::shared_ptr<NodeServices> node, std::weak_ptr<Connection> conn,
                CallIdentity call, uint64_t logId, std::optional<Fault> fault);
  ~CallResponder() override;

  void ReplyBytes(std::string_view message, std::string_view data = {}) override;
  void Reject(uint32_t reason = kRejectReason) override;
  void CloseConnection() override;
  bool answered() const override { return answered_; }
  void Note(std::string_view reason) override;

 private:
  bool Claim() { return !answered_.exchange(true); }
  void Answer(uint32_t program, uint32_t procedure, std::string_view message, std::string_view data,
              bool encrypt, Outcome outcome, int32_t status);

  const std::shared_ptr<NodeServices> node_;
  const std::weak_ptr<Connection> conn_;
  const CallIdentity call_;
  const uint64_t logId_;
  const std::optional<Fault> fault_;
  std::atomic<bool> answered_{false};
};

}  // namespace tyrn::fs::standin
