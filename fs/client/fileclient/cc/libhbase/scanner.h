// A scanner: the rows of a key range read in batches, each batch handed to
// the caller's callback on a pool thread. The first next opens the table
// and starts the engine's scan; the description is frozen from then on.
// One request (next or destroy) is pending at a time; destroy closes the
// scan on a pool thread and frees the handle after its callback.
#pragma once

#include <memory>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/common/mutex.h"
#include "tyrn/hbase.h"

namespace tyrn::fs {

class Scanner;

namespace db {

class TyrnDBScanHandle : public TyrnDBOpHandle {
 public:
  static constexpr uint32_t kDefaultMaxRows = 32768;
  static constexpr uint32_t kMaxRowsPerBatch = 100;

  explicit TyrnDBScanHandle(TyrnDBClientHandle* client);
  ~TyrnDBScanHandle() override;

  void doWork() override;
  // Opens the table and starts the engine's scan, once: 0 or the error
  // (-10000 when no scan could be made), reported by the caller. A failure
  // leaves nothing held, so the next call starts afresh.
  int start();
  // Makes a request pending: false when one is already.
  bool setNext(hb_scanner_cb cb, void* context) EXCLUDES(mu_);
  bool setDestroy(hb_scanner_destroy_cb cb, void* context) EXCLUDES(mu_);
  void clearNext() EXCLUDES(mu_);
  // Takes the pending next callback and its context.
  hb_scanner_cb takeNext(void** context) EXCLUDES(mu_);
  // Closes the scan, gives the table back, calls the destroy callback with
  // `err` (when 0, the close's error) and frees the handle.
  void destroy(int err = 0);

  const std::unique_ptr<TyrnCScan> tyrnScan;
  bool scanStarted = false;

 private:
  // Releases the table and closes the engine's scan.
  int stop();
  void next(TyrnDBClientHandle* client);

  std::unique_ptr<Scanner> scanner;
  Mutex mu_;
  hb_scanner_cb scanNextCb GUARDED_BY(mu_) = nullptr;
  hb_scanner_destroy_cb scanDestroyCb GUARDED_BY(mu_) = nullptr;
  bool destroyPending GUARDED_BY(mu_) = false;
  void* userContext GUARDED_BY(mu_) = nullptr;
};

}  // namespace db
}  // namespace tyrn::fs
