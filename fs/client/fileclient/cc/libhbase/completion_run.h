// The completions of the puts and deletes that one flushed put buffer
// reports together: one run on the high-priority pool completes them all,
// and what their ends share is settled once for the run, after every
// callback of it, rather than once for each mutation: table references
// given back by one lock of their connection, clients told by one lock of
// theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

namespace tyrn::fs::db {

class TyrnDBClientHandle;
class TyrnDBMutationHandle;
class TyrnDBTableInode;

// What the ends of operations leave to be done after their callbacks.
class CompletionTally {
 public:
  // An operation of `client` on `entry` (may be null) has ended; `seq` is a
  // mutation's number, kNoSequenceNumber for others.
  void add(TyrnDBClientHandle* client, TyrnDBTableInode* entry, bool isMutation, uint64_t seq);
  // Gives the table references back, then tells each client, which may fire
  // its disconnection and be deleted. Leaves the tally empty.
  void settle();

 private:
  struct Tables {
    TyrnDBClientHandle* client;  // whose connection holds the entry
    TyrnDBTableInode* entry;
    uint32_t count;
  };
  struct Ends {
    TyrnDBClientHandle* client;
    uint32_t others = 0;
    std::vector<uint64_t> mutations;
  };
  std::vector<Tables> tables_;
  std::vector<Ends> ends_;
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
