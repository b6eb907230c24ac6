#include "tests/client/namespace_fixture.h"

#include "fs/proto/qarn.pb.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_server.h"

namespace tyrn::fs::testing {

void NamespaceTest::SetUp() {
  ClientTest::SetUp();
  if (secure_) {
    standin::ClusterOptions o;
    o.name = "namespace.secure";
    StartSecureCluster(o);
  } else {
    StartCluster({});
  }
  client_ = NewClient();
  ASSERT_NE(client_, nullptr);
  if (secure_) {
    ASSERT_TRUE(client_->securityEnabled());
  }
}

void NamespaceTest::TearDown() {
  client_.reset();
  ClientTest::TearDown();
}

FidMsg NamespaceTest::Must(const std::optional<FidMsg>& f) {
  EXPECT_TRUE(f.has_value());
  return f.value_or(FidMsg());
}

FidMsg NamespaceTest::Symlink(const std::string& path, const std::string& target) {
  standin::NewObject o;
  o.type = FTSymlink;
  o.target = target;
  return Must(files().MakeAt(path, o));
}

FidMsg NamespaceTest::VolLink(const std::string& path, const std::string& volume) {
  standin::NewObject o;
  o.type = FTVolLink;
  o.volName = volume;
  return Must(files().MakeAt(path, o));
}

void NamespaceTest::OnAllNodes(uint32_t procedure, standin::Fault fault, int nth, int times) {
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(standin::kFileProgram, procedure, nth, fault, times);
  }
}

void NamespaceTest::ListThrough(std::function<void(const ReaddirRequest&)> seen) {
  standin::FileNamespace* ns = &files();
  AnswerAll<ReaddirRequest, ReaddirResponse>(
      ReaddirProc, [ns, seen](const ReaddirRequest& in, ReaddirResponse* out) {
        seen(in);
        int s = ns->Readdir(standin::CallerOf(in.creds()), in.parent(), in.cookie(), in.bytecount(),
                            in.needrespattrschild(), in.showhidden(), out);
        out->set_status(s);
      });
}

void NamespaceTest::FailVolumeLookups() {
  for (int i = 0; i < cluster_->locationServerCount(); i++) {
    cluster_->locationServer(i).faults().Add(standin::kLocationProgram,
                                             qarn::ContainerRootLookupProc, 0,
                                             standin::Fault::Status(ENOENT));
  }
}

int NamespaceTest::Lookup(const std::string& path, bool resolveLast, FidMsg* fid,
                          FenClntFileAttr* fattr, char** trail) {
  return client_->LookupFid(path.c_str(), nullptr, trail, fid, resolveLast, nullptr, fattr);
}

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

}  // namespace tyrn::fs::testing
