// A get: one row of a table read on a pool thread and handed to the
// caller's callback as a result. The handle may be changed and sent again
// once its callback has run.
#pragma once

#include <memory>
#include <vector>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/common/mutex.h"
#include "tyrn/hbase.h"

namespace tyrn::fs::db {

class TyrnDBGetHandle : public TyrnDBOpHandle {
 public:
  TyrnDBGetHandle(const byte_t* rk, size_t rkLen);
  ~TyrnDBGetHandle() override;

  void doWork() override;
  const char* table(size_t* len) override {
    *len = tyrnGet->tableLen;
    return tyrnGet->tableName;
  }
  TyrnCRowConstraint* constraint() override { return &tyrnGet->rc; }
  bool setCallback(OpCallback cb, void* context) override EXCLUDES(mu_);
  void clearCallback() override EXCLUDES(mu_);
  void takeCallback(OpCallback* cb, void** context) override EXCLUDES(mu_);

  const std::unique_ptr<TyrnCGet> tyrnGet;

 private:
  // The one get that a run hands to the engine, listed once.
  std::vector<ApiCommonGet*> getList;

  void complete(int err);

  Mutex mu_;
  hb_get_cb getSendCb GUARDED_BY(mu_) = nullptr;
  void* userContext GUARDED_BY(mu_) = nullptr;
};

}  // namespace tyrn::fs::db
