// Tables and their schemas in the stand-in's table store: creation,
// attributes, column families, and the test controls over whole tables.
#include "standin/cluster/table_store.h"

#include <cerrno>

#include "standin/cluster/fs_perms.h"

namespace tyrn::fs::standin {

namespace {

constexpr size_t kUuidBytes = 16;

// What the permission test reads of a table's inode.
struct PermView {
  FileType type;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
};

bool ValidFamilyName(const std::string& name) {
  return !name.empty() && name.size() <= TableStore::kMaxName;
}

// The parent path and last component of `path`; false when it has none.
bool SplitPath(const std::string& path, std::string* parent, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  *parent = path.substr(0, slash);
  *name = path.substr(slash + 1);
  return true;
}

}  // namespace

TableStore::TableStore(FileNamespace* files, LocationState* locations)
    : files_(files), locations_(locations) {}

TableStore::Table* TableStore::FindTable(const Caller& c, const FidMsg& fid, Need need, int* err,
                                         AttrMsg* attr) {
  auto it = tables_.find(KeyOf(fid));
  std::optional<AttrMsg> a = files_->Attr(fid);
  if (!a) {
    *err = ESTALE;
    return nullptr;
  }
  if (it == tables_.end()) {
    *err = EINVAL;  // a file, but no table
    return nullptr;
  }
  PermView v{FTKvstore, a->mode(), a->uid(), a->gid()};
  if (need == Need::kChange && !c.root && c.uid != v.uid) {
    *err = EPERM;
    return nullptr;
  }
  if (need == Need::kRead && !Allowed(c, v, kPermRead)) {
    *err = EACCES;
    return nullptr;
  }
  if (attr) *attr = *a;
  return &it->second;
}

int TableStore::OnTable(const Caller& c, const FidMsg& fid, Need need,
                        const std::function<int(Table&)>& op) {
  MutexLock l(&mu_);
  int err = 0;
  Table* t = FindTable(c, fid, need, &err);
  return t ? op(*t) : err;
}

int TableStore::ChangeSchema(const Caller& c, const FidMsg& fid,
                             const std::function<int(Table&)>& op, uint64_t* version) {
  return OnTable(c, fid, Need::kChange, [&](Table& t) {
    int err = op(t);
    if (err == 0) {
      t.version++;
      if (version) *version = t.version;
    }
    return err;
  });
}

std::string TableStore::NewUuid() {
  std::string u(kUuidBytes, '\0');
  uint64_t n = nextUuid_++;
  for (size_t i = 0; i < sizeof n; i++) u[kUuidBytes - 1 - i] = static_cast<char>(n >> (8 * i));
  u[0] = 't';
  return u;
}

TableStore::Table& TableStore::AddTable(const FidMsg& fid, const TableAttr& attr,
                                        const TableAces& aces, bool audit,
                                        const std::string& firstEnd) {
  Table& t = tables_[KeyOf(fid)];
  t.fid = fid;
  t.attr = attr;
  t.aces = aces;
  t.audit = audit;
  t.uuid = NewUuid();
  Tablet first;
  first.fid = NewTablet(fid, 0);
  first.end = firstEnd;
  Place(t, std::string(), first.fid);
  t.tablets.emplace(std::string(), std::move(first));
  return t;
}

void TableStore::DropTable(const FidKey& key) {
  auto it = tables_.find(key);
  if (it == tables_.end()) return;
  for (auto& [start, tablet] : it->second.tablets) Retire(tablet.fid);
  tables_.erase(it);
}

int TableStore::CreateTable(const Caller& c, const FidMsg& parent, const std::string* name,
                            const SetattrMsg& sattr, const TableAttr* attr, const TableAces* aces,
                            const std::string& firstEnd, FidMsg* table, FidMsg* firstTablet) {
  NewObject o;
  o.type = FTKvstore;
  o.subtype = FSTKvTable;
  o.sattr = sattr;
  FidMsg fid;
  int err = name ? files_->Make(c, parent, *name, o, &fid, nullptr, nullptr)
                 : files_->MakeUnlinked(c, parent, o, &fid);
  if (err) return err;
  MutexLock l(&mu_);
  Table& t = AddTable(fid, attr ? *attr : TableAttr(), aces ? *aces : TableAces(), sattr.audit(),
                      firstEnd);
  *table = fid;
  *firstTablet = t.tablets.begin()->second.fid;
  return 0;
}

int TableStore::GetSchema(const Caller& c, const GetTableSchemaRequest& in,
                          GetTableSchemaResponse* out) {
  MutexLock l(&mu_);
  int err = 0;
  AttrMsg a;
  Table* t = FindTable(c, in.table(), Need::kRead, &err, &a);
  if (!t) return err;
  out->set_version(t->version);
  out->set_mode(a.mode());
  out->set_uid(a.uid());
  out->set_gid(a.gid());
  out->set_wiresecurityenabled(a.wiresecurityenabled());
  out->set_uuid(t->uuid);
  out->set_audit(t->audit);
  out->set_volumeaudit(false);
  if (in.wantattr()) *out->mutable_attr() = t->attr;
  if (in.wantaces()) *out->mutable_tableaces() = t->aces;
  if (in.wantcfs()) {
    for (const ColumnFamilyAttr& f : t->families) {
      *out->add_sflist() = f.schfamily();
      ColumnFamilyAttr* listed = out->add_cfattrlist();
      *listed = f;
      if (!in.wantaces()) listed->clear_aces();
    }
  }
  if (in.wantreplicas()) {
    for (const auto& r : t->replicas) *out->add_replicas() = r;
  }
  if (in.wantupstreams()) {
    for (const auto& u : t->upstreams) *out->add_upstreams() = u;
  }
  return 0;
}

int TableStore::ModifyAttr(const Caller& c, const AttrModifyRequest& in, uint64_t* version) {
  return ChangeSchema(
      c, in.table(),
      [&](Table& t) {
        if (in.has_attr()) {
          const TableAttr& a = in.attr();
          // The kind of a table is fixed when it is made.
          if (a.has_json() && a.json() != t.attr.json()) return EOPNOTSUPP;
          if (a.has_isvardeltable() && a.isvardeltable() != t.attr.isvardeltable()) {
            return EOPNOTSUPP;
          }
          t.attr.MergeFrom(a);
        }
        if (in.has_tableaces()) t.aces = in.tableaces();
        if (in.genuuid()) t.uuid = NewUuid();
        return 0;
      },
      version);
}

ColumnFamilyAttr* TableStore::FamilyNamed(Table& t, const std::string& name) {
  for (auto& f : t.families) {
    if (f.schfamily().name() == name) return &f;
  }
  return nullptr;
}

int TableStore::CreateFamily(const Caller& c, const FidMsg& table, const SchemaFamily& family,
                             const ColumnFamilyAttr* cfattr) {
  const std::string& name = family.name();
  if (!ValidFamilyName(name)) return EINVAL;
  if (cfattr && cfattr->has_schfamily() && cfattr->schfamily().name() != name) return EINVAL;
  return ChangeSchema(c, table, [&](Table& t) {
    if (FamilyNamed(t, name)) return EEXIST;
    if (t.families.size() >= kMaxFamilies) return E2BIG;
    ColumnFamilyAttr f = cfattr ? *cfattr : ColumnFamilyAttr();
    *f.mutable_schfamily() = family;
    f.mutable_schfamily()->set_id(t.nextFamilyId++);
    t.families.push_back(std::move(f));
    return 0;
  });
}

int TableStore::ModifyFamily(const Caller& c, const FidMsg& table, const std::string& name,
                             const SchemaFamily* family, const ColumnFamilyAttr* cfattr) {
  std::string newName = family && family->has_name() ? family->name() : name;
  if (!ValidFamilyName(name) || !ValidFamilyName(newName)) return EINVAL;
  if (cfattr && cfattr->has_schfamily() && cfattr->schfamily().has_name() &&
      cfattr->schfamily().name() != newName) {
    return EINVAL;
  }
  return ChangeSchema(c, table, [&](Table& t) {
    ColumnFamilyAttr* f = FamilyNamed(t, name);
    if (!f) return ENOENT;
    if (newName != name && FamilyNamed(t, newName)) return EEXIST;
    SchemaFamily* s = f->mutable_schfamily();
    const int32_t id = s->id();
    if (family) s->MergeFrom(*family);
    s->set_id(id);
    s->set_name(newName);
    if (cfattr) {
      if (cfattr->has_jsonfamilypath()) f->set_jsonfamilypath(cfattr->jsonfamilypath());
      if (cfattr->aces_size() > 0) *f->mutable_aces() = cfattr->aces();
      if (cfattr->columnattr_size() > 0) *f->mutable_columnattr() = cfattr->columnattr();
    }
    return 0;
  });
}

int TableStore::DeleteFamily(const Caller& c, const FidMsg& table, const std::string& name) {
  if (!ValidFamilyName(name)) return EINVAL;
  return ChangeSchema(c, table, [&](Table& t) {
    ColumnFamilyAttr* f = FamilyNamed(t, name);
    if (!f) return ENOENT;
    t.families.erase(t.families.begin() + (f - t.families.data()));
    return 0;
  });
}

int TableStore::ListFamilies(const Caller& c, const FidMsg& table, bool wantAces,
                             ColumnFamilyScanResponse* out) {
  return OnTable(c, table, Need::kRead, [&](Table& t) {
    out->set_version(t.version);
    for (const ColumnFamilyAttr& f : t.families) {
      if (sflistOnly_) {
        *out->add_sflist() = f.schfamily();
        continue;
      }
      ColumnFamilyAttr* listed = out->add_cfattrlist();
      *listed = f;
      if (!wantAces) listed->clear_aces();
    }
    return 0;
  });
}

// ---- Test controls ----

std::optional<FidMsg> TableStore::MakeTable(const std::string& path, const TableShape& shape) {
  for (size_t i = 0; i < shape.splitKeys.size(); i++) {
    if (shape.splitKeys[i].empty() || (i > 0 && shape.splitKeys[i] <= shape.splitKeys[i - 1])) {
      return std::nullopt;
    }
  }
  NewObject o;
  o.type = FTKvstore;
  o.subtype = FSTKvTable;
  o.sattr.set_mode(shape.mode);
  auto fid = files_->MakeAt(path, o, shape.owner);
  if (!fid) return std::nullopt;
  MutexLock l(&mu_);
  Table& t = AddTable(*fid, shape.attr, shape.aces, shape.audit,
                      shape.splitKeys.empty() ? std::string() : shape.splitKeys.front());
  AddTablets(t, shape.splitKeys);
  for (size_t i = 0; i < shape.families.size(); i++) {
    ColumnFamilyAttr f;
    f.mutable_schfamily()->set_id(t.nextFamilyId++);
    f.mutable_schfamily()->set_name(shape.families[i]);
    if (i < shape.jsonPaths.size()) f.set_jsonfamilypath(shape.jsonPaths[i]);
    t.families.push_back(std::move(f));
  }
  return fid;
}

std::optional<FidMsg> TableStore::RecreateTable(const std::string& path) {
  std::string parentPath, name;
  if (!SplitPath(path, &parentPath, &name)) return std::nullopt;
  auto parent = files_->Resolve(parentPath, true);
  auto old = files_->Resolve(path);
  if (!parent || !old) return std::nullopt;
  auto a = files_->Attr(*old);
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(*old));
  if (!a || it == tables_.end()) return std::nullopt;
  Table was = it->second;
  DropTable(it->first);
  Caller root;
  root.root = true;
  if (files_->Remove(root, *parent, name, RemoveKind::kUnlink, nullptr) != 0) return std::nullopt;
  NewObject o;
  o.type = FTKvstore;
  o.subtype = FSTKvTable;
  o.sattr.set_mode(a->mode());
  Caller owner;
  owner.uid = a->uid();
  owner.gids = {a->gid()};
  auto fid = files_->MakeAt(path, o, owner);
  if (!fid) return std::nullopt;
  std::vector<std::string> starts;
  for (auto& [start, tablet] : was.tablets) {
    if (!start.empty()) starts.push_back(start);
  }
  Table& t = AddTable(*fid, was.attr, was.aces, was.audit,
                      starts.empty() ? std::string() : starts.front());
  AddTablets(t, starts);
  t.families = was.families;
  t.nextFamilyId = was.nextFamilyId;
  return fid;
}

std::vector<ColumnFamilyAttr> TableStore::Families(const FidMsg& table) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  return it == tables_.end() ? std::vector<ColumnFamilyAttr>{} : it->second.families;
}

std::optional<TableAttr> TableStore::Attr(const FidMsg& table) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  if (it == tables_.end()) return std::nullopt;
  return it->second.attr;
}

uint64_t TableStore::SchemaVersion(const FidMsg& table) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  return it == tables_.end() ? 0 : it->second.version;
}

void TableStore::ListFamiliesAsSchemaFamiliesOnly(bool on) {
  MutexLock l(&mu_);
  sflistOnly_ = on;
}

}  // namespace tyrn::fs::standin
