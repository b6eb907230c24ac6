#include "standin/cluster/json_exerciser_tables.h"

#include <vector>

#include "standin/cluster/cluster.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kDefaultFamily[] = "default";

struct ExerciserTable {
  const char* path;
  std::vector<std::string> familyPaths;  // the default family's first
  bool lz4 = false;
};

}  // namespace

bool MakeJsonExerciserTables(Cluster& cluster, const Caller& owner, std::string* error) {
  const ExerciserTable tables[] = {
      {"/jsonCAPI", {""}, true},
      {"/jsonCAPIMCF", {"", "a.b.c", "p", "c.x"}},
      {"/jsonCAPIMCFCAP", {"", "topicMeta"}},
      {"/jsonCAPINMCF", {"", "a.b.c.d", "a.b.c", "a.b", "a"}},
  };
  for (const ExerciserTable& t : tables) {
    TableShape shape;
    shape.attr.set_json(true);
    shape.attr.set_clientcompression(t.lz4);
    shape.owner = owner;
    shape.jsonPaths = t.familyPaths;
    for (const std::string& p : t.familyPaths)
      shape.families.push_back(p.empty() ? kDefaultFamily : p);
    std::optional<FidMsg> fid = cluster.tables().MakeTable(t.path, shape);
    if (!fid) {
      *error = std::string(t.path) + ": the table cannot be made";
      return false;
    }
    if (!t.lz4) continue;
    SchemaFamily lz4;
    lz4.set_compression(FCT_LZ4);
    Caller root;
    root.root = true;
    if (cluster.tables().ModifyFamily(root, *fid, kDefaultFamily, &lz4, nullptr) != 0) {
      *error = std::string(t.path) + ": its family's compression cannot be set";
      return false;
    }
  }
  return true;
}

}  // namespace tyrn::fs::standin
