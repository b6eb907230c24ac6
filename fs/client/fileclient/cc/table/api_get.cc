// The batched get's call: its shared state, grouping the keys into
// requests, handing them to threads, and delivering the rows once every
// request is done. Running a request is batched_get_cb.cc.
#include "fs/client/fileclient/cc/table/api_get.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/slow_timer.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// Groups the keys of a call into operations and hands each to a thread:
// the first one to the caller, which runs it once grouping is done, every
// later one to the write queue at once.
class Grouper {
 public:
  Grouper(FenClient* client, Inode* table, std::vector<ApiCommonGet*>* gets, BatchedGetState* state)
      : client_(client), table_(table), gets_(gets), state_(state) {}

  // Adds get j to the current operation, or to a new one for its tablet.
  // False when the new one's tablet could not be looked up: the call's
  // error is then set.
  bool Add(int j, const StringRef& key, ApiCommonRowConstraint* rc, const FilterMsg* filter) {
    if (current_ == nullptr || current_->getReq.keys_size() >= kMaxRowsPerGet ||
        !InRange(current_->tablet.startKey_, current_->tablet.endKey_, key)) {
      if (current_ != nullptr) Dispatch(current_);
      current_ = new BatchedGetOp(client_, table_, gets_, state_);
      state_->AddOp(current_);
      int err = TableStateOf(table_)->GetTabletEntry(client_, key, &current_->tablet, false);
      if (err != 0) {
        state_->error = err;
        current_ = nullptr;
        return false;
      }
      current_->iov = {nullptr, 0};
    }
    GetRequest_Row* row = current_->getReq.add_keys();
    row->set_key(key.data(), key.size());
    rc->encodeRowConstraintMsg(row->mutable_constraint(), state_->isJson, state_->isStream);
    if (filter != nullptr) *row->mutable_filter() = *filter;
    current_->getIdxs.push_back(j);
    return true;
  }

  // Grouping ended normally: the last operation goes out, then the caller
  // runs its own, already as the call's user.
  void Finish() {
    if (current_ != nullptr) Dispatch(current_);
    current_ = nullptr;
    if (pending_ == nullptr) return;
    state_->AddOutstanding();
    RunCallersBatch(pending_);
  }

 private:
  void Dispatch(BatchedGetOp* op) {
    if (pending_ == nullptr) {
      pending_ = op;
      return;
    }
    state_->AddOutstanding();
    // The queue keeps its own reference until the job has run.
    g_WriteQueue.ScheduleAsyncRequest(BatchedGetCB, op)->Free(nullptr);
  }

  FenClient* const client_;
  Inode* const table_;
  std::vector<ApiCommonGet*>* const gets_;
  BatchedGetState* const state_;
  BatchedGetOp* current_ = nullptr;
  BatchedGetOp* pending_ = nullptr;
};

void FlushKeyRange(FenClient* client, Inode* table, const std::string& name, const StringRef& key) {
  const int err = PutsOf(table)->FlushRange(client, key);
  if (err == 0) return;
  char kbuf[kTracedKeyLen];
  TRACE(ApiCommon, Err, "Failed to flush buffered puts for table %s, in range/key=%s, error = %lld",
        name.c_str(), DumpPrintableString(key, kbuf, sizeof kbuf), static_cast<ll>(err));
}

// Hands each get its reply row; the call's error, or the last failing
// setResult's.
int Deliver(std::vector<ApiCommonGet*>& gets, bool isJson, Arena* userArena) {
  int err = 0;
  for (ApiCommonGet* g : gets) {
    const auto* op = static_cast<const BatchedGetOp*>(g->getBatchOp());
    const int idx = g->getBatchIdx();
    if (op == nullptr || idx == -1) continue;
    if (int rc = g->setResult(op, op->getResp.rows(idx), isJson, userArena); rc != 0) err = rc;
  }
  return err;
}

}  // namespace

BatchedGetOp::BatchedGetOp(FenClient* client, Inode* table, std::vector<ApiCommonGet*>* gets,
                           BatchedGetState* state)
    : batchedGetState(state),
      inode(table),
      fenClient(client),
      allocator(state->getNewArena()),
      tyrnGets(gets) {
  *getReq.mutable_creds() = state->creds;
}

