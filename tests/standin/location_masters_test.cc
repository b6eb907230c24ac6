#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/standin/location_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

class LocationServersTest : public LocationTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.locationServers = 3;
    StartCluster(o);
  }
  // The status that location server `server` answers to procedure 5 for
  // the root volume; -1 without a reply.
  int32_t RootLookupStatus(int server) {
    qarn::ContainerRootLookupRequest in;
    in.set_volumename("tyrn.cluster.root");
    auto out = Call<qarn::ContainerRootLookupResponse>(qarn::ContainerRootLookupProc, in, server);
    return out ? out->status() : -1;
  }
};

TEST_F(LocationServersTest, OnlyTheMasterAnswersAndTheOthersSayNotMasterToEveryProcedure) {
  ASSERT_EQ(cluster_->locationServerCount(), 3);
  for (uint32_t proc : {4, 5, 8, 16, 17, 19, 22, 61, 190, 192, 194, 245}) {
    for (int server : {1, 2}) {
      auto out = CallBytes<qarn::ContainerLookupResponse>(proc, "\xff", server);
      ASSERT_TRUE(out) << proc;
      EXPECT_EQ(out->status(), kNotMasterStatus) << proc << " on " << server;
    }
  }
  EXPECT_EQ(RootLookupStatus(0), 0);

  cluster_->SetMasterLocationServer(2);
  EXPECT_EQ(RootLookupStatus(0), kNotMasterStatus);
  EXPECT_EQ(RootLookupStatus(2), 0);
}

TEST_F(LocationServersTest, StoppedMasterHandsOverToTheNextRunningServer) {
  cluster_->SetMasterLocationServer(1);
  cluster_->StopLocationServer(2);
  EXPECT_EQ(cluster_->locations().masterLocationServer(), 1);
  cluster_->StopLocationServer(1);
  EXPECT_EQ(cluster_->locations().masterLocationServer(), 0);
  EXPECT_EQ(RootLookupStatus(0), 0);
  EXPECT_EQ(RootLookupStatus(1), -1);
  RawClient gone(cluster_->locationServer(1));
  EXPECT_FALSE(gone.connected());
  EXPECT_TRUE(cluster_->node(1).running()) << "the file server stays";
}

TEST_F(LocationServersTest, ClustersFileLineListsEveryLocationServerOnItsOwnPort) {
  std::string line = "standin";
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cluster_->locationServer(i).address(), cluster_->node(i).address());
    EXPECT_NE(cluster_->locationServer(i).port(), cluster_->node(i).port());
    line += " " + cluster_->node(i).address() + ":" +
            std::to_string(cluster_->locationServer(i).port());
  }
  EXPECT_EQ(cluster_->ClustersFileLine(), line + "\n");
}

class SecureLocationTest : public LocationTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.secure = true;
    StartCluster(o);
  }
};

TEST_F(SecureLocationTest, ServerKeyAndTicketGoOnlyToTicketsThatMayActAsServers) {
  TicketAndKey own = cluster_->IssueUserTicket(kServersUid, kServersUser, {kServersUid});
  // An ordinary user's ticket, the calling user's own among them, gets
  // neither.
  for (const TicketAndKey& other : {cluster_->IssueUserTicket(getuid(), "self", {getgid()}),
                                    cluster_->IssueUserTicket(getuid() + 1, "other", {})}) {
    EXPECT_EQ(
        Call<qarn::ServerKeyResponse>(qarn::ServerKeyProc, qarn::ServerKeyRequest(), 0, &other)
            ->status(),
        EPERM);
    EXPECT_EQ(Call<qarn::ServerTicketResponse>(qarn::ServerTicketProc, qarn::ServerTicketRequest(),
                                               0, &other)
                  ->status(),
              EPERM);
  }

  auto key = Call<qarn::ServerKeyResponse>(qarn::ServerKeyProc, qarn::ServerKeyRequest(), 0, &own);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->status(), 0);
  EXPECT_EQ(key->serverkey().key(), cluster_->keys().Of(ServerKey));

  auto ticket = Call<qarn::ServerTicketResponse>(qarn::ServerTicketProc,
                                                 qarn::ServerTicketRequest(), 0, &own);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status(), 0);
  Ticket opened;
  ServerKeyType type = ClusterKey;
  uint64_t now = static_cast<uint64_t>(time(nullptr));
  ASSERT_EQ(
      OpenTicket(cluster_->keys(), ticket->serverticket().encryptedticket(), now, &opened, &type),
      TicketError::kOk);
  EXPECT_EQ(type, ServerKey);
  EXPECT_EQ(opened.usercreds().uid(), kServersUid);
  EXPECT_EQ(ticket->serverticket().userkey().key(), opened.userkey().key());
}

TEST_F(SecureLocationTest, CredentialsMustNameTheTicketsUserUnlessItMayImpersonate) {
  TicketAndKey servers = cluster_->IssueUserTicket(kServersUid, kServersUser, {});
  TicketAndKey proxy = cluster_->IssueProxyTicket(getuid() + 3, "gateway", {});
  TicketAndKey self = cluster_->IssueUserTicket(getuid(), "self", {});
  TicketAndKey other = cluster_->IssueUserTicket(getuid() + 1, "other", {});
  auto lookup = [&](uint32_t uid, const TicketAndKey& t) {
    qarn::ContainerLookupRequest in;
    in.add_containerid(static_cast<int32_t>(RootCid()));
    in.mutable_creds()->set_uid(uid);
    auto out = Call<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, in, 0, &t);
    return out ? out->status() : -1;
  };
  EXPECT_EQ(lookup(getuid() + 1, other), 0);
  EXPECT_EQ(lookup(getuid() + 2, other), EPERM);
  EXPECT_EQ(lookup(getuid() + 2, self), EPERM) << "the calling user's ticket is an ordinary one";
  EXPECT_EQ(lookup(getuid() + 2, servers), 0);
  EXPECT_EQ(lookup(getuid() + 2, proxy), 0);
}

TEST_F(LocationTest, PlainClusterHandsOutNoServerKey) {
  EXPECT_EQ(Call<qarn::ServerKeyResponse>(qarn::ServerKeyProc, qarn::ServerKeyRequest())->status(),
            EPERM);
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
