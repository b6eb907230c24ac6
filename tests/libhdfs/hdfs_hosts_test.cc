// Block hosts and name-container sizes through the public header.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tests/csupport/ops_fixture.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs::testing {
namespace {

class HdfsHostsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    standin::Node& n = c_->locationServer(0);
    fs_ = hdfsConnect(n.address().c_str(), static_cast<tPort>(n.port()));
    ASSERT_NE(fs_, nullptr);
  }
  void TearDown() override {
    if (fs_ != nullptr) hdfsDisconnect(fs_);
    OpsTest::TearDown();
  }
  hdfsFS fs_ = nullptr;
};

TEST_F(HdfsHostsTest, RefusedArgumentsGiveEinval) {
  File("/f", 10);
  const struct {
    const char* what;
    hdfsFS fs;
    const char* path;
    tOffset start, length;
  } cases[] = {
      {"no handle", nullptr, "/f", 0, 1},    {"no path", fs_, nullptr, 0, 1},
      {"empty path", fs_, "", 0, 1},         {"negative start", fs_, "/f", -1, 1},
      {"negative length", fs_, "/f", 0, -1}, {"other scheme", fs_, "http://h/f", 0, 1},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsGetHosts(c.fs, c.path, c.start, c.length), nullptr) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    if (c.start < 0 || c.length < 0) continue;
    errno = 0;
    EXPECT_EQ(hdfsGetNameContainerSizeBytes(c.fs, c.path), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  errno = 0;
  hdfsFreeHosts(nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsHostsTest, HostsOfAFileByPathAndByUri) {
  File("/d/f", 5000);
  const std::string uri = "tyrnfs://" + c_->locationServer(0).address() + ":" +
                          std::to_string(c_->locationServer(0).port()) + "/d/f";
  for (const std::string& path : {std::string("/d/f"), uri}) {
    char*** hosts = hdfsGetHosts(fs_, path.c_str(), 0, 5000);
    ASSERT_NE(hosts, nullptr) << path;
    ASSERT_NE(hosts[0], nullptr);
    EXPECT_EQ(hosts[1], nullptr);
    int n = 0;
    for (char** h = hosts[0]; *h != nullptr; h++) n++;
    EXPECT_EQ(n, c_->size());
    hdfsFreeHosts(hosts);
  }
  errno = -1;
  EXPECT_EQ(hdfsGetHosts(fs_, "/d/f", 5001, 1), nullptr);
  EXPECT_EQ(errno, 0);
  // A directory is one block.
  char*** dir = hdfsGetHosts(fs_, "/d", 0, 100);
  ASSERT_NE(dir, nullptr);
  EXPECT_NE(dir[0], nullptr);
  EXPECT_EQ(dir[1], nullptr);
  hdfsFreeHosts(dir);
}

TEST_F(HdfsHostsTest, NameContainerSizesAreClampedAndZeroForNoPath) {
  File("/small", 3 << 20);
  EXPECT_GE(hdfsGetNameContainerSizeBytes(fs_, "/small"), 3 << 20);
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, "/none"), 0);
  File("/huge", uint64_t{5} << 30);
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, "/huge"), INT_MAX);
}

}  // namespace
}  // namespace tyrn::fs::testing
