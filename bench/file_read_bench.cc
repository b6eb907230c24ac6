// file_read: MB/s of ReadRPC in 1 MiB calls of a remote, uncompressed file
// served by a stand-in cluster in another process, against a bare loopback
// socket moving the same bytes in 128 KiB exchanges one at a time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bare_exchange.h"
#include "bench/harness.h"
#include "bench/read_client.h"
#include "bench/read_peer.h"
#include "bench/rpc_peer.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = kReadCallBytes;

ReadClient& Reader() {
  static ReadClient* r = OpenReadClient();
  return *r;
}

void SetUp() {
  Reader();
  GetRpcPeer();
}

uint64_t ReadCalls(uint64_t n) { return Reader().Read(n); }

uint64_t BareExchanges(uint64_t n) { return BareReads(n * kCallBytes); }

const bool kRegistered =
    Register({"file_read", Unit::kMBps, ReadCalls, BareExchanges, SetUp, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
