#include "tests/client/attr/attr_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "fs/common/security/security.h"
#include "fs/rpc/global_dispatch.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::testing {

void AttrTest::Start(bool secure) {
  ClientTest::SetUp();
  standin::ClusterOptions o;
  o.secure = secure;
  if (secure) o.name = "attr.secure";
  StartCluster(o);
  if (secure) {
    UseSecureCluster("attr", &ticketFile_);
  }
  client_ = NewClient();
  ASSERT_TRUE(client_);
  if (secure) {
    ASSERT_TRUE(client_->securityEnabled());
  }
  auto f = cluster_->files().MakeFile("/f", 0644, {}, 100);
  ASSERT_TRUE(f);
  file_ = *f;
}

void AttrTest::TearDown() {
  client_.reset();
  ClientTest::TearDown();
  if (!ticketFile_.empty()) {
    unlink(ticketFile_.c_str());
    unsetenv("TYRN_TICKETFILE_LOCATION");
  }
}

int AttrTest::Calls(uint32_t proc) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    n += cluster_->node(i).log().CountOf(standin::kFileProgram, proc);
  }
  return n;
}

void AttrTest::OnAllNodes(uint32_t proc, standin::Fault fault) {
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(standin::kFileProgram, proc, 0, fault, 1000);
  }
}

AttrMsg AttrTest::ServerAttr(const FidMsg& fid) {
  auto a = cluster_->files().Attr(fid);
  EXPECT_TRUE(a);
  return a ? *a : AttrMsg();
}

}  // namespace tyrn::fs::testing
