#include "tests/csupport/support_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/security/security.h"
#include "fs/rpc/global_dispatch.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

namespace {

constexpr char kSiteOptions[] = R"(<configuration>
<property><name>fs.tyrn.shmpool.size</name><value>256</value></property>
<property><name>fs.tyrn.rathreads</name><value>3</value></property>
</configuration>
)";

std::string clustersText;

}  // namespace

void WriteFile(const std::string& home, const std::string& rel, const std::string& text) {
  std::filesystem::path p = std::filesystem::path(home) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

const std::string& TestHome() {
  static const std::string* home = [] {
    char dir[] = "/tmp/tyrn-csupport-XXXXXX";
    auto* h = new std::string(mkdtemp(dir));
    WriteFile(*h, "conf/tyrn-clusters.conf", "");
    WriteFile(*h, "hadoop/hadoop-0.20.2/conf/core-site.xml", kSiteOptions);
    setenv("TYRN_HOME", h->c_str(), 1);
    // Removed when the process ends; nothing reads it after the start.
    std::atexit([] { std::filesystem::remove_all(TestHome()); });
    return h;
  }();
  return *home;
}

void SupportTest::SetUp() {
  TestClock();
  TestHome();
  ASSERT_EQ(init(nullptr, nullptr, 64), 0);
  DisableHardMount(false);
}

void SupportTest::TearDown() {
  for (FenClient* c : clients_) ReleaseClient(c);
  std::sort(clients_.begin(), clients_.end());
  clients_.erase(std::unique(clients_.begin(), clients_.end()), clients_.end());
  for (FenClient* c : clients_) RemoveAndPurgeClient(c);
  clients_.clear();
  // Clients that the operations connected on their way.
  for (auto& c : clusters_) {
    FCClusterConfEntry* e = ccp.load()->LookupCluster(c->name());
    if (e != nullptr && e->client_.load() != nullptr) RemoveAndPurgeClient(e->client_.load());
  }
  for (auto& c : clusters_) c->Stop();
  if (!ticketFile_.empty()) {
    unlink(ticketFile_.c_str());
    unsetenv("TYRN_TICKETFILE_LOCATION");
    ticketFile_.clear();
  }
}

standin::Cluster* SupportTest::LastingCluster() {
  static standin::Cluster* lasting = [] {
    standin::ClusterOptions o;
    o.name = "lasting";
    auto* c = new standin::Cluster(o);  // serves until the process ends
    std::string error;
    EXPECT_TRUE(c->Start(&error)) << error;
    clustersText += c->ClustersFileLine();
    WriteFile(TestHome(), "conf/tyrn-clusters.conf", clustersText);
    ccp.load()->RefreshClusters();
    return c;
  }();
  return lasting;
}

standin::Cluster* SupportTest::AddCluster(const std::string& stem, bool local, bool secure,
                                          bool proxyTicket) {
  static std::atomic<int> next{0};
  standin::ClusterOptions o;
  o.local = local;
  o.secure = secure;
  o.name = stem + std::to_string(next++);
  auto c = std::make_unique<standin::Cluster>(o);
  std::string error;
  EXPECT_TRUE(c->Start(&error)) << error;
  if (secure) {
    ticketFile_ = TestHome() + "/ticket-" + o.name;
    TicketAndKey ticket = proxyTicket ? c->IssueProxyTicket(getuid(), "tester", {getgid()})
                                      : c->IssueUserTicket(getuid(), "tester", {getgid()});
    EXPECT_TRUE(c->WriteTicketFile(ticketFile_, ticket, &error)) << error;
    for (const auto& [k, v] : c->Environment(ticketFile_)) setenv(k.c_str(), v.c_str(), 1);
    // The process's security state read the former cluster's ticket file.
    Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId());
  }
  clustersText += c->ClustersFileLine();
  WriteFile(TestHome(), "conf/tyrn-clusters.conf", clustersText);
  ccp.load()->RefreshClusters();
  clusters_.push_back(std::move(c));
  return clusters_.back().get();
}

FenClient* SupportTest::Connect(standin::Cluster* c) {
  return Keep(connectCluster(c->name().c_str()));
}

FenClient* SupportTest::Keep(FenClient* c) {
  EXPECT_NE(c, nullptr);
  if (c != nullptr) clients_.push_back(c);
  return c;
}

}  // namespace tyrn::fs::testing
