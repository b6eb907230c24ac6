// Fetching the servers' key and ticket from the location servers.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/cache/security_helper.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/proto/qarn.pb.h"
#include "fs/rpc/global_dispatch.h"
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
  StartCluster({.locationServers = 2});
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
  StartCluster({});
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
  // the user's own ticket may.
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
}

}  // namespace
}  // namespace tyrn::fs::testing
