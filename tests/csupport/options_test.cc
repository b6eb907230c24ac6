#include "fs/client/fileclient/cc/support/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "tests/csupport/support_fixture.h"

namespace tyrn::fs::testing {
namespace {

// Each test reads option files from a home of its own and puts the process
// options back afterwards.
class OptionsTest : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    saved_ = *clientInitParams;
    savedUmask_ = globalUmask;
    savedWriters_ = hdfsNumWriterThreads;
    savedDir_ = WorkingDirectory();
    char dir[] = "/tmp/tyrn-options-XXXXXX";
    home_ = mkdtemp(dir);
    setenv("TYRN_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("TYRN_HOME", TestHome().c_str(), 1);
    std::filesystem::remove_all(home_);
    *clientInitParams = saved_;
    globalUmask = savedUmask_;
    umaskPresentInConf = false;
    chunkSizePresentInConf = false;
    chunkSize = 0;
    hdfsNumWriterThreads = savedWriters_;
    setWorkingDirectory(savedDir_.c_str());
    SupportTest::TearDown();
  }
  // Reads a site options file of these properties (name, value; a null
  // value leaves the element out).
  int Parse(std::initializer_list<std::pair<const char*, const char*>> props) {
    std::string xml = "<configuration>\n";
    for (auto& [name, value] : props) {
      xml += "<property><name>" + std::string(name) + "</name>";
      if (value != nullptr) xml += "<value>" + std::string(value) + "</value>";
      xml += "</property>\n";
    }
    WriteFile(home_, "hadoop/hadoop-0.20.2/conf/core-site.xml", xml + "</configuration>\n");
    umaskPresentInConf = false;
    chunkSizePresentInConf = false;
    return parseOptions();
  }

