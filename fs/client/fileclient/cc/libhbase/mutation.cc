#include "fs/client/fileclient/cc/libhbase/mutation.h"

#include <cstdlib>
#include <vector>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/completion_run.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/result.h"
#include "fs/client/fileclient/cc/table/api_mutate.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_MUTATIONS_CC);

namespace tyrn::fs::db {
namespace {

constexpr char kPutKind = 1;
constexpr char kRowDeleteKind = 18;
constexpr char kAppendKind = 0;

std::unique_ptr<TyrnCMutation> MakeObject(TYDB_MUTATION_TYPE type, const byte_t* rk, size_t rkLen) {
  const auto* key = reinterpret_cast<const char*>(rk);
  std::unique_ptr<TyrnCMutation> m;
  if (type == INCREMENT) {
    m = std::make_unique<TyrnCIncrement>(nullptr, 0, nullptr, 0);
  } else {
    const char kind = type == PUT ? kPutKind : type == DELETEX ? kRowDeleteKind : kAppendKind;
    m = std::make_unique<TyrnCPut>(nullptr, 0, nullptr, 0, kind);
  }
  m->setRow(key, rkLen);
  return m;
}

bool IsStale(int err) { return err == ESTALE || err == -ESTALE; }

}  // namespace

TyrnDBMutationHandle::TyrnDBMutationHandle(TYDB_MUTATION_TYPE type, const byte_t* rk, size_t rkLen)
    : TyrnDBOpHandle(MUTATION), mutType(type), tyrnMut(MakeObject(type, rk, rkLen)) {}

TyrnDBMutationHandle::~TyrnDBMutationHandle() {
  delete tyrnMut->result;
  tyrnMut->result = nullptr;
}

TyrnDBMutationHandle* MutationOf(void* p) {
  return handleAs<TyrnDBMutationHandle>(p, OP, MUTATION);
}

void TyrnDBMutationHandle::resetForQueue() {
  MutexLock l(&mutMtx);
  mutState = INIT_STATE;
  flushErr = 0;
  flushDone = false;
  retryPending = false;
}

bool TyrnDBMutationHandle::setCallback(OpCallback cb, void* context) {
  MutexLock l(&mutMtx);
  const bool pending = mutCb != nullptr;
  mutCb = cb;
  userContext = context;
  return pending;
}

void TyrnDBMutationHandle::takeCallback(OpCallback* cb, void** context) {
  MutexLock l(&mutMtx);
  *cb = mutCb;
  *context = userContext;
  mutCb = nullptr;
}

void TyrnDBMutationHandle::clearCallback() {
  MutexLock l(&mutMtx);
  mutCb = nullptr;
  userContext = nullptr;
}

int TyrnDBMutationHandle::handOver(bool* taken) {
  TyrnDBConnectionHandle* conn = tydbClient->connection();
  Inode* inode = tydbInode->inode;
  FenClient* fc = conn->fenClient();
  *taken = false;
  if (mutType == INCREMENT) return apiCommonIncrement(increment(), inode, fc, !bufferable);
  if (mutType == APPEND) {
    TyrnCPut* p = put();
    p->setNeedResult(true);
    return apiCommonAppend(p, inode, fc, !bufferable, true);
  }
  TyrnCPut* p = readyPut();
  // Once the engine holds the put it may complete, and the handle go, at
  // any time: the lists live with the thread, not the handle, and are kept
  // so that a warm hand-over allocates none.
  thread_local std::vector<ApiCommonPut*> list;
  thread_local std::vector<bool> took;
  list.assign(1, p);
  int err = apiCommonPutOrDelete(list, inode, fc, !bufferable, false, false, &took);
  *taken = !took.empty() && took[0];
  return err;
}

TyrnCPut* TyrnDBMutationHandle::readyPut() {
  TyrnCPut* p = put();
  p->tydbCb = nullptr;
  p->runCb = &PutRunCallBack;
  p->cbParam = this;
  p->setNext(nullptr);
  p->rowSize = 0;  // cells may have changed since the last send
  return p;
}

void TyrnDBMutationHandle::doWork() {
  {
    mutMtx.Lock();
    const bool second = flushDone;
    mutMtx.Unlock();
    if (second) {
      deliverOutcome(nullptr);
      return;
    }
  }
  TyrnDBConnectionHandle* conn = tydbClient->connection();
  const bool retried = retryCount > 0;
  bool recorded;  // a retry: the first run recorded the hand-over already
  {
    MutexLock l(&mutMtx);
    recorded = (mutState & TYDB_DEQUEUE_DONE) != 0;
  }
  // A retried put's tables are flushed after the hand-over, when the put
  // may have completed and its client gone: the connection is held.
  if (retried) conn->hold();
  int err = 0;
  bool taken = false;
  {
    ScopedApiCommonUser user(conn->fenClient(), conn->userInfo());
    err = user.err();
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Error setting the thread user: %s(%d)", STRERROR(err), err);
    } else {
      // From here on a taken put may complete on another thread at any
      // time: nothing of the handle is read after the hand-over but through
      // its state.
      err = handOver(&taken);
    }
  }
  settleHandOver(err, taken, recorded, retried ? conn : nullptr);
}

