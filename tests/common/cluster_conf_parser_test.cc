#include "fs/common/cluster/cluster_conf_parser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/common/security/security.h"
#include "tests/common/cluster_fixture.h"

namespace tyrn::fs {
namespace {

using ClusterConfParserTest = ClusterHomeTest;

std::vector<std::string> ServerTexts(const FCClusterConfEntry* e) {
  std::vector<std::string> out;
  for (const ClusterServer& s : e->servers) out.push_back(s.host + ":" + std::to_string(s.port));
  return out;
}

TEST_F(ClusterConfParserTest, ReadsClustersInFileOrderAndSkipsFaultyLines) {
  std::string path = WriteClusters(
      "# clusters of the site\n"
      "\n"
      "prod q1:7222 q2 q3:5181\n"
      "lonely secure=false\n"
      "prod other:7222\n"
      "test\tt1:bad\tt2\n"
      "broken b1:0 b2:\n");
  FCClusterConfParser ccp;
  FCClusterConfEntry* prod = ccp.LookupCluster("prod");
  ASSERT_NE(prod, nullptr);
  EXPECT_EQ(ServerTexts(prod), (std::vector<std::string>{"q1:7222", "q2:7222", "q3:5181"}));
  EXPECT_EQ(ccp.GetDefaultClusterEntry(), prod);
  EXPECT_STREQ(ccp.GetDefaultClusterName(), "prod");
  ASSERT_NE(ccp.LookupCluster("test"), nullptr);
  EXPECT_EQ(ServerTexts(ccp.LookupCluster("test")), std::vector<std::string>{"t2:7222"});
  EXPECT_EQ(ccp.LookupCluster("lonely"), nullptr);
  EXPECT_EQ(ccp.LookupCluster("broken"), nullptr);
  EXPECT_EQ(ccp.LookupCluster("Prod"), nullptr);  // names are exact

  std::string log = Log();
  EXPECT_NE(log.find("cluster lonely at " + path + ":4 names no server"), std::string::npos);
  EXPECT_NE(log.find("cluster prod at " + path + ":5 is named before"), std::string::npos);
  EXPECT_NE(log.find("server t1:bad at " + path + ":6 is no host[:port]"), std::string::npos);
  EXPECT_NE(log.find("server b2: at " + path + ":7"), std::string::npos);
}

TEST_F(ClusterConfParserTest, MissingFileMeansNoClusters) {
  Raise(Module::LibHdfsFCClusterconf, TraceLevel::Warn);
  FCClusterConfParser ccp;
  EXPECT_EQ(ccp.GetDefaultClusterEntry(), nullptr);
  EXPECT_EQ(ccp.GetDefaultClusterName(), nullptr);
  EXPECT_EQ(ccp.LookupCluster("prod"), nullptr);
  EXPECT_EQ(ccp.RefreshClusters(), -1);
  EXPECT_NE(Log().find("tyrn-clusters.conf not found"), std::string::npos);
}

TEST_F(ClusterConfParserTest, UnreadableFileMeansNoClusters) {
  std::filesystem::create_directories(JoinPath(dir_, kClustersFile));
  FCClusterConfParser ccp;
  EXPECT_EQ(ccp.GetDefaultClusterEntry(), nullptr);
  EXPECT_EQ(ccp.RefreshClusters(), -1);
  EXPECT_NE(Log().find("error reading"), std::string::npos);
}

TEST_F(ClusterConfParserTest, FindsAndAddsClustersByServer) {
  WriteClusters("prod q1:7222 Q2:5181\n");
  FCClusterConfParser ccp;
  FCClusterConfEntry* prod = ccp.LookupCluster("prod");
  EXPECT_EQ(ccp.LookupCluster("q1", 7222), prod);
  EXPECT_EQ(ccp.LookupCluster("q1", 0), prod);  // the default port
  EXPECT_EQ(ccp.LookupCluster("q2", 5181), prod);
  EXPECT_EQ(ccp.LookupCluster("q2", 7222), nullptr);

  FCClusterConfEntry* added = ccp.AddCluster("10.1.2.3", 5181);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "10.1.2.3");
  EXPECT_EQ(ccp.LookupCluster("10.1.2.3", 5181), added);
  EXPECT_EQ(ccp.LookupCluster("10.1.2.3"), added);
  EXPECT_EQ(ccp.GetDefaultClusterEntry(), prod);
  EXPECT_EQ(ccp.AddCluster("", 7222), nullptr);
}

TEST_F(ClusterConfParserTest, TableHostListsFindOrMakeOneEntry) {
  WriteClusters("prod q1:7222 q2:5181\n");
  FCClusterConfParser ccp;
  FCClusterConfEntry* prod = ccp.LookupCluster("prod");
  EXPECT_EQ(ccp.LookupTyrnDBCluster("x1,q2:5181"), prod);
  EXPECT_EQ(ccp.LookupTyrnDBCluster("q1"), prod);
  EXPECT_EQ(ccp.LookupTyrnDBCluster("q2"), nullptr);  // 7222 is not 5181

  EXPECT_EQ(ccp.LookupTyrnDBCluster("h1:5181,h2"), nullptr);
  FCClusterConfEntry* added = ccp.AddTyrnDBCluster("h1:5181,bad:port,h2");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "h1");
  EXPECT_EQ(ServerTexts(added), (std::vector<std::string>{"h1:5181", "h2:7222"}));
  EXPECT_EQ(ccp.LookupTyrnDBCluster("h2"), added);

