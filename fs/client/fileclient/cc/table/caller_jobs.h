// Fan-outs of table requests over the process write queue: one job per
// container or tablet, all of a batch scheduled before any is waited for.
// Each job goes out as the thread that scheduled it: it carries that
// thread's acting user (none included) and installs it for its run, and the
// flusher gets its own back afterwards.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"

namespace tyrn::fs {

// The identity of the calling thread, to be worn by another one.
class CallerIdentity {
 public:
  CallerIdentity() : user_(SaveThreadUser()) {}

  // The caller's user on this thread for a scope, whole; the thread's own
  // comes back at its end.
  class Scope {
   public:
    explicit Scope(const CallerIdentity& caller) : saved_(SaveThreadUser()) {
      RestoreThreadUser(caller.user_);
    }
    ~Scope() { RestoreThreadUser(saved_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<ActingUser> saved_;
  };

 private:
  std::optional<ActingUser> user_;
};

// The part of a job's record that the batch keeps: the caller it runs as
// and its queue buffer.
struct CallerJob {
  CallerIdentity caller;
  AsyncReqBuffer* rbuf = nullptr;
};

// A batch of job records (each a CallerJob) that it owns. A record's
// callback installs `caller` (CallerIdentity::Scope) and writes only its own
// record.
template <class Record>
class CallerJobBatch {
 public:
  CallerJobBatch() = default;
  CallerJobBatch(const CallerJobBatch&) = delete;
  CallerJobBatch& operator=(const CallerJobBatch&) = delete;
  ~CallerJobBatch() {
    Finish([](const Record&) {});
  }

  // Schedules fn(env, record, 0) on `queue` and keeps the record. Made on
  // the calling thread, the record carries its user.
  void Schedule(WriteQueue& queue, CallbackFuncWithEnv* fn, std::unique_ptr<Record> rec) {
    jobs_.reserve(jobs_.size() + 1);
    rec->rbuf = queue.ScheduleAsyncRequest(fn, rec.get());
    jobs_.push_back(rec.release());
  }

  bool empty() const { return jobs_.empty(); }

  // Waits for every job, the most recently scheduled first, hands each
  // finished record to `onDone`, then releases its buffer and destroys it.
  template <class OnDone>
  void Finish(OnDone onDone) {
    while (!jobs_.empty()) {
      Record* rec = jobs_.back();
      jobs_.pop_back();
      rec->rbuf->WaitOnCompletion();
      onDone(static_cast<const Record&>(*rec));
      rec->rbuf->Free(nullptr);
      delete rec;
    }
  }

 private:
  std::vector<Record*> jobs_;
};

}  // namespace tyrn::fs
