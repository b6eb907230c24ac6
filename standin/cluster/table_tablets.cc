// Tablets in the stand-in's table store: where they live, their lookups,
// crafts, splits and merges, and the test controls over them.
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

bool Holds(const std::string& start, const std::string& end, const std::string& key) {
  return key >= start && (end.empty() || key < end);
}

}  // namespace

std::vector<uint32_t> TableStore::DataContainers(const FidMsg& table) {
  auto v = locations_->VolumeOfCid(table.cid());
  if (!v || v->cids.size() < 2) return {table.cid()};
  return std::vector<uint32_t>(v->cids.begin() + 1, v->cids.end());
}

FidMsg TableStore::NewTablet(const FidMsg& table, uint32_t afterCid) {
  std::vector<uint32_t> cids = DataContainers(table);
  auto next = std::upper_bound(cids.begin(), cids.end(), afterCid);
  return files_->ReserveFid(afterCid == 0 || next == cids.end() ? cids.front() : *next);
}

void TableStore::AddTablets(Table& t, const std::vector<std::string>& starts) {
  uint32_t prevCid = t.tablets.begin()->second.fid.cid();
  for (size_t i = 0; i < starts.size(); i++) {
    Tablet n;
    n.fid = NewTablet(t.fid, prevCid);
    n.end = i + 1 < starts.size() ? starts[i + 1] : std::string();
    prevCid = n.fid.cid();
    Place(t, starts[i], n.fid);
    t.tablets.emplace(starts[i], std::move(n));
  }
}

TableStore::TabletIt TableStore::Holding(Table& t, const std::string& key) {
  auto it = t.tablets.upper_bound(key);
  if (it == t.tablets.begin()) return t.tablets.end();
  --it;
  return Holds(it->first, it->second.end, key) ? it : t.tablets.end();
}

TableStore::Table* TableStore::TableOfTablet(const FidMsg& fid, TabletIt* it) {
  auto owner = tabletOwners_.find(KeyOf(fid));
  if (owner == tabletOwners_.end()) return nullptr;
  auto t = tables_.find(owner->second.first);
  if (t == tables_.end()) return nullptr;
  auto i = t->second.tablets.find(owner->second.second);
  if (i == t->second.tablets.end() || !SameFid(i->second.fid, fid)) return nullptr;
  *it = i;
  return &t->second;
}

TableStore::Table* TableStore::FindTablet(const Caller& c, const FidMsg& fid, Need need,
                                          TabletIt* it, int* err) {
  Table* t = TableOfTablet(fid, it);
  if (!t) {
    *err = ESTALE;
    return nullptr;
  }
  return FindTable(c, t->fid, need, err);
}

int TableStore::OnTablet(const Caller& c, const FidMsg& fid, Need need,
                         const std::function<int(Table&, TabletIt)>& op) {
  MutexLock l(&mu_);
  int err = 0;
  TabletIt it;
  Table* t = FindTablet(c, fid, need, &it, &err);
  return t ? op(*t, it) : err;
}

int TableStore::Lookup(const Caller& c, const FidMsg& table, const std::string& key, uint32_t count,
                       TabletLookupResponse* out) {
  return OnTable(c, table, Need::kRead, [&](Table& t) {
    auto it = Holding(t, key);
    if (it == t.tablets.end()) return ENOENT;
    for (uint32_t n = 0; n < std::min(count, kMaxTabletsPerReply); n++) {
      TabletDesc* d = out->add_desc();
      *d->mutable_fid() = it->second.fid;
      d->set_startkey(it->first);
      d->set_endkey(it->second.end);
      const std::string& end = it->second.end;
      if (end.empty() || ++it == t.tablets.end() || it->first != end) break;  // a gap
    }
    out->set_version(t.version);
    out->set_numtotaltablets(static_cast<uint32_t>(t.tablets.size()));
    return 0;
  });
}

