// What the reply fuzzers share: stand-in clusters in the fuzzer's process,
// on a manual clock that a pump moves on so that back-offs pass at once,
// and a way to put fuzzer bytes in place of a server's reply to the next
// call of one procedure. The bytes then reach the library as any reply
// does: framed (and on a secure cluster sealed) by the stand-in, over a
// loopback socket, to the client's RPC thread and its pending call.
// Included by one file per fuzzer.
//
// Input of a reply fuzzer: an operation byte (which call the fuzzer makes),
// a mode byte (see ReplyInput::Fault), the message's length (u16,
// little-endian), the message, and the reply data (the rest). The message
// is protobuf bytes, or a script that builds one (fuzz/reply_script.h).
//
// After each input a fuzzer checks what its call reported against what the
// server answered (see Answered) and makes one plain call, which must work.
#pragma once

#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/clock.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/common/held_memory.h"
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"
#include "fuzz/clock_pump.h"
#include "fuzz/reply_script.h"
#include "fuzz/seed_writer.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tyrn::fs::fuzz {

// A started cluster that lives until the process ends; aborts when it
// cannot start. A secure one gets a ticket file of the calling user, which
// the process's clients then present.
inline standin::Cluster* StartCluster(standin::ClusterOptions o) {
  o.clock = &FuzzClock();
  // Session keys change seldom: a change comes when the clock says, not
  // when an input does.
  constexpr int64_t kDayMicros = 86'400'000'000;
  o.sessionKeyRenewalMicros = kDayMicros;
  auto* c = new standin::Cluster(o);  // serves until the fuzzer exits
  std::string error;
  if (!c->Start(&error)) {
    std::fprintf(stderr, "stand-in cluster: %s\n", error.c_str());
    std::abort();
  }
  if (o.secure) {
    static std::string* ticketFile =
        new std::string("/tmp/" + o.name + "_fuzz_ticket_" + std::to_string(getpid()));
    setenv("TYRN_KEYFILE_KEY", c->keyFileKeyHex().c_str(), 1);
    setenv("TYRN_TICKETFILE_LOCATION", ticketFile->c_str(), 1);
    // The pump moves the cluster's clock hours for each real half hour: a
    // ticket of the default day would expire within a long run, and every
    // handshake after it fail.
    constexpr uint64_t kTicketLifetimeSec = uint64_t{10} * 365 * 86'400;
    if (!c->WriteTicketFile(*ticketFile,
                            c->IssueUserTicket(getuid(), "fuzzer", {getgid()}, kTicketLifetimeSec),
                            &error)) {
      unlink(ticketFile->c_str());
      std::fprintf(stderr, "ticket file: %s\n", error.c_str());
      std::abort();
    }
    Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId());
    Security* sec = Security::GetSecurityInstance();
    sec->clusterOptions().SetClusterOption(o.name.c_str(), "secure", "true");
    // The process keeps the ticket once read, so the file goes at once: a
    // fuzzer that aborts leaves nothing behind.
    TicketAndKey ticket;
    const int err = sec->GetTicketAndKeyForCluster(ServerKey, o.name.c_str(), &ticket);
    unlink(ticketFile->c_str());
    if (err != 0) {
      std::fprintf(stderr, "ticket file not read: %d\n", err);
      std::abort();
    }
  }
  return c;
}

// Starts the process as a soft-mounted front end does, with the write
// queue and the page pool: a call whose servers fail ends with their error.
inline void StartProcess() {
  FuzzClock();
  if (ProcessStart(nullptr, nullptr) != 0) std::abort();
  DisableHardMount(false);
  SetExpireCidCacheInSecs(43200);
  static FenClientInitParams* params = [] {
    auto* p = new FenClientInitParams;  // the process keeps it
    p->hardMount = false;
    return p;
  }();
  if (ProcessStart(nullptr, params) != 0) std::abort();
  DisableHardMount(true);
}

