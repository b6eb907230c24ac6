#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/client/vardel/cc/vardelconfig.h"

namespace tyrn::fs {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

TEST(VardelConfigTest, SettersTakeOrRefuseValuesWithTheirMessage) {
  struct Case {
    const char* name;
    const char* value;
    int rc;
    const char* message;  // on standard error; "" for none
  };
  const Case cases[] = {
      {"fs.tyrn.rpc.timeout", "29", EINVAL, "invalid value 29, must be atleast 30"},
      {"fs.tyrn.rpc.timeout", "30", 0, ""},
      {"max.partition.fetch.bytes", "2147483648", EINVAL, ""},
      {"max.partition.fetch.bytes", "2147483647", 0, ""},
      {"max.partition.fetch.bytes", "12345678901", EINVAL, "12345678901 cannot be an int"},
      {"buffer.memory", "9999999999999999999", EINVAL, "negative value not allowed"},
      {"buffer.memory", "99999999999999999999", EINVAL, "cannot be a long"},
      {"buffer.memory", "-1", EINVAL, ""},
      {"buffer.memory", "9223372036854775807", 0, ""},
      {"enable.auto.commit", "TRUE", 0, ""},
      {"enable.auto.commit", "1", EINVAL, ""},
      {"auto.offset.reset", "Latest", EINVAL, "Latest is invalid (latest/earliest/none)"},
      {"auto.offset.reset", "earliest", 0, ""},
      {"fetch.max.wait.ms", "10", EINVAL, "invalid param_name fetch.max.wait.ms"},
      {"streams.partitioner.class", "x", EINVAL, "invalid param_name"},
      {"streams.record.strip.streampath", "x", EINVAL, "invalid param_name"},
      {"streams.consumer.buffer.memory", "x", EINVAL, "invalid param_name"},
      {"client.id", "", EINVAL, "cannot be empty string"},
      {"client.id", nullptr, EINVAL, "cannot be NULL"},
      {nullptr, "x", EINVAL, "cannot be NULL"},
  };
  for (const Case& c : cases) {
    VardelConfig cfg;
    const VardelConfig before = cfg;
    CaptureStderr();
    EXPECT_EQ(cfg.SetConfigParam(c.name, c.value), c.rc) << (c.name ? c.name : "null");
    const std::string err = GetCapturedStderr();
    if (*c.message == '\0') {
      EXPECT_EQ(err, "") << c.name;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    if (c.rc != 0) {
      EXPECT_EQ(cfg.bufferMaxSize_, before.bufferMaxSize_);
      EXPECT_EQ(cfg.rpcTimeout_, before.rpcTimeout_);
      EXPECT_EQ(cfg.autoOffsetReset_, before.autoOffsetReset_);
      EXPECT_EQ(cfg.fetchMsgMaxBytesPerPartition_, before.fetchMsgMaxBytesPerPartition_);
    }
  }
}

TEST(VardelConfigTest, MetadataAgeSetsTheUnknownTopicScanAndCopiesRecomputeIt) {
  VardelConfig cfg;
  EXPECT_EQ(cfg.SetConfigParam("metadata.max.age.ms", "50000"), 0);
  EXPECT_EQ(cfg.unknownTopicsScanInterval_, 10000);
  EXPECT_EQ(cfg.SetConfigParam("metadata.max.age.ms", "200000"), 0);
  EXPECT_EQ(cfg.unknownTopicsScanInterval_, 20000);
  cfg.unknownTopicsScanInterval_ = 1;
  ASSERT_EQ(cfg.SetConfigParam("client.id", "me"), 0);
  VardelConfig copy(cfg);
  EXPECT_EQ(copy.unknownTopicsScanInterval_, 20000);
  EXPECT_EQ(copy.clientId_, "me");
  EXPECT_EQ(copy.magic_, kVardelConfigMagic);
}

TEST(VardelConfigTest, PrintListsTheKeysInOrder) {
  VardelConfig cfg;
  ASSERT_EQ(cfg.SetConfigParam("group.id", std::string(70, 'g').c_str()), 0);
  CaptureStdout();
  cfg.Print();
  const std::string out = GetCapturedStdout();
  const std::string expected =
      "***** Printing StreamsConfiguration *****\n"
      "client.id: \t(null)\n"
      "fs.tyrn.rpc.timeout: \t300\n"
      "fs.tyrn.hardmount: \ttrue\n"
      "streams.parallel.flushers.per.partition: \ttrue\n"
      "buffer.memory: \t33554432\n"
      "streams.buffer.max.time.ms: \t3000\n"
      "metadata.max.age.ms: \t300000\n"
      "streams.producer.default.stream: \t(null)\n"
      "group.id: \t" +
      std::string(63, 'g') +
      "\n"
      "enable.auto.commit: \ttrue\n"
      "auto.commit.interval.ms: \t1000\n"
      "max.partition.fetch.bytes: \t1048576\n"
      "fetch.min.bytes: \t1\n"
      "auto.offset.reset: \tlatest\n"
      "streams.consumer.default.stream: \t(null)\n"
      "***** Done printing StreamsConfiguration *****\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace tyrn::fs
