// The completions of the puts and deletes that one flushed put buffer
// reports together: one run on the high-priority pool completes them all.
// What their ends share is done once for the run where order allows: the
// table references go back by one lock of their connection before any
// callback, and a client is told of several ends at once unless a flush of
// it may be waiting for the ends told so far. Every flush therefore fires
// as soon as if each mutation had been settled on its own, right after its
// callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

namespace tyrn::fs::db {

class TyrnDBClientHandle;
class TyrnDBMutationHandle;
class TyrnDBResultHandle;
class TyrnDBTableInode;

// What the ends of operations leave to be done: their table references,
// their callbacks and their clients' counts.
class CompletionTally {
 public:
  // An operation that has ended, taken off its handle.
  struct Ending {
    TyrnDBClientHandle* client;
    TyrnDBTableInode* entry;  // the table reference it held; may be null
    void* op;                 // the handle, as its callback sees it
    OpCallback cb;            // may be null: the result is then deleted
    void* context;
    TyrnDBResultHandle* result;  // may be null
    int32_t err;
    bool isMutation;
    uint64_t seq;  // a mutation's number, kNoSequenceNumber for others
  };

  // Room for `n` endings, so that a run's adds copy nothing as they come.
  void reserve(size_t n) {
    endings_.reserve(n);
    clientOf_.reserve(n);
  }
  void add(const Ending& e);
  // Gives the table references back, then calls each callback in order and
  // tells its client after it whenever a pending flush of the client may
  // wait for nothing later in the tally, and after the client's last
  // ending at the latest (which may fire its disconnection and delete it).
  // Leaves the tally empty.
  void settle();

 private:
  struct Tables {
    TyrnDBClientHandle* client;  // whose connection holds the entry
    TyrnDBTableInode* entry;
    uint32_t count;
  };
  // The endings of one client not yet told to it.
  struct Untold {
    TyrnDBClientHandle* client;
    uint32_t others = 0;
    std::vector<uint64_t> mutations;
  };
  // Marks in tellAfter the endings after which a client must be told.
  void planTelling(std::vector<bool>* tellAfter);

  std::vector<Tables> tables_;
  std::vector<Ending> endings_;
  std::vector<size_t> clientOf_;  // index into untold_, by ending
  std::vector<Untold> untold_;
};

// One high-priority run over mutations whose outcomes are recorded.
class CompletionRun final : public ClientAsyncHandle {
 public:
  explicit CompletionRun(size_t expected) { mutations_.reserve(expected); }
  void add(TyrnDBMutationHandle* m) { mutations_.push_back(m); }
  bool empty() const { return mutations_.empty(); }
  // Completes each mutation in order, settles, and deletes the run.
  void doWork() override;

 private:
  std::vector<TyrnDBMutationHandle*> mutations_;
};

}  // namespace tyrn::fs::db
