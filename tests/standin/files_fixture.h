// A started stand-in cluster whose file servers are called with the raw
// client, and helpers for the namespace requests that the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/proto/fileserver.pb.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/fs_server.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {

inline constexpr uint32_t kUser = 1000;
inline constexpr uint32_t kGroup = 100;
inline constexpr uint32_t kOther = 2000;
// The times that Create stamps, as a client does.
inline constexpr uint32_t kStampSec = 1'700'000'000;
inline constexpr uint32_t kStampHusec = 1234;

class FilesTest : public ::testing::Test {
 protected:
  void StartCluster(ClusterOptions o) {
    cluster_ = std::make_unique<Cluster>(std::move(o));
    std::string error;
    ASSERT_TRUE(cluster_->Start(&error)) << error;
    root_ = cluster_->RootFid();
  }
  void SetUp() override { StartCluster(ClusterOptions{}); }

  FileNamespace& files() { return cluster_->files(); }

  // One call of `procedure` on file server `node`; a default reply with
  // status -1 when none parses.
  template <class Out>
  Out Call(uint32_t procedure, const google::protobuf::MessageLite& in, int node = 0,
           const TicketAndKey* ticket = nullptr) {
    return CallProgram<Out>(kFileProgram, procedure, in, node, ticket);
  }
  template <class Out>
  Out CallProgram(uint32_t program, uint32_t procedure, const google::protobuf::MessageLite& in,
                  int node = 0, const TicketAndKey* ticket = nullptr) {
    std::string bytes;
    SerializeMessage(in, &bytes);
    auto out = CallOnce<Out>(cluster_->node(node), ++connId_, program, procedure, bytes, ticket);
    EXPECT_TRUE(out) << "program " << program << " procedure " << procedure;
    if (out) return *out;
    Out failed;
    failed.set_status(-1);
    return failed;
  }

  static CredentialsMsg Creds(uint32_t uid, std::vector<uint32_t> gids = {kGroup}) {
    CredentialsMsg c;
    c.set_uid(uid);
    for (uint32_t g : gids) c.add_gids(g);
    return c;
  }
  static Caller Owner(uint32_t uid) {
    Caller c;
    c.uid = uid;
    c.gids = {kGroup};
    return c;
  }

  MkdirResponse Mkdir(const FidMsg& parent, const std::string& name, uint32_t uid = kUser,
                      uint32_t mode = 0755) {
    MkdirRequest in;
    *in.mutable_parent() = parent;
    in.set_name(name);
    in.set_needrespattrs(true);
    in.mutable_sattr()->set_mode(mode);
    in.mutable_sattr()->set_uid(uid);
    in.mutable_sattr()->set_gid(kGroup);
    *in.mutable_creds() = Creds(uid);
    return Call<MkdirResponse>(MkdirProc, in);
  }
  CreateResponse Create(const FidMsg& parent, const std::string& name, uint32_t uid = kUser) {
    CreateRequest in;
    *in.mutable_parent() = parent;
    in.set_name(name);
    in.set_needrespattrs(true);
    in.mutable_sattr()->set_mode(0644);
    in.mutable_sattr()->mutable_atime()->set_sec(kStampSec);
    in.mutable_sattr()->mutable_atime()->set_husec(kStampHusec);
    *in.mutable_sattr()->mutable_mtime() = in.sattr().atime();
    *in.mutable_creds() = Creds(uid);
    return Call<CreateResponse>(CreateProc, in);
  }
  PathWalkPlusResponse Walk(const FidMsg& parent, std::vector<std::string> components,
                            uint32_t uid = kUser, int node = 0) {
    PathWalkPlusRequest in;
    *in.mutable_parent() = parent;
    for (auto& c : components) in.add_pathcomponents(c);
    *in.mutable_creds() = Creds(uid);
    return Call<PathWalkPlusResponse>(PathWalkPlusProc, in, node);
  }
  ReaddirResponse Readdir(const FidMsg& dir, uint64_t cookie, uint32_t bytes = 65536) {
    ReaddirRequest in;
    *in.mutable_parent() = dir;
    in.set_cookie(cookie);
    in.set_bytecount(bytes);
    in.set_needrespattrschild(true);
    *in.mutable_creds() = Creds(kUser);
    return Call<ReaddirResponse>(ReaddirProc, in);
  }
  // A directory of the root owned by kUser, mode 0755.
  FidMsg Home() {
    auto fid = files().MakeDir("/home", 0755, Owner(kUser));
    EXPECT_TRUE(fid);
    return fid ? *fid : FidMsg();
  }

  std::unique_ptr<Cluster> cluster_;
  FidMsg root_;
  uint32_t connId_ = 0;
};

}  // namespace tyrn::fs::standin::testing
