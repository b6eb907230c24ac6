// Session keys of bindings that lost their last connection. Frames sealed
// with them may still be in flight, so they are kept for a while and then
// destroyed, oldest first.
//
// One queue per dispatch instance and RPC server, owned by that server's RPC
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "fs/proto/security.pb.h"

namespace tyrn::fs {

class RpcBindingInstance;

// The retired keys of one binding, stamped with when they were retired.
struct SessionKeyHolder {
  std::unique_ptr<Key> k1;
  std::unique_ptr<Key> k2;
  std::unique_ptr<Key> k3;
  uint64_t curTime = 0;  // seconds of the instance's call timer
};

class RetiredSessionKeys {
 public:
  static constexpr uint64_t kRetentionSecs = 900;

  void Add(std::unique_ptr<Key> k1, std::unique_ptr<Key> k2, std::unique_ptr<Key> k3,
           uint64_t nowSecs);
  // Destroys the holders retired more than kRetentionSecs before nowSecs.
  void Recycle(uint64_t nowSecs);
  size_t size() const { return fifo_.size(); }

  // The queue of a registry, made on first use; RPC thread of rbi only.
  static RetiredSessionKeys* Of(RpcBindingInstance* rbi);
  // Seconds of rbi's call timer (ticks of 100 ms).
  static uint64_t NowSecs(const RpcBindingInstance* rbi);

 private:
  std::deque<SessionKeyHolder> fifo_;
};

}  // namespace tyrn::fs
