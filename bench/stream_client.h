// Both sides of consume_rate and consume_latency, run in a process of its
// own against the stream peer, through a home of its own whose clusters
// file names only the peer: the streams client connects the process's
// default cluster, which the other benchmarks' clients do not share.
#pragma once

#include <cstdint>

namespace tyrn::bench {

enum class StreamWork : uint64_t {
  kPollMessages,  // messages polled by the consumer of the filled topic
  kScanMessages,  // messages of the same rows through Scanner::Next, decoded
  kSendAndPoll,   // one message sent, flushed and polled, n times
};

// Runs `work` n times in the client process (started, and the topic
// filled, on first use); what it did.
uint64_t RunStreamClient(StreamWork work, uint64_t n);

// Serves as the client process when argv asks for it; false otherwise.
bool MaybeServeStreamClient(int argc, char** argv);

}  // namespace tyrn::bench
