#include "fs/common/build_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tyrn::fs {
namespace {

TEST(BuildInfoTest, VersionNamesReleaseBuildTimeAndBranchAndIdAddsTheRevision) {
  const std::string version = getTyrnBuildVersion();
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d{14}\.[^ ]+)"))) << version;
  const std::string id = getTyrnBuildVersionId();
  const std::string prefix = "$Id: tyrn-version: " + version + " ";
  ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
  EXPECT_TRUE(std::regex_match(id.substr(prefix.size()), std::regex(R"([0-9a-f]{40} \$)"))) << id;
}

}  // namespace
}  // namespace tyrn::fs