void TyrnDBMutationHandle::settleHandOver(int err, bool taken, bool recorded,
                                          TyrnDBConnectionHandle* heldConn) {
  if (!taken && IsStale(err) && retryCount == 0) {
    retryCount = 1;
    TRACE(LibHdfsApi, Debug, "First try for flush failed with error: %s(%lld)", STRERROR(ESTALE),
          static_cast<long long>(ESTALE));
    int rerr = reenqueueHandle(tyrnMut->rc.get(), true);
    if (rerr == 0) return;
    TRACE(LibHdfsApi, Err, "Could not re-enqueue mutation request. err = %s(%lld)", STRERROR(rerr),
          static_cast<long long>(rerr));
    err = rerr;
  }
  if (heldConn != nullptr) {
    // A retried put should not wait in a put buffer.
    if (taken) heldConn->flushInodes(heldConn->fenClient());
    heldConn->release();
  }
  if (taken) {
    // Its callback completes it; a retry's hand-over was recorded by the
    // first run, and the handle may be gone already.
    if (!recorded) setMutationState(TYDB_DEQUEUE_DONE, 0);
    return;
  }
  if (recorded) {
    setMutationState(RPC_FLUSH_DONE, err);
    return;
  }
  setMutationState(TYDB_DEQUEUE_DONE, 0);
  setMutationState(RPC_FLUSH_DONE, err);
}

size_t TyrnDBMutationHandle::doWorkRun(std::span<ClientAsyncHandle* const> taken) {
  thread_local std::vector<TyrnDBMutationHandle*> run;
  run.clear();
  for (ClientAsyncHandle* h : taken) {
    auto* m = dynamic_cast<TyrnDBMutationHandle*>(h);
    if (m == nullptr || !m->joinsRun(this)) break;
    run.push_back(m);
  }
  if (run.size() < 2) {
    doWork();
    return 1;
  }
  HandOverRun(run);
  return run.size();
}

bool TyrnDBMutationHandle::joinsRun(TyrnDBMutationHandle* lead) {
  if ((mutType != PUT && mutType != DELETEX) || !bufferable || retryCount != 0) return false;
  if (tydbClient != lead->tydbClient || tydbInode == nullptr || lead->tydbInode == nullptr ||
      tydbInode->inode != lead->tydbInode->inode) {
    return false;
  }
  // The engine skips a mutation without data, which then completes at once.
  TyrnCPut* p = put();
  if (p->getNumCells() == 0 && !ApiCommonPut::IsDeleteKind(p->getType())) return false;
  MutexLock l(&mutMtx);
  return mutState == INIT_STATE && !flushDone && !retryPending;
}

void TyrnDBMutationHandle::HandOverRun(std::span<TyrnDBMutationHandle* const> run) {
  TyrnDBClientHandle* client = run[0]->tydbClient;
  TyrnDBConnectionHandle* conn = client->connection();
  FenClient* fc = conn->fenClient();
  Inode* inode = run[0]->tydbInode->inode;
  thread_local std::vector<uint64_t> seqs;
  thread_local std::vector<ApiCommonPut*> puts;
  thread_local std::vector<bool> took;
  seqs.clear();
  puts.clear();
  for (TyrnDBMutationHandle* m : run) {
    seqs.push_back(m->sequenceNumber);
    puts.push_back(m->readyPut());
  }
  // Counted as handed over before the engine has them, so that an outcome
  // never finds its hand-over unrecorded: their callbacks all come from the
  // completion runs, and a stale one retries at once. The count holds the
  // client until runHandedOver.
  const uint64_t mark = client->countHandOvers(seqs);
  for (TyrnDBMutationHandle* m : run) {
    MutexLock l(&m->mutMtx);
    m->mutState |= TYDB_DEQUEUE_DONE;
  }
  int err = 0;
  size_t tried = 0;
  {
    ScopedApiCommonUser user(fc, conn->userInfo());
    err = user.err();
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Error setting the thread user: %s(%d)", STRERROR(err), err);
    } else {
      err = apiCommonPutRun(puts, inode, fc, &took, &tried);
    }
  }
  // What the engine took is no longer touched here. The others were looked
  // at and refused or skipped, or come after a refused one and go alone.
  for (size_t i = 0; i < run.size(); i++) {
    if (i >= tried) {
      run[i]->doWork();
    } else if (!took[i]) {
      run[i]->settleHandOver(i + 1 == tried ? err : 0, false, true, nullptr);
    }
  }
  client->runHandedOver(mark);
}

