// What the operations that change names share: their exchange with the
// master of the container they change, and the words of their traces.
// Private to the namespace folder.
#pragma once

#include <string>

#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

// An update of program 28 about `fid`'s container, sent to its master, with
// the words that end its profile line (which must outlive the exchange).
template <class Response>
RpcExchange UpdateExchange(uint16_t procedure, const char* procName,
                           const google::protobuf::MessageLite* request, Response* response,
                           const FidMsg* fid, const std::string& profileWords) {
  RpcExchange x = FileExchange(procedure, procName, request, response, fid, profileWords.c_str());
  x.mode = BindingMode::kMaster;
  return x;
}

// A fid as traces print it: three unsigned numbers.
struct FidWords {
  explicit FidWords(const FidMsg& f) : cid(f.cid()), cinum(f.cinum()), uniq(f.uniq()) {}
  unsigned long long cid, cinum, uniq;
};

}  // namespace tyrn::fs
