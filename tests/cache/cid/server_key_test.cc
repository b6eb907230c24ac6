// Fetching the servers' key and ticket from the location servers.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/cache/security_helper.h"
#include "fs/common/error_text.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/proto/qarn.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/request.h"
#include "standin/cluster/tickets.h"
#include "tests/cache/cid/cid_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using standin::Request;
using standin::Responder;

template <class Reply>
Fault AnswerWith(Reply reply) {
  return Fault::Answer([reply](const Request&, std::shared_ptr<Responder> r) { r->Reply(reply); });
}

// A fresh security object of this instance for one test, and another after
// it, so that no cluster option outlives the test.
class SecurityScope {
 public:
  SecurityScope() { Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId()); }
  ~SecurityScope() { Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId()); }
  SecurityScope(const SecurityScope&) = delete;
  SecurityScope& operator=(const SecurityScope&) = delete;
};

// The user's ticket file and key-file key for the test's life.
class TicketFileScope {
 public:
  explicit TicketFileScope(standin::Cluster& cluster)
      : path_(::testing::TempDir() + "cid_ticket_" + std::to_string(getpid())) {
    setenv("TYRN_KEYFILE_KEY", cluster.keyFileKeyHex().c_str(), 1);
    setenv("TYRN_TICKETFILE_LOCATION", path_.c_str(), 1);
    std::string error;
    EXPECT_TRUE(cluster.WriteTicketFile(
        path_, cluster.IssueUserTicket(getuid(), "tester", {getgid()}), &error))
        << error;
  }
  ~TicketFileScope() {
    unlink(path_.c_str());
    unsetenv("TYRN_TICKETFILE_LOCATION");
    unsetenv("TYRN_KEYFILE_KEY");
  }
  TicketFileScope(const TicketFileScope&) = delete;
  TicketFileScope& operator=(const TicketFileScope&) = delete;

 private:
  std::string path_;
};

TEST_F(CidCacheTest, ServerKeyAndTicketArriveTogetherOnASecureCluster) {
  SecurityScope fresh;
  Security* sec = Security::GetSecurityInstance();
  // A cluster name of its own: the secure mark outlives the test, and no
  // other test's cluster may inherit it.
  StartCluster({.name = "keyed", .locationServers = 2});
  auto cache = NewCache();
  RpcBinding* bindings[] = {cache->qarn().binding(0), cache->qarn().binding(1)};
  const char* name = cluster_->name().c_str();
  auto asked = [&](int server, uint32_t proc) {
    return cluster_->locationServer(server).log().CountOf(kQarnProgram, proc);
  };

  EXPECT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 2, name), 0);
  EXPECT_EQ(asked(0, qarn::ServerKeyProc), 0) << "a plain cluster needs no server key";

  ASSERT_EQ(sec->clusterOptions().SetClusterOption(name, "secure", "true"), 0);
  qarn::ServerKeyResponse keyReply;
  keyReply.mutable_serverkey()->set_key(std::string(Security::kKeyLen, 'k'));
  qarn::ServerTicketResponse ticketReply;
  *ticketReply.mutable_serverticket() = cluster_->IssueUserTicket(500, "servers", {500});
  for (int i = 0; i < 2; i++) {
    cluster_->locationServer(i).faults().Add(kQarnProgram, qarn::ServerKeyProc, 0,
                                             AnswerWith(keyReply), 10);
  }
  // The first server gives its key but no ticket: nothing of it is kept.
  cluster_->locationServer(0).faults().Add(kQarnProgram, qarn::ServerTicketProc, 0,
                                           Fault::Status(EACCES), 10);
  cluster_->locationServer(1).faults().Add(kQarnProgram, qarn::ServerTicketProc, 0,
                                           AnswerWith(ticketReply), 10);

  ASSERT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 2, name), 0);
  EXPECT_EQ(asked(0, qarn::ServerTicketProc), 1);
  EXPECT_EQ(asked(1, qarn::ServerKeyProc), 1);
  Key key;
  ASSERT_EQ(sec->GetServerKey(ServerKey, &key), 0);
  EXPECT_EQ(key.key(), keyReply.serverkey().key());
  {
    MutexLock l(&security_mtx);
    TicketAndKey got;
    ASSERT_EQ(sec->ticketAndKeyStore().GetTicketAndKeyForCluster(ServerKey, name, &got), 0);
    EXPECT_EQ(got.encryptedticket(), ticketReply.serverticket().encryptedticket());
  }

  EXPECT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 2, name), 0);
  EXPECT_EQ(asked(1, qarn::ServerKeyProc), 1) << "present once installed";
}

TEST_F(CidCacheTest, ServerKeyOfNoServerInstallsNothing) {
  SecurityScope fresh;
  Security* sec = Security::GetSecurityInstance();
  StartCluster({.name = "keyless"});
  auto cache = NewCache();
  RpcBinding* bindings[] = {cache->qarn().binding(0)};
  const char* name = cluster_->name().c_str();
  ASSERT_EQ(sec->clusterOptions().SetClusterOption(name, "secure", "true"), 0);
  qarn::ServerKeyResponse shortKey;
  shortKey.mutable_serverkey()->set_key("short");
  cluster_->locationServer(0).faults().Add(kQarnProgram, qarn::ServerKeyProc, 0,
                                           AnswerWith(shortKey));
  EXPECT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 1, name), EINVAL);
  EXPECT_NE(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 1, name), 0)
      << "the stand-in gives no key to a peer without a server's ticket";
  Key key;
  EXPECT_NE(sec->GetServerKey(ServerKey, &key), 0);
}

