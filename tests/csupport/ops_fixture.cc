#include "tests/csupport/ops_fixture.h"

#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

void OpsTest::SetUp() {
  SupportTest::SetUp();
  c_ = AddCluster();
  client_ = Connect(c_);
  ASSERT_NE(client_, nullptr);
}

namespace {

// Makes the directories above `path` that are missing.
void MakeParents(standin::FileNamespace& ns, const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (!ns.Resolve(dir)) ns.MakeDir(dir, 0777);
  }
}

}  // namespace

FidMsg OpsTest::Dir(const std::string& path) {
  MakeParents(files(), path);
  auto f = files().MakeDir(path, 0777);
  EXPECT_TRUE(f) << path;
  return f.value_or(FidMsg());
}

FidMsg OpsTest::File(const std::string& path, uint64_t size) {
  MakeParents(files(), path);
  auto f = files().MakeFile(path, 0666, {}, size);
  EXPECT_TRUE(f) << path;
  return f.value_or(FidMsg());
}

FidMsg OpsTest::Symlink(const std::string& path, const std::string& target, standin::Cluster* in) {
  standin::NewObject o;
  o.type = FTSymlink;
  o.target = target;
  standin::FileNamespace& ns = (in != nullptr ? in : c_)->files();
  MakeParents(ns, path);
  auto f = ns.MakeAt(path, o);
  EXPECT_TRUE(f) << path;
  return f.value_or(FidMsg());
}

std::optional<AttrMsg> OpsTest::AttrOf(const std::string& path) {
  auto f = files().Resolve(path);
  if (!f) return std::nullopt;
  return files().Attr(*f);
}

void OpsTest::OnAllNodes(uint32_t procedure, standin::Fault fault, int nth) {
  for (int i = 0; i < c_->size(); i++) {
    c_->node(i).faults().Add(standin::kFileProgram, procedure, nth, fault, 1);
  }
}

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

}  // namespace tyrn::fs::testing
