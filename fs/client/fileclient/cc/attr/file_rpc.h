// How the attribute operations describe their exchange with a file server
// (program 28) to the client's request loop, and the profile lines that end
// with an operation's own words and one value.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/client/request_loop.h"

namespace tyrn::fs {

inline constexpr uint16_t kFileServerProgram = 28;

// The profile words of one operation: " Name words" followed by a number or
// a text, as the operation's profile line has them.
struct ProfileTail {
  const char* words = "";
  const char* text = nullptr;  // printed with %s when set
  int number = 0;              // printed with %d when no text is set
  const char* after = "";      // what follows the value
};

// An exchange of `fid` with `request`/`response`, whose reply status is the
// response's `status`.
template <class Response>
RpcExchange FileExchange(uint16_t procedure, const char* procName,
                         const google::protobuf::MessageLite* request, Response* response,
                         const FidMsg* fid, BindingMode mode) {
  RpcExchange x;
  x.program = kFileServerProgram;
  x.procedure = procedure;
  x.procName = procName;
  x.request = request;
  x.response = response;
  x.status = RpcExchange::StatusOf<Response>;
  x.fid = fid;
  x.mode = mode;
  return x;
}

// The same, served by any replica, with the words that end its profile line
// (which must outlive the exchange).
template <class Response>
RpcExchange FileExchange(uint16_t procedure, const char* procName,
                         const google::protobuf::MessageLite* request, Response* response,
                         const FidMsg* fid, const char* profileWords) {
  RpcExchange x = FileExchange(procedure, procName, request, response, fid, BindingMode::kReplica);
  x.profileWords = profileWords;
  return x;
}

// Makes the loop's profile line end with `tail` (which must outlive the
// exchange).
void SetProfileTail(RpcExchange* x, const ProfileTail* tail);

}  // namespace tyrn::fs
