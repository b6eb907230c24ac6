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
// little-endian), the message, and the reply data (the rest).
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"
#include "fuzz/seed_writer.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"

namespace tyrn::fs::fuzz {

// The process's manual clock, installed before anything reads the time.
inline ManualClock& FuzzClock() {
  static ManualClock* clock = [] {
    auto* c = new ManualClock;  // the engine's threads use it until exit
    Clock::SetForTesting(c);
    return c;
  }();
  return *clock;
}

// Moves the clock on by 50 ms every real millisecond, for as long as the
// process lives, so that back-offs, retries and call time-outs pass at once.
inline void StartClockPump() {
  static std::thread* pump = new std::thread([] {
    for (;;) {
      FuzzClock().Advance(50'000);
      // The engine's call timer runs when its thread wakes; an engine that
      // is still starting is left alone.
      if (RpcThr::Port() > 0) GetServer(0, 0)->Poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  (void)pump;
}

// A started cluster that lives until the process ends; aborts when it
// cannot start. A secure one gets a ticket file of the calling user, which
// the process's clients then present.
inline standin::Cluster* StartCluster(standin::ClusterOptions o) {
  o.clock = &FuzzClock();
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
    if (!c->WriteTicketFile(*ticketFile, c->IssueUserTicket(getuid(), "fuzzer", {getgid()}),
                            &error)) {
      std::fprintf(stderr, "ticket file: %s\n", error.c_str());
      std::abort();
    }
    std::atexit([] { unlink(ticketFile->c_str()); });
    Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId());
    Security::GetSecurityInstance()->clusterOptions().SetClusterOption(o.name.c_str(), "secure",
                                                                       "true");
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

struct ReplyInput {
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

  // Mode, its low two bits: 0 answers with the input's message and data in
  // place of the handler; 1 runs the handler and puts the input's message
  // in place of its message, or with bit 2 after it (which merges the two
  // as one message: fields the input sets win, the rest stay as the server
  // set them); 2 puts the input's data in place of the handler's; 3 runs
  // the handler and flips a byte of the reply frame's header, message or
  // data (the mode's next bits).
  standin::Fault Fault() const {
    using standin::Fault;
    switch (mode & 3) {
      case 0:
        return Fault::Answer([m = message, d = data](const standin::Request&,
                                                     std::shared_ptr<standin::Responder> r) {
          r->ReplyBytes(m, d);
        });
      case 1:
        return Fault::EditReply(
            [m = message, merge = (mode & 4) != 0](std::string* msg, std::string*) {
              *msg = merge ? *msg + m : m;
            });
      case 2:
        return Fault::EditReply([d = data](std::string*, std::string* data) { *data = d; });
      default:
        return Fault::Damage(static_cast<Fault::Part>((mode >> 2) % 3));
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

// A call of the cluster: (program, procedure).
using Call = std::pair<uint32_t, uint32_t>;

// Makes `call` with the next call of each of `calls` anywhere on the
// cluster answered as `in` says; what `call` left of those answers unused
// is forgotten afterwards.
template <class Fn>
void WithAnswer(standin::Cluster& c, const ReplyInput& in, const std::vector<Call>& calls,
                Fn call) {
  const standin::Fault fault = in.Fault();
  for (auto [program, procedure] : calls) OnNextCallAnywhere(c, program, procedure, fault);
  call();
  ClearFaults(c);
}

// Writes seed `name`: the real reply that `call` got to the first of
// `calls` it made, as an input of operation `op`. `call` runs again (at
// most `tries` times) while none came, for replies that come on their own.
template <class Fn>
void RecordSeed(standin::Cluster& c, const std::vector<Call>& calls, uint8_t op,
                const std::string& name, Fn call, int tries = 1) {
  std::vector<ReplyRecorder> recs;
  for (auto [program, procedure] : calls) recs.emplace_back(c, program, procedure, op);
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
// seeds, the fuzzer writes them and exits.
inline int Ready(void (*writeSeeds)()) {
  StartClockPump();
  if (SeedDir() != nullptr) {
    writeSeeds();
    std::exit(0);
  }
  return 0;
}

// Quiet security output, and what decoders print to standard output: the
// fuzzer prints enough (on standard error).
inline void Quiet() {
  security_logLevel = -1;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace tyrn::fs::fuzz
