#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/common/cluster/site_options.h"
#include "tests/common/cluster_fixture.h"

namespace tyrn::fs {
namespace {

using SiteOptionsTest = ClusterHomeTest;

TEST_F(SiteOptionsTest, ReadsPropertiesInFileOrder) {
  std::string path =
      WriteSiteOptions(Properties(Property("fs.tyrn.threads", "16") +
                                  "<property><name>fs.tyrn.trace</name><value/></property>\n"
                                  "<property><name>hbase.available</name></property>\n"
                                  "<property><value>orphan</value></property>\n"
                                  "<property><name></name><value>x</value></property>\n"
                                  "<!-- a comment -->\n" +
                                  Property("Dfs.Umask", " 022abc")));
  EXPECT_EQ(path, SiteOptionsPath(dir_));
  std::vector<SiteProperty> props;
  ASSERT_EQ(ReadSiteOptions(path, &props), 0);
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0].name, "fs.tyrn.threads");
  EXPECT_EQ(props[0].Integer(), 16);
  EXPECT_EQ(props[0].line, 3);
  EXPECT_EQ(props[1].value, "");  // present and empty
  EXPECT_FALSE(props[1].HasValue());
  EXPECT_FALSE(props[2].value.has_value());
  EXPECT_EQ(props[2].Integer(), 0);
  EXPECT_TRUE(props[3].Is("dfs.umask"));
  EXPECT_EQ(props[3].Integer(), 22);  // leading decimal digits, never octal
  std::string log = Log();
  EXPECT_NE(log.find(":6: property without a name"), std::string::npos);
  EXPECT_NE(log.find(":7: property without a name"), std::string::npos);
}

TEST_F(SiteOptionsTest, WordsCompareWithoutCase) {
  SiteProperty p{"fs.tyrn.hardmount", "FaLsE", 1};
  EXPECT_TRUE(p.Is("FS.TYRN.HARDMOUNT"));
  EXPECT_TRUE(p.ValueIs("false"));
  EXPECT_FALSE(p.ValueIs("true"));
  EXPECT_FALSE(p.Is("fs.tyrn.hardmoun"));
  EXPECT_FALSE((SiteProperty{"k", std::nullopt, 1}).ValueIs("false"));
}

TEST_F(SiteOptionsTest, BrokenDocumentsGiveAnErrorNamingTheLine) {
  struct Case {
    const char* xml;
    int line;
  };
  const Case cases[] = {
      {"<configuration>\n<property><name>a</name>\n<value>1</property>\n</configuration>\n", 3},
      {"<configuration>\n<property>\n", 2},
      {"<configuration>\n</configuration>\n<extra/>\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string path = WriteSiteOptions(c.xml);
    std::vector<SiteProperty> props{{"left", "over", 1}};
    EXPECT_EQ(ReadSiteOptions(path, &props), EINVAL);
    EXPECT_TRUE(props.empty());
    EXPECT_NE(Log().find("at line " + std::to_string(c.line)), std::string::npos);
  }
}

TEST_F(SiteOptionsTest, EmptyOrMissingFilesHoldNothing) {
  std::vector<SiteProperty> props;
  EXPECT_EQ(ReadSiteOptions(SiteOptionsPath(dir_), &props), ENOENT);
  EXPECT_EQ(ReadSiteOptions(WriteSiteOptions(""), &props), EINVAL);
  EXPECT_EQ(ReadSiteOptions(WriteSiteOptions("<configuration/>"), &props), 0);
  EXPECT_TRUE(props.empty());
}

}  // namespace
}  // namespace tyrn::fs
