// consume_rate: messages/s polled by one consumer of a topic of eight
// partitions holding 1,000,000 messages of 100-byte values, read from its
// beginning again at its end, against Scanner::Next over the same message
// rows with each row decoded by the consumer's row decoder.
// consume_latency: microseconds from the send and flush of one message to
// the poll that returns it, the partition idle and the fetcher's
// notification call waiting at the server, against a bare loopback round
// trip of the message's bytes.
// Both consumers run in a process of their own, the stream server in
// another.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bench/harness.h"
#include "bench/peer_process.h"
#include "bench/rpc_peer.h"
#include "bench/stream_client.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kMessageBytes = 100;

uint64_t Polled(uint64_t n) { return RunStreamClient(StreamWork::kPollMessages, n * 1000); }

uint64_t Scanned(uint64_t n) { return RunStreamClient(StreamWork::kScanMessages, n * 1000); }

uint64_t SentAndPolled(uint64_t n) { return RunStreamClient(StreamWork::kSendAndPoll, n); }

uint64_t BareRoundTrips(uint64_t n) {
  GetRpcPeer();
  static const int fd = ConnectBarePeer();
  struct {
    BareRequest hdr{kMessageBytes, kMessageBytes};
    char body[kMessageBytes] = {};
  } request;
  char reply[kMessageBytes];
  for (uint64_t i = 0; i < n; i++) {
    if (!WriteFull(fd, &request, sizeof request) || !ReadFull(fd, reply, sizeof reply)) {
      std::abort();
    }
  }
  return n;
}

void StartClient() { RunStreamClient(StreamWork::kScanMessages, 1); }

const bool kRegistered =
    Register({"consume_rate", Unit::kOpsPerSecond, Polled, Scanned, StartClient}) &&
    Register({"consume_latency", Unit::kMicroseconds, SentAndPolled, BareRoundTrips, StartClient,
              kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
