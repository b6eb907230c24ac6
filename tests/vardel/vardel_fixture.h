// Streams against one stand-in cluster for the whole binary: it is the
// process's default cluster (the first of its clusters file), with a volume
// "streams" mounted at /streams on which each test makes streams and
// tables of its own names. Faults and handlers that a test adds are cleared
// after it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/cluster.h"
#include "tests/vardel/capture_stderr.h"
#include "tests/vardel/stream_put.h"

namespace tyrn::fs::rowfmt {
class Document;
}

namespace tyrn::fs::testing {

// A document that `fill` sets up, serialised as a family's column value is.
std::string SerializedDoc(const std::function<void(rowfmt::Document*)>& fill);

inline constexpr char kVardelSecureCluster[] = "vardel.secure";

class VardelTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  static standin::Cluster& cluster();
  // A secure cluster beside it, named kVardelSecureCluster, whose streams
  // are reached by "/tyrn/<name>/..." paths.
  static standin::Cluster& secureCluster();
  // A wire-secure stream at `path` of the secure cluster; its full name,
  // and its fid in *fid when given.
  static std::string MakeSecureStream(const std::string& path, standin::StreamOptions o = {},
                                      FidMsg* fid = nullptr);
  // A path under /streams that no other test uses.
  static std::string NewPath(const std::string& stem = "s");
  static FidMsg MakeStream(const std::string& path, standin::StreamOptions o = {});
  // A JSON table that is no stream.
  static FidMsg MakePlainTable(const std::string& path);
  // Soft mount, so that a failing call gives up.
  static VardelConfig SoftConfig();
  // Every logged call of (program, procedure) on every node.
  static int Calls(uint32_t program, uint32_t procedure);
};

// The same set-up for a test of its own: started by construction, cleared
// by destruction.
class VardelTestEnvironment : public VardelTest {
 public:
  VardelTestEnvironment() { SetUp(); }
  ~VardelTestEnvironment() override { TearDown(); }
  void TestBody() override {}
};

// A test with one new stream of the options that Options() gives, a
// streams object and that stream opened through it. With `secure_` set
// before SetUp, the stream is a wire-secure one of the secure cluster.
class OpenStreamTest : public VardelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual standin::StreamOptions Options() { return {}; }
  StringRef PathRef() const { return StringRef(path_.data(), path_.size()); }
  // One put request of `rows` to the tablet of the first row.
  int Put(const std::vector<StreamRow>& rows, PutResponse* resp);
  // Writes `e` under the topic's key as a new row.
  void Seed(const std::string& topic, const VardelTopicMetaEntry& e);
  // The cluster that holds the stream.
  standin::Cluster& streamCluster() { return secure_ ? secureCluster() : cluster(); }

  bool secure_ = false;
  std::string path_;
  FidMsg fid_;
  VardelConfig cfg_;
  std::unique_ptr<VardelClient> client_;
  VardelStreamInfo* stream_ = nullptr;
};

}  // namespace tyrn::fs::testing
