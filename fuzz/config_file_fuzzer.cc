// Reads the configuration files of an installation as the process start
// does: the clusters file with its security options, the site options file
// (core-site.xml) and the table mapping rules it may hold, and
// conf/dbclient.conf. Every reader runs over its own file under a
// temporary TYRN_HOME, and what it made is used afterwards.
//
// Input: a selector byte (its value mod 4 picks the file), then the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/support/options.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/cluster/site_options.h"
#include "fs/common/cluster/table_mapping_rules.h"
#include "fs/common/cluster/tyrn_home.h"
#include "fs/common/security/security.h"
#include "fs/rpc/global_dispatch.h"
#include "fuzz/seed_writer.h"

namespace {

using namespace tyrn::fs;

enum Kind { kClusters, kSiteOptions, kMappingRules, kDbClient };

std::string home;

std::string PathOf(Kind k) {
  switch (k) {
    case kClusters:
      return JoinPath(home, kClustersFile);
    case kSiteOptions:
    case kMappingRules:
      return SiteOptionsPath(home);
    case kDbClient:
      return JoinPath(home, dbClientConf);
  }
  return {};
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void MakeDirs(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0700);
  }
}

void UseClusters() {
  FCClusterConfParser parser;
  const char* name = parser.GetDefaultClusterName();
  if (name != nullptr) parser.LookupCluster(std::string_view(name));
  parser.LookupCluster("standin");
  parser.LookupTyrnDBCluster("qarn1:7222,qarn2");
  char* list[4] = {};
  int count = 0;
  parser.RefreshClusters();
  parser.GetClusters(list, 4, &count);
  for (char* s : list) free(s);
}

void UseSiteOptions() {
  std::vector<SiteProperty> props;
  ReadSiteOptions(SiteOptionsPath(home), &props);
  for (const SiteProperty& p : props) {
    p.Integer();
    p.ValueIs("true");
  }
  parseOptions();
  FCClusterConfParser parser;  // takes its settings from the site options too
}

void UseMappingRules(const uint8_t* data, size_t size) {
  TyrnTableMappingRules rules(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"orders_2024", "audit1", "t", "", "a.b*c"}) rules.getTablePath(name);
  rules.dumpAllRules();
  for (const char* name : {"orders_2024", "t"}) delete[] getTablePath(name, strlen(name));
}

void WriteSeeds() {
  const std::string clusters =
      "standin secure=false 127.0.0.2:7222 127.0.0.3:7222\n"
      "# a comment\n"
      "other.cluster secure=true kerberosEnable=false qarn1 qarn2:7223\r\n";
  const std::string site =
      "<?xml version=\"1.0\"?>\n<configuration>\n"
      "  <property><name>fs.tyrn.threads</name><value>16</value></property>\n"
      "  <property><name>fs.tyrn.trace</name><value>Client:DEBUG</value></property>\n"
      "  <property><name>fs.tyrn.block.size</name><value>268435456</value></property>\n"
      "  <property><name>hbase.mappingrule.impl</name>"
      "<value>com.tyrn.fs.TyrnTableMappingRules</value></property>\n"
      "  <property><name>hbase.table.namespace.mappings</name>"
      "<value>orders_*:/apps/sales/, audit?:/apps/audit/log, *:/apps/tables</value></property>\n"
      "</configuration>\n";
  const std::string rules = "orders_*:/apps/sales/, audit?:/apps/audit/log, *:/apps/tables";
  const std::string dbclient =
      "fs.tyrn.threads=8\nfs.tyrn.pool.threads=4\ndb.tyrn.table.threshold.sec=30\n"
      "fs.tyrn.trace=Client:INFO\n";
  fuzz::WriteSeed("clusters_file", std::string(1, kClusters) + clusters);
  fuzz::WriteSeed("core_site_xml", std::string(1, kSiteOptions) + site);
  fuzz::WriteSeed("mapping_rules", std::string(1, kMappingRules) + rules);
  fuzz::WriteSeed("dbclient_conf", std::string(1, kDbClient) + dbclient);
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDir() != nullptr) WriteSeeds();
  home = "/tmp/config_file_fuzzer." + std::to_string(getpid());
  setenv("TYRN_HOME", home.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(home); });
  for (Kind k : {kClusters, kSiteOptions, kDbClient}) MakeDirs(PathOf(k));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<Kind>(data[0] % 4);
  for (Kind k : {kClusters, kSiteOptions, kDbClient}) unlink(PathOf(k).c_str());
  Write(PathOf(kind), data + 1, size - 1);
  switch (kind) {
    case kClusters:
      // Each input's clusters start from no options.
      Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId());
      UseClusters();
      break;
    case kSiteOptions:
      UseSiteOptions();
      break;
    case kMappingRules:
      UseMappingRules(data + 1, size - 1);
      break;
    case kDbClient:
      getDbClientConf();
      break;
  }
  return 0;
}
