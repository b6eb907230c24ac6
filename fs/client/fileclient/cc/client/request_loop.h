// The one loop that sends every request of the file, table and stream cores
// to a server: binding from the container-location cache, a liveness test,
// the RPC counters, the blocking send, and the client's reply policy, which
// decides whether the call is done, retried after a back-off, or failed.
//
// An operation describes its exchange (messages, fid, binding mode, data
// vectors, reply-data callback) and its departures from the common loop
// (statuses that end it at once, a step before each try, its profile words);
// it never repeats the loop. Retries above it (busy or moved rows, a stale
// chunk, a bad checksum) run the loop again.
//
// The operation fills the request's credentials before it runs the loop (an
// error there ends the operation before anything is sent); the loop sends
// the same request on every try.
//
// How the three programs use it:
//   file (28)    replica or master mode; no server gives the cache's error.
//   table (35)   stopOnRejected; replica, master or master-first mode; no
//                server gives the negated cache error.
//   stream (37)  stopStatuses {ESTALE, ERANGE}; master-first mode; no server
//                gives the negated cache error.
// In master-first mode, no server for a snapshot or mirror container while
// the master is still wanted turns the call to replica mode at once: a
// replica answers a read or refuses a change, and with no server at all the
// loop ends with the no-server result. A caller that counts such a
// container as an empty answer asks for masterlessSucceeds: the loop then
// ends with 0 and the response untouched. No server and no error from the
// cache gives 11. A reply-data callback that refuses ends the loop with its
// code, without the reply policy. The try limit
// is 10 with hard mount, where the policy holds the count below it, so that
// retryable outcomes are retried without end; else 3.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "fs/rpc/rpc_work_area.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class FidMsg;
class RpcBinding;
struct RpcExchange;

// A procedure number with this bit set is sent without the engine's
// time-out (a local transfer through the page pool); the loop's counters
// and the reply policy see the number without it.
inline constexpr uint16_t kNoTimeoutProcBit = 0x8000;

// How a call chooses its server.
enum class BindingMode {
  // Any live server that holds the container.
  kReplica,
  // The container's master only: requests that change data.
  kMaster,
  // The master, until a try fails on a snapshot or mirror container; from
  // then on any server.
  kMasterFirst,
};

// What the loop ends with when the cache has no server for the container.
enum class NoBindingResult {
  kCacheError,         // the cache's error, as it gives it (file requests)
  kNegatedCacheError,  // its negation (table and stream requests)
};

// The ERROR trace of a container without a server.
enum class NoServerForm {
  // "Rpc failed, P.N, no server found for cid C fid C.I.U" (a stream
  // request: without the fid).
  kProgram,
  // "Rpc failed, P.N, no server found for cid C".
  kCidOnly,
  kNone,
};

struct RpcExchange {
  // Reads the verdict of a parsed response: its `status` field.
  using StatusReader = int (*)(const google::protobuf::MessageLite& response);
  // The reader of a response type with an integer `status` field.
  template <class Response>
  static int StatusOf(const google::protobuf::MessageLite& response) {
    return static_cast<int>(static_cast<const Response&>(response).status());
  }
  // Runs before each try: an operation with two procedure forms chooses the
  // form again here. May change `procedure` and `procName`.
  using TryStep = void (*)(RpcExchange* x, void* arg);
  // Runs once a try has its binding, before anything is sent: may set
  // requestData (the put call seals its rows under the first binding's
  // session key). A non-zero result ends the loop with it, unsent.
  using BindingStep = int (*)(RpcExchange* x, RpcBinding* binding, void* arg);
  // Writes the operation's profile line (module ClntProfileRpc, DEBUG).
  using ProfileWriter = void (*)(const RpcExchange& x, uint32_t ip, uint32_t port,
                                 int64_t elapsedMs, int result, void* arg);
  // Writes the operation's own no-server trace in place of noServerForm's.
  using NoServerWriter = void (*)(const RpcExchange& x, void* arg);
  // Writes the operation's own slow-call trace (the try took at least
  // slowOpsTraceThreshold ms) in place of the common one.
  using SlowWriter = void (*)(const RpcExchange& x, uint32_t ip, uint32_t port, int64_t elapsedMs,
                              void* arg);

  uint16_t program = 0;
  uint16_t procedure = 0;
  // The procedure's name in the send trace, for example "GetattrProc".
  const char* procName = "";
  const google::protobuf::MessageLite* request = nullptr;
  google::protobuf::MessageLite* response = nullptr;
  StatusReader status = nullptr;
  // The file the request is about: its container picks the servers, and the
  // reply policy corrects that container's cache entry.
  const FidMsg* fid = nullptr;
  BindingMode mode = BindingMode::kReplica;
  NoBindingResult noBinding = NoBindingResult::kCacheError;

  std::span<iovec> requestData;
  std::span<iovec> replyData;
  // Supplies the reply-data vectors once the length is known, or refuses
  // the data (it is drained and the call fails).
  RpcIovSetupCallback replyDataCb = nullptr;
  void* replyDataArg = nullptr;

  // Reply statuses that end the loop at once, without the reply policy.
  std::span<const int> stopStatuses;
  // A rejected call (transport 38) ends the loop at once, without the policy.
  bool stopOnRejected = false;

  // Without a master on a snapshot or mirror container, a master-first
  // call ends with 0 and the response untouched instead of asking a replica.
  bool masterlessSucceeds = false;
  // Asks the cache whether the server is alive before each send (a dead one
  // counts as a try with EAGAIN); off: every try sends.
  bool askLiveness = true;
  // Counts each send in the client statistics.
  bool countStats = true;
  // Times each try for the slow-call trace.
  bool timing = true;
  // The slow-call trace only after a try that the reply policy accepted.
  bool slowOnlyAccepted = false;

  TryStep beforeTry = nullptr;
  void* beforeTryArg = nullptr;
  BindingStep afterBinding = nullptr;
  void* afterBindingArg = nullptr;
  NoServerForm noServerForm = NoServerForm::kProgram;
  NoServerWriter noServerTrace = nullptr;
  SlowWriter slowTrace = nullptr;
  // Handed to noServerTrace and slowTrace.
  void* traceArg = nullptr;
  // Without a writer, the common profile line ends with these words.
  const char* profileWords = "";
  ProfileWriter profile = nullptr;
  void* profileArg = nullptr;

  // Out: the binding and server index of the last try, for operations whose
  // reply names a server, and the number of tries counted.
  RpcBinding* binding = nullptr;
  int serverId = 0;
  int numTries = 0;
  // Out: the loop ended because the cache had no server for the container;
  // its result is then the cache's error (negated as noBinding says). The
  // sign of a result never tells this: a server's status reaches the stop
  // list and the reply policy as ServerStatus gives it, 0 or positive.
  bool noServer = false;
};

}  // namespace tyrn::fs
