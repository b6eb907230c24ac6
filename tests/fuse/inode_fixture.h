// A mount handle on the registry client of one stand-in cluster, for tests
// that call the inode operations directly, and the fids they trade in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/libhdfs/live_handles.h"
#include "tests/csupport/ops_fixture.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::fs::testing {

class InodeOpsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    client_->setFuseClient(true);
    handle_.clnt = client_;
    handle_.handleType = FUSE;
    AddLiveHandle(&handle_, HdfsHandleKind::kFileSystem);
  }
  void TearDown() override {
    EndLiveHandle(&handle_, HdfsHandleKind::kFileSystem);
    OpsTest::TearDown();
  }

  static FuseFid Fuse(const FidMsg& f) { return FuseFid{f.cid(), f.cinum(), f.uniq()}; }
  static FidMsg Msg(const FuseFid& f) {
    FidMsg m;
    m.set_cid(f.cid);
    m.set_cinum(f.cinum);
    m.set_uniq(f.uniq);
    return m;
  }
  FuseFid FuseDir(const std::string& path) { return Fuse(Dir(path)); }
  // Opens the file or directory as the daemon's open would, for the test to close.
  Inode* OpenHere(const FidMsg& fid) {
    int err = 0;
    Inode* ino = client_->Open(&fid, &err, false);
    EXPECT_NE(ino, nullptr) << err;
    return ino;
  }
  void CloseHere(Inode* ino) { EXPECT_EQ(client_->Close(ino, true), 0); }

  hdfs_internal handle_;
  hdfsFS fs_ = &handle_;
};

}  // namespace tyrn::fs::testing
