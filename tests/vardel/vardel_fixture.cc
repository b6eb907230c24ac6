#include "tests/vardel/vardel_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/arena.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/support_fixture.h"

namespace tyrn::fs::testing {

namespace {

const std::vector<int> kDataContainerNodes[] = {{1, 2, 0}, {2, 0, 1}};

// A cluster with the "streams" volume mounted at /streams.
standin::Cluster* StartOne(const std::string& name, bool secure) {
  standin::ClusterOptions o;
  o.name = name;
  o.secure = secure;
  auto* c = new standin::Cluster(o);
  std::string error;
  if (!c->Start(&error)) {
    ADD_FAILURE() << error;
    return c;
  }
  standin::VolumeSetup v;
  v.name = "streams";
  auto info = c->locations().CreateVolume(v);
  EXPECT_TRUE(info);
  for (const auto& nodes : kDataContainerNodes) {
    EXPECT_NE(c->locations().AddContainer(info->id, nodes), 0u);
  }
  EXPECT_TRUE(c->MountVolume("streams", "/streams"));
  return c;
}

struct SharedClusters {
  standin::Cluster* plain;
  standin::Cluster* secure;
};

// Both clusters go into the clusters file before the process start reads
// it, the plain one first: it is the default cluster. The ticket of the
// calling user for the secure one is in place by then as well.
SharedClusters StartShared() {
  SharedClusters s{StartOne("vardel", false), StartOne(kVardelSecureCluster, true)};
  // Read by the clients until the process ends, then removed.
  static const std::string ticketFile =
      ::testing::TempDir() + "vardel_secure_ticket_" + std::to_string(getpid());
  std::atexit([] { unlink(ticketFile.c_str()); });
  setenv("TYRN_KEYFILE_KEY", s.secure->keyFileKeyHex().c_str(), 1);
  setenv("TYRN_TICKETFILE_LOCATION", ticketFile.c_str(), 1);
  std::string error;
  EXPECT_TRUE(s.secure->WriteTicketFile(
      ticketFile, s.secure->IssueUserTicket(getuid(), "tester", {getgid()}), &error))
      << error;
  WriteFile(TestHome(), "conf/tyrn-clusters.conf",
            s.plain->ClustersFileLine() + s.secure->ClustersFileLine());
  return s;
}

SharedClusters& Shared() {
  // Lives for the process: the streams client keeps its default client.
  static SharedClusters s = StartShared();
  return s;
}

}  // namespace

std::string SerializedDoc(const std::function<void(rowfmt::Document*)>& fill) {
  std::string out = SerializeDocument(fill);
  EXPECT_FALSE(out.empty());
  return out;
}

standin::Cluster& VardelTest::cluster() { return *Shared().plain; }

standin::Cluster& VardelTest::secureCluster() { return *Shared().secure; }

std::string VardelTest::MakeSecureStream(const std::string& path, standin::StreamOptions o,
                                         FidMsg* fid) {
  auto made = secureCluster().CreateStream(path, o);
  EXPECT_TRUE(made) << path;
  if (made) {
    EXPECT_TRUE(secureCluster().SetWireSecurity(*made, true)) << path;
  }
  if (fid != nullptr) *fid = made.value_or(FidMsg());
  return std::string("/tyrn/") + kVardelSecureCluster + path;
}

void VardelTest::SetUp() {
  TestClock();
  TestHome();
  // Written before the process start reads the clusters file, so that it
  // is the default cluster.
  cluster();
  ASSERT_EQ(init(nullptr, nullptr, 64), 0);
  ccp.load()->RefreshClusters();
  DisableHardMount(false);
}

void VardelTest::TearDown() {
  for (standin::Cluster* c : {&cluster(), &secureCluster()}) {
    for (int i = 0; i < c->size(); i++) c->node(i).faults().Clear();
  }
}

std::string VardelTest::NewPath(const std::string& stem) {
  static std::atomic<int> next{0};
  return "/streams/" + stem + std::to_string(next++);
}

FidMsg VardelTest::MakeStream(const std::string& path, standin::StreamOptions o) {
  auto fid = cluster().CreateStream(path, o);
  EXPECT_TRUE(fid) << path;
  return fid.value_or(FidMsg());
}

FidMsg VardelTest::MakePlainTable(const std::string& path) {
  standin::TableShape shape;
  shape.attr.set_json(true);
  shape.families = {"default"};
  shape.jsonPaths = {""};
  shape.owner.uid = getuid();
  shape.owner.gids = {getgid()};
  auto fid = cluster().tables().MakeTable(path, shape);
  EXPECT_TRUE(fid) << path;
  return fid.value_or(FidMsg());
}

VardelConfig VardelTest::SoftConfig() {
  VardelConfig c;
  c.hardMount_ = false;
  return c;
}

int VardelTest::Calls(uint32_t program, uint32_t procedure) {
  int n = 0;
  for (int i = 0; i < cluster().size(); i++)
    n += cluster().node(i).log().CountOf(program, procedure);
  return n;
}

void OpenStreamTest::SetUp() {
  VardelTest::SetUp();
  if (HasFatalFailure()) return;
  if (secure_) {
    path_ = MakeSecureStream(NewPath(), Options(), &fid_);
  } else {
    path_ = NewPath();
    fid_ = MakeStream(path_, Options());
  }
  cfg_ = SoftConfig();
  client_ = std::make_unique<VardelClient>(&cfg_, kVardelAdminMagic, nullptr);
  ASSERT_EQ(client_->OpenStream(PathRef(), true, &stream_), 0);
}

void OpenStreamTest::TearDown() {
  if (client_ != nullptr) {
    client_->CloseStream(stream_, 0);
    client_->CloseClient(nullptr);
  }
  VardelTest::TearDown();
}

void OpenStreamTest::Seed(const std::string& topic, const VardelTopicMetaEntry& e) {
  int familyId = 0;
  VardelStreamInfo* s = nullptr;
  ASSERT_EQ(client_->GetStreamInodeAndDefaults(PathRef(), true, &s, &familyId, nullptr, nullptr),
            0);
  StringRef key;
  client_->keyFormat()->EncodeTopicMetaKey(StringRef(topic.data(), topic.size()), &key);
  bool done = false;
  EXPECT_EQ(client_->CheckAndPutTopicEntry(s, key, familyId, nullptr, &e, &done), 0);
  EXPECT_TRUE(done);
  key.FreeCopy();
  client_->CloseStream(s, 0);
}

int OpenStreamTest::Put(const std::vector<StreamRow>& rows, PutResponse* resp) {
  return PutStreamRows(stream_, rows, resp);
}

}  // namespace tyrn::fs::testing
