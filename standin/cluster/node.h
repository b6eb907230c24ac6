// One server of the stand-in cluster: a loopback RPC listener with its
// handlers, fault script and request log.
//
// A node listens on its address (127.0.0.1 is local to the client, 127.0.0.2
// and up remote) with a port that the system picks anew at every Start().
// Register handlers before the client calls. A program is known once one of
// its procedures has a handler; an unknown program closes the connection,
// an unknown procedure of a known program is rejected. The authentication
// program 4001 is built in.
//
// Start, Stop and the destructor are for the owning thread; everything else
// is thread-safe. Stop() closes every connection and joins every thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "standin/cluster/node_services.h"

namespace tyrn::fs::standin {

class Connection;

struct NodeOptions {
  std::string address = "127.0.0.2";
  bool secure = false;
  std::shared_ptr<const ServerKeys> keys;  // required when secure
  Clock* clock = nullptr;                  // the process clock when null
  // How long after a session key was set the node proposes the next one.
  int64_t sessionKeyRenewalMicros = 2'000'000;
};

class Node {
 public:
  explicit Node(NodeOptions options);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Listens on a new ephemeral port. False, with the reason, when it cannot.
  bool Start(std::string* error) EXCLUDES(mu_);
  // Closes the listener and every connection, forgets every peer's session
  // and drops held replies; the log and the fault script stay.
  void Stop() EXCLUDES(mu_);
  bool running() EXCLUDES(mu_);

  const std::string& address() const { return options_.address; }
  // 127.0.0.1: the client sees this node as local.
  bool local() const { return options_.address == "127.0.0.1"; }
  // The address as a number, first octet most significant.
  uint32_t addressNumber() const { return addressNumber_; }
  // 0 while stopped.
  uint16_t port() EXCLUDES(mu_);
  // The port of the latest start, kept while stopped; 0 before the first.
  uint16_t lastPort() EXCLUDES(mu_);
  bool secure() const { return options_.secure; }
  // How often the node has started: what its servers keep in memory only
  // (not the cluster's data) is forgotten at each start.
  uint64_t starts() EXCLUDES(mu_);

  void Handle(uint32_t program, uint32_t procedure, Handler handler);
  // The handler of (program, procedure), empty when none: tests wrap it.
  Handler HandlerOf(uint32_t program, uint32_t procedure) {
    return services_->handlers.Find(program, procedure);
  }
  FaultScript& faults() { return services_->faults; }
  RequestLog& log() { return services_->log; }

  // Replies held by Hold faults.
  size_t ReleaseHeld() { return services_->held.ReleaseAll(); }
  size_t heldCount() { return services_->held.size(); }
  bool WaitForHeld(size_t n, std::chrono::milliseconds limit) {
    return services_->held.WaitForSize(n, limit);
  }
  size_t connectionCount() EXCLUDES(mu_);
  // Waits, for at most `limit`, until no connection is handling a request
  // it read, up to the last of what the handler does after its answer;
  // false when the limit passed first. Held and delayed answers are not
  // waited for.
  bool WaitUntilIdle(std::chrono::milliseconds limit);
  // Waits, for at most `limit`, until every connection whose peer has
  // closed its end has ended, and joins their threads, so that all they
  // held, their threads' own storage too, is freed when this returns;
  // false when the limit passed first. From the first call on, the node
  // keeps such threads to be joined rather than letting them go.
  bool WaitUntilClosedGone(std::chrono::milliseconds limit) EXCLUDES(mu_);

 private:
  struct Live {
    std::shared_ptr<Connection> conn;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void AcceptLoop(int listenFd, int wakeFd);
  void ForgetFinished(const std::atomic<bool>* done) EXCLUDES(mu_);
  // Replaces a listener that got an endpoint that a node of this process
  // had before (the node itself, before a restart, among them).
  bool BindAgain(int* fd, sockaddr_in* sa, std::string* error);

  const NodeOptions options_;
  const uint32_t addressNumber_;
  const std::shared_ptr<NodeServices> services_;
  std::thread acceptThread_;
  int wakeWrite_ = -1;  // owning thread only

  Mutex mu_;
  int listenFd_ GUARDED_BY(mu_) = -1;
  int wakeRead_ GUARDED_BY(mu_) = -1;
  uint16_t port_ GUARDED_BY(mu_) = 0;
  uint16_t lastPort_ GUARDED_BY(mu_) = 0;
  uint64_t starts_ GUARDED_BY(mu_) = 0;
  uint64_t nextConnection_ GUARDED_BY(mu_) = 1;
  std::list<Live> conns_ GUARDED_BY(mu_);
  // Threads of connections that ended by themselves, to be joined: kept
  // once WaitUntilClosedGone has been asked for, else let go, so that a
  // node that is never stopped leaves no finished thread unjoined at exit.
  bool keepEnded_ GUARDED_BY(mu_) = false;
  std::list<std::thread> ended_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