// A client of the cluster, kept until the process ends.
inline FenClient* NewClient(standin::Cluster& c) {
  std::vector<uint64_t> q;
  for (int i = 0; i < c.locationServerCount(); i++) {
    q.push_back(PackEndpoint(c.locationServer(i).addressNumber(), c.locationServer(i).port()));
  }
  int err = 0;
  FenClient* client =
      FenClient::GetClient(nullptr, c.name().c_str(), q.data(), static_cast<int>(q.size()), 0, 0, 0,
                           nullptr, nullptr, false, nullptr, &err);
  if (client == nullptr || err != 0) {
    std::fprintf(stderr, "no client of %s: %d\n", c.name().c_str(), err);
    std::abort();
  }
  return client;
}

// The calling user, as the owner of what a fuzzer makes on a cluster.
inline standin::Caller Me() {
  standin::Caller me;
  me.uid = getuid();
  me.gids = {getgid()};
  return me;
}

// A call of the cluster: (program, procedure).
struct Call {
  uint32_t program = 0;
  uint32_t procedure = 0;
};

// What the fuzzed replies were: filled in on the stand-in's threads as
// they are sent.
class SentReplies {
 public:
  void Add(const std::string& message, size_t dataLen) {
    const std::optional<int32_t> status = WireStatus(message);
    std::lock_guard<std::mutex> l(mu_);
    count_++;
    messageLen_ = message.size();
    dataLen_ = dataLen;
    status_ = status;
    if (!status || *status == 0) allFailed_ = false;
  }
  int count() const {
    std::lock_guard<std::mutex> l(mu_);
    return count_;
  }
  // Whether every one so far was well-formed with a non-zero status.
  bool allFailed() const {
    std::lock_guard<std::mutex> l(mu_);
    return allFailed_;
  }
  // The last one's status, when its message was well-formed.
  std::optional<int32_t> status() const {
    std::lock_guard<std::mutex> l(mu_);
    return status_;
  }
  size_t messageLen() const {
    std::lock_guard<std::mutex> l(mu_);
    return messageLen_;
  }
  size_t dataLen() const {
    std::lock_guard<std::mutex> l(mu_);
    return dataLen_;
  }

 private:
  mutable std::mutex mu_;
  int count_ = 0;
  std::optional<int32_t> status_;
  bool allFailed_ = true;
  size_t messageLen_ = 0;
  size_t dataLen_ = 0;
};

struct ReplyInput {
  // Mode, its low two bits: what the input does to the reply (Fault).
  static constexpr uint8_t kKindMask = 3;
  enum Kind : uint8_t { kAnswer, kMessage, kData, kDamage };
  // Kind kMessage: the input's message goes after the handler's; kData:
  // the input's data patches the handler's.
  static constexpr uint8_t kAfter = 4;
  // Kinds kAnswer and kMessage: the message is a script
  // (fuzz/reply_script.h).
  static constexpr uint8_t kScript = 8;
  static constexpr int kPartShift = 2;
  static constexpr int kParts = 3;

  uint8_t op = 0;
  uint8_t mode = 0;
  std::string message;
  std::string data;

  // None when the input is too short to say anything.
  static std::optional<ReplyInput> Parse(const uint8_t* bytes, size_t size) {
    if (size < 4) return std::nullopt;
    ReplyInput r;
    r.op = bytes[0];
    r.mode = bytes[1];
    size_t len = bytes[2] | (size_t{bytes[3]} << 8);
    if (len > size - 4) len = size - 4;
    r.message.assign(reinterpret_cast<const char*>(bytes + 4), len);
    r.data.assign(reinterpret_cast<const char*>(bytes + 4 + len), size - 4 - len);
    return r;
  }

  std::string Encode() const {
    std::string out;
    out.push_back(static_cast<char>(op));
    out.push_back(static_cast<char>(mode));
    PutLE(&out, message.size(), 2);
    return out + message + data;
  }

  Kind kind() const { return static_cast<Kind>(mode & kKindMask); }

  // The message the input gives: its script run, or its bytes.
  std::string Message() const { return (mode & kScript) != 0 ? RunScript(message) : message; }