int TableStore::Craft(const Caller& c, const FidMsg& table, const std::string& start,
                      const std::string* end, uint32_t prevCid, FidMsg* tablet) {
  if (end && *end <= start) return EINVAL;
  return OnTable(c, table, Need::kChange, [&](Table& t) {
    for (auto& [s, other] : t.tablets) {
      bool startsBeforeEnd = !end || s < *end;
      bool endsAfterStart = other.end.empty() || other.end > start;
      if (startsBeforeEnd && endsAfterStart) return EEXIST;
      if (other.end == start && other.fid.cid() != prevCid) return EINVAL;
    }
    Tablet n;
    n.fid = NewTablet(t.fid, prevCid);
    n.end = end ? *end : std::string();
    n.loadedVersion = t.version;
    *tablet = n.fid;
    Place(t, start, n.fid);
    t.tablets.emplace(start, std::move(n));
    return 0;
  });
}

int TableStore::PartitionKeys(const Caller& c, const FidMsg& tablet,
                              std::vector<std::string>* keys) {
  return OnTablet(c, tablet, Need::kRead, [&](Table&, TabletIt it) {
    *keys = it->second.partitionKeys;
    return 0;
  });
}

int TableStore::Stat(const Caller& c, const FidMsg& tablet, SpaceUsage* usage) {
  return OnTablet(c, tablet, Need::kRead, [&](Table&, TabletIt it) {
    if (it->second.usage) {
      *usage = *it->second.usage;
    } else {
      usage->set_numrows(static_cast<int64_t>(it->second.rows.rows().size()));
    }
    return 0;
  });
}

int TableStore::RefreshSchema(const Caller& c, const FidMsg& tablet, uint64_t version) {
  return OnTablet(c, tablet, Need::kChange, [&](Table& t, TabletIt it) {
    if (version > t.version) return EINVAL;
    it->second.loadedVersion = std::max(it->second.loadedVersion, version);
    return 0;
  });
}

int TableStore::SplitLocked(Table& t, TabletIt it, const std::string& key, FidMsg* made) {
  Tablet& old = it->second;
  if (key <= it->first || !Holds(it->first, old.end, key)) return EINVAL;
  Tablet n;
  n.fid = NewTablet(t.fid, old.fid.cid());
  n.end = old.end;
  n.loadedVersion = old.loadedVersion;
  StoredRows& left = old.rows.Change();
  n.rows.Change().insert(left.lower_bound(key), left.end());
  left.erase(left.lower_bound(key), left.end());
  auto firstRight = std::lower_bound(old.partitionKeys.begin(), old.partitionKeys.end(), key);
  n.partitionKeys.assign(firstRight, old.partitionKeys.end());
  old.partitionKeys.erase(firstRight, old.partitionKeys.end());
  old.end = key;
  old.splitKey.reset();
  old.usage.reset();
  if (made) *made = n.fid;
  Place(t, key, n.fid);
  t.tablets.emplace(key, std::move(n));
  return 0;
}

int TableStore::Split(const Caller& c, const FidMsg& tablet, const std::string* key,
                      bool* tooSmall) {
  return OnTablet(c, tablet, Need::kChange, [&](Table& t, TabletIt it) {
    const Tablet& tb = it->second;
    std::string at;
    if (key) {
      at = *key;
    } else if (tb.splitKey) {
      at = *tb.splitKey;
    } else if (const StoredRows& rows = tb.rows.rows(); rows.size() >= 2) {
      at = std::next(rows.begin(), static_cast<long>(rows.size() / 2))->first;
    } else {
      *tooSmall = true;
      return EINVAL;
    }
    return SplitLocked(t, it, at, nullptr);
  });
}

int TableStore::MergeLocked(Table& t, TabletIt it, FidMsg* kept) {
  auto next = std::next(it);
  if (next == t.tablets.end()) {
    if (it == t.tablets.begin()) return EINVAL;  // the only tablet
    next = it;
    it = std::prev(it);
  }
  Tablet& into = it->second;
  Tablet& gone = next->second;
  if (into.end != next->first) return EINVAL;  // not neighbours
  into.end = gone.end;
  into.rows.Change().merge(gone.rows.Change());
  into.partitionKeys.insert(into.partitionKeys.end(), gone.partitionKeys.begin(),
                            gone.partitionKeys.end());
  into.usage.reset();
  into.splitKey.reset();
  Retire(gone.fid);
  t.tablets.erase(next);
  if (kept) *kept = into.fid;
  return 0;
}

int TableStore::Merge(const Caller& c, const FidMsg& tablet) {
  return OnTablet(c, tablet, Need::kChange,
                  [&](Table& t, TabletIt it) { return MergeLocked(t, it, nullptr); });
}

