// The process that a benchmark's peer runs in: this program's own
// executable started again with a flag, which reports to its parent on a
// pipe and ends when the parent does.
#pragma once

#include <cstddef>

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

// In the peer: true, with its two descriptors, when argv is the peer's.
bool IsPeerInvocation(int argc, char** argv, const char* flag, int* reportFd, int* parentFd);

// In the peer: sends the report, then serves until the parent goes.
[[noreturn]] void ReportAndServe(int reportFd, int parentFd, const void* report, size_t size);

}  // namespace tyrn::bench