  FenClientInitParams saved_;
  int savedUmask_ = 0;
  int savedWriters_ = 0;
  std::string savedDir_;
  std::string home_;
};

TEST_F(OptionsTest, SiteOptionsSetTheProcessRecord) {
  struct Case {
    const char* name;
    const char* value;
    std::function<bool()> holds;
  };
  FenClientInitParams* p = clientInitParams;
  const Case cases[] = {
      {"fs.tyrn.rpc.timeout", "29", [p] { return p->rpcTimeout == 0; }},
      {"fs.tyrn.rpc.timeout", "30", [p] { return p->rpcTimeout == 30; }},
      {"FS.TYRN.HARDMOUNT", "FALSE", [p] { return !p->hardMount; }},
      {"fs.tyrn.rathreads", "0", [p] { return p->maxRAThreads == 0; }},
      {"fs.tyrn.rathreads", "-4", [p] { return p->maxRAThreads == 0; }},
      {"fs.tyrn.rathreads", "12", [p] { return p->maxRAThreads == 12; }},
      {"fs.tyrn.write.idleflush.timeout", "0", [p] { return !p->idleFlusherEnabled; }},
      {"fs.tyrn.write.idleflush.timeout", "-5",
       [p] { return p->idleFlusherEnabled && p->idleFlusherTimeout == 3; }},
      {"fs.tyrn.write.idleflush.timeout", nullptr, [p] { return p->idleFlusherEnabled; }},
      {"fs.tyrn.pool.batch.size", "2000", [p] { return p->maxThreadPoolBatchSize == 1024; }},
      {"dfs.umaskmode", "022", [] { return globalUmask == 22; }},
      {"fs.tyrn.trace", nullptr, [p] { return p->allTrace == ""; }},
      {"hadoop.spoofed.user.username", "bob", [p] { return p->spoofedUser == "bob"; }},
      {"fs.tyrn.threads", "", [p] { return p->numWriters == 8; }},
      {"fs.tyrn.fuseshard.chunksize", "268435457",
       [p] { return p->fuseChunkSize == FenClientInitParams::kDefaultFuseChunkSize; }},
  };
  for (const Case& c : cases) {
    *clientInitParams = saved_;
    clientInitParams->rpcTimeout = 0;
    clientInitParams->maxRAThreads = 0;
    clientInitParams->numWriters = 8;
    hdfsNumWriterThreads = 0;
    EXPECT_EQ(Parse({{c.name, c.value}}), 0);
    EXPECT_TRUE(c.holds()) << c.name << " = " << (c.value ? c.value : "(none)");
  }
}

TEST_F(OptionsTest, TableAvailabilityTakesTrueInAnyCase) {
  const struct {
    const char* value;
    bool before, after;
  } cases[] = {{"TRUE", false, true}, {"yes", true, false}, {nullptr, true, false}};
  for (const auto& c : cases) {
    hbaseAvailable = c.before;
    Parse({{"hbase.available", c.value}});
    EXPECT_EQ(hbaseAvailable, c.after) << (c.value ? c.value : "(none)");
  }
  hbaseAvailable = false;
}

TEST_F(OptionsTest, OrderDecidesBetweenRelatedOptions) {
  Parse({{"dfs.umaskmode", "63"}, {"dfs.umask", "18"}});
  EXPECT_EQ(globalUmask, 63);
  Parse({{"dfs.block.size", "100"}, {"fs.tyrn.block.size", "200"}});
  EXPECT_EQ(chunkSize, 200u);
  Parse({{"fs.tyrn.block.size", "300"}, {"dfs.block.size", "400"}});
  EXPECT_EQ(chunkSize, 300u);
  Parse({{"hbase.table.namespace.mappings", "*:/t"},
         {"hbase.mappingrule.impl", "com.tyrn.fs.TyrnTableMappingRules"}});
  EXPECT_EQ(tableMappingRules.load(), nullptr);
  Parse({{"hbase.mappingrule.impl", "com.tyrn.fs.TyrnTableMappingRules"},
         {"hbase.table.namespace.mappings", "orders*:/apps/"}});
  ASSERT_NE(tableMappingRules.load(), nullptr);
  char* path = getTablePath("orders1", 7);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/apps/orders1");
  delete[] path;
  useTyrnTableMappingRules = false;
}

TEST_F(OptionsTest, TheWriterCountSettlesWithoutAFile) {
  clientInitParams->numWriters = 0;
  hdfsNumWriterThreads = 0;
  EXPECT_EQ(parseOptions(), 0);
  EXPECT_EQ(clientInitParams->numWriters, 8);
  EXPECT_EQ(hdfsNumWriterThreads, 8);
  clientInitParams->numWriters = 0;
  clientInitParams->aggregateWrites = false;
  hdfsNumWriterThreads = 0;
  parseOptions();
  EXPECT_EQ(hdfsNumWriterThreads, 64);
  EXPECT_EQ(setWriterThreads(5), 64);
  EXPECT_EQ(clientInitParams->numWriters, 5);
  errno = 0;
  EXPECT_EQ(setWriterThreads(0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(OptionsTest, TheWorkingDirectoryOptionGivesItsResult) {
  EXPECT_EQ(Parse({{"fs.tyrn.working.dir", "/data/w"}}), 0);
  EXPECT_EQ(WorkingDirectory(), "/data/w");
  EXPECT_EQ(Parse({{"fs.tyrn.working.dir", nullptr}}), -1);
}

TEST_F(OptionsTest, HostProgramOptionsWinOverTheSiteOptions) {
  bool hard = true;
  SetDBClientOptions(nullptr, nullptr, 0, 0, 45, &hard, nullptr);
  Parse({{"fs.tyrn.rpc.timeout", "60"}, {"fs.tyrn.hardmount", "false"}});
  EXPECT_EQ(clientInitParams->rpcTimeout, 45);
  EXPECT_TRUE(clientInitParams->hardMount);
  SetDBClientOptions(nullptr, nullptr, 64, 0, 0, nullptr, nullptr);
  EXPECT_EQ(clientInitParams->numWriters, 64);
  EXPECT_FALSE(restrictFlushThreadStackSize);
  restrictFlushThreadStackSize = true;
}

TEST_F(OptionsTest, TheTableKeyValueFileTakesItsKeysUncapped) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(getDbClientConf(), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The missing file's line, then what it means for the caller and where
  // the file is looked for.
  EXPECT_THAT(said, ::testing::StartsWith("Open dbClientConfFile file " + home_ +
                                          "/conf/dbclient.conf failed: No such file or directory "
                                          "(2).             Metrics will not be recorded into DB\n"
                                          "No table connection is made without this file"));
  EXPECT_THAT(said, ::testing::HasSubstr("TYRN_HOME (" + home_ + ")"));
  // A path too long to open is said to be so, not with a stale reason.
  const std::string longHome = "/" + std::string(8200, 'h');
  setenv("TYRN_HOME", longHome.c_str(), 1);
  errno = EAGAIN;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(getDbClientConf(), -1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("failed: File name too long (36)."));
  setenv("TYRN_HOME", home_.c_str(), 1);
  WriteFile(home_, "conf/dbclient.conf",
            "fs.tyrn.pool.batch.size=2000\nFS.TYRN.POOL.THREADS=7\nnovalue\nfs.tyrn.trace=DEBUG\n");
  EXPECT_EQ(getDbClientConf(), 0);
  EXPECT_EQ(clientInitParams->maxThreadPoolBatchSize, 2000);
  EXPECT_EQ(clientInitParams->numThreadPoolThreads, 7);
  EXPECT_EQ(clientInitParams->allTrace, "DEBUG");
}

TEST_F(OptionsTest, ASecondStartDoesNothing) { EXPECT_EQ(init(nullptr, nullptr, 64), 0); }

}  // namespace
}  // namespace tyrn::fs::testing
