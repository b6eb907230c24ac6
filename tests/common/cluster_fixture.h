// A temporary installation directory as TYRN_HOME, with the clusters file
// and site options a test writes into it, and a trace log that shows what
// the readers reported. The directory is removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/cluster/site_options.h"
#include "fs/common/cluster/tyrn_home.h"
#include "tests/common/trace_fixture.h"

namespace tyrn::fs {

class ClusterHomeTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    Make(CONTINUOUS);
    GT = gt_.get();
    if (const char* old = getenv("TYRN_HOME")) savedHome_ = old;
    setenv("TYRN_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) {
      setenv("TYRN_HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("TYRN_HOME");
    }
    GT = nullptr;
    TraceTest::TearDown();
  }

  std::string Write(const std::string& rel, const std::string& text) {
    std::filesystem::path path = JoinPath(dir_, rel);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string WriteClusters(const std::string& text) { return Write(kClustersFile, text); }
  std::string WriteSiteOptions(const std::string& xml) { return Write(kSiteOptionsFile, xml); }

  // A site options document holding the given <property> elements.
  static std::string Properties(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<configuration>\n" + body + "</configuration>\n";
  }
  static std::string Property(const std::string& name, const std::string& value) {
    return "<property><name>" + name + "</name><value>" + value + "</value></property>\n";
  }

 private:
  std::optional<std::string> savedHome_;
};

}  // namespace tyrn::fs
