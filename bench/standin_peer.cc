#include "bench/standin_peer.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/peer_process.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/table_server.h"
#include "standin/cluster/table_store.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-standin-peer";
constexpr const char* kServeSlowPutsFlag = "--serve-slow-put-peer";

// What the peer reports: the location server, then fids as three words.
struct Report {
  uint64_t locationServer;
  uint32_t fids[8][3];
};

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "standin peer: %s\n", what);
  std::exit(1);
}

fs::FidMsg MustMake(std::optional<fs::FidMsg> f) {
  if (!f) Die("cannot make the benchmark's files");
  return *f;
}

fs::FidMsg DirectoryOf(fs::standin::FileNamespace& files, const std::string& path, int entries) {
  fs::FidMsg dir = MustMake(files.MakeDir(path));
  for (int i = 0; i < entries; i++) MustMake(files.MakeFile(path + "/entry-" + std::to_string(i)));
  return dir;
}

void Put(const fs::FidMsg& f, uint32_t* words) {
  words[0] = f.cid();
  words[1] = f.cinum();
  words[2] = f.uniq();
}

fs::FidMsg Get(const uint32_t* words) {
  fs::FidMsg f;
  f.set_cid(words[0]);
  f.set_cinum(words[1]);
  f.set_uniq(words[2]);
  return f;
}

// One family's cells as a client encodes them: one column "q" with one
// version of `value` (at most 255 bytes).
std::string OneCell(const std::string& value) {
  std::string b = "\x84";  // the family's cells follow
  b += std::string("\x01\x00q", 3);
  b += '\x90';  // the column's last value, a version and a one-byte length
  b += std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  b += static_cast<char>(value.size());
  return b + value;
}

// The get benchmark's table, whose one row is stored although puts keep
// nothing.
void MakeGetTable(fs::standin::TableStore& tables) {
  fs::standin::TableShape shape;
  shape.families = {"f"};
  shape.mode = 0666;
  fs::FidMsg t = MustMake(tables.MakeTable("/gets", shape));
  fs::standin::StoredFamily f;
  f.id = 1;
  f.bytes = OneCell(std::string(kGetValueBytes, 'g'));
  if (!tables.AddRow(t, kGetRowKey, {f})) Die("cannot store the get benchmark's row");
}

// The document benchmark's tables, one family each and kept: a JSON table
// whose default family holds whole documents, and a plain one.
void MakeDocumentTables(fs::standin::TableStore& tables, uint32_t* jsonWords, uint32_t* cellWords) {
  fs::standin::TableShape shape;
  shape.families = {"default"};
  shape.jsonPaths = {""};
  shape.mode = 0666;
  shape.attr.set_json(true);
  const fs::FidMsg json = MustMake(tables.MakeTable("/jsontable", shape));
  tables.AlwaysKeepRows(json);
  Put(json, jsonWords);
  shape.families = {"f"};
  shape.jsonPaths.clear();
  shape.attr.set_json(false);
  const fs::FidMsg cells = MustMake(tables.MakeTable("/celltable", shape));
  tables.AlwaysKeepRows(cells);
  Put(cells, cellWords);
}

// The peer: a cluster of one node on the real clock; the slow one has only
// the table.
[[noreturn]] void ServePeer(int reportFd, int parentFd, bool slowPuts) {
  fs::standin::ClusterOptions o;
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // serves until the process ends
  std::string error;
  if (!cluster->Start(&error)) Die(error.c_str());
  fs::standin::FileNamespace& files = cluster->files();
  Report r{};
  fs::standin::Node& q = cluster->locationServer(0);
  r.locationServer = fs::PackEndpoint(q.addressNumber(), q.port());
  if (!slowPuts) {
    Put(MustMake(files.MakeFile("/f", 0644, {}, 4096)), r.fids[0]);
    Put(DirectoryOf(files, "/small", kSmallEntries), r.fids[1]);
    Put(DirectoryOf(files, "/large", kLargeEntries), r.fids[2]);
  }
  // The put and bulk-load benchmarks send gigabytes: the tables answer and
  // keep nothing.
  fs::standin::TableShape shape;
  shape.families = {"f"};
  shape.splitKeys = {kTableSplitKeys[0], kTableSplitKeys[1], kTableSplitKeys[2]};
  shape.mode = 0666;
  Put(MustMake(cluster->tables().MakeTable("/table", shape)), r.fids[3]);
  shape.attr.set_bulkload(true);
  Put(MustMake(cluster->tables().MakeTable("/bulk", shape)), r.fids[4]);
  cluster->tables().KeepRows(false);
  if (slowPuts) {
    cluster->node(0).faults().Add(fs::standin::kTableProgram, fs::PutProc, 0,
                                  fs::standin::Fault::Delay(kSlowPutReplyMillis));
  } else {
    MakeGetTable(cluster->tables());
    // The read benchmarks read back what they put.
    shape.splitKeys.clear();
    shape.attr.set_bulkload(false);
    const fs::FidMsg readTable = MustMake(cluster->tables().MakeTable("/readtable", shape));
    cluster->tables().AlwaysKeepRows(readTable);
    Put(readTable, r.fids[5]);
    MakeDocumentTables(cluster->tables(), r.fids[6], r.fids[7]);
  }
  ReportAndServe(reportFd, parentFd, &r, sizeof r);
}

StandinPeer StartPeer(const char* flag) {
  Report r{};
  if (!StartPeerProcess(flag, &r, sizeof r)) Die("start");
  StandinPeer p;
  p.locationServer = r.locationServer;
  p.file = Get(r.fids[0]);
  p.small = Get(r.fids[1]);
  p.large = Get(r.fids[2]);
  p.table = Get(r.fids[3]);
  p.bulk = Get(r.fids[4]);
  p.readTable = Get(r.fids[5]);
  p.jsonTable = Get(r.fids[6]);
  p.cellTable = Get(r.fids[7]);
  return p;
}

}  // namespace

bool MaybeServeStandinPeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (IsPeerInvocation(argc, argv, kServeFlag, &reportFd, &parentFd)) {
    ServePeer(reportFd, parentFd, false);
  }
  if (IsPeerInvocation(argc, argv, kServeSlowPutsFlag, &reportFd, &parentFd)) {
    ServePeer(reportFd, parentFd, true);
  }
  return false;
}

const StandinPeer& GetStandinPeer() {
  static const StandinPeer peer = StartPeer(kServeFlag);
  return peer;
}

const StandinPeer& GetSlowPutPeer() {
  static const StandinPeer peer = StartPeer(kServeSlowPutsFlag);
  return peer;
}

}  // namespace tyrn::bench
