// What the connections of one stand-in node share: its settings, handlers,
// fault script, request log, peers and held replies. Shared with the
// responders of its calls, which may outlive the node. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/peer_binding.h"
#include "standin/cluster/request.h"
#include "standin/cluster/request_log.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::standin {

class HandlerTable {
 public:
  void Set(uint32_t program, uint32_t procedure, Handler h) EXCLUDES(mu_);
  bool KnowsProgram(uint32_t program) EXCLUDES(mu_);
  // An empty handler when none is registered.
  Handler Find(uint32_t program, uint32_t procedure) EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::map<std::pair<uint32_t, uint32_t>, Handler> handlers_ GUARDED_BY(mu_);
};

// Replies that a Hold fault keeps until the test releases them.
class HeldReplies {
 public:
  void Keep(std::function<void()> send) EXCLUDES(mu_);
  // Sends every held reply, oldest first; returns how many.
  size_t ReleaseAll() EXCLUDES(mu_);
  void DropAll() EXCLUDES(mu_);
  size_t size() EXCLUDES(mu_);
  bool WaitForSize(size_t n, std::chrono::milliseconds limit) EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar changed_;
  std::vector<std::function<void()>> sends_ GUARDED_BY(mu_);
};

struct NodeServices {
  NodeServices(bool secure, std::shared_ptr<const ServerKeys> keys, Clock* clock,
               int64_t renewalMicros)
      : secure(secure), keys(std::move(keys)), clock(clock), peers(clock, renewalMicros) {}

  const bool secure;
  const std::shared_ptr<const ServerKeys> keys;  // set on a secure node
  Clock* const clock;
  HandlerTable handlers;
  FaultScript faults;
  RequestLog log;
  PeerTable peers;
  HeldReplies held;
};

}  // namespace tyrn::fs::standin
