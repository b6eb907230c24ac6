// Bulk-load imports on the stand-in's table servers (procedures 106 and
// 108), served by the master of the tablet's container. A spill that does
// not read is refused with EINVAL, and the check it failed goes to the
// request log.
#include <cerrno>
#include <string>

#include "fs/proto/table_import.pb.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

template <class In, class Out>
using ImportOp = int (TableStore::*)(const Caller&, const In&, Out*, std::string*);

template <class In, class Out>
void ServeImport(Node& node, uint32_t procedure, const TableServer& s, ImportOp<In, Out> op) {
  node.Handle(
      kTableProgram, procedure, [s, op](const Request& req, std::shared_ptr<Responder> responder) {
        In in;
        if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
        Out out;
        Caller caller;
        int32_t status =
            in.has_tablet() ? TableRouteStatus(s, in.tablet().cid(), Access::kChange) : EINVAL;
        if (!status) status = Identify(req, in.has_creds(), in.creds(), &caller);
        std::string why;
        if (!status) status = (s.tables->*op)(caller, in, &out, &why);
        if (!why.empty()) responder->Note(why);
        out.set_status(status);
        responder->Reply(out);
      });
}

}  // namespace

void ServeTableImports(Node& node, const TableServer& s) {
  ServeImport<ImportSegmentRequest, ImportSegmentResponse>(node, ImportSegmentProc, s,
                                                           &TableStore::ImportSegments);
  ServeImport<ImportBucketRequest, ImportBucketResponse>(node, ImportBucketProc, s,
                                                         &TableStore::ImportBucket);
}

}  // namespace tyrn::fs::standin