TEST_F(CidCacheTest, ServerKeyAndTicketArriveOverARealSecureHandshake) {
  // The location servers answer only a peer whose ticket may act for others:
  // a service holding the cluster's own ticket.
  StartCluster({.secure = true});
  SecurityScope fresh;
  Security* sec = Security::GetSecurityInstance();
  const char* name = cluster_->name().c_str();
  ASSERT_EQ(sec->clusterOptions().SetClusterOption(name, "secure", "true"), 0);
  standin::TicketFields service;
  service.uid = getuid();
  service.username = "service";
  service.creationTimeSec = static_cast<uint64_t>(TestClock().WallMicros() / 1000000);
  service.expiryTimeSec = service.creationTimeSec + 3600;
  service.keyType = ClusterKey;
  ASSERT_EQ(sec->SetTicketAndKey(ClusterKey, name, standin::IssueTicket(cluster_->keys(), service)),
            0);
  auto cache = NewCache();
  uint32_t ip = cluster_->locationServer(0).addressNumber();
  RpcBinding* bindings[] = {RpcBinding::GetBindingTo(1, &ip, cluster_->locationServer(0).port(), 0,
                                                     0, false, name, ClusterKey, true, false, 0)};
  ASSERT_NE(bindings[0], nullptr);
  EXPECT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 1, name), 0);

  standin::RequestLog& log = cluster_->locationServer(0).log();
  EXPECT_GE(log.CountOf(4001, ChallengeResponseProc), 1);
  EXPECT_EQ(log.CountOf(kQarnProgram, qarn::ServerKeyProc), 1);
  EXPECT_EQ(log.CountOf(kQarnProgram, qarn::ServerTicketProc), 1);
  Key key;
  ASSERT_EQ(sec->GetServerKey(ServerKey, &key), 0);
  EXPECT_EQ(key.key(), cluster_->keys().Of(ServerKey));
  TicketAndKey got;
  {
    MutexLock l(&security_mtx);
    ASSERT_EQ(sec->ticketAndKeyStore().GetTicketAndKeyForCluster(ServerKey, name, &got), 0);
  }
  // The servers' ticket opens with the servers' key.
  Ticket opened;
  ServerKeyType type{};
  EXPECT_EQ(standin::OpenTicket(cluster_->keys(), got.encryptedticket(),
                                static_cast<uint64_t>(TestClock().WallMicros() / 1000000), &opened,
                                &type),
            standin::TicketError::kOk);
  EXPECT_EQ(opened.usercreds().uid(), standin::kServersUid);
}

TEST_F(CidCacheTest, ClientHoldingItsUsersTicketAsksForNoServerKey) {
  // An ordinary user's ticket may not fetch the servers' key: a client that
  // asked for it would be refused and fail.
  StartCluster({.secure = true});
  TicketFileScope tickets(*cluster_);
  SecurityScope fresh;
  Security* sec = Security::GetSecurityInstance();
  const char* name = cluster_->name().c_str();
  ASSERT_EQ(sec->clusterOptions().SetClusterOption(name, "secure", "true"), 0);
  auto cache = NewCache();
  RpcBinding* bindings[] = {cache->qarn().binding(0)};
  EXPECT_EQ(SecurityHelper::PopulateTyrnServerKeyAwait(bindings, 1, name), 0);

  standin::RequestLog& log = cluster_->locationServer(0).log();
  EXPECT_EQ(log.CountOf(kQarnProgram, qarn::ServerKeyProc), 0);
  EXPECT_EQ(log.CountOf(kQarnProgram, qarn::ServerTicketProc), 0);
  Key key;
  EXPECT_NE(sec->GetServerKey(ServerKey, &key), 0);
  TicketAndKey got;
  {
    MutexLock l(&security_mtx);
    ASSERT_EQ(sec->ticketAndKeyStore().GetTicketAndKeyForCluster(ServerKey, name, &got), 0);
  }
  EXPECT_EQ(got.usercreds().username(), "tester") << "the user's ticket stays";
}

TEST_F(CidCacheTest, FailureReportWithoutATicketFailsForGood) {
  // A secure cluster of its own name, for which the client holds no ticket.
  StartCluster({.name = "ticketless"});
  ClockPump pump;
  Security* sec = Security::GetSecurityInstance();
  ASSERT_EQ(sec->clusterOptions().SetClusterOption("ticketless", "secure", "true"), 0);
  int err = 0;
  auto cache = NewCache(&err);
  EXPECT_EQ(err, kErrNoTicket) << "the root lookup needs a ticket too";
  uint32_t cid = NewContainer("unticketed", {0, 1});
  uint32_t ips[] = {cluster_->node(0).addressNumber(), cluster_->node(1).addressNumber()};
  uint16_t ports[] = {cluster_->node(0).port(), cluster_->node(1).port()};
  ASSERT_EQ(cache->AddEntriesForCid(cid, 2, ips, ports, 0), 0);
  int idx = 0;
  RpcBinding* master = cache->GetBinding(cid, true, &idx, &err);
  ASSERT_NE(master, nullptr) << err;
  // Not "no location server reachable", which callers wait out.
  EXPECT_EQ(cache->ReportNodeFailure(cid, master, idx), kErrNoTicket);
}

}  // namespace
}  // namespace tyrn::fs::testing
