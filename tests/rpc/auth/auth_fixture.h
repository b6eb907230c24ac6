// The engine under test as part of a secure stand-in cluster: one RPC server
// per process on a manual clock, with the user's ticket file and the
// cluster's server key, serving an echo program on its own port. A plain
// stand-in cluster stands beside it. Started on first use; its threads run
// until the test process ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "fs/common/clock.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"
#include "tests/rpc/rpc_test_calls.h"

namespace tyrn::fs::testing {

inline constexpr uint32_t kEchoProgram = 5101;
inline constexpr uint16_t kEcho = 1;

// Clusters named in the ticket file; each is secure unless said otherwise.
inline constexpr const char* kCluster = "standin";    // the user's own ticket
inline constexpr const char* kExternal = "external";  // an external ticket of kExternalUid
inline constexpr const char* kForged = "forged";      // sealed with keys no server has
inline constexpr const char* kBare = "bare";          // secure, without a ticket
inline constexpr const char* kPlain = "plainsite";    // a plain cluster
inline constexpr const char* kBrief = "brief";        // the user's ticket, for a minute

inline constexpr uint32_t kExternalUid = 4242;

class AuthEngine {
 public:
  static AuthEngine& Get();

  standin::Cluster& cluster() { return *cluster_; }
  standin::Cluster& plainCluster() { return *plain_; }
  ManualClock& clock() { return *clock_; }
  uint16_t port() const { return port_; }

  // The shared binding of node i of the secure cluster, presenting the
  // ticket of `clusterName`.
  RpcBinding* NodeBinding(int i, const char* clusterName = kCluster);
  RpcBinding* PlainNodeBinding();
  // A binding to the engine's own port on loopback address `ip`; each
  // address is its own peer, so tests pick one per case.
  RpcBinding* SelfBinding(uint32_t ip, const char* clusterName);
  // One binding to the engine's own port on several loopback addresses: a
  // connection to each.
  RpcBinding* SelfBinding(std::initializer_list<uint32_t> ips, const char* clusterName);

  // Replaces the ticket of kCluster in the ticket file (and its time stamp).
  void RewriteTicket(const TicketAndKey& ticket);
  const TicketAndKey& userTicket() const { return userTicket_; }
  const TicketAndKey& externalTicket() const { return externalTicket_; }
  // Issues a new ticket of kBrief that lives for a minute from now.
  void RenewBriefTicket();
  // Writes the ticket file anew: the user's, external and forged tickets.
  void WriteTicketFile();

  // The error of the last reply of the echo program that failed to go out.
  static int LastFailedReply();

  // Runs n call-timer passes on the RPC thread.
  void AdvanceTicks(int n);

 private:
  AuthEngine();
  ManualClock* clock_;
  std::unique_ptr<standin::Cluster> cluster_;
  std::unique_ptr<standin::Cluster> plain_;
  std::unique_ptr<standin::Cluster> stranger_;
  std::string ticketFile_;
  TicketAndKey userTicket_;
  TicketAndKey externalTicket_;
  TicketAndKey forgedTicket_;
  TicketAndKey briefTicket_;
  uint16_t port_ = 0;
  int rewrites_ = 0;
};

// An echo call; the reply in *out.
int Echo(RpcBinding* b, const std::string& payload, std::string* out = nullptr);

// Runs a ticket refresh pass over the engine's bindings; its error.
int RefreshAllTickets();

}  // namespace tyrn::fs::testing
