// The client's own requests to the container-location server.
#include <cerrno>
#include <memory>
#include <string>

#include "fs/proto/proto_io.h"
#include "fs/proto/qarn.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/location_server.h"
#include "standin/cluster/request.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using standin::kLocationProgram;
using standin::Request;
using standin::Responder;

class QarnRequestsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartCluster({});
    client_ = NewClient();
    ASSERT_TRUE(client_);
  }
  int Asked(uint32_t proc) {
    return cluster_->locationServer(0).log().CountOf(kLocationProgram, proc);
  }
  // Answers the next call of `proc` with `reply`, keeping its request.
  template <class Reply>
  void AnswerNext(uint32_t proc, Reply reply, std::shared_ptr<std::string> seen) {
    cluster_->locationServer(0).faults().Add(
        kLocationProgram, proc, 0,
        Fault::Answer([reply, seen](const Request& r, std::shared_ptr<Responder> out) {
          *seen = r.message;
          out->Reply(reply);
        }));
  }

  ClientPtr client_;
};

TEST_F(QarnRequestsTest, ReadWriteContainerOfSnapshotContainersOnly) {
  int before = Asked(qarn::ContainerLookupProc);
  int err = -1;
  EXPECT_EQ(client_->GetRWContainerId(2049, &err), 2049u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(client_->GetRWContainerId(256000048, &err), 256000048u) << "the bound is exclusive";
  EXPECT_EQ(Asked(qarn::ContainerLookupProc), before);

  qarn::ContainerLookupResponse none;
  none.set_status(0);
  auto seen = std::make_shared<std::string>();
  AnswerNext(qarn::ContainerLookupProc, none, seen);
  EXPECT_EQ(client_->GetRWContainerId(256000049, &err), 0u);
  EXPECT_EQ(err, ENOENT);
  qarn::ContainerLookupRequest asked;
  ASSERT_TRUE(ParseMessage(&asked, seen->data(), seen->size()));
  ASSERT_EQ(asked.containerid_size(), 1);
  EXPECT_EQ(asked.containerid(0), 256000049);

  qarn::ContainerLookupResponse found;
  found.set_status(0);
  found.add_containers()->set_rwcontainerid(4242);
  AnswerNext(qarn::ContainerLookupProc, found, seen);
  EXPECT_EQ(client_->GetRWContainerId(256000050, &err), 4242u);
  EXPECT_EQ(err, 0);
}

TEST_F(QarnRequestsTest, ContainerListPagesAndNeverOverrunsTheCallersArray) {
  qarn::VolumeContainersMapResponse reply;
  reply.set_status(0);
  for (int c = 3000; c < 3005; c++) reply.add_containers()->set_containerid(c);
  auto seen = std::make_shared<std::string>();
  AnswerNext(qarn::VolumeContainersMapProc, reply, seen);
  int cntrs[3] = {0, 0, 0};
  int num = 2;  // the array has room for more, but the caller asked for two
  int start = 0;
  bool more = false;
  ASSERT_EQ(client_->GetContainerList(7, cntrs, &num, &start, &more), 0);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(cntrs[0], 3000);
  EXPECT_EQ(cntrs[1], 3001);
  EXPECT_EQ(cntrs[2], 0) << "nothing written past what was asked for";
  EXPECT_EQ(start, 3002);
  EXPECT_TRUE(more);
  qarn::VolumeContainersMapRequest asked;
  ASSERT_TRUE(ParseMessage(&asked, seen->data(), seen->size()));
  EXPECT_EQ(asked.volumeid(), 7);
  EXPECT_EQ(asked.numcontainers(), 2);

  num = 0;
  EXPECT_EQ(client_->GetContainerList(7, cntrs, &num, &start, &more), EINVAL);
}

TEST_F(QarnRequestsTest, TaskStatusFillsTheTaskOfItsOperation) {
  qarn::UpdateTaskStatusResponse ok;
  ok.set_status(0);
  auto seen = std::make_shared<std::string>();
  AnswerNext(qarn::UpdateTaskStatusProc, ok, seen);
  EXPECT_EQ(client_->SendGWJobStatusToQARN(99, 5, qarn::COMPACTION, 2, 0), 0);
  qarn::UpdateTaskStatusRequest asked;
  ASSERT_TRUE(ParseMessage(&asked, seen->data(), seen->size()));
  EXPECT_TRUE(asked.has_ctask());
  EXPECT_FALSE(asked.has_otask());
  EXPECT_EQ(asked.ctask().gatewayid(), 99u);
  EXPECT_TRUE(asked.has_creds());

  qarn::UpdateTaskStatusResponse refused;
  refused.set_status(EPERM);
  AnswerNext(qarn::UpdateTaskStatusProc, refused, seen);
  EXPECT_EQ(client_->SendGWJobStatusToQARN(99, 5, qarn::RECALL, 1, 0), EPERM);
  ASSERT_TRUE(ParseMessage(&asked, seen->data(), seen->size()));
  EXPECT_TRUE(asked.has_otask());
  EXPECT_FALSE(asked.has_ctask());
  EXPECT_EQ(asked.otask().op(), qarn::RECALL);

  EXPECT_EQ(client_->SendGWJobStatusToQARN(99, 5, 7, 1, 0), EINVAL);
}

TEST_F(QarnRequestsTest, AStatusThatIsNoErrorCodeFailsEachRequestWithEio) {
  constexpr int32_t kStatuses[] = {-1, -77063, 77063, INT32_MAX};
  for (int32_t status : kStatuses) {
    SCOPED_TRACE(status);
    for (uint32_t proc :
         {qarn::ContainerLookupProc, qarn::VolumeContainersMapProc, qarn::UpdateTaskStatusProc}) {
      cluster_->locationServer(0).faults().Add(kLocationProgram, proc, 0, Fault::Status(status));
    }
    int err = -1;
    EXPECT_EQ(client_->GetRWContainerId(256000049, &err), 0u);
    EXPECT_EQ(err, EIO);
    int cntrs[2] = {0, 0};
    int num = 2, start = 0;
    bool more = false;
    EXPECT_EQ(client_->GetContainerList(7, cntrs, &num, &start, &more), EIO);
    EXPECT_EQ(num, 2) << "the caller's outputs are left alone";
    EXPECT_EQ(cntrs[0], 0);
    EXPECT_EQ(client_->SendGWJobStatusToQARN(99, 5, qarn::COMPACTION, 2, 0), EIO);
    cluster_->locationServer(0).faults().Clear();
  }
}

TEST_F(QarnRequestsTest, KnownServersSeedTheCacheWithoutALookup) {
  standin::Node& n = cluster_->node(1);
  uint64_t server = PackEndpoint(n.addressNumber(), n.port());
  constexpr uint32_t kSeeded = 9000;
  client_->AddIpsToCache(kSeeded, &server, 0);
  EXPECT_EQ(client_->cidCache().ValidNumFileServers(kSeeded), 0);
  client_->AddIpsToCache(kSeeded, &server, 1);
  int before = Asked(qarn::ContainerLookupProc);
  int serverId = 0;
  int err = 0;
  RpcBinding* b = client_->cidCache().GetBinding(kSeeded, true, &serverId, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(NodeOf(b), 1);
  EXPECT_EQ(Asked(qarn::ContainerLookupProc), before);
}

}  // namespace
}  // namespace tyrn::fs::testing
