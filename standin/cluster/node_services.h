// What the connections of one stand-in node share: its settings, handlers,
// fault script, request log, peers and held replies. Shared with the
// responders of its calls, which may outlive the node. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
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

// Replies that a Delay fault sends late: each when the node's clock has
// passed its time, on a thread of their own that starts with the first.
class DelayedReplies {
 public:
  explicit DelayedReplies(Clock* clock) : clock_(clock) {}
  ~DelayedReplies() { DropAll(); }
  DelayedReplies(const DelayedReplies&) = delete;
  DelayedReplies& operator=(const DelayedReplies&) = delete;

  // Runs `send` once `micros` have passed.
  void Keep(int64_t micros, std::function<void()> send) EXCLUDES(life_, mu_);
  // Sends every waiting reply now, on the caller's thread, as if its time
  // had passed; how many.
  size_t SendAllNow() EXCLUDES(mu_);
  // Forgets every waiting reply and stops the thread.
  void DropAll() EXCLUDES(life_, mu_);
  size_t size() EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  Clock* const clock_;
  Sleeper sleeper_;
  Mutex life_;  // starts and stops the thread
  std::thread thread_ GUARDED_BY(life_);
  Mutex mu_;
  CondVar changed_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::multimap<int64_t, std::function<void()>> due_ GUARDED_BY(mu_);  // by time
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
  // Requests that a connection has read and not yet finished with (its
  // answer may be out already).
  std::atomic<int> serving{0};
  // Last: its thread, which reaches the members above, ends first.
  DelayedReplies delayed{clock};
};

}  // namespace tyrn::fs::standin
