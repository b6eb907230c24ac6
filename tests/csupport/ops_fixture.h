// One cluster with its registry client, and what path operation tests
// read back from its namespace.
#pragma once

#include <optional>
#include <string>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/faults.h"
#include "tests/csupport/support_fixture.h"

namespace tyrn::fs::testing {

class OpsTest : public SupportTest {
 protected:
  void SetUp() override;

  standin::FileNamespace& files() { return c_->files(); }
  FidMsg Dir(const std::string& path);
  FidMsg File(const std::string& path, uint64_t size = 0);
  FidMsg Symlink(const std::string& path, const std::string& target,
                 standin::Cluster* in = nullptr);
  bool Exists(const std::string& path) { return files().Resolve(path).has_value(); }
  std::optional<AttrMsg> AttrOf(const std::string& path);
  // Every node answers call nth of the procedure so.
  void OnAllNodes(uint32_t procedure, standin::Fault fault, int nth = 0);

  standin::Cluster* c_ = nullptr;
  FenClient* client_ = nullptr;
};

bool SameFid(const FidMsg& a, const FidMsg& b);

}  // namespace tyrn::fs::testing