  // The fault, which notes each reply it sends in `sent`.
  // Kinds: kAnswer answers with the input's message and data in place of
  // the handler; kMessage runs the handler and puts the input's message in
  // place of its message, or with kAfter after it (which merges the two
  // as one message: fields the input sets win, the rest stay as the server
  // set them); kData puts the input's data in place of the handler's, or
  // with kAfter patches it (see Patch); kDamage runs the handler and flips
  // one bit of the reply frame's header, message or data (the mode's next
  // bits), at the offset in the part that the message's first two bytes
  // give (little-endian), the bit that its third byte gives.
  standin::Fault Fault(std::shared_ptr<SentReplies> sent) const {
    using standin::Fault;
    switch (kind()) {
      case kAnswer:
        return Fault::Answer([m = Message(), d = data, sent](
                                 const standin::Request&, std::shared_ptr<standin::Responder> r) {
          sent->Add(m, d.size());
          r->ReplyBytes(m, d);
        });
      case kMessage:
        return Fault::EditReply([m = Message(), after = (mode & kAfter) != 0, sent](
                                    std::string* msg, std::string* data) {
          *msg = after ? *msg + m : m;
          sent->Add(*msg, data->size());
        });
      case kData:
        return Fault::EditReply(
            [d = data, patch = (mode & kAfter) != 0, sent](std::string* msg, std::string* data) {
              if (patch) {
                Patch(data, d);
              } else {
                *data = d;
              }
              sent->Add(*msg, data->size());
            });
      case kDamage:
        break;
    }
    ByteReader at(message);
    const size_t offset = at.remaining() >= 2 ? at.U16le() : 0;
    const int bit = at.empty() ? 0 : at.U8();
    return Fault::Damage(static_cast<Fault::Part>((mode >> kPartShift) % kParts), offset, bit);
  }

  // Patches `data` as `patches` say: each patch is an offset (u16,
  // little-endian, taken modulo the data's length), a length byte and that
  // many bytes, written over the data from the offset on (and past its end,
  // which lengthens it). Empty data takes the bytes as they are.
  static void Patch(std::string* data, std::string_view patches) {
    ByteReader in(patches);
    while (in.remaining() >= 3) {
      const size_t at = in.U16le();
      const std::string_view bytes = in.Text(std::min<size_t>(in.U8(), in.remaining()));
      const size_t from = data->empty() ? 0 : at % data->size();
      if (from + bytes.size() > data->size()) data->resize(from + bytes.size());
      data->replace(from, bytes.size(), bytes);
    }
  }
};

// The next call of (program, procedure) on the node takes `fault`.
inline void OnNextCall(standin::Node& n, uint32_t program, uint32_t procedure,
                       standin::Fault fault) {
  n.faults().Add(program, procedure, n.faults().Count(program, procedure) + 1, std::move(fault));
}

// The next call of (program, procedure) on each node of the cluster (its
// location servers too) takes `fault`.
inline void OnNextCallAnywhere(standin::Cluster& c, uint32_t program, uint32_t procedure,
                               const standin::Fault& fault) {
  for (int i = 0; i < c.size(); i++) OnNextCall(c.node(i), program, procedure, fault);
  for (int i = 0; i < c.locationServerCount(); i++) {
    OnNextCall(c.locationServer(i), program, procedure, fault);
  }
}

// Forgets every fault that the last input left unused.
inline void ClearFaults(standin::Cluster& c) {
  for (int i = 0; i < c.size(); i++) c.node(i).faults().Clear();
  for (int i = 0; i < c.locationServerCount(); i++) c.locationServer(i).faults().Clear();
}

// Records the real reply of the next call of (program, procedure) anywhere
// on the cluster, as a mode-0 input of operation `op`.
class ReplyRecorder {
 public:
  ReplyRecorder(standin::Cluster& c, uint32_t program, uint32_t procedure, uint8_t op)
      : seen_(std::make_shared<Seen>()) {
    seen_->input.op = op;
    OnNextCallAnywhere(c, program, procedure,
                       standin::Fault::EditReply([s = seen_](std::string* m, std::string* d) {
                         if (s->done.exchange(true)) return;
                         s->input.message = *m;
                         s->input.data = *d;
                       }));
  }
  bool done() const { return seen_->done.load(); }
  // Writes the recorded reply as seed `name`; aborts when none came.
  void Write(const std::string& name) const {
    if (!seen_->done.load()) {
      std::fprintf(stderr, "no reply recorded for seed %s\n", name.c_str());
      std::abort();
    }
    WriteSeed(name, seen_->input.Encode());
  }

