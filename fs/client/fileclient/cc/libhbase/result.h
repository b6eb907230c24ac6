// A row handed to a C caller: the result of a get, a scanned row, or the
// new values of an append or increment. It belongs to the caller, who may
// read it on any thread at any time until tydb_result_destroy, also after
// its client and connection are gone: it holds a reference on its table's
// cache entry (and so on the connection's state) and its own copies of the
// table and namespace names and the key. Cell records it hands out live
// until it is destroyed. No lock: one reader at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "tyrn/hbase.h"

namespace tyrn::fs {

class TyrnCResult;
struct TyrnCCell;

namespace db {

class TyrnDBConnectionHandle;

class TyrnDBResultHandle : public TyrnDBHandle {
 public:
  // Takes a reference on `entry` and ownership of `result`, whose names,
  // key and referenced family names it repoints at its own copies.
  TyrnDBResultHandle(TyrnDBClientHandle* client, TyrnDBTableInode* entry, TyrnCResult* result);
  ~TyrnDBResultHandle() override;

  TyrnDBConnectionHandle* const conn;
  TyrnDBTableInode* const tydbInode;
  const std::unique_ptr<TyrnCResult> result;
  std::vector<std::unique_ptr<hb_cell_t>> cellsInUse;

 private:
  std::string table_, ns_, key_;
  // Family names that pointed at the mutation's memory.
  std::vector<std::string> familyNames_;
};

// A new record of `cell` in *out (0); the caller owns it.
int create_hb_cell(const TyrnCCell* cell, std::unique_ptr<hb_cell_t>* out);

}  // namespace db
}  // namespace tyrn::fs
