#include "fs/client/fileclient/cc/support/start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/security/security.h"
#include "standin/cluster/cluster.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/support_fixture.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs::testing {
namespace {

bool HomeOfTheUser() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr && WorkingDirectory() == std::string("/user/") + pw->pw_name;
}

// Each runs in a process of its own: the start happens once per process.
TEST(StartTest, AfterAnotherFrontEndsStartTheWorkingDirectoryIsStillSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestClock();
        TestHome();
        bool ok = ProcessStart(nullptr, nullptr) == 0 && init(nullptr, nullptr, 64) == 0;
        ok = ok && HomeOfTheUser() && ccp.load() != nullptr && g_RARunner->raList_ == nullptr;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::atomic<int> workersRun{0};
RAList* const kList = reinterpret_cast<RAList*>(&workersRun);

TEST(StartTest, TheStartRunsTheReadAheadWorkersOfTheSiteOptions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestClock();
        TestHome();  // asks for 3 workers
        SetReadAheadWorkers({[] { return kList; },
                             [](RAList* l) {
                               if (l == kList) workersRun++;
                             }});
        bool ok = init(nullptr, nullptr, 64) == 0 && g_RARunner->raList_ == kList &&
                  g_RARunner->numThreads_ == 3;
        for (int i = 0; i < g_RARunner->numThreads_; i++) g_RARunner->threads_[i].join();
        ok = ok && workersRun == 3 && HomeOfTheUser() && init(nullptr, nullptr, 64) == 0 &&
             g_RARunner->numThreads_ == 3;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A C program has no cluster options but those of the clusters file: once
// the start has read it they are final, and a cluster reached by its address
// alone (the file names none here) is asked about without complaint.
TEST(StartTest, AClusterReachedByItsAddressFindsTheClusterOptionsFinal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestClock();
        TestHome();
        standin::Cluster c{standin::ClusterOptions{}};
        std::string error;
        bool ok = c.Start(&error);
        standin::Node& n = c.locationServer(0);
        hdfsFS fs = ok ? hdfsConnect(n.address().c_str(), static_cast<tPort>(n.port())) : nullptr;
        ok = fs != nullptr && hdfsCreateDirectory(fs, "/d") == 0 && hdfsExists(fs, "/d") == 0 &&
             Security::GetSecurityInstance()->clusterOptions().IsParsingDone();
        if (fs != nullptr) hdfsDisconnect(fs);
        c.Stop();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Error")));
}

TEST(StartTest, ReadAheadWorkersAreBounded) {
  const std::pair<int, int> cases[] = {{0, 10}, {-1, 10}, {3, 3}, {64, 64}, {65, 64}};
  for (auto [asked, got] : cases) EXPECT_EQ(ReadAheadWorkerCount(asked), got) << asked;
}

}  // namespace
}  // namespace tyrn::fs::testing
