// Ends the blocking calls made on behalf of one owner: an object that is
// closing ends the calls its threads wait in, rather than wait for servers
// that may keep them unanswered for long.
//
// A call made with a canceller (RpcThr::SendRequest) is known to it while
// it is in flight. Cancel ends each such call as the call timer ends one
// whose time is up, and every later call made with it fails at once; such
// calls return ECANCELED. A call made without a time-out is not ended.
// Thread-safe, but not for the engine's own threads; it must outlive the
// calls made with it.
#pragma once

#include <vector>

#include "fs/common/mutex.h"

namespace tyrn::fs {

struct RpcThrWorkArea;

class RpcCanceller {
 public:
  RpcCanceller() = default;
  RpcCanceller(const RpcCanceller&) = delete;
  RpcCanceller& operator=(const RpcCanceller&) = delete;

  // Returns once the engine has ended every call in flight under it (their
  // callers may not have woken yet).
  void Cancel() EXCLUDES(mu_);
  bool cancelled() EXCLUDES(mu_);

 private:
  friend class RpcThr;
  // False, and nothing kept, once cancelled.
  bool Enter(RpcThrWorkArea* w) EXCLUDES(mu_);
  void Leave(RpcThrWorkArea* w) EXCLUDES(mu_);
  // On the RPC thread: ends the calls in flight.
  static void EndCallsCB(void* step, int err);
  void EndCalls() EXCLUDES(mu_);

  Mutex mu_;
  bool cancelled_ GUARDED_BY(mu_) = false;
  std::vector<RpcThrWorkArea*> calls_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs
