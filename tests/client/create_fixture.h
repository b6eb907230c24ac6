// A started cluster with one client and a directory anyone may write to,
// for the tests of opening and creating names.
#pragma once

#include <cstdint>
#include <string>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {

class CreateTest : public NamespaceTest {
 protected:
  void SetUp() override;

  // Calls of file procedure `proc` on every node.
  int Calls(uint32_t proc);
  // The fid the client's path cache holds for `path`, if any.
  std::optional<FidMsg> Cached(const std::string& path);
  // Takes over the reference of an inode that an open or create gave.
  InodeRef Held(Inode* ino) { return InodeRef::Adopt(&client_->itab(), ino); }
  // The server's attributes of `fid`.
  AttrMsg ServerAttr(const FidMsg& fid);

  FidMsg d_;  // "/d", mode 0777
};

}  // namespace tyrn::fs::testing