BatchedGetState::~BatchedGetState() {
  BatchedGetOp* op = nullptr;
  {
    MutexLock l(&mtx);
    op = opsList;
    opsList = nullptr;
  }
  while (op != nullptr) {
    BatchedGetOp* next = op->onext;
    delete op;
    op = next;
  }
}

Arena* BatchedGetState::getNewArena() {
  auto* arena = new Arena();
  TRACE(ApiCommon, Debug, "getNewArena addr: %p", static_cast<void*>(arena));
  MutexLock l(&mtx);
  arena->setNext(arenaList);
  arenaList = arena;
  return arena;
}

void BatchedGetState::AddOp(BatchedGetOp* op) {
  MutexLock l(&mtx);
  op->onext = opsList;
  opsList = op;
}

void BatchedGetState::AddOutstanding() {
  MutexLock l(&mtx);
  totalOutstandingGets++;
}

void BatchedGetState::FinishOutstanding() {
  MutexLock l(&mtx);
  if (--totalOutstandingGets == 0) cv.SignalAll();
}

void BatchedGetState::WaitForOutstanding() {
  MutexLock l(&mtx);
  while (totalOutstandingGets != 0) cv.Wait(&mtx);
}

Arena* BatchedGetState::TakeArenas() {
  MutexLock l(&mtx);
  Arena* head = arenaList;
  arenaList = nullptr;
  return head;
}

void BatchedGetState::FreeArenas() {
  Arena* a = TakeArenas();
  while (a != nullptr) {
    TRACE(ApiCommon, Debug, "delete arena: addr: %p ", static_cast<void*>(a));
    Arena* next = a->getNext();
    delete a;
    a = next;
  }
}

int apiCommonGet(std::vector<ApiCommonGet*>& gets, bool shouldFlush, Inode* table,
                 FenClient* client, Arena* userArena) {
  const size_t n = gets.size();
  if (n == 0) return 0;
  BatchedGetState state;
  state.tableName = table->Name();
  const std::string& name = state.tableName;
  state.isJson = table->json(client);
  state.isStream = table->vardel(client);
  // Every request of the call, on whatever thread, goes as this caller.
  if (int err = client->AddCredentials(&state.creds, nullptr, nullptr); err != 0) {
    TRACE(ApiCommon, Err, "Get for table %s failed to add the caller's credentials, error = %lld",
          name.c_str(), static_cast<ll>(err));
    return err;
  }
  const SlowTimer timer;
  TRACE(ApiCommon, Debug, "-- Enter API get == table %s, numRows = %lld", name.c_str(),
        static_cast<ll>(n));

  Grouper grouper(client, table, &gets, &state);
  bool grouped = true;
  for (size_t j = 0; j < n && grouped; j++) {
    ApiCommonGet* g = gets[j];
    FilterMsg* filter = g->getFilterMsg();
    StringRef* key = g->getKey();
    if (shouldFlush) FlushKeyRange(client, table, name, *key);
    ApiCommonRowConstraint* rc = g->getRowConstraint();
    grouped = grouper.Add(static_cast<int>(j), *key, rc, filter);
    g->releaseRowConstraint(rc);
    g->releaseFilterMsg(filter);
    g->releaseKey(key);
  }
  if (grouped) {
    if (ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(ApiCommon, Err, "Get() batching for table %s took %lld ms", name.c_str(), ms);
    }
    grouper.Finish();
  }
  state.WaitForOutstanding();

  int err = state.error.load();
  if (err == 0) err = Deliver(gets, state.isJson, userArena);
  if (err == 0) {
    gets[0]->setAllocator(reinterpret_cast<uint64_t>(state.TakeArenas()));
  } else {
    state.FreeArenas();
  }
  if (state.updateSchema.load()) TableStateOf(table)->UpdateSchema(client);
  TRACE(ApiCommon, Debug, "-- Exit API Get -- table %s, error = %lld", name.c_str(),
        static_cast<ll>(err));
  return err;
}

void apiCommonFreeArenas(Arena* head) {
  while (head != nullptr) {
    TRACE(ApiCommon, Debug, "-- FreeArenas -- delete addr: %p", static_cast<void*>(head));
    Arena* next = head->getNext();
    delete head;
    head = next;
  }
}

}  // namespace tyrn::fs
