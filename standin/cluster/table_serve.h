// How the table server's procedures are served on a stand-in node: the
// routing check of a container, with the read-only copies of snapshots and
// mirrors, and the one way a procedure's handler is registered. Each
// topic's procedures live in a file of their own and register through
// ServeTable.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_serve.h"
#include "standin/cluster/table_server.h"

namespace tyrn::fs {
class ScanRequest;
class ScanResponse;
}  // namespace tyrn::fs

namespace tyrn::fs::standin {

class StreamServers;

struct TableServer {
  int index;
  LocationState* locations;
  TableStore* tables;
  StreamServers* streams;  // what the stream servers keep; null on a cluster without them
};

enum class Access {
  kRead,     // any copy of the container
  kChange,   // the container's master, unless the container is read-only
  kAnyNode,  // the request names no container
};

// 0 when this node may answer the request for the container.
int32_t TableRouteStatus(const TableServer& s, uint32_t cid, Access access);

template <class In, class Out>
using TableOp = int32_t (*)(const TableServer&, const Caller&, const In&, Out*);
// The container the request is about; false when it names none.
template <class In>
using TableRoute = bool (*)(const In&, uint32_t* cid);

template <class In, class Out>
void ServeTable(Node& node, uint32_t procedure, const TableServer& s, Access access,
                TableRoute<In> route, TableOp<In, Out> op) {
  node.Handle(kTableProgram, procedure,
              [s, access, route, op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                Caller caller;
                uint32_t cid = 0;
                int32_t status = route(in, &cid) ? TableRouteStatus(s, cid, access) : EINVAL;
                if (!status) status = Identify(req, in.has_creds(), in.creds(), &caller);
                if (!status) status = op(s, caller, in, &out);
                out.set_status(status);
                responder->Reply(out);
              });
}

template <class In>
bool ByTable(const In& in, uint32_t* cid) {
  *cid = in.table().cid();
  return in.has_table();
}
template <class In>
bool ByTablet(const In& in, uint32_t* cid) {
  *cid = in.tablet().cid();
  return in.has_tablet();
}
template <class In>
bool ByTableFid(const In& in, uint32_t* cid) {
  *cid = in.tablefid().cid();
  return in.has_tablefid();
}

// 0 for a key a request may carry.
inline int32_t CheckKey(const std::string& key) {
  return key.size() <= TableStore::kMaxKey ? 0 : EINVAL;
}

// The rows of a scan answered from a tablet's scan image as two runs of it:
// their serialised `rows` entries, to follow the rest of the reply message,
// and their bytes. `image` keeps both valid past the store's lock.
struct ScanImageRun {
  std::shared_ptr<const ScanImage> image;
  std::string_view rows;
  std::string_view data;
};

// One scan's rows of a tablet, as a scan (procedure 2) answers them: the
// reply's rows and `nextkey` in *out, their bytes appended to *data. With
// `kept` (the tablet of `rows`), a scan without a filter may read the
// tablet's scan image instead, which it then keeps; with `run` too, rows
// read from the image go to *run instead of *out and *data.
int32_t ScanTabletRows(const ScanRequest& in, const StoredRows& rows, const ReadTarget& t,
                       ScanResponse* out, std::string* data, const TabletRows* kept = nullptr,
                       ScanImageRun* run = nullptr);

// The scan image of `rows` under `rc` (serialised: `rcKey`) and t's schema;
// null when a row cannot be merged.
std::shared_ptr<const ScanImage> MakeScanImage(const StoredRows& rows, const RowConstraint& rc,
                                               const std::string& rcKey, const ReadTarget& t);

// The procedures of each topic, registered by ServeTables.
void ServeTableSchemas(Node& node, const TableServer& s);
void ServeTablets(Node& node, const TableServer& s);
void ServeTableImports(Node& node, const TableServer& s);
void ServeTableReplication(Node& node, const TableServer& s);
void ServeTablePuts(Node& node, const TableServer& s);
void ServeTableReads(Node& node, const TableServer& s);
void ServeTableMutations(Node& node, const TableServer& s);
// The stream server (program 37) beside the table server.
void ServeStreams(Node& node, const TableServer& s);

}  // namespace tyrn::fs::standin
