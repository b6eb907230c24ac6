// A client of a started stand-in cluster with one file, and counts of the
// file procedures its nodes served.
#pragma once

#include <cstdint>
#include <string>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/faults.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

class AttrTest : public ClientTest {
 protected:
  void SetUp() override { Start(false); }
  void TearDown() override;
  // A secure cluster has a ticket file of the calling user.
  void Start(bool secure);

  // Calls of file procedure `proc` on every node.
  int Calls(uint32_t proc);
  // `fault` for every call of `proc` on every node.
  void OnAllNodes(uint32_t proc, standin::Fault fault);
  AttrMsg ServerAttr(const FidMsg& fid);

  ClientPtr client_;
  FidMsg file_;  // "/f": 0644, root's, 100 bytes
};

}  // namespace tyrn::fs::testing
