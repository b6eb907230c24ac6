#include "standin/cluster/node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "standin/cluster/connection.h"

namespace tyrn::fs::standin {

namespace {

constexpr int kBacklog = 64;

uint32_t ParseAddress(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

constexpr int kMaxRebinds = 64;

// The endpoints that nodes of this process have listened on. A client's
// engine keeps a binding per address and port for the life of the
// process, with what it learnt of the peer (its cluster, whether it is
// secure); a node that took over an earlier node's endpoint would be
// spoken to as that node was.
struct UsedEndpoints {
  Mutex mu;
  std::set<uint64_t> endpoints GUARDED_BY(mu);
};

// True when no node of this process has had the endpoint, which is now
// taken.
bool ClaimEndpoint(uint32_t address, uint16_t port) {
  static auto* used = new UsedEndpoints;  // never destroyed: nodes may start until exit
  MutexLock l(&used->mu);
  return used->endpoints.insert(uint64_t{address} << 16 | port).second;
}

}  // namespace

Node::Node(NodeOptions options)
    : options_(std::move(options)),
      addressNumber_(ParseAddress(options_.address)),
      services_(std::make_shared<NodeServices>(options_.secure, options_.keys,
                                               options_.clock ? options_.clock : Clock::Get(),
                                               options_.sessionKeyRenewalMicros)) {}

Node::~Node() { Stop(); }

void Node::Handle(uint32_t program, uint32_t procedure, Handler handler) {
  services_->handlers.Set(program, procedure, std::move(handler));
}

bool Node::Start(std::string* error) {
  MutexLock l(&mu_);
  if (listenFd_ >= 0) return true;
  if (addressNumber_ >> 24 != 127) {
    *error = "a node listens on 127.0.0.0/8 only, not " + options_.address;
    return false;
  }
  if (options_.secure && !options_.keys) {
    *error = "a secure node needs server keys";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("socket");
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addressNumber_);
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  int pipeFds[2];
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, kBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = Errno(options_.address.c_str());
    close(fd);
    return false;
  }
  if (!ClaimEndpoint(addressNumber_, ntohs(sa.sin_port))) {
    // A restarted node must be found anew, and a new node apart from every
    // earlier one.
    bool ok = BindAgain(&fd, &sa, error);
    if (!ok) {
      close(pipeFds[0]);
      close(pipeFds[1]);
      return false;
    }
  }
  listenFd_ = fd;
  port_ = lastPort_ = ntohs(sa.sin_port);
  starts_++;
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  acceptThread_ = std::thread(&Node::AcceptLoop, this, fd, pipeFds[0]);
  return true;
}

bool Node::BindAgain(int* fd, sockaddr_in* sa, std::string* error) {
  // The sockets passed over stay open meanwhile, so that the system offers
  // another port each time.
  std::vector<int> passed{*fd};
  bool ok = false;
  for (int i = 0; i < kMaxRebinds && !ok; i++) {
    int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in fresh{};
    fresh.sin_family = AF_INET;
    fresh.sin_addr.s_addr = htonl(addressNumber_);
    socklen_t len = sizeof fresh;
    if (other < 0 || bind(other, reinterpret_cast<sockaddr*>(&fresh), sizeof fresh) != 0 ||
        listen(other, kBacklog) != 0 ||
        getsockname(other, reinterpret_cast<sockaddr*>(&fresh), &len) != 0) {
      *error = Errno(options_.address.c_str());
      if (other >= 0) close(other);
      break;
    }
    if (ClaimEndpoint(addressNumber_, ntohs(fresh.sin_port))) {
      *fd = other;
      *sa = fresh;
      ok = true;
    } else {
      passed.push_back(other);
    }
  }
  for (int p : passed) close(p);
  if (!ok && error->empty()) *error = options_.address + ": no port that no earlier node had";
  return ok;
}

void Node::Stop() {
  if (!acceptThread_.joinable()) return;
  char byte = 0;
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  acceptThread_.join();
  std::list<Live> conns;
  {
    MutexLock l(&mu_);
    close(listenFd_);
    close(wakeRead_);
    listenFd_ = wakeRead_ = -1;
    port_ = 0;
    conns.swap(conns_);
  }
  close(wakeWrite_);
  wakeWrite_ = -1;
  for (auto& c : conns) c.conn->Shutdown();
  for (auto& c : conns) c.thread.join();
  conns.clear();
  std::list<std::thread> ended;
  {
    MutexLock l(&mu_);
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
  services_->held.DropAll();
  services_->delayed.DropAll();
  services_->peers.Clear();
}

bool Node::running() {
  MutexLock l(&mu_);
  return listenFd_ >= 0;
}

uint16_t Node::port() {
  MutexLock l(&mu_);
  return port_;
}

uint64_t Node::starts() {
  MutexLock l(&mu_);
  return starts_;
}

uint16_t Node::lastPort() {
  MutexLock l(&mu_);
  return lastPort_;
}

bool Node::WaitUntilIdle(std::chrono::milliseconds limit) {
  constexpr auto kPause = std::chrono::microseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (services_->serving.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPause);
  }
  return true;
}

bool Node::WaitUntilClosedGone(std::chrono::milliseconds limit) {
  constexpr auto kPause = std::chrono::microseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool closing = false;
    std::list<std::thread> ended;
    {
      MutexLock l(&mu_);
      keepEnded_ = true;
      for (const Live& c : conns_) {
        pollfd p{c.conn->fd(), POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
          closing = true;
          break;
        }
      }
      ended.swap(ended_);
    }
    for (std::thread& t : ended) t.join();
    if (!closing) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPause);
  }
}

size_t Node::connectionCount() {
  MutexLock l(&mu_);
  return conns_.size();
}

void Node::AcceptLoop(int listenFd, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connections that ended since the last one are joined first, so that
    // their threads never pile up.
    std::list<std::thread> ended;
    {
      MutexLock l(&mu_);
      ended.swap(ended_);
    }
    for (std::thread& t : ended) t.join();
    MutexLock l(&mu_);
    auto conn =
        std::make_shared<Connection>(services_, fd, nextConnection_++, ntohl(peer.sin_addr.s_addr));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([this, conn, done] {
      conn->Run();
      done->store(true);
      ForgetFinished(done.get());
    });
    conns_.push_back({std::move(conn), std::move(t), std::move(done)});
  }
}

void Node::ForgetFinished(const std::atomic<bool>* done) {
  // A connection that ended by itself leaves the list; once
  // WaitUntilClosedGone has been asked for, its thread waits to be joined
  // there, at the next accept or by Stop, else it is let go. One that Stop
  // took off the list is joined there.
  MutexLock l(&mu_);
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    if (it->done.get() == done) {
      if (keepEnded_) {
        ended_.push_back(std::move(it->thread));
      } else {
        it->thread.detach();
      }
      conns_.erase(it);
      return;
    }
  }
}

}  // namespace tyrn::fs::standin
