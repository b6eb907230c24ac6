// The process that a benchmark's peer runs in: this program's own
// executable started again with a flag, which reports to its parent on a
// pipe and ends when the parent does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tyrn::bench {

bool ReadFull(int fd, void* buf, size_t n);
bool WriteFull(int fd, const void* buf, size_t n);

// Starts the peer as `EXE flag REPORTFD PARENTFD` and waits for its report
// of `size` bytes; false when it did not come.
bool StartPeerProcess(const char* flag, void* report, size_t size);

// Starts the peer as StartPeerProcess does and gives this process's ends
// of its two pipes: commands go to *toPeer, answers come from *fromPeer.
// The peer ends when *toPeer is closed or this process ends.
bool StartDrivenPeer(const char* flag, int* toPeer, int* fromPeer);

// A link to a driven peer: the peer is sent a set-up message and
// answers 0 once ready; each command then gets an answer of 8 bytes.
struct DrivenLink {
  int toPeer = -1;
  int fromPeer = -1;
};
// Starts the peer with `flag` and sends it `setup`: false when it did not
// start or was not ready.
bool StartDrivenLink(const char* flag, const void* setup, size_t size, DrivenLink* out);
// Sends a command of `size` bytes and reads its answer: false when the peer
// is gone.
bool AskPeer(const DrivenLink& s, const void* cmd, size_t size, uint64_t* answer);
// In the peer: reads the set-up message into `setup`, runs `ready`, says so,
// then reads each command into `cmd` and answers it with `answer`, until
// the parent goes; ends the process.
[[noreturn]] void ServeDrivenLink(int replyFd, int commandFd, void* setup, size_t setupSize,
                                  const std::function<void()>& ready, void* cmd, size_t cmdSize,
                                  const std::function<uint64_t()>& answer);

// In the peer: true, with its two descriptors, when argv is the peer's.
bool IsPeerInvocation(int argc, char** argv, const char* flag, int* reportFd, int* parentFd);

// In the peer: sends the report, then serves until the parent goes.
[[noreturn]] void ReportAndServe(int reportFd, int parentFd, const void* report, size_t size);

}  // namespace tyrn::bench
