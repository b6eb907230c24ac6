// Wire encodings of the RPC frame header, the administration program and
// the extended error record.
#include "fs/proto/error.pb.h"
#include "fs/proto/rpcadminserver.pb.h"
#include "fs/proto/rpcheader.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kFileServerProgram = 28;

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"RequestHeaderHasFixedWidthEpochAndProgram", Build<RpcHeader>([](RpcHeader& m) {
       m.set_version(1);
       m.set_epoch(0x01020304);
       m.set_program_proc(kFileServerProgram << 16 | 5);
       m.set_sequence(300);
       m.set_callid(1);
       m.set_request(true);
       m.set_port(5660);
       m.add_ipaddr(0x0A010203);
       m.add_ipaddr(0xC0A80114);  // unsigned: five bytes, not ten
       m.set_donottimeout(true);
       m.set_connid(7);
       m.mutable_sessionkey()->set_key("\xaa\xbb\xcc");
     }),
     "0801"              // 1 version
     "1504030201"        // 2 epoch, fixed32 little-endian
     "1d05001c00"        // 3 program_proc, fixed32
     "20ac02"            // 4 sequence
     "2801"              // 5 callid
     "3001"              // 6 request
     "389c2c"            // 7 port
     "5083848450"        // 10 ipaddr[0]
     "509482a0850c"      //    ipaddr[1], unpacked
     "5801"              // 11 donottimeout
     "6007"              // 12 connid
     "6a050a03aabbcc"},  // 13 sessionkey
    {"ConnectionListingHasFixedWidthBindingIdentity",
     Build<QueryBindingsResponse>([](QueryBindingsResponse& m) {
       m.set_status(0);
       auto* c = m.add_connections();
       c->set_binding(0x00007F1234567890);
       c->set_ip(static_cast<int32_t>(0xC0A80114u));
       c->set_port(5660);
       c->set_state(2);
       c->set_anon(true);
       m.set_start(1000);
       m.set_hasmore(true);
     }),
     "0800"                    // 1 status 0
     "121b"                    // 2 connections[0]:
     "0990785634127f0000"      //   1 binding, fixed64 little-endian
     "109482a085fcffffffff01"  //   2 ip, signed
     "189c2c"                  //   3 port
     "2802"                    //   5 state
     "3801"                    //   7 anon
     "18e807"                  // 3 start
     "2001"},                  // 4 hasmore
    {"NegativeTraceLevelOnlyAsks",
     Build<RpcTraceRequest>([](RpcTraceRequest& m) { m.set_level(-1); }), "08ffffffffffffffffff01"},
    {"ExtendedErrorWithNegativeHost", Build<ExtendedError>([](ExtendedError& m) {
       m.set_ecode(ErrReplicaTableNotFound);
       m.set_emsg("x");
       m.set_ehost(-2);
     }),
     "08f207"                    // 1 ecode 1010
     "120178"                    // 2 emsg
     "18feffffffffffffffff01"},  // 3 ehost -2
});

}  // namespace
}  // namespace tyrn::fs::testing
