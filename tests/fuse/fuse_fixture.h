// A mount daemon's view of one stand-in cluster: the process started with
// fuseInit, a handle from fuseConnectCluster, and the calling thread acting
// as root until a test installs another user.
#pragma once

#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/ops_fixture.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::fs::testing {

class FuseTest : public OpsTest {
 protected:
  static constexpr uint32_t kRASessions = 4;

  void SetUp() override {
    // The daemon's start comes first in the process, as in a daemon.
    TestClock();
    TestHome();
    init_params_t p{};
    p.ra_sessions = kRASessions;
    p.lib_index = 3;
    ASSERT_EQ(fuseInit(nullptr, &p), 0);
    OpsTest::SetUp();
    ASSERT_EQ(fuseConnectCluster(c_->name().c_str(), &fs_), 0);
    ASSERT_NE(fs_, nullptr);
    AsUser(0, 0);
  }
  void TearDown() override {
    AsUser(0, 0);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
    OpsTest::TearDown();
  }
  void AsUser(uid_t uid, gid_t gid) { ASSERT_EQ(fusePopulateUid(fs_, uid, gid), 0); }
  // The server's bytes of a file, or "(missing)".
  std::string ServerBytes(const std::string& path) {
    auto fid = files().Resolve(path);
    return fid ? c_->FileBytes(*fid) : "(missing)";
  }

  hdfsFS fs_ = nullptr;
};

}  // namespace tyrn::fs::testing
