// The other side of the RPC benchmarks: a process of its own, started once
// from this program's own executable, serving over loopback
//  - an echo program on the engine's own serving half, and
//  - a bare TCP server that answers each request with as many bytes as the
//    request asks for.
// The peer ends when this process does.
#pragma once

#include <cstdint>

namespace tyrn::bench {

inline constexpr uint32_t kRpcPeerProgram = 5201;
// Procedures of the echo program; requests and replies are Key messages.
inline constexpr uint16_t kPeerEcho = 1;     // replies with the request
inline constexpr uint16_t kPeerDataOut = 2;  // replies with key() bytes of data

// Bare server requests: these two words, then `requestLen` bytes; the reply
// is `replyLen` bytes.
struct BareRequest {
  uint32_t requestLen;
  uint32_t replyLen;
};

struct RpcPeer {
  uint16_t rpcPort = 0;
  uint16_t barePort = 0;
};

// Starts the peer on first use (and the engine of this process), and
// returns its ports. Stops the program when the peer cannot start.
const RpcPeer& GetRpcPeer();

// Starts this program again as `/proc/self/exe flag REPORTFD PARENTFD`: the
// child reports on REPORTFD and should end once PARENTFD reads end of file
// (this process has gone). Returns the reading end of REPORTFD.
int SpawnSelf(const char* flag);

// Runs the peer in this process when argv asks for it; false otherwise.
bool MaybeServeRpcPeer(int argc, char** argv);

// A connection to the peer's bare server, with TCP_NODELAY.
int ConnectBarePeer();

}  // namespace tyrn::bench
