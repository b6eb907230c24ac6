// hb_put_rate: rows a second of bufferable hb_mutation_send of one-cell
// rows with 100-byte values, their callbacks and a flush each batch, from
// one thread, against apiCommonPutOrDelete of like rows from as many
// threads as the normal pool has workers, one row a call, and the same
// flushes.
// hb_get_rate: gets a second of one row with 64 in flight, sent from one
// thread, against apiCommonGet of the row from the pool's worker count of
// threads, one call each at a time.
// hb_get_latency: microseconds of one get sent and awaited on its
// callback, against apiCommonGet on the calling thread.
// Both sides run in the C API's process (bench/hb_client.h); the stand-in
// peer in its own.
#include "bench/harness.h"
#include "bench/hb_client.h"

namespace tyrn::bench {
namespace {

Body Work(HbWork w) {
  return [w](uint64_t n) { return RunHbClient(w, n); };
}

void SetUp() { RunHbClient(HbWork::kCallGets, 1); }

const bool kRegistered = Register({"hb_put_rate", Unit::kOpsPerSecond, Work(HbWork::kSendPuts),
                                   Work(HbWork::kCorePuts), SetUp, kSpreadRounds}) &&
                         Register({"hb_get_rate", Unit::kOpsPerSecond, Work(HbWork::kSendGets),
                                   Work(HbWork::kCoreGets), SetUp, kSpreadRounds}) &&
                         Register({"hb_get_latency", Unit::kMicroseconds, Work(HbWork::kAwaitGets),
                                   Work(HbWork::kCallGets), SetUp, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