int TableStore::CheckTabletChange(const Caller& c, const FidMsg& tablet) {
  return OnTablet(c, tablet, Need::kChange, [](Table&, TabletIt) { return 0; });
}

// ---- Test controls ----

std::vector<TabletView> TableStore::Tablets(const FidMsg& table) {
  MutexLock l(&mu_);
  std::vector<TabletView> out;
  auto t = tables_.find(KeyOf(table));
  if (t == tables_.end()) return out;
  for (const auto& [start, tb] : t->second.tablets) {
    out.push_back(
        {tb.fid, start, tb.end, tb.partitionKeys, tb.loadedVersion, tb.rows.rows().size()});
  }
  return out;
}

std::optional<FidMsg> TableStore::SplitTablet(const FidMsg& tablet, const std::string& key) {
  MutexLock l(&mu_);
  TabletIt it;
  Table* t = TableOfTablet(tablet, &it);
  FidMsg made;
  if (!t || SplitLocked(*t, it, key, &made) != 0) return std::nullopt;
  return made;
}

std::optional<FidMsg> TableStore::MergeTablet(const FidMsg& tablet) {
  MutexLock l(&mu_);
  TabletIt it;
  Table* t = TableOfTablet(tablet, &it);
  FidMsg kept;
  if (!t || MergeLocked(*t, it, &kept) != 0) return std::nullopt;
  return kept;
}

std::optional<FidMsg> TableStore::MoveTablet(const FidMsg& tablet, uint32_t cid) {
  MutexLock l(&mu_);
  TabletIt it;
  Table* t = TableOfTablet(tablet, &it);
  if (!t) return std::nullopt;
  const uint32_t from = tablet.cid();
  if (cid == 0) {
    auto here = locations_->Container(from);
    cid = from;
    auto v = locations_->VolumeOfCid(t->fid.cid());
    for (uint32_t other : v ? v->cids : std::vector<uint32_t>{}) {
      auto there = locations_->Container(other);
      if (other == from || !there) continue;
      if (cid == from) cid = other;
      if (here && there->master != here->master) {
        cid = other;
        break;
      }
    }
  }
  if (!locations_->Container(cid)) return std::nullopt;
  Retire(it->second.fid);
  it->second.fid = files_->ReserveFid(cid);
  Place(*t, it->first, it->second.fid);
  return it->second.fid;
}

bool TableStore::SetSplitKey(const FidMsg& tablet, const std::string& key) {
  MutexLock l(&mu_);
  TabletIt it;
  if (!TableOfTablet(tablet, &it)) return false;
  it->second.splitKey = key;
  return true;
}

bool TableStore::SetPartitionKeys(const FidMsg& tablet, std::vector<std::string> keys) {
  MutexLock l(&mu_);
  TabletIt it;
  if (!TableOfTablet(tablet, &it)) return false;
  it->second.partitionKeys = std::move(keys);
  return true;
}

bool TableStore::SetUsage(const FidMsg& tablet, const SpaceUsage& usage) {
  MutexLock l(&mu_);
  TabletIt it;
  if (!TableOfTablet(tablet, &it)) return false;
  it->second.usage = usage;
  return true;
}

bool TableStore::AddRows(const FidMsg& table, const std::vector<std::string>& keys) {
  MutexLock l(&mu_);
  auto t = tables_.find(KeyOf(table));
  if (t == tables_.end()) return false;
  for (const std::string& k : keys) {
    auto it = Holding(t->second, k);
    if (it == t->second.tablets.end()) return false;
    it->second.rows.Change()[k];
  }
  return true;
}

bool TableStore::AddRow(const FidMsg& table, const std::string& key,
                        std::vector<StoredFamily> families) {
  for (StoredFamily& f : families) {
    std::string why;
    if (!ReadCells(f.bytes, &f, &why)) return false;
  }
  MutexLock l(&mu_);
  auto t = tables_.find(KeyOf(table));
  if (t == tables_.end()) return false;
  auto it = Holding(t->second, key);
  if (it == t->second.tablets.end()) return false;
  StoredVersion v;
  v.seq = nextPutSeq_++;
  v.families = std::move(families);
  it->second.rows.Change()[key].push_back(std::move(v));
  return true;
}

}  // namespace tyrn::fs::standin
