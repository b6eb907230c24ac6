// What the table reply fuzzers share: a stand-in cluster whose "tables"
// volume is mounted at /tables, with a table of cells (families f and g,
// rows row1 .. row3) and a JSON table (families default, a and a.b, rows
// key1 .. key3, two tablets), both open in a client of the cluster. On a
// secure cluster the tables' data travel sealed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/proto/table_rows.pb.h"
#include "fuzz/standin_fuzz.h"
#include "standin/cluster/table_cells.h"
#include "standin/cluster/table_server.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::fuzz {

struct TableSite {
  standin::Cluster* cluster = nullptr;
  FenClient* client = nullptr;
  FidMsg cellsFid;
  FidMsg docsFid;
  Inode* cells = nullptr;
  Inode* docs = nullptr;
};

inline Inode* MakeTable(TableSite& s, const std::string& path, standin::TableShape shape,
                        FidMsg* fid) {
  shape.owner = Me();
  auto made = s.cluster->tables().MakeTable(path, shape);
  if (!made) std::abort();
  *fid = *made;
  if (s.cluster->secure() && !s.cluster->SetWireSecurity(*fid, true)) std::abort();
  char* trail = nullptr;
  int err = 0;
  Inode* inode = s.client->OpenTable(path.c_str(), &trail, &err);
  free(trail);
  if (inode == nullptr) std::abort();
  return inode;
}

// Cell `q` of family `id`, its last value: version 1, one byte `v`.
inline standin::StoredFamily OneCell(int32_t id, char v) {
  standin::StoredFamily f;
  f.id = id;
  f.bytes = std::string("\x84\x01\x00q\x90\x01\x00\x00\x00\x00\x00\x00\x00\x01", 14) + v;
  return f;
}

inline void PutDocuments(TableSite& s) {
  Arena arena;
  std::vector<std::string> keys = {"key1", "key2", "key3"};
  std::vector<rowfmt::JsonRecord*> recs;
  std::vector<std::string> texts;
  texts.reserve(keys.size());  // the records may refer to them until the flush
  for (size_t i = 0; i < keys.size(); i++) {
    auto* r = new (arena.AllocateAligned(sizeof(rowfmt::JsonRecord))) rowfmt::JsonRecord(
        keys[i].data(), static_cast<uint32_t>(keys[i].size()), &arena, true, false, true);
    const auto n = static_cast<int64_t>(i + 1);
    r->set(StringRef("a.b.c", 5), n);
    r->set(StringRef("a.x", 3), 2 * n);
    texts.push_back("text " + keys[i]);
    r->set(StringRef("d", 1), texts.back());
    recs.push_back(r);
  }
  struct Done {
    std::atomic<int> n{0};
  } done;
  if (jsonPut(
          s.docs, &arena, s.client, recs.data(), static_cast<uint32_t>(recs.size()),
          [](void* d, int*, int*, int count) { static_cast<Done*>(d)->n += count; }, &done) != 0 ||
      apiCommonFlushPuts(s.client, s.docs) != 0) {
    std::abort();
  }
  while (done.n.load() < static_cast<int>(recs.size())) std::this_thread::yield();
}

inline TableSite StartTableSite(const std::string& name, bool secure, int subnet) {
  TableSite s;
  standin::ClusterOptions o;
  o.name = name;
  o.secure = secure;
  o.subnet = subnet;
  s.cluster = StartCluster(o);
  standin::VolumeSetup v;
  v.name = "tables";
  auto info = s.cluster->locations().CreateVolume(v);
  if (!info) std::abort();
  for (std::vector<int> nodes : {std::vector<int>{1, 2, 0}, std::vector<int>{2, 0, 1}}) {
    if (s.cluster->locations().AddContainer(info->id, nodes) == 0) std::abort();
  }
  if (!s.cluster->MountVolume("tables", "/tables")) std::abort();
  s.client = NewClient(*s.cluster);
  standin::TableShape cells;
  cells.families = {"f", "g"};
  s.cells = MakeTable(s, "/tables/cells", cells, &s.cellsFid);
  for (const char* key : {"row1", "row2", "row3"}) {
    if (!s.cluster->tables().AddRow(s.cellsFid, key, {OneCell(1, 'x'), OneCell(2, 'y')})) {
      std::abort();
    }
  }
  standin::TableShape docs;
  docs.attr.set_json(true);
  docs.families = {"default", "a", "a.b"};
  docs.jsonPaths = {"", "a", "a.b"};
  docs.splitKeys = {"key2"};
  s.docs = MakeTable(s, "/tables/docs", docs, &s.docsFid);
  PutDocuments(s);
  return s;
}

}  // namespace tyrn::fs::fuzz
