#include "tests/libhbase/hbase_fixture.h"

#include <unistd.h>

#include <thread>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::fs::testing {

bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// Counts holders that no longer touch themselves; never destroyed, since the
// last count races with the end of the test.
Events* Finished() {
  static Events* e = new Events;
  return e;
}

}  // namespace

// Holds a pool worker until released.
class FullPool::Holder : public db::TyrnDBOpHandle {
 public:
  Holder() : TyrnDBOpHandle(db::GET) {}
  void doWork() override {
    started.Add();
    release.WaitFor(1);
    Finished()->Add();
  }
  Events started, release;
};

FullPool::FullPool(int workers, int queue) : before_(Finished()->count()) {
  for (int i = 0; i < workers + queue && ok_; i++) {
    holders_.push_back(std::make_unique<Holder>());
    ok_ = TyrnThreadPool::EnqueueHandle(holders_.back().get(), true);
    if (ok_ && i < workers) ok_ = holders_.back()->started.WaitFor(1);
  }
}

FullPool::~FullPool() {
  for (auto& h : holders_) h->release.Add();
  EXPECT_TRUE(Finished()->WaitFor(before_ + static_cast<int>(holders_.size())));
}

void HBaseTest::SetUp() {
  WriteFile(TestHome(), "conf/dbclient.conf", "fs.tyrn.pool.threads=4\n");
  SupportTest::SetUp();
  if (HasFatalFailure()) return;
  // Read when the pools start, with the first connection.
  numThreadPoolThreads.store(kPoolThreads);
  maxThreadPoolQueueSize.store(kPoolQueue);
  clientInitParams->tableOpenThresholdSec = 3600;
  // First, so that a null host list names a running cluster.
  LastingCluster();
  c_ = AddCluster("hb", false, GetParam().secure, GetParam().proxyTicket);
  ASSERT_NE(c_, nullptr);
  standin::VolumeSetup v;
  v.name = "tables";
  auto info = c_->locations().CreateVolume(v);
  ASSERT_TRUE(info);
  ASSERT_NE(c_->locations().AddContainer(info->id, {1, 2, 0}), 0u);
  ASSERT_NE(c_->locations().AddContainer(info->id, {2, 0, 1}), 0u);
  ASSERT_TRUE(c_->MountVolume("tables", kDir));
}

void HBaseTest::TearDown() {
  for (tydb_connection_t conn : conns_) EXPECT_EQ(tydb_connection_destroy(conn), 0);
  conns_.clear();
  // The last holder of a connection may be a pool thread finishing a
  // callback; the clients are purged only after it let go.
  EXPECT_TRUE(Eventually([] { return db::TyrnDBConnectionHandle::liveForTest() == 0; }));
  maxThreadPoolQueueSize.store(kPoolQueue);
  SupportTest::TearDown();
}

void HBaseTest::MakeTable(const std::string& path, std::vector<std::string> families) {
  standin::TableShape shape;
  shape.owner.uid = getuid();
  shape.owner.gids = {getgid()};
  shape.families = std::move(families);
  auto fid = c_->tables().MakeTable(path, shape);
  ASSERT_TRUE(fid) << path;
  if (GetParam().secure) {
    ASSERT_TRUE(c_->SetWireSecurity(*fid, true)) << path;
  }
}

tydb_connection_t HBaseTest::Connect(const char* user) {
  tydb_connection_t conn = nullptr;
  EXPECT_EQ(tydb_connection_create(c_->name().c_str(), nullptr, &conn, user), 0);
  if (conn != nullptr) conns_.push_back(conn);
  return conn;
}

std::string HBaseTest::HostList() {
  standin::Node& n = c_->locationServer(0);
  return n.address() + ":" + std::to_string(n.port());
}

}  // namespace tyrn::fs::testing
