#include "bench/peer_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tyrn::bench {

bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool StartDrivenPeer(const char* flag, int* toPeer, int* fromPeer) {
  int rep[2], parent[2];
  if (pipe(rep) != 0 || pipe(parent) != 0) return false;
  std::string self = "/proc/self/exe", f = flag;
  std::string r = std::to_string(rep[1]), p = std::to_string(parent[0]);
  char* args[] = {self.data(), f.data(), r.data(), p.data(), nullptr};
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only what is safe after fork until exec: the peer starts afresh.
    close(rep[0]);
    close(parent[1]);
    execv(args[0], args);
    _exit(127);
  }
  close(rep[1]);
  close(parent[0]);
  // Neither end goes to later peers.
  fcntl(parent[1], F_SETFD, FD_CLOEXEC);
  fcntl(rep[0], F_SETFD, FD_CLOEXEC);
  *toPeer = parent[1];
  *fromPeer = rep[0];
  return true;
}

bool StartPeerProcess(const char* flag, void* report, size_t size) {
  int toPeer = -1, fromPeer = -1;
  if (!StartDrivenPeer(flag, &toPeer, &fromPeer)) return false;
  // toPeer stays open for the life of this process.
  bool ok = ReadFull(fromPeer, report, size);
  close(fromPeer);
  return ok;
}

bool StartDrivenLink(const char* flag, const void* setup, size_t size, DrivenLink* out) {
  if (!StartDrivenPeer(flag, &out->toPeer, &out->fromPeer)) return false;
  uint64_t ready = 1;
  return WriteFull(out->toPeer, setup, size) && ReadFull(out->fromPeer, &ready, sizeof ready) &&
         ready == 0;
}

bool AskPeer(const DrivenLink& s, const void* cmd, size_t size, uint64_t* answer) {
  return WriteFull(s.toPeer, cmd, size) && ReadFull(s.fromPeer, answer, sizeof *answer);
}

void ServeDrivenLink(int replyFd, int commandFd, void* setup, size_t setupSize,
                     const std::function<void()>& ready, void* cmd, size_t cmdSize,
                     const std::function<uint64_t()>& answer) {
  if (!ReadFull(commandFd, setup, setupSize)) std::_Exit(0);
  ready();
  const uint64_t zero = 0;
  if (!WriteFull(replyFd, &zero, sizeof zero)) std::_Exit(1);
  while (ReadFull(commandFd, cmd, cmdSize)) {
    const uint64_t a = answer();
    if (!WriteFull(replyFd, &a, sizeof a)) break;
  }
  std::_Exit(0);
}

bool IsPeerInvocation(int argc, char** argv, const char* flag, int* reportFd, int* parentFd) {
  if (argc != 4 || std::strcmp(argv[1], flag) != 0) return false;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  *reportFd = std::atoi(argv[2]);
  *parentFd = std::atoi(argv[3]);
  return true;
}

void ReportAndServe(int reportFd, int parentFd, const void* report, size_t size) {
  if (!WriteFull(reportFd, report, size)) {
    std::perror("peer report");
    std::exit(1);
  }
  close(reportFd);
  char c;
  while (read(parentFd, &c, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace tyrn::bench
