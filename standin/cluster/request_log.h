// The log of every request a stand-in node received and what became of
// it, for tests to read. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs::standin {

enum class Outcome {
  kPending,     // the handler has not answered yet
  kReplied,     // a reply was sent
  kRejected,    // a rejection was sent; `status` is its reason
  kHeld,        // a reply waits for the node to release it
  kDropped,     // the reply was thrown away
  kClosed,      // the connection was closed instead of answering
  kUnanswered,  // the handler let the call go without an answer
  kRefused,     // the frame failed validation; `reason` says why
};

struct LogEntry {
  uint64_t id = 0;  // the entry's number in the log, from 0
  uint32_t program = 0;
  uint32_t procedure = 0;
  uint64_t connection = 0;
  int nth = 0;
  int64_t micros = 0;  // when the request arrived, on the node's clock
  Outcome outcome = Outcome::kPending;
  int32_t status = 0;    // field 1 of the reply message, or the rejection reason
  bool damaged = false;  // the reply frame was damaged on purpose
  bool held = false;     // the reply was held before it was sent
  std::string reason;
  std::string message;  // the plain request message, as the handler saw it
  // On a secure node: the user of the ticket the caller authenticated with.
  std::optional<CredentialsMsg> ticketCreds;

  // The request message parsed as M; false when it does not parse.
  template <class M>
  bool Parse(M* out) const {
    return ParseMessage(out, message);
  }
};

class RequestLog {
 public:
  uint64_t Add(LogEntry entry) EXCLUDES(mu_);
  void Finish(uint64_t id, Outcome outcome, int32_t status) EXCLUDES(mu_);
  void MarkDamaged(uint64_t id) EXCLUDES(mu_);
  void MarkHeld(uint64_t id) EXCLUDES(mu_);
  // Records why the handler refused what the request asked (the first
  // reason given stays).
  void Note(uint64_t id, std::string_view reason) EXCLUDES(mu_);

  // Drops the entries logged so far; their ids are not given again, and
  // Entry of one of them is empty. For long runs, such as a fuzzer's, that
  // would otherwise keep every request.
  void ForgetAll() EXCLUDES(mu_);

  // The entries logged since the last ForgetAll.
  std::vector<LogEntry> Entries() EXCLUDES(mu_);
  LogEntry Entry(uint64_t id) EXCLUDES(mu_);
  // Entries logged so far, forgotten ones too: the id of the next one.
  size_t size() EXCLUDES(mu_);
  // Calls of (program, procedure) logged since the last ForgetAll.
  int CountOf(uint32_t program, uint32_t procedure) EXCLUDES(mu_);
  // Waits until the log holds `n` entries; false when `limit` passed first.
  bool WaitForSize(size_t n, std::chrono::milliseconds limit) EXCLUDES(mu_);
  // Waits until entry `id` is no longer pending.
  bool WaitForOutcome(uint64_t id, std::chrono::milliseconds limit) EXCLUDES(mu_);

 private:
  // Waits for a change; false when the deadline has passed.
  bool WaitBefore(std::chrono::steady_clock::time_point deadline) REQUIRES(mu_);

  // The kept entry of `id`, or null.
  LogEntry* Find(uint64_t id) REQUIRES(mu_);

  Mutex mu_;
  CondVar changed_;
  uint64_t forgotten_ GUARDED_BY(mu_) = 0;  // the id of entries_[0]
  std::vector<LogEntry> entries_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
