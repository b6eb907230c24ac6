// The baseline of the file benchmarks: the same bytes moved over a bare
// loopback socket to the rpc peer's bare server, in 128 KiB exchanges one
// at a time. Each run opens a connection of its own, which the peer serves
// on a new thread: the rounds then sample where the scheduler puts the two
// threads (sharing a core, a ping-pong runs at about twice the speed)
// instead of keeping the first draw for the whole benchmark.
#pragma once

#include <cstdint>

namespace tyrn::bench {

inline constexpr uint32_t kBareExchangeBytes = 128u << 10;

// Receives `bytes`, cut to a multiple of kBareExchangeBytes: each exchange
// asks with a 16-byte request and reads 128 KiB of reply. Returns the bytes
// received.
uint64_t BareReads(uint64_t bytes);
// Sends `bytes` the same way: 128 KiB requests, each answered with 8
// bytes. Returns the bytes sent.
uint64_t BareWrites(uint64_t bytes);

}  // namespace tyrn::bench
