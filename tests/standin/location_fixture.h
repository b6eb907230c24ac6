// A started stand-in cluster with its location servers, and calls of the
// location program made with the raw client.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fs/proto/proto_io.h"
#include "fs/proto/qarn.pb.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/location_server.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {

class LocationTest : public ::testing::Test {
 protected:
  void StartCluster(ClusterOptions o) {
    cluster_ = std::make_unique<Cluster>(std::move(o));
    std::string error;
    ASSERT_TRUE(cluster_->Start(&error)) << error;
  }
  void SetUp() override { StartCluster(ClusterOptions{}); }

  LocationState& state() { return cluster_->locations(); }

  // One call of `procedure` on location server `server`, plain or with
  // `ticket` on a secure cluster; nullopt when no reply parses.
  template <class Out>
  std::optional<Out> Call(uint32_t procedure, const google::protobuf::MessageLite& in,
                          int server = 0, const TicketAndKey* ticket = nullptr) {
    std::string bytes;
    SerializeMessage(in, &bytes);
    return CallBytes<Out>(procedure, bytes, server, ticket);
  }
  template <class Out>
  std::optional<Out> CallBytes(uint32_t procedure, const std::string& bytes, int server = 0,
                               const TicketAndKey* ticket = nullptr) {
    // Connections of one peer must present distinct ids while the node
    // still holds the one before.
    return CallOnce<Out>(cluster_->locationServer(server), ++connId_, kLocationProgram, procedure,
                         bytes, ticket);
  }

  // The container's lookup answer on the master location server.
  qarn::ContainerInfo Lookup(uint32_t cid) {
    qarn::ContainerLookupRequest in;
    in.add_containerid(static_cast<int32_t>(cid));
    auto out = Call<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, in);
    EXPECT_TRUE(out && out->status() == 0 && out->containers_size() == 1);
    return out && out->containers_size() == 1 ? out->containers(0) : qarn::ContainerInfo();
  }
  // A new volume of the name container and `data` containers more.
  VolumeInfo NewVolume(const std::string& name, int data = 0) {
    VolumeSpec spec;
    spec.name = name;
    spec.dataContainers = data;
    auto v = state().CreateVolume(spec);
    EXPECT_TRUE(v) << name;
    return v ? *v : VolumeInfo();
  }
  uint32_t RootCid() { return state().Volume("tyrn.cluster.root")->rootCid; }
  // The node whose address and port a server lists first.
  int NodeOf(const Server& s) {
    for (int i = 0; i < cluster_->size(); i++) {
      if (s.ips_size() > 0 &&
          static_cast<uint32_t>(s.ips(0).host()) == cluster_->node(i).addressNumber() &&
          s.ips(0).port() == cluster_->node(i).port()) {
        return i;
      }
    }
    return -1;
  }

  std::unique_ptr<Cluster> cluster_;
  uint32_t connId_ = 0;
};

}  // namespace tyrn::fs::standin::testing
