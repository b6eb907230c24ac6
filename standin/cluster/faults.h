// Scripted faults of one stand-in node, by program, procedure and the n-th
// call of that procedure on the node. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/request.h"

namespace tyrn::fs::standin {

struct Fault {
  enum class Kind {
    kStatus,  // answer with a reply holding only `status`, without running the handler
    kReject,  // reject the call (the caller sees 38)
    kHold,    // run the handler but keep its reply until the node releases it
    kDrop,    // run the handler and throw its reply away
    kDamage,  // run the handler and flip a byte (or one bit of it) of `part` in the reply frame
    kClose,   // close the connection when the request arrives
    kAnswer,  // run `answer` in place of the handler (e.g. a moved master)
    // Run the handler, which answers the rows of a put with `rows`: entry i
    // for the i-th key of the request (the rows of one key share it), the
    // last entry for every key after it. A row given 0 is served as usual.
    // A get's rows take them likewise, one per key of the request.
    kRowStatus,
    // As kRowStatus, but entry i is for the i-th row of the request, so
    // that rows of one key (a stream partition's) get different answers.
    kRowStatusEach,
    // Run the handler, which stores nothing and answers `status` zeros in
    // place of one status per row: a malformed answer.
    // A get answers that many rows of status 0 without values.
    kRowCount,
    kDelay,      // run the handler and send its reply `delayMillis` later, on the node's clock
    kEditReply,  // run the handler through a responder that runs `edit` on its reply
    kFetch,      // run a stream server's message fetch with `fetch` done to its reply
  };
  // Edits a reply's message and data (on a secure node, the data as the
  // handler gave it, before the frame is sealed).
  using Edit = std::function<void(std::string* message, std::string* data)>;
  // Tells from a call's plain request message whether the fault is meant
  // for it.
  using Match = std::function<bool(const std::string& message)>;
  enum class Part { kHeader, kMessage, kData };

  // A damaged byte has every bit flipped, or only `damageBit` when set.
  static constexpr int kWholeByte = -1;

  Kind kind = Kind::kStatus;
  int32_t status = 0;
  Part part = Part::kHeader;
  Handler answer;
  std::vector<int32_t> rows;
  int64_t delayMillis = 0;
  Edit edit;
  FetchFault fetch;
  // When set, only calls that it accepts take the fault; the rule's count
  // is of those calls, and the others are served as usual.
  Match when;
  // The damaged byte, counted from the start of `part` and taken modulo
  // its length, and the bit of it that flips (0 .. 7).
  size_t damageAt = 0;
  int damageBit = kWholeByte;

  static Fault Status(int32_t status) { return {Kind::kStatus, status}; }
  static Fault Reject() { return {Kind::kReject}; }
  static Fault Hold() { return {Kind::kHold}; }
  static Fault Drop() { return {Kind::kDrop}; }
  static Fault Damage(Part part) { return {Kind::kDamage, 0, part}; }
  static Fault Damage(Part part, size_t at, int bit) {
    Fault f{Kind::kDamage, 0, part};
    f.damageAt = at;
    f.damageBit = bit & 7;
    return f;
  }
  static Fault Close() { return {Kind::kClose}; }
  static Fault Answer(Handler h) { return {Kind::kAnswer, 0, Part::kHeader, std::move(h)}; }
  static Fault RowStatus(std::vector<int32_t> rows) {
    return {Kind::kRowStatus, 0, Part::kHeader, {}, std::move(rows)};
  }
  static Fault RowStatusEach(std::vector<int32_t> rows) {
    return {Kind::kRowStatusEach, 0, Part::kHeader, {}, std::move(rows)};
  }
  static Fault RowCount(int32_t count) { return {Kind::kRowCount, count}; }
  static Fault Delay(int64_t millis) { return {Kind::kDelay, 0, Part::kHeader, {}, {}, millis}; }
  static Fault EditReply(Edit edit) {
    return {Kind::kEditReply, 0, Part::kHeader, {}, {}, 0, std::move(edit)};
  }
  // In a message fetch, the partitions whose scan starts with `feed` (a
  // partition key such as 0x03 "p001", or a sequence prefix; every
  // partition when empty) are answered `status`.
  static Fault FeedStatus(std::string feed, int32_t status) {
    Fault f{Kind::kFetch};
    f.fetch.feed = std::move(feed);
    f.fetch.status = status;
    return f;
  }
  // A message fetch's reply data damaged as `data` says; kUndecodable
  // spoils the rows of the partitions that `feed` selects.
  static Fault FetchData(FetchFault::Data data, std::string feed = {}) {
    Fault f{Kind::kFetch};
    f.fetch.feed = std::move(feed);
    f.fetch.data = data;
    return f;
  }
  // This fault, for the calls that `match` accepts only.
  Fault When(Match match) && {
    when = std::move(match);
    return std::move(*this);
  }
  // The same on the request parsed as `M`; a request that does not parse
  // is not matched.
  template <class M>
  Fault WhenRequest(std::function<bool(const M& request)> match) && {
    return std::move(*this).When([match = std::move(match)](const std::string& message) {
      M m;
      return ParseMessage(&m, message) && match(m);
    });
  }
  // The same on the reply parsed as `M`; a reply that does not parse goes
  // unchanged.
  template <class M>
  static Fault EditReplyAs(std::function<void(M* reply, std::string* data)> edit) {
    return EditReply([edit = std::move(edit)](std::string* message, std::string* data) {
      M m;
      if (!ParseMessage(&m, *message)) return;
      edit(&m, data);
      message->clear();
      SerializeMessage(m, message);
    });
  }
};

// A responder that hands `inner` each reply after `edit` has changed it.
std::shared_ptr<Responder> EditingResponder(std::shared_ptr<Responder> inner, Fault::Edit edit);

class FaultScript {
 public:
  // Applies `fault` to calls nth .. nth + times - 1 of (program,
  // procedure); nth 0 means every call. Rules added later win. A fault
  // with `when` applies to the first `times` calls from the nth on that it
  // matches (to every one it matches with nth 0).
  void Add(uint32_t program, uint32_t procedure, int nth, Fault fault, int times = 1) EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);

  // The calls of (program, procedure) counted so far.
  int Count(uint32_t program, uint32_t procedure) EXCLUDES(mu_);
  // Counts a call of (program, procedure) and returns its number and fault.
  // `message` is the call's plain request, for faults that match on it.
  std::pair<int, std::optional<Fault>> Take(uint32_t program, uint32_t procedure,
                                            const std::string& message = {}) EXCLUDES(mu_);

 private:
  struct Rule {
    uint32_t program;
    uint32_t procedure;
    int first;
    int times;
    Fault fault;
    int matched = 0;  // calls that a fault with `when` took
  };
  Mutex mu_;
  std::vector<Rule> rules_ GUARDED_BY(mu_);
  std::map<std::pair<uint32_t, uint32_t>, int> calls_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
