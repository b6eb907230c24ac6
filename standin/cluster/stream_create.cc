// Streams of the stand-in: JSON tables with the stream attributes and the
// families that a stream's rows use.
#include <unistd.h>

#include "standin/cluster/cluster.h"

namespace tyrn::fs::standin {

namespace {

// Family names and their document paths: messages fill the whole
// document, the others one field each.
const char* const kStreamFamilies[][2] = {
    {"default", ""},
    {"topicMeta", "topicMeta"},
    {"cursors", "cursors"},
    {"partitionAssigns", "partitionAssigns"},
};

}  // namespace

std::optional<FidMsg> Cluster::CreateStream(const std::string& path, const StreamOptions& o) {
  TableShape shape;
  shape.attr.set_json(true);
  shape.attr.set_isvardeltable(true);
  shape.attr.set_clientcompression(o.clientCompression);
  shape.attr.mutable_vardelattr()->set_autocreatetopics(o.autoCreateTopics);
  shape.attr.mutable_vardelattr()->set_defaultnumfeedspertopic(o.defaultPartitions);
  for (const auto& f : kStreamFamilies) {
    shape.families.emplace_back(f[0]);
    shape.jsonPaths.emplace_back(f[1]);
  }
  shape.splitKeys = o.splitKeys;
  shape.owner = o.owner;
  if (shape.owner.uid == 0 && shape.owner.gids.empty()) {
    shape.owner.uid = getuid();
    shape.owner.gids = {getgid()};
  }
  return tables_->MakeTable(path, shape);
}

std::optional<FidMsg> Cluster::RecreateStream(const std::string& path) {
  return tables_->RecreateTable(path);
}

}  // namespace tyrn::fs::standin
