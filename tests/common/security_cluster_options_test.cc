#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/common/security_test_env.h"

namespace tyrn::fs {
namespace {

class SecurityClusterOptionsTest : public SecurityTest {
 protected:
  TyrnClusterOptions& opts() { return sec()->clusterOptions(); }
};

TEST_F(SecurityClusterOptionsTest, QuestionsWaitUntilOptionsAreFinal) {
  EXPECT_FALSE(opts().IsSecurityEnabled("c1"));
  EXPECT_NE(Log().find("Error: GetIntValue called without parsing Conf file\n"), std::string::npos);
  char buf[16];
  EXPECT_EQ(opts().GetClusterOption("c1", "secure", buf, sizeof buf), EINVAL);
  EXPECT_EQ(opts().GetQarnHttpsPort("c1"), -1);
  // An invalid first option still makes them final.
  EXPECT_EQ(opts().SetClusterOption("c1", "secure", "yes"), EINVAL);
  EXPECT_TRUE(opts().IsParsingDone());
  EXPECT_FALSE(opts().IsSecurityEnabled("c1"));
  EXPECT_EQ(opts().GetQarnHttpsPort("c1"), 7443);
}

TEST_F(SecurityClusterOptionsTest, DefaultsApplyToClustersWithoutOptions) {
  SetClusterConfParsingDone();
  EXPECT_FALSE(opts().IsSecurityEnabled("c1"));
  EXPECT_FALSE(opts().IsUseKerberoseEnabled("c1"));
  EXPECT_FALSE(opts().IsReplayDetectionDisabled("c1"));
  EXPECT_EQ(opts().GetQarnHttpsPort("c1"), 7443);
  char buf[1];
  EXPECT_EQ(opts().GetQarnPrincipal("c1", buf, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(opts().IsSecurityEnabled(nullptr));
  EXPECT_NE(Log().find("IsSecurityEnabled Error: clusterName is NULL\n"), std::string::npos);
  EXPECT_EQ(opts().GetQarnHttpsPort(nullptr), -1);
}

TEST_F(SecurityClusterOptionsTest, ValuesAreSetOnceAndMatchedWithoutCase) {
  EXPECT_EQ(opts().SetClusterOption("c1", "secure", "true"), 0);
  EXPECT_EQ(opts().SetClusterOption("c1", "SECURE", "TRUE"), 0);
  EXPECT_EQ(opts().SetClusterOption("c1", "secure", "false"), EINVAL);
  EXPECT_TRUE(opts().IsSecurityEnabled("c1"));
  EXPECT_FALSE(opts().IsSecurityEnabled("C1"));
  char buf[8];
  ASSERT_EQ(opts().GetClusterOption("c1", "Secure", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "true");
  EXPECT_EQ(opts().GetClusterOption("c1", "unknown", buf, sizeof buf), EINVAL);
  EXPECT_EQ(opts().SetClusterOption("c1", "unknown", "1"), EINVAL);
  EXPECT_EQ(opts().SetClusterOption(nullptr, "secure", "true"), EINVAL);
}

TEST_F(SecurityClusterOptionsTest, PortsAndPrincipalsAreChecked) {
  struct Case {
    const char* value;
    int err;
  } cases[] = {{"70000", EINVAL}, {"-1", EINVAL}, {"8443", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(opts().SetClusterOption("p", "qarnHttpsPort", c.value), c.err) << c.value;
  }
  EXPECT_EQ(opts().GetQarnHttpsPort("p"), 8443);
  EXPECT_EQ(TyrnClusterOptions::ConvertValueToInt(QarnHttpsPortKey, "7443x"), 7443);
  EXPECT_EQ(TyrnClusterOptions::ConvertValueToInt(QarnHttpsPortKey, "abc"), 0);
  EXPECT_EQ(TyrnClusterOptions::ConvertValueToInt(QarnPrincipalKey, "x"), -1);

  EXPECT_EQ(opts().SetClusterOption("p", "qarnPrincipal", "qarns"), 0);
  char buf[6];
  EXPECT_EQ(opts().GetQarnPrincipal("p", buf, 5), ENOMEM);
  EXPECT_NE(Log().find("The size of buffer provided = 5 is less than required = 6\n"),
            std::string::npos);
  ASSERT_EQ(opts().GetQarnPrincipal("p", buf, 6), 0);
  EXPECT_STREQ(buf, "qarns");
}

TEST_F(SecurityClusterOptionsTest, ClustersFileTokensSplitAtTheFirstEquals) {
  EXPECT_EQ(ParseClusterOptions("f", "kerberosEnable"), EINVAL);
  EXPECT_NE(Log().find("Invalid Option: kerberosEnable for cluster: f\n"), std::string::npos);
  EXPECT_EQ(ParseClusterOptions("f", "kerberosEnable=true"), 0);
  EXPECT_EQ(ParseClusterOptions("f", "qarnPrincipal=a=b"), 0);
  EXPECT_TRUE(opts().IsUseKerberoseEnabled("f"));
  char buf[8];
  ASSERT_EQ(opts().GetQarnPrincipal("f", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "a=b");
  EXPECT_EQ(ParseClusterOptions(nullptr, "secure=true"), EINVAL);
}

TEST_F(SecurityClusterOptionsTest, AdminGroupLeadsTheCredentials) {
  CredentialsMsg before, after;
  sec()->CopyCredentials(&before);
  EXPECT_EQ(before.uid(), getuid());
  ASSERT_GE(before.gids_size(), 2);
  EXPECT_EQ(before.gids(0), 0u);
  EXPECT_EQ(before.gids(1), getegid());
  sec()->SetAdminGid(0);
  sec()->CopyCredentials(&after);
  EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());

  const uint32_t admin = getegid() + 1000;
  sec()->SetAdminGid(static_cast<int>(admin));
  sec()->CopyCredentials(&after);
  ASSERT_GE(after.gids_size(), 2);
  EXPECT_EQ(after.gids(0), admin);
  EXPECT_EQ(after.gids(1), getegid());
  EXPECT_EQ(std::count(after.gids().begin(), after.gids().end(), admin), 1);
  EXPECT_EQ(std::count(after.gids().begin(), after.gids().end(), getegid()), 1);
}

}  // namespace
}  // namespace tyrn::fs