 private:
  struct Seen {
    std::atomic<bool> done{false};
    ReplyInput input;
  };
  std::shared_ptr<Seen> seen_;
};

// What an operation that the fuzzer answered saw, for the checks after it.
struct Answered {
  int calls = 0;  // calls of the answered procedures that the operation made
  int taken = 0;  // of those, the calls answered as the input says
  bool damaged = false;
  bool allFailed = false;         // every fuzzed reply parsed, with a non-zero status
  std::optional<int32_t> status;  // the last fuzzed reply's, when it parsed
  size_t messageLen = 0;          // the last fuzzed reply's message
  size_t dataLen = 0;             // and its data

  // Every call the operation made was answered by an intact fuzzed reply
  // with a non-zero status: the operation cannot have succeeded.
  bool OnlyFailures() const {
    return calls > 0 && taken == calls && !damaged && allFailed && status && *status != 0;
  }
};

// Aborts, saying why, when `failed` is false for an operation whose
// replies were all failures.
inline void CheckFailed(const char* what, const Answered& a, bool failed) {
  if (!a.OnlyFailures() || failed) return;
  std::fprintf(stderr, "%s reported success although its server answered status %d\n", what,
               *a.status);
  std::abort();
}

// Aborts when `ok` is false: a plain call after the fuzzed one failed.
inline void CheckPlain(const char* what, bool ok) {
  if (ok) return;
  std::fprintf(stderr, "%s failed after the fuzzed reply, with nothing fuzzed\n", what);
  std::abort();
}

// Forgets every node's request log and the table servers' log of puts, so
// that a long run keeps no memory per input.
inline void ForgetLogs(standin::Cluster& c) {
  c.tables().ForgetPutLog();
  for (int i = 0; i < c.size(); i++) c.node(i).log().ForgetAll();
  for (int i = 0; i < c.locationServerCount(); i++) c.locationServer(i).log().ForgetAll();
}

// Counts the logged calls of `calls` on node `n`, and the damaged ones.
inline void CountCalls(standin::Node& n, const std::vector<Call>& calls, Answered* a) {
  for (const standin::LogEntry& e : n.log().Entries()) {
    for (const Call& call : calls) {
      if (e.program != call.program || e.procedure != call.procedure) continue;
      a->calls++;
      if (e.damaged) {
        a->taken++;
        a->damaged = true;
      }
    }
  }
}

// Waits until the cluster's nodes are done with what they were asked, and
// then the engine's thread, so that none of their work on the library's
// code (the messages' parsing and freeing) falls into the next input.
inline void Settle(standin::Cluster& c) {
  constexpr std::chrono::milliseconds kLimit(1000);
  for (int i = 0; i < c.size(); i++) c.node(i).WaitUntilIdle(kLimit);
  for (int i = 0; i < c.locationServerCount(); i++) c.locationServer(i).WaitUntilIdle(kLimit);
  WaitForEngineIdle();
  // The connections that the client closed end on the stand-in too, and
  // what their threads held is freed within the input that closed them.
  for (int i = 0; i < c.size(); i++) c.node(i).WaitUntilClosedGone(kLimit);
  for (int i = 0; i < c.locationServerCount(); i++) {
    c.locationServer(i).WaitUntilClosedGone(kLimit);
  }
}

// libFuzzer looks for leaks after an input that allocated more than it
// freed, and stops looking for good once a thousand such inputs leaked
// nothing; a client whose background threads free an input's memory in a
// later one (the stream consumers' fetchers) gets there within minutes. So
// every this many inputs a reply fuzzer checks the whole process itself,
// with the cluster settled. A leak aborts the run; the input saved with it
// is the one just run, which need not be the one that leaked.
inline constexpr int kLeakCheckEvery = 1000;