void TyrnDBMutationHandle::PutRunCallBack(int err, TyrnCPut* first, size_t n) {
  auto* run = new CompletionRun(n);
  TyrnCPut* p = first;
  for (size_t i = 0; i < n; i++) {
    TyrnCPut* successor = p->next;
    if (auto* m = static_cast<TyrnDBMutationHandle*>(p->cbParam); m->recordOutcome(err)) {
      run->add(m);
    }
    p = successor;
  }
  if (run->empty()) {
    delete run;
  } else if (!TyrnThreadPool::EnqueueHighPriHandle(run)) {
    // Only without a high-priority pool, which a handed-over put rules out;
    // the outcomes are still delivered.
    run->doWork();
  }
}

bool TyrnDBMutationHandle::recordOutcome(int err) {
  const int e = std::abs(err);
  if (e == ESTALE && retryCount == 0) {
    retryCount = 1;
    TRACE(LibHdfsApi, Debug, "First try for flush failed with error: %s(%lld)", STRERROR(e),
          static_cast<long long>(e));
    {
      // The run that handed the put over may not have recorded it yet: it
      // then sends the retry itself, so that only one run touches the
      // handle at a time.
      MutexLock l(&mutMtx);
      if ((mutState & TYDB_DEQUEUE_DONE) == 0) {
        retryPending = true;
        return false;
      }
    }
    retryAfterStale();
    return false;
  }
  MutexLock l(&mutMtx);
  flushErr = e;
  flushDone = true;
  return true;
}

void TyrnDBMutationHandle::retryAfterStale() {
  int rerr = reenqueueHandle(tyrnMut->rc.get(), true);
  if (rerr == 0) return;
  TRACE(LibHdfsApi, Err, "Could not re-enqueue mutation request. err = %s(%lld)", STRERROR(rerr),
        static_cast<long long>(rerr));
  deliver(rerr);
}

void TyrnDBMutationHandle::deliver(int32_t err) {
  {
    MutexLock l(&mutMtx);
    flushErr = err;
    flushDone = true;
  }
  TyrnThreadPool::EnqueueHighPriHandle(this);
}

void TyrnDBMutationHandle::deliverOutcome(CompletionTally* tally) {
  mutMtx.Lock();
  const int32_t err = flushErr;
  mutMtx.Unlock();
  setMutationState(RPC_FLUSH_DONE, err, tally);
}

void TyrnDBMutationHandle::setMutationState(uint32_t st, int32_t err, CompletionTally* tally) {
  mutMtx.Lock();
  if ((mutState & TYDB_DEQUEUE_DONE) == 0 && (st & TYDB_DEQUEUE_DONE) != 0) {
    const uint64_t seq = sequenceNumber;
    TyrnDBClientHandle* client = tydbClient;
    mutMtx.Unlock();
    client->dequeueMutation(seq);
    mutMtx.Lock();
  }
  const uint32_t before = mutState;
  mutState |= st;
  if ((st & RPC_FLUSH_DONE) != 0) flushErr = err;
  constexpr uint32_t kBoth = TYDB_DEQUEUE_DONE | RPC_FLUSH_DONE;
  const bool completes = mutState == kBoth && before != kBoth;
  const bool retry = (st & TYDB_DEQUEUE_DONE) != 0 && retryPending;
  retryPending = false;
  const int32_t outcome = flushErr;
  mutMtx.Unlock();
  if (retry) {
    retryAfterStale();
  } else if (completes) {
    complete(outcome, tally);
  }
}

void TyrnDBMutationHandle::complete(int32_t err, CompletionTally* tally) {
  TyrnCResult* row = tyrnMut->result;
  tyrnMut->result = nullptr;
  finish(err, row, true, tally);
}

}  // namespace tyrn::fs::db