  std::string tooLong(FCClusterConfParser::kMaxHostListLength + 1, 'h');
  EXPECT_EQ(ccp.AddTyrnDBCluster(tooLong), nullptr);
  EXPECT_EQ(ccp.LookupTyrnDBCluster(tooLong), nullptr);
  EXPECT_EQ(ccp.AddTyrnDBCluster(",,"), nullptr);
}

TEST_F(ClusterConfParserTest, HostPortsAreAddressAndPortWords) {
  WriteClusters("prod 10.1.2.3:5181 192.168.1.20 localhost:7443\n");
  FCClusterConfParser ccp;
  std::vector<uint64_t> ips{99};
  ASSERT_EQ(ccp.GetClusterHostPorts(ccp.LookupCluster("prod"), &ips), 3);
  EXPECT_EQ(ips[0], uint64_t{0x0A010203} << 32 | 5181);
  EXPECT_EQ(ips[1], uint64_t{0xC0A80114} << 32 | 7222);
  EXPECT_EQ(ips[2] & 0xFFFF, 7443u);
  EXPECT_EQ(ccp.GetClusterHostPorts(nullptr, &ips), 0);
  EXPECT_TRUE(ips.empty());
}

TEST_F(ClusterConfParserTest, RefreshAddsNewClustersOnlyWhenTheFileChanged) {
  std::string path = WriteClusters("prod q1\n");
  FCClusterConfParser ccp;
  char* names[4] = {};
  int count = -1;
  EXPECT_EQ(ccp.GetClusters(names, 4, &count), 0);
  EXPECT_EQ(count, -1);  // unchanged since the constructor read it

  WriteClusters("prod other\n# comment\ndev d1\nqa a1\n");
  timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(ccp.GetClusters(names, 2, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "prod");
  EXPECT_STREQ(names[1], "dev");
  free(names[0]);
  free(names[1]);
  EXPECT_EQ(ServerTexts(ccp.LookupCluster("prod")), std::vector<std::string>{"q1:7222"});
  EXPECT_NE(ccp.LookupCluster("qa"), nullptr);  // added beyond the names asked for
  EXPECT_EQ(ccp.RefreshClusters(), 0);

  WriteClusters("prod q1\nstage s1\n");
  later[1].tv_sec++;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(ccp.RefreshClusters(), 0);
  EXPECT_NE(ccp.LookupCluster("stage"), nullptr);
  EXPECT_NE(ccp.LookupCluster("dev"), nullptr);  // clusters are never dropped

  errno = 0;
  EXPECT_EQ(ccp.GetClusters(nullptr, 4, &count), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(ClusterConfParserTest, HandsLineOptionsToTheClusterSecurityOptions) {
  WriteClusters(
      "optsecure secure=true qarnHttpsPort=8443 q1\n"
      "optbadport qarnHttpsPort=70000 q1\n"
      "optnoserver secure=true\n");
  FCClusterConfParser ccp;
  TyrnClusterOptions& options = Security::GetSecurityInstance()->clusterOptions();
  EXPECT_TRUE(options.IsSecurityEnabled("optsecure"));
  EXPECT_EQ(options.GetQarnHttpsPort("optsecure"), 8443);
  EXPECT_EQ(options.GetQarnHttpsPort("optbadport"), 7443);
  EXPECT_FALSE(options.IsSecurityEnabled("optnoserver"));
  EXPECT_NE(Log().find("option qarnHttpsPort=70000 of cluster optbadport refused"),
            std::string::npos);
}

TEST_F(ClusterConfParserTest, TakesItsSettingsFromTheSiteOptions) {
  {
    FCClusterConfParser ccp;  // no site options file
    EXPECT_TRUE(ccp.clientInitParams.bailOutOnLibMismatch);
    EXPECT_EQ(ccp.clientInitParams.fuseChunkSize, 2097152u);
    EXPECT_FALSE(ccp.chunkSizePresentInConf);
  }
  WriteSiteOptions(Properties(
      Property("FS.TYRN.BAILOUT.ON.LIBRARY.MISMATCH", "False") +
      Property("fs.tyrn.fuseshard.chunksize", "268435456") + Property("dfs.block.size", "1048576") +
      Property("fs.tyrn.block.size", "4194304") + Property("dfs.block.size", "65536")));
  FCClusterConfParser ccp;
  EXPECT_FALSE(ccp.clientInitParams.bailOutOnLibMismatch);
  EXPECT_EQ(ccp.clientInitParams.fuseChunkSize, 268435456u);
  EXPECT_TRUE(ccp.chunkSizePresentInConf);
  EXPECT_EQ(ccp.chunkSize, 4194304u);  // a later dfs.block.size does not override
}

TEST_F(ClusterConfParserTest, FuseChunkSizeOutOfRangeIsIgnored) {
  for (const char* size : {"0", "268435457", "-1", "lots"}) {
    SCOPED_TRACE(size);
    WriteSiteOptions(Properties(Property("fs.tyrn.fuseshard.chunksize", size)));
    FCClusterConfParser ccp;
    EXPECT_EQ(ccp.clientInitParams.fuseChunkSize, 2097152u);
  }
  EXPECT_NE(Log().find(":3 is not 1-268435456, ignored"), std::string::npos);
}

}  // namespace
}  // namespace tyrn::fs
