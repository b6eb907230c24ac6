#include "standin/cluster/call_responder.h"

#include <utility>

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kReservedProgram = 1;  // the program of rejections
constexpr uint8_t kFlipMask = 0xFF;
constexpr int64_t kMicrosPerMilli = 1000;

// Flips the fault's byte of its part (or one bit of it), or the last byte
// of the frame when the part is empty.
void DamageFrame(std::string* frame, const FrameLayout& l, const Fault& f) {
  const size_t begin = f.part == Fault::Part::kHeader    ? l.headerAt
                       : f.part == Fault::Part::kMessage ? l.messageAt
                                                         : l.dataAt;
  const size_t end = f.part == Fault::Part::kHeader    ? l.messageAt
                     : f.part == Fault::Part::kMessage ? l.dataAt
                                                       : frame->size();
  const size_t at = begin < end ? begin + f.damageAt % (end - begin) : frame->size() - 1;
  const uint8_t mask = f.damageBit == Fault::kWholeByte ? kFlipMask : uint8_t{1} << f.damageBit;
  (*frame)[at] = static_cast<char>((*frame)[at] ^ mask);
}

}  // namespace

CallResponder::CallResponder(std::shared_ptr<NodeServices> node, std::weak_ptr<Connection> conn,
                             CallIdentity call, uint64_t logId, std::optional<Fault> fault)
    : node_(std::move(node)),
      conn_(std::move(conn)),
      call_(std::move(call)),
      logId_(logId),
      fault_(std::move(fault)) {}

CallResponder::~CallResponder() {
  if (Claim()) node_->log.Finish(logId_, Outcome::kUnanswered, 0);
}

void CallResponder::ReplyBytes(std::string_view message, std::string_view data) {
  if (!Claim()) return;
  Answer(call_.program, call_.procedure, message, data, node_->secure, Outcome::kReplied,
         StatusOf(message));
}

void CallResponder::Reject(uint32_t reason) {
  if (!Claim()) return;
  // An authentication failure is never encrypted: the peer may not hold
  // the key.
  bool encrypt = node_->secure && reason != kAuthFailedReason;
  Answer(kReservedProgram, reason, {}, {}, encrypt, Outcome::kRejected,
         static_cast<int32_t>(reason));
}

void CallResponder::CloseConnection() {
  if (!Claim()) return;
  node_->log.Finish(logId_, Outcome::kClosed, 0);
  if (auto conn = conn_.lock()) conn->Shutdown();
}

void CallResponder::Answer(uint32_t program, uint32_t procedure, std::string_view message,
                           std::string_view data, bool encrypt, Outcome outcome, int32_t status) {
  auto conn = conn_.lock();
  if (!conn) {
    node_->log.Finish(logId_, Outcome::kDropped, status);
    return;
  }
  FrameLayout layout;
  bool mustClose = false;
  std::string frame =
      conn->BuildReply(call_, program, procedure, message, data, encrypt, &layout, &mustClose);
  if (mustClose) {
    node_->log.Finish(logId_, Outcome::kClosed, status);
    conn->Shutdown();
    return;
  }
  Fault::Kind kind = fault_ ? fault_->kind : Fault::Kind::kStatus;
  if (fault_ && kind == Fault::Kind::kDrop) {
    node_->log.Finish(logId_, Outcome::kDropped, status);
    return;
  }
  if (fault_ && kind == Fault::Kind::kDamage) {
    DamageFrame(&frame, layout, *fault_);
    node_->log.MarkDamaged(logId_);
  }
  if (fault_ && kind == Fault::Kind::kHold) {
    node_->log.MarkHeld(logId_);
    node_->log.Finish(logId_, Outcome::kHeld, status);
    std::weak_ptr<Connection> weak = conn;
    node_->held.Keep([node = node_, weak, frame = std::move(frame), id = logId_, outcome, status] {
      // The log is written first, so that whoever reads the reply finds it.
      node->log.Finish(id, outcome, status);
      auto c = weak.lock();
      if (!c || !c->Send(frame)) node->log.Finish(id, Outcome::kDropped, status);
    });
    return;
  }
  if (fault_ && kind == Fault::Kind::kDelay) {
    std::weak_ptr<Connection> weak = conn;
    // The thread that sends it ends before the node's services go.
    NodeServices* node = node_.get();
    node_->delayed.Keep(fault_->delayMillis * kMicrosPerMilli,
                        [node, weak, frame = std::move(frame), id = logId_, outcome, status] {
                          node->log.Finish(id, outcome, status);
                          auto c = weak.lock();
                          if (!c || !c->Send(frame))
                            node->log.Finish(id, Outcome::kDropped, status);
                        });
    return;
  }
  node_->log.Finish(logId_, outcome, status);
  if (!conn->Send(frame)) node_->log.Finish(logId_, Outcome::kDropped, status);
}

void CallResponder::Note(std::string_view reason) { node_->log.Note(logId_, reason); }

}  // namespace tyrn::fs::standin
