// A table's name for traces, read from its inode only when a trace that is
// on asks for it: trace arguments are evaluated only then, so the hot paths
// that name their table in traces make no string of it.
#pragma once

#include <string>

#include "fs/client/fileclient/cc/inode/inode.h"

namespace tyrn::fs {

class LazyTableName {
 public:
  explicit LazyTableName(Inode* inode) : inode_(inode) {}
  // Valid until this object goes.
  const char* c_str() {
    if (!read_) {
      text_ = inode_->Name();
      read_ = true;
    }
    return text_.c_str();
  }

 private:
  Inode* const inode_;
  std::string text_;
  bool read_ = false;
};

}  // namespace tyrn::fs
