// The calls of the table layer to the table servers (program 35). Every
// program-35 request is a TableCall: the request loop's exchange with the
// table program's rules already set (a rejected call is final, no server
// gives the negated cache error). An operation fills its request and its
// credentials (a credentials error ends it before anything is sent), makes
// a TableCall with its procedure, binding mode, fid and messages, sets what
// it does differently (data vectors, reply-data callback, stop statuses, a
// step before each try, its no-server and slow-call traces, the liveness,
// statistics and timing switches) and sends it.
//
// Modes: replica for tablet lookups, tablet lists and table attributes;
// master for changes of rows; master-first for reads, partition lookups and
// administration. Without a master on a snapshot or mirror container a
// master-first call goes on with a replica at once.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/request_loop.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

inline constexpr uint16_t kTableProgram = 35;

struct TableCall : RpcExchange {
  template <class Response>
  TableCall(DBProg proc, const char* name, BindingMode bindingMode, const FidMsg& about,
            const google::protobuf::MessageLite& req, Response* resp) {
    program = kTableProgram;
    procedure = static_cast<uint16_t>(proc);
    procName = name;
    mode = bindingMode;
    fid = &about;
    request = &req;
    response = resp;
    status = RpcExchange::StatusOf<Response>;
    noBinding = NoBindingResult::kNegatedCacheError;
    stopOnRejected = true;
  }
  TableCall(const TableCall&) = delete;
  TableCall& operator=(const TableCall&) = delete;

  // Runs the loop; 0, the reply's status, a transport error, or a negated
  // cache error.
  int Send(FenClient* client) { return client->SendRpc(this); }
};

// A fid's numbers as traces print them: cid.cinum.uniq.
struct FidNums {
  explicit FidNums(const FidMsg& f) : cid(f.cid()), cinum(f.cinum()), uniq(f.uniq()) {}
  unsigned long long cid;
  unsigned long long cinum;
  unsigned long long uniq;
};

// Trace renderings of keys take this many bytes.
inline constexpr size_t kTracedKeyLen = 64;

}  // namespace tyrn::fs
