// Tablets on the stand-in's table servers: lookups, partition keys,
// statistics, schema refreshes, crafts, splits, merges, compactions and
// (procedures 7, 17, 21 and 101 to 105).
#include <cerrno>

#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kMaxCompactionType = ForcedCompactionDeleteRange;
// What a lookup without a tablet says of its table.
constexpr uint64_t kNoTabletVersion = 1;
constexpr uint32_t kNoTabletTotal = 1;

int32_t Lookup(const TableServer& s, const Caller& c, const TabletLookupRequest& in,
               TabletLookupResponse* out) {
  if (int32_t st = CheckKey(in.key())) return st;
  if (in.has_numfids() && in.numfids() == 0) return EINVAL;
  return s.tables->Lookup(c, in.table(), in.key(), in.has_numfids() ? in.numfids() : 1, out);
}

int32_t Craft(const TableServer& s, const Caller& c, const TabletCraftRequest& in,
              TabletCraftResponse* out) {
  if (!in.has_startkey() || in.startkey().empty() || !in.has_prevcid()) return EINVAL;
  if (int32_t st = CheckKey(in.startkey())) return st;
  if (int32_t st = CheckKey(in.endkey())) return st;
  FidMsg tablet;
  int err = s.tables->Craft(c, in.table(), in.startkey(), in.has_endkey() ? &in.endkey() : nullptr,
                            in.prevcid(), &tablet);
  if (err == 0) *out->mutable_tablet() = tablet;
  return err;
}

int32_t Partitions(const TableServer& s, const Caller& c, const GetPartitionSplitsRequest& in,
                   GetPartitionSplitsResponse* out) {
  std::vector<std::string> keys;
  int err = s.tables->PartitionKeys(c, in.tablet(), &keys);
  for (const std::string& k : keys) out->add_startkeys(k);
  return err;
}

int32_t Stat(const TableServer& s, const Caller& c, const TabletStatRequest& in,
             TabletStatResponse* out) {
  SpaceUsage usage;
  int err = s.tables->Stat(c, in.tablet(), &usage);
  if (err == 0) *out->mutable_usage() = usage;
  return err;
}

int32_t Refresh(const TableServer& s, const Caller& c, const SchemaRefreshRequest& in,
                SchemaRefreshResponse*) {
  if (!in.has_vn()) return EINVAL;
  return s.tables->RefreshSchema(c, in.tablet(), in.vn());
}

int32_t Split(const TableServer& s, const Caller& c, const TabletSplitRequest& in,
              TabletSplitResponse* out) {
  if (in.has_splitkey() && (in.splitkey().empty() || CheckKey(in.splitkey()))) return EINVAL;
  bool tooSmall = false;
  int err =
      s.tables->Split(c, in.tablet(), in.has_splitkey() ? &in.splitkey() : nullptr, &tooSmall);
  if (tooSmall) out->set_regiontoosmall(true);
  return err;
}

int32_t Merge(const TableServer& s, const Caller& c, const TabletMergeRequest& in,
              TabletMergeResponse*) {
  return s.tables->Merge(c, in.tablet());
}

int32_t Compact(const TableServer& s, const Caller& c, const TabletCompactRequest& in,
                TabletCompactResponse*) {
  if (static_cast<uint32_t>(in.type()) > kMaxCompactionType) return EINVAL;
  return s.tables->CheckTabletChange(c, in.tablet());
}

}  // namespace

Fault LookupWithoutTablet() {
  return Fault::Answer([](const Request&, std::shared_ptr<Responder> responder) {
    TabletLookupResponse out;
    out.set_status(0);
    out.set_version(kNoTabletVersion);
    out.set_numtotaltablets(kNoTabletTotal);
    responder->Reply(out);
  });
}

void ServeTablets(Node& node, const TableServer& s) {
  ServeTable<TabletLookupRequest, TabletLookupResponse>(node, TabletLookupProc, s, Access::kRead,
                                                        ByTable<TabletLookupRequest>, Lookup);
  ServeTable<TabletCraftRequest, TabletCraftResponse>(node, TabletCraftProc, s, Access::kChange,
                                                      ByTable<TabletCraftRequest>, Craft);
  ServeTable<GetPartitionSplitsRequest, GetPartitionSplitsResponse>(
      node, GetPartitionSplitsProc, s, Access::kRead, ByTablet<GetPartitionSplitsRequest>,
      Partitions);
  ServeTable<TabletStatRequest, TabletStatResponse>(node, TabletStatProc, s, Access::kRead,
                                                    ByTablet<TabletStatRequest>, Stat);
  ServeTable<SchemaRefreshRequest, SchemaRefreshResponse>(
      node, SchemaRefreshProc, s, Access::kChange, ByTablet<SchemaRefreshRequest>, Refresh);
  ServeTable<TabletSplitRequest, TabletSplitResponse>(node, TabletSplitProc, s, Access::kChange,
                                                      ByTablet<TabletSplitRequest>, Split);
  ServeTable<TabletMergeRequest, TabletMergeResponse>(node, TabletMergeProc, s, Access::kChange,
                                                      ByTablet<TabletMergeRequest>, Merge);
  ServeTable<TabletCompactRequest, TabletCompactResponse>(
      node, TabletCompactProc, s, Access::kChange, ByTablet<TabletCompactRequest>, Compact);
}

}  // namespace tyrn::fs::standin
