// file_read: MB/s of ReadRPC in 1 MiB calls of a remote, uncompressed file
// served by a stand-in cluster in another process, against a bare loopback
// socket moving the same bytes in 128 KiB exchanges one at a time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "bench/read_client.h"
#include "bench/read_peer.h"
#include "bench/rpc_peer.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = kReadCallBytes;
constexpr uint32_t kExchangeBytes = 128u << 10;

ReadClient& Reader() {
  static ReadClient* r = OpenReadClient();
  return *r;
}

void SetUp() {
  Reader();
  GetRpcPeer();
}

uint64_t ReadCalls(uint64_t n) { return Reader().Read(n); }

uint64_t BareExchanges(uint64_t n) {
  static const int fd = ConnectBarePeer();
  static std::vector<char>* buf = new std::vector<char>(kExchangeBytes);
  struct {
    BareRequest hdr{16, kExchangeBytes};
    char body[16] = {};
  } request;
  for (uint64_t i = 0; i < n * (kCallBytes / kExchangeBytes); i++) {
    if (write(fd, &request, sizeof request) != sizeof request) std::abort();
    size_t got = 0;
    while (got < kExchangeBytes) {
      ssize_t r = read(fd, buf->data() + got, kExchangeBytes - got);
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
  }
  return n * kCallBytes;
}

const bool kRegistered = Register({"file_read", Unit::kMBps, ReadCalls, BareExchanges, SetUp});

}  // namespace
}  // namespace tyrn::bench
