// Table creation, attributes and column families on the stand-in's table
// servers (procedures 20, 22, 23 and 30 to 33).
#include <cerrno>

#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

int32_t Create(const TableServer& s, const Caller& c, const TableCreateRequest& in,
               TableCreateResponse* out) {
  const bool named = !in.skipdirconnect();
  if (!in.has_sattr() || !in.sattr().has_mode() || (named && !in.has_name())) return EINVAL;
  if (named && (in.name().empty() || in.name().size() > TableStore::kMaxName)) return EINVAL;
  if (in.has_endkeyforinitialtablet() && in.endkeyforinitialtablet().empty()) return EINVAL;
  if (int32_t st = CheckKey(in.endkeyforinitialtablet())) return st;
  FidMsg table, tablet;
  int err = s.tables->CreateTable(c, in.parent(), named ? &in.name() : nullptr, in.sattr(),
                                  in.has_tattr() ? &in.tattr() : nullptr,
                                  in.has_tableaces() ? &in.tableaces() : nullptr,
                                  in.endkeyforinitialtablet(), &table, &tablet);
  if (err) return err;
  *out->mutable_child() = table;
  *out->mutable_tablet() = tablet;
  return 0;
}

int32_t Schema(const TableServer& s, const Caller& c, const GetTableSchemaRequest& in,
               GetTableSchemaResponse* out) {
  return s.tables->GetSchema(c, in, out);
}

int32_t ModifyAttr(const TableServer& s, const Caller& c, const AttrModifyRequest& in,
                   AttrModifyResponse* out) {
  uint64_t version = 0;
  int err = s.tables->ModifyAttr(c, in, &version);
  if (err == 0) out->set_vn(version);
  return err;
}

int32_t CreateFamily(const TableServer& s, const Caller& c, const ColumnFamilyCreateRequest& in,
                     ColumnFamilyCreateResponse*) {
  if (!in.has_schfamily()) return EINVAL;
  return s.tables->CreateFamily(c, in.table(), in.schfamily(),
                                in.has_cfattr() ? &in.cfattr() : nullptr);
}

int32_t ModifyFamily(const TableServer& s, const Caller& c, const ColumnFamilyModifyRequest& in,
                     ColumnFamilyModifyResponse*) {
  if (!in.has_cfname()) return EINVAL;
  return s.tables->ModifyFamily(c, in.table(), in.cfname(),
                                in.has_schfamily() ? &in.schfamily() : nullptr,
                                in.has_cfattr() ? &in.cfattr() : nullptr);
}

int32_t DeleteFamily(const TableServer& s, const Caller& c, const ColumnFamilyDeleteRequest& in,
                     ColumnFamilyDeleteResponse*) {
  if (!in.has_cfname()) return EINVAL;
  return s.tables->DeleteFamily(c, in.table(), in.cfname());
}

int32_t ListFamilies(const TableServer& s, const Caller& c, const ColumnFamilyScanRequest& in,
                     ColumnFamilyScanResponse* out) {
  return s.tables->ListFamilies(c, in.table(), in.wantaces(), out);
}

}  // namespace

void ServeTableSchemas(Node& node, const TableServer& s) {
  ServeTable<TableCreateRequest, TableCreateResponse>(
      node, TableCreateProc, s, Access::kChange,
      [](const TableCreateRequest& in, uint32_t* cid) {
        *cid = in.parent().cid();
        return in.has_parent();
      },
      Create);
  ServeTable<GetTableSchemaRequest, GetTableSchemaResponse>(
      node, GetTableSchemaProc, s, Access::kRead, ByTable<GetTableSchemaRequest>, Schema);
  ServeTable<AttrModifyRequest, AttrModifyResponse>(node, AttrModifyProc, s, Access::kChange,
                                                    ByTable<AttrModifyRequest>, ModifyAttr);
  ServeTable<ColumnFamilyCreateRequest, ColumnFamilyCreateResponse>(
      node, ColumnFamilyCreateProc, s, Access::kChange, ByTable<ColumnFamilyCreateRequest>,
      CreateFamily);
  ServeTable<ColumnFamilyModifyRequest, ColumnFamilyModifyResponse>(
      node, ColumnFamilyModifyProc, s, Access::kChange, ByTable<ColumnFamilyModifyRequest>,
      ModifyFamily);
  ServeTable<ColumnFamilyDeleteRequest, ColumnFamilyDeleteResponse>(
      node, ColumnFamilyDeleteProc, s, Access::kChange, ByTable<ColumnFamilyDeleteRequest>,
      DeleteFamily);
  ServeTable<ColumnFamilyScanRequest, ColumnFamilyScanResponse>(
      node, ColumnFamilyScanProc, s, Access::kRead, ByTable<ColumnFamilyScanRequest>, ListFamilies);
}

}  // namespace tyrn::fs::standin