inline void CheckForLeaksNow() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  static int inputs = 0;
  if (++inputs % kLeakCheckEvery != 0) return;
  if (__lsan_do_recoverable_leak_check() != 0) {
    std::fprintf(stderr,
                 "leak found by the check after every %dth input: the input saved now need not "
                 "be the one that leaked; the stacks above say what did\n",
                 kLeakCheckEvery);
    std::abort();
  }
#endif
#endif
}

// What each input of a reply fuzzer runs under: the clock moves, and at
// the end the cluster settles and forgets what it logged, so that the
// input frees what it made.
class InputScope {
 public:
  explicit InputScope(standin::Cluster& c) : cluster_(c) {}
  ~InputScope() {
    Settle(cluster_);
    ForgetLogs(cluster_);
    CheckForLeaksNow();
  }
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;

 private:
  ClockForInput clock_;
  standin::Cluster& cluster_;
};

// Makes `call` with the next call of each of `calls` anywhere on the
// cluster answered as `in` says; what `call` left of those answers unused
// is forgotten afterwards. Returns what the answered calls were.
template <class Fn>
Answered WithAnswer(standin::Cluster& c, const ReplyInput& in, const std::vector<Call>& calls,
                    Fn call) {
  ForgetLogs(c);
  auto sent = std::make_shared<SentReplies>();
  const standin::Fault fault = in.Fault(sent);
  for (const Call& k : calls) OnNextCallAnywhere(c, k.program, k.procedure, fault);
  call();
  ClearFaults(c);
  Settle(c);
  Answered a;
  for (int i = 0; i < c.size(); i++) CountCalls(c.node(i), calls, &a);
  for (int i = 0; i < c.locationServerCount(); i++) CountCalls(c.locationServer(i), calls, &a);
  a.taken += sent->count();
  a.allFailed = sent->allFailed();
  a.status = sent->status();
  a.messageLen = sent->messageLen();
  a.dataLen = sent->dataLen();
  ForgetLogs(c);
  return a;
}

// Writes seed `name`: the real reply that `call` got to the first of
// `calls` it made, as an input of operation `op`. `call` runs again (at
// most `tries` times) while none came, for replies that come on their own.
template <class Fn>
void RecordSeed(standin::Cluster& c, const std::vector<Call>& calls, uint8_t op,
                const std::string& name, Fn call, int tries = 1) {
  std::vector<ReplyRecorder> recs;
  for (const Call& k : calls) recs.emplace_back(c, k.program, k.procedure, op);
  auto any = [&] {
    for (const ReplyRecorder& r : recs) {
      if (r.done()) return &r;
    }
    return static_cast<const ReplyRecorder*>(nullptr);
  };
  for (int i = 0; i < tries && any() == nullptr; i++) call();
  ClearFaults(c);
  if (any() == nullptr) {
    std::fprintf(stderr, "no reply recorded for seed %s\n", name.c_str());
    std::abort();
  }
  any()->Write(name);
}

// The end of a reply fuzzer's set-up: the clock pump starts; asked for
// seeds, the fuzzer writes them and exits. Else each operation byte below
// `ops` runs twice with the servers' own replies, so that the first inputs
// find the library as every later one does (connections made, caches and
// free lists filled), and from then on the clock moves only for inputs.
inline int Ready(void (*writeSeeds)(), int ops) {
  StartClockPump();
  // The queue of destroyed handles' memory starts full, of blocks of one
  // byte: from the first input on, each handle destroyed lets one older
  // block go back to the heap, and an input's frees match its mallocs.
  for (size_t i = 0; i < kHeldObjects; i++) ReleaseHeld(AllocateHeld(1, 1), 1, 1);
  if (SeedDir() != nullptr) {
    writeSeeds();
    std::exit(0);
  }
  for (int round = 0; round < 2; round++) {
    for (int op = 0; op < ops; op++) {
      ReplyInput real;
      real.op = static_cast<uint8_t>(op);
      real.mode = ReplyInput::kMessage | ReplyInput::kAfter;
      const std::string bytes = real.Encode();
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
  RunClockOnlyForInputs();
  return 0;
}

// Quiet security output, and what decoders print to standard output: the
// fuzzer prints enough (on standard error).
inline void Quiet() {
  security_logLevel = -1;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace tyrn::fs::fuzz
