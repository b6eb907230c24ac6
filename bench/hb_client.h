// The process in which the asynchronous C table API benchmarks run both of
// their sides: the C API's process start and worker pools belong to it
// alone, whichever benchmark ran before in the driving process.
#pragma once

#include <cstdint>

namespace tyrn::bench {

// The work a run of the client process does.
enum class HbWork : uint32_t {
  kSendPuts = 1,   // bufferable hb_mutation_send from one thread, a flush each batch
  kCorePuts = 2,   // apiCommonPutOrDelete from the pool's worker count of threads
  kSendGets = 3,   // hb_get_send from one thread, 64 in flight
  kCoreGets = 4,   // apiCommonGet from the pool's worker count of threads
  kAwaitGets = 5,  // one hb_get_send at a time, awaited on its callback
  kCallGets = 6,   // apiCommonGet on the calling thread
};

// Runs `n` units of `work` in the client process (started on first use
// against the stand-in peer): the units done.
uint64_t RunHbClient(HbWork work, uint64_t n);

// Runs the client process when argv asks for it; false otherwise.
bool MaybeServeHbClient(int argc, char** argv);

}  // namespace tyrn::bench
