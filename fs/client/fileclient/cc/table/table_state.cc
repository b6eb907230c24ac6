#include "fs/client/fileclient/cc/table/table_state.h"

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_schema_cache.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/trace/trace.h"
#include "fs/server/db/rangemap.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TABLE_CC);

namespace tyrn::fs {

namespace {

constexpr size_t kMaxTraceName = 254;

}  // namespace

Mutex* GetTBLock(const FidMsg& fid) {
  uint32_t h = fid.cid() * 16u + fid.uniq() + fid.cinum();
  return &tableLocks[h % kNumTableLocks];
}

TableState::TableState(Inode* inode)
    : inode_(inode),
      fid_(inode->primaryFid()),
      tableLock_(GetTBLock(fid_)),
      name_(inode->Name()),
      schema_(std::make_unique<Schema>()),
      tabletmap_(std::make_unique<RangeMap<TabletEntry*>>()),
      puts_(std::make_unique<TablePuts>(this)) {}

TableState::~TableState() {
  // Entries still cached name this state; they go back to the pool before
  // it is freed, so that an evictor that recorded one finds it gone.
  ResetTable();
}

int TableState::Flush(FenClient* client) { return puts_->FlushPutBuffers(client); }

void TableState::Reset() { ResetTable(); }

void TableState::set_name(const char* path) {
  MutexLock l(tableLock_);
  name_.assign(path, strnlen(path, kMaxTraceName));
}

std::string TableState::traceName() {
  MutexLock l(tableLock_);
  return name_;
}

TableState* FindTableState(Inode* inode) {
  // Only the table layer fills an inode's slot, and only with a TableState.
  return static_cast<TableState*>(inode->extension());
}

TableState* TableStateOf(Inode* inode) {
  if (TableState* state = FindTableState(inode)) return state;
  return static_cast<TableState*>(inode->InstallExtension(std::make_unique<TableState>(inode)));
}

// The error is one atomic word and takes no table lock: puts that hold the
// table's flush-wait lock check it, and no table lock is held with that.
int TableState::check_and_clear_periodic_flush() {
  if (periodicFlushError_.load(std::memory_order_acquire) == 0) return 0;
  const int err = periodicFlushError_.exchange(0, std::memory_order_acq_rel);
  if (err != 0) {
    TRACE(Tabletcache, Err, "A background flush/put failed for table %s, aborting operation",
          inode_->Name().c_str());
  }
  return err;
}

void TableState::set_periodic_flush_failed(int err) {
  periodicFlushError_.store(err, std::memory_order_release);
}

}  // namespace tyrn::fs
