#include "tests/table/table_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "fs/proto/proto_io.h"

namespace tyrn::fs::testing {

namespace {

// Data containers of the "tables" volume, each copy list's first the
// master.
const std::vector<int> kDataContainerNodes[] = {{1, 2, 0}, {2, 0, 1}};

}  // namespace

void TableTest::Start(const TableSetup& s) {
  setup_ = s;
  SetUpWithProcessSettings();
  if (HasFatalFailure()) return;
  standin::ClusterOptions o;
  if (s.secure) {
    o.name = "table.secure";
    StartSecureCluster(o, s.proxyTicket);
  } else {
    StartCluster(o);
  }
  standin::VolumeSetup v;
  v.name = kVolume;
  auto info = cluster_->locations().CreateVolume(v);
  ASSERT_TRUE(info);
  volumeId_ = info->id;
  for (const auto& nodes : kDataContainerNodes) {
    ASSERT_NE(cluster_->locations().AddContainer(volumeId_, nodes), 0u);
  }
  ASSERT_TRUE(cluster_->MountVolume(kVolume, kDir));
  client_ = NewClient();
  ASSERT_TRUE(client_);
}

void TableTest::TearDown() {
  client_.reset();
  ClientTest::TearDown();
}

standin::Caller TableTest::Me() {
  standin::Caller c;
  c.uid = getuid();
  c.gids = {getgid()};
  return c;
}

FidMsg TableTest::MakeTable(const std::string& path, standin::TableShape shape) {
  if (shape.owner.gids.empty() && shape.owner.uid == 0) shape.owner = Me();
  auto fid = tables().MakeTable(path, shape);
  EXPECT_TRUE(fid) << path;
  return fid.value_or(FidMsg());
}

Inode* TableTest::MakeAndOpenTable(const std::string& name, standin::TableShape shape,
                                   FidMsg* fid) {
  const std::string path = std::string(kDir) + "/" + name;
  *fid = MakeTable(path, std::move(shape));
  if (setup_.secure && !cluster_->SetWireSecurity(*fid, true)) {
    ADD_FAILURE() << path << " cannot be made wire-secure";
    return nullptr;
  }
  char* trail = nullptr;
  int err = 0;
  Inode* inode = client_->OpenTable(path.c_str(), &trail, &err);
  free(trail);
  EXPECT_NE(inode, nullptr) << path << ": " << err;
  return inode;
}

void TableTest::MakeMirrorVolume(const std::string& name, bool masterless) {
  standin::VolumeSetup src;
  src.name = name + ".src";
  ASSERT_TRUE(cluster_->locations().CreateVolume(src));
  standin::VolumeSetup mirror;
  mirror.name = name;
  mirror.mirrorOf = src.name;
  auto v = cluster_->locations().CreateVolume(mirror);
  ASSERT_TRUE(v);
  for (const auto& nodes : kDataContainerNodes) {
    ASSERT_NE(cluster_->locations().AddContainer(v->id, nodes), 0u);
  }
  ASSERT_TRUE(cluster_->MountVolume(name, "/" + name));
  if (!masterless) return;
  auto made = cluster_->locations().Volume(name);
  ASSERT_TRUE(made);
  for (uint32_t cid : made->cids) {
    ASSERT_TRUE(cluster_->locations().MoveMaster(cid, standin::LocationState::kNoMaster));
  }
}

Inode* TableTest::OpenTableOrFail(const std::string& path) {
  char* trail = nullptr;
  int err = 0;
  Inode* inode = client_->OpenTable(path.c_str(), &trail, &err);
  free(trail);
  EXPECT_NE(inode, nullptr) << path << ": " << err;
  return inode;
}

std::vector<uint32_t> TableTest::VolumeContainers() {
  auto v = cluster_->locations().Volume(kVolume);
  return v ? v->cids : std::vector<uint32_t>{};
}

std::vector<standin::LogEntry> TableTest::Logged(uint32_t procedure, uint32_t program) {
  std::vector<standin::LogEntry> out;
  for (int i = 0; i < cluster_->size(); i++) {
    for (auto& e : cluster_->node(i).log().Entries()) {
      if (e.program == program && e.procedure == procedure) out.push_back(std::move(e));
    }
  }
  return out;
}

int TableTest::Calls(uint32_t procedure, uint32_t program) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++)
    n += cluster_->node(i).log().CountOf(program, procedure);
  return n;
}

void TableTest::OnAllNodes(uint32_t procedure, standin::Fault fault, int nth, int times,
                           uint32_t program) {
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(program, procedure, nth, fault, times);
  }
}

void TableTest::OnNextCall(uint32_t proc, standin::Fault fault) {
  for (int i = 0; i < cluster_->size(); i++) {
    int next = cluster_->node(i).log().CountOf(standin::kTableProgram, proc) + 1;
    cluster_->node(i).faults().Add(standin::kTableProgram, proc, next, fault, 1);
  }
}

void TableTest::ClearFaults() {
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
}

}  // namespace tyrn::fs::testing
