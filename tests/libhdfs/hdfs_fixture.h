// Handles of the C file-system API on one stand-in cluster, with the
// working directory /w, all disconnected at the end.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "tests/csupport/ops_fixture.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs::testing {

class HdfsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    fs_ = Open(false);
    ASSERT_NE(fs_, nullptr);
    ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/w"), 0);
  }
  void TearDown() override {
    for (hdfsFS fs : open_) hdfsDisconnect(fs);
    OpsTest::TearDown();
  }
  hdfsFS Open(bool newInstance) {
    standin::Node& n = c_->locationServer(0);
    const auto port = static_cast<tPort>(n.port());
    hdfsFS fs = newInstance ? hdfsConnectNewInstance(n.address().c_str(), port)
                            : hdfsConnect(n.address().c_str(), port);
    if (fs != nullptr) {
      open_.push_back(fs);
      if (newInstance) Keep(fs->clnt);
    }
    return fs;
  }
  void Disconnect(hdfsFS fs) {
    std::erase(open_, fs);
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  }
  std::vector<std::string> Names(const char* dir) {
    int n = -1;
    hdfsFileInfo* info = hdfsListDirectory(fs_, dir, &n);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.push_back(info[i].mName);
    if (info != nullptr) hdfsFreeFileInfo(info, n);
    std::sort(names.begin(), names.end());
    return names;
  }
  hdfsFS fs_ = nullptr;
  std::vector<hdfsFS> open_;
};

}  // namespace tyrn::fs::testing
