#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "fs/common/cluster/table_mapping_rules.h"
#include "tests/common/cluster_fixture.h"

namespace tyrn::fs {
namespace {

TyrnTableMappingRules Rules(const char* value) { return {value, strlen(value)}; }

TEST(TableMappingRulesTest, GlobsMatchTheWholeName) {
  struct Case {
    const char* glob;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"orders", "orders", true},
      {"orders", "orders2", false},
      {"orders", "my_orders", false},
      {"ord*", "orders", true},
      {"*ers", "orders", true},
      {"*", "", true},
      {"o*d*s", "ordered_items", true},
      {"o*d*s", "ordered_item", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a.c", "a.c", true},
      {"a.c", "abc", false},
      {"a+b", "aab", false},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"**x", "x", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"*.tbl", "x.tbl", true},
      {"*.tbl", "xtbl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TyrnTableMappingRules::GlobMatches(c.glob, c.name), c.matches)
        << c.glob << " against " << c.name;
  }
}

TEST(TableMappingRulesTest, FirstMatchingRuleGivesThePath) {
  TyrnTableMappingRules rules =
      Rules(" orders_* : /apps/sales/ ,audit?:/apps/audit/log,*:/apps/tables,orders_eu:/never/");
  EXPECT_EQ(rules.getTablePath("orders_eu"), "/apps/sales/orders_eu");
  EXPECT_EQ(rules.getTablePath("audit1"), "/apps/audit/log");
  EXPECT_EQ(rules.getTablePath("audit12"), "/apps/tables/audit12");
  EXPECT_EQ(rules.getTablePath("x"), "/apps/tables/x");
}

TEST(TableMappingRulesTest, WithoutDefaultAnUnmatchedNameHasNoPath) {
  TyrnTableMappingRules rules = Rules("t.*:/apps/t/");
  EXPECT_EQ(rules.getTablePath("t.1"), "/apps/t/t.1");
  EXPECT_EQ(rules.getTablePath("tx1"), std::nullopt);
  EXPECT_EQ(Rules("").getTablePath("t"), std::nullopt);
  EXPECT_EQ(Rules("*:/apps/dir/").getTablePath("t"), "/apps/dir/t");
}

using TableMappingTraceTest = ClusterHomeTest;

TEST_F(TableMappingTraceTest, MalformedRulesAreSkippedAndRulesDumped) {
  Raise(Module::LibHdfsApiSupport, TraceLevel::Info);
  TyrnTableMappingRules rules =
      Rules("nocolon, :/apps/x, t1: ,t2:/apps/t2/,*:/first,*:/second,,  ,t3:hdfs://h:1/p");
  EXPECT_EQ(rules.getTablePath("t2"), "/apps/t2/t2");
  EXPECT_EQ(rules.getTablePath("t3"), "hdfs://h:1/p");  // split at the first colon only
  EXPECT_EQ(rules.getTablePath("t1"), "/first/t1");
  rules.dumpAllRules();
  std::string log = Log();
  EXPECT_NE(log.find("rule nocolon is not glob:uri"), std::string::npos);
  EXPECT_NE(log.find("rule  :/apps/x is not glob:uri"), std::string::npos);
  EXPECT_NE(log.find("rule  t1:  is not glob:uri"), std::string::npos);
  EXPECT_NE(log.find("default /second after /first"), std::string::npos);
  EXPECT_NE(log.find("MappingRule: t2:/apps/t2/\n"), std::string::npos);
  EXPECT_NE(log.find("MappingRule: t3:hdfs://h:1/p\n"), std::string::npos);
  EXPECT_NE(log.find("MappingRule: *:/first\n"), std::string::npos);
}

}  // namespace
}  // namespace tyrn::fs
