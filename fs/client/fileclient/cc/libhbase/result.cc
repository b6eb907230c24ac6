#include "fs/client/fileclient/cc/libhbase/result.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_RESULT_CC);

namespace tyrn::fs::db {
namespace {

byte_t* Bytes(const char* p) { return reinterpret_cast<byte_t*>(const_cast<char*>(p)); }

}  // namespace

TyrnDBResultHandle::TyrnDBResultHandle(TyrnDBClientHandle* client, TyrnDBTableInode* entry,
                                       TyrnCResult* r)
    : TyrnDBHandle(RESULT, client), conn(client->connection()), tydbInode(entry), result(r) {
  conn->incRef(entry);
  table_.assign(r->tableName != nullptr ? r->tableName : "", r->tableLen);
  ns_.assign(r->nsName != nullptr ? r->nsName : "", r->nsLen);
  key_.assign(r->rowKey != nullptr ? r->rowKey : "", r->rowKeyLen);
  r->tableName = r->tableName != nullptr ? table_.data() : nullptr;
  r->nsName = r->nsName != nullptr ? ns_.data() : nullptr;
  r->rowKey = r->rowKey != nullptr ? key_.data() : nullptr;
  familyNames_.reserve(r->columnFamilies.size());
  for (auto& f : r->columnFamilies) {
    if (f->family == nullptr) continue;
    familyNames_.emplace_back(f->family, f->familyLength);
    f->family = familyNames_.back().data();
  }
}

TyrnDBResultHandle::~TyrnDBResultHandle() {
  TyrnDBConnectionHandle* c = conn;
  TyrnDBTableInode* e = tydbInode;
  cellsInUse.clear();
  // May free the connection: last.
  c->releaseTyrnTableInode(e);
}

int create_hb_cell(const TyrnCCell* cell, std::unique_ptr<hb_cell_t>* out) {
  auto rec = std::make_unique<hb_cell_t>();
  std::memset(rec.get(), 0, sizeof(hb_cell_t));
  rec->row = Bytes(cell->row);
  rec->row_len = cell->rowLen;
  rec->family = Bytes(cell->family);
  rec->family_len = cell->familyLen;
  rec->qualifier = Bytes(cell->qualifier);
  rec->qualifier_len = cell->qualLen;
  rec->value = Bytes(cell->value);
  rec->value_len = cell->valLen;
  rec->ts = cell->ts;
  *out = std::move(rec);
  return 0;
}

}  // namespace tyrn::fs::db

namespace tyrn::db {

// Exported for programs that name cell records themselves; nothing in the
// library calls it.
TYRN_EXPORT int populate_family_name(fs::FenClient* client, fs::Inode* inode, fs::TyrnCCell* cell) {
  if (!cell->doesCopyMem) return EINVAL;
  char* name = fs::apiCommonGetFamilyName(client, inode, cell->familyId);
  if (name == nullptr) return ENOMEM;
  delete[] cell->family;
  cell->family = name;
  cell->familyLen = std::strlen(name);
  return 0;
}

}  // namespace tyrn::db
