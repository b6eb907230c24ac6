// The one way the stand-in's single-row mutations change a stored row: read
// its versions and add new ones in one step under the store's lock.
#include <cerrno>

#include "fs/common/clock.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

}  // namespace

int TableStore::MutateRow(const Caller* c, const FidMsg& tablet, uint64_t schemaVersion,
                          const std::string& key, ReadTarget* target, const RowChange& change) {
  MutexLock l(&mu_);
  TabletIt it;
  std::optional<AttrMsg> a;
  int err = 0;
  Table* t = ChangedTablet(tablet, &it, &a, &err);
  if (!t) return err;
  if (!MayWrite(c, *a)) return EACCES;
  Describe(*t, it, *a, schemaVersion, target);
  if (key < target->start || (!target->end.empty() && key >= target->end)) return ERANGE;
  const int64_t now = Clock::Get()->WallMicros() / kMicrosPerMilli;
  static const std::vector<StoredVersion> kNone;
  const StoredRows& rows = it->second.rows.rows();
  auto row = rows.find(key);
  std::vector<StoredVersion> add;
  if (int32_t err = change(row == rows.end() ? kNone : row->second, now, &add)) {
    return err;
  }
  if (add.empty() || !keepRows_) return 0;
  std::vector<StoredVersion>& versions = it->second.rows.Change()[key];
  for (StoredVersion& v : add) {
    v.seq = nextPutSeq_++;
    if (v.entryMillis == 0) v.entryMillis = now;
    versions.push_back(std::move(v));
  }
  return 0;
}

}  // namespace tyrn::fs::standin
