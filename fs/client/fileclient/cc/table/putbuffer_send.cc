// Sending a put buffer: its rows sorted by key and encoded into its pages,
// one put request to the tablet of its range, rows resent while the server
// answers them busy or moved, and one result for the rows' callbacks, the
// buffer's waiters and, for synchronous rows, the table.
#include "fs/client/fileclient/cc/table/putbuffer_send.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/arena.h"
#include "fs/common/check.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/server/common/iovhandle.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using OpQueue = std::deque<std::unique_ptr<BatchedPutOp>>;

constexpr int64_t kBackoffStepMicros = 100000;
constexpr int64_t kMaxBackoffMicros = 1000000;
// A malformed answer (a row count that differs), apart from a refused row.
constexpr int kBadAnswer = -EINVAL;

bool CompareRow(ApiCommonPut* a, ApiCommonPut* b) { return a->getKey()->cmp(*b->getKey()) < 0; }

}  // namespace

void CopyFinalBytes(void* arg, const char* data, size_t len) {
  auto* pb = static_cast<DbClntPutBuffer*>(arg);
  TRACE(Client, Debug, " -- CopyFinalBytes -- %d len=%lld", 0, static_cast<ll>(len));
  if (!pb->AddBytes(data, len)) pb->overflowed_ = true;
}

int DbClntPutBuffer::PreparePutRequest(PutRequest* req, JNIEnv* env, bool json) {
  TYRN_CHECK(isFree_ == false);
  TRACE(Client, Debug,
        " -- Enter PreparePutRequest -- table %s, nsiov_ = %lld, currentIov_ = %lld, pageSize = "
        "%lld, totalRows_ = %lld json = %lld",
        PutTraceName(inode_).c_str(), static_cast<ll>(nsiov_), static_cast<ll>(currentIov_),
        static_cast<ll>(pbufPageSize_), static_cast<ll>(totalRows_), static_cast<ll>(json));
  for (ApiCommonPut* p : tyrnPutVec_) p->setEnv(env);
  std::stable_sort(tyrnPutVec_.begin(), tyrnPutVec_.end(), CompareRow);
  sendIov_ = new iovec[nsiov_ > 0 ? nsiov_ : 1];
  AllocIovs();
  bytesAlloced_ = static_cast<size_t>(pbufPageSize_) * static_cast<size_t>(nsiov_);
  overflowed_ = false;
  Arena arena;
  rowEncoder_.Init(CopyFinalBytes, this, 0, false, json, false, &arena);
  for (ApiCommonPut* p : tyrnPutVec_) {
    TRACE(Client, Debug, "PreparePutRequest: Table %s, nsiov_ = %lld, currentIov_ = %lld",
          PutTraceName(inode_).c_str(), static_cast<ll>(nsiov_), static_cast<ll>(currentIov_));
    CompressedRow* crow = req->add_compressedrows();
    p->setEnv(env);
    const StringRef key = *p->getKey();
    const int startIov = currentIov_;
    const size_t startOff = currentOffset_;
    if (ARow* arow = p->getARow()) {
      req->set_isreplop(true);
      crow->CopyFrom(*arow->crow);
      for (int i = 0; i < arow->numPutVec; ++i) {
        if (!AddBytes(static_cast<const char*>(arow->putVec[i].iov_base),
                      arow->putVec[i].iov_len)) {
          overflowed_ = true;
        }
      }
      if (overflowed_) break;
      if (crow->crc() != 0) continue;
    } else {
      if (const StringRef* uuid = p->getTableUuid(); uuid != nullptr && !uuid->empty()) {
        crow->add_uuids(uuid->data(), uuid->size());
      }
      if (!AddBytes(key.data(), key.size())) {
        overflowed_ = true;
        break;
      }
      crow->set_compressedkeylength(static_cast<uint32_t>(key.size()));
      const size_t b0 = bytesCopied_;
      const int rc = ParseRow(p, crow, nullptr, &rowEncoder_, b0, &bytesCopied_, json);
      if (rc != 0 || overflowed_) {
        FreeIovs(0);
        TRACE(Client, Debug, " -- Exit PreparePutRequest -- table %s, nsiov_ = %llu",
              PutTraceName(inode_).c_str(), static_cast<unsigned long long>(nsiov_));
        return rc != 0 ? rc : EINVAL;
      }
      crow->set_payloadlength(static_cast<uint32_t>(bytesCopied_ - b0 + key.size()));
    }
    crow->set_crc(nsiov_ == 0 ? 0
                              : ComputeCRC(startIov, startOff, currentIov_, currentOffset_,
                                           sendIov_, nsiov_));
  }
  if (overflowed_) {
    // A caller's row that holds more bytes than the size it declared.
    TRACE(Client, Err, "PreparePutRequest: rows of table %s hold more bytes than declared",
          PutTraceName(inode_).c_str());
    FreeIovs(0);
    TRACE(Client, Debug, " -- Exit PreparePutRequest -- table %s, nsiov_ = %llu",
          PutTraceName(inode_).c_str(), static_cast<unsigned long long>(nsiov_));
    return EINVAL;
  }
  if (nsiov_ > 0) {
    sendIov_[currentIov_].iov_len = currentOffset_;
    FreeIovs(currentIov_ + 1);
  }
  TRACE(Client, Debug, " -- Exit PreparePutRequest -- table %s, nsiov_ = %llu",
        PutTraceName(inode_).c_str(), static_cast<unsigned long long>(nsiov_));
  return 0;
}

namespace {

// One flush's sending: the op FIFO over the buffer's pages.
class PutSender {
 public:
  PutSender(DbClntPutBuffer* pb, FenClient* client, bool periodicFlush)
      : pb_(pb), client_(client), table_(pb->table_), periodic_(periodicFlush) {
    pages_.Wrap(pb->sendIov_, pb->nsiov_, static_cast<int>(pb->bytesCopied_));
  }

  // Sends every op; 0 or the flush's error.
  int Run(std::unique_ptr<BatchedPutOp> first);
  bool schemaOld() const { return schemaOld_; }

 private:
  // Maps the op's bytes onto the buffer's pages.
  void MapOp(BatchedPutOp* op) {
    op->iovcnt = 0;
    // Rows of no bytes (a whole-row delete of the empty key) map to nothing.
    if (op->endOffset == op->startOffset) return;
    const int r = pages_.Map(static_cast<int>(op->startOffset),
                             static_cast<int>(op->endOffset - op->startOffset),
                             std::span<iovec>(op->iovs.get(), op->iovCapacity), &op->iovcnt);
    TYRN_CHECK(r == 0);
  }
  // The key of the row at `offset` whose record is `row`.
  std::string KeyAt(size_t offset, const CompressedRow& row) {
    std::string key(row.compressedkeylength(), '\0');
    if (!key.empty())
      pages_.CopyOut(key.data(), static_cast<int>(key.size()), static_cast<int>(offset));
    return key;
  }
  // Looks up the tablet of the key at `offset` into `out`, after dropping
  // `stale` from the cache.
  int Relookup(const TabletEntry& stale, size_t offset, const CompressedRow& row,
               TabletEntry* out) {
    table_->InvalidateTabletEntry(stale);
    const std::string key = KeyAt(offset, row);
    return table_->GetTabletEntry(client_, StringRef(key), out, false);
  }
  void TraceError(const BatchedPutOp& op, int e) {
    FidNums f(op.tablet.fid_);
    char* text = ErrorString(pb_->inode_, pb_->creds_.username().c_str(), e,
                             op.putResp.has_accessresp() ? &op.putResp.accessresp() : nullptr);
    TRACE(Client, Err,
          "Error in PutRPC for table %s, error = %s, tablet %llu.%llu.%llu, "
          "periodicFlush = %lld",
          name_.c_str(), text, f.cid, f.cinum, f.uniq, static_cast<ll>(periodic_));
    delete[] text;
  }
  // Splits a mixed answer into ops of the runs that did not succeed.
  int Split(BatchedPutOp* op);
  // Handles the row statuses of an answered op: 0 to go on (the op stays at
  // the head when it is to be resent whole), or the flush's error.
  int Answer(BatchedPutOp* op, bool* resend);
  void Sleep(int64_t micros) {
    Sleeper s;
    Clock::Get()->SleepFor(&s, micros);
  }

  DbClntPutBuffer* const pb_;
  FenClient* const client_;
  TableState* const table_;
  const bool periodic_;
  const std::string name_ = pb_->inode_->Name();
  IOVHandler pages_;
  OpQueue ops_;
  bool schemaOld_ = false;
  bool isReplop_ = false;
  int64_t backoff_ = kBackoffStepMicros;
};

int PutSender::Run(std::unique_ptr<BatchedPutOp> first) {
  isReplop_ = first->putReq.isreplop();
  ops_.push_back(std::move(first));
  while (!ops_.empty()) {
    BatchedPutOp* op = ops_.front().get();
    FidNums f(op->tablet.fid_);
    TRACE(Client, Debug, "FlushPut: Sending putrequest op = %p, tablet %llu.%llu.%llu, rows = %lld",
          static_cast<void*>(op), f.cid, f.cinum, f.uniq,
          static_cast<ll>(op->putReq.compressedrows_size()));
    *op->putReq.mutable_creds() = pb_->creds_;
    op->putReq.set_isreplop(isReplop_);
    op->putReq.set_schemaversion(table_->schemaVersion());
    op->putResp.Clear();
    const FidMsg sentTo = op->tablet.fid_;
    const int e = client_->DBPutRPC(pb_->inode_, sentTo, &op->putReq, &op->putResp, op->iovcnt,
                                    op->iovs.get());
    if (op->putResp.schemaversionold()) schemaOld_ = true;
    if (e == ESTALE) {
      if (int lr = Relookup(op->tablet, op->startOffset, op->putReq.compressedrows(0), &op->tablet);
          lr != 0) {
        return lr;
      }
      if (SameFid(op->tablet.fid_, sentTo)) {
        TraceError(*op, ESTALE);
        return ESTALE;
      }
      FidNums nf(op->tablet.fid_);
      TRACE(Client, Debug,
            "FlushPut: Table %s, old tablet %llu.%llu.%llu, Retrying op again with "
            "updated tablet%llu.%llu.%llu",
            name_.c_str(), f.cid, f.cinum, f.uniq, nf.cid, nf.cinum, nf.uniq);
      continue;
    }
    if (e != 0) {
      if (e == EOPNOTSUPP) {
        TRACE(Client, Err,
              "Cannot perform put operation since the bulkload attribute is set on the table");
      }
      TraceError(*op, e);
      return e;
    }
    bool resend = false;
    if (int r = Answer(op, &resend); r != 0) return r;
    if (!resend) ops_.pop_front();
  }
  return 0;
}

int PutSender::Answer(BatchedPutOp* op, bool* resend) {
  const int rows = op->putReq.compressedrows_size();
  FidNums f(op->tablet.fid_);
  if (op->putResp.row_status_size() != rows) {
    TRACE(Client, Err,
          "Invalid put response for table %s, tablet %llu.%llu.%llu, rows  = %lld, "
          "acks = %lld",
          name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(rows),
          static_cast<ll>(op->putResp.row_status_size()));
    return kBadAnswer;
  }
  int ok = 0;
  int retry = 0;
  int erange = 0;
  for (int i = 0; i < rows; ++i) {
    const int st = ServerStatus(op->putResp.row_status(i));
    if (st == 0) {
      ok++;
    } else if (st == EAGAIN) {
      retry++;
    } else if (st == ERANGE) {
      erange++;
    } else {
      const ll rowNum = op->startRow + i;
      int result = EINVAL;
      if (st == EINVAL) {
        TRACE(Client, Err, "Invalid Put request for table %s,  tablet %llu.%llu.%llu, Row = %lld.",
              name_.c_str(), f.cid, f.cinum, f.uniq, rowNum);
      } else if (st == EACCES) {
        char* text =
            ErrorString(pb_->inode_, pb_->creds_.username().c_str(), EACCES,
                        op->putResp.has_accessresp() ? &op->putResp.accessresp() : nullptr);
        TRACE(Client, Err,
              "Put Request failed for table %s, error = %s, tablet %llu.%llu.%llu, "
              "Row # %lld",
              name_.c_str(), text, f.cid, f.cinum, f.uniq, rowNum);
        delete[] text;
        result = EACCES;
      } else {
        TRACE(Client, Err,
              "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row "
              "#%lld",
              name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(st), rowNum);
      }
      TRACE(Client, Err, "FlushPut: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld",
            name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(result));
      return result;
    }
  }
  if (ok == rows) {
    TRACE(Client, Debug, "FlushPut: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
          name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(rows));
    backoff_ = kBackoffStepMicros;
    return 0;
  }
  if (retry == rows) {
    TRACE(Client, Debug,
          "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off "
          "%lld",
          name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(backoff_));
    Sleep(backoff_);
    backoff_ = std::min(backoff_ + kBackoffStepMicros, kMaxBackoffMicros);
    *resend = true;
    return 0;
  }
  if (erange == rows) {
    TRACE(Client, Debug,
          "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again with "
          "updated tablet",
          name_.c_str(), f.cid, f.cinum, f.uniq);
    const FidMsg old = op->tablet.fid_;
    if (int lr = Relookup(op->tablet, op->startOffset, op->putReq.compressedrows(0), &op->tablet);
        lr != 0) {
      return lr;
    }
    // Lookups may lag a split: the same tablet again is retried as busy.
    if (op->tablet.fid_.cid() == old.cid() && op->tablet.fid_.cinum() == old.cinum() &&
        op->tablet.fid_.uniq() == old.uniq()) {
      Sleep(backoff_);
      backoff_ = std::min(backoff_ + kBackoffStepMicros, kMaxBackoffMicros);
    }
    *resend = true;
    return 0;
  }
  TRACE(Client, Debug,
        "FlushPut: table %s, tablet %llu.%llu.%llu, ERANGE /+ EAGAIN [success = "
        "%lld, retry = %lld, erange = %lld ] rows = %lld, rstatus = %lld",
        name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(ok), static_cast<ll>(retry),
        static_cast<ll>(erange), static_cast<ll>(rows), static_cast<ll>(op->putResp.status()));
  if (int r = Split(op); r != 0) return r;
  backoff_ = kBackoffStepMicros;
  return 0;
}

int PutSender::Split(BatchedPutOp* op) {
  const int rows = op->putReq.compressedrows_size();
  size_t offset = op->startOffset;
  std::unique_ptr<BatchedPutOp> run;
  auto close = [&](int endIdx, size_t endOff) {
    run->endRow = op->startRow + endIdx;
    run->endOffset = endOff;
    MapOp(run.get());
    FidNums f(run->tablet.fid_);
    TRACE(Client, Debug,
          "FlushPut: Table %s, tablet %llu.%llu.%llu, splitop end: op=%p, endrow = "
          "%lld, endoff = %lld",
          name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<void*>(run.get()),
          static_cast<ll>(run->endRow), static_cast<ll>(run->endOffset));
    ops_.push_back(std::move(run));
  };
  for (int i = 0; i < rows; ++i) {
    const CompressedRow& row = op->putReq.compressedrows(i);
    const int st = ServerStatus(op->putResp.row_status(i));
    if (st == 0) {
      if (run) close(i, offset);
    } else {
      if (!run) {
        run = std::make_unique<BatchedPutOp>(pb_->nsiov_);
        if (st == ERANGE) {
          if (int lr = Relookup(op->tablet, offset, row, &run->tablet); lr != 0) return lr;
        } else {
          run->tablet.Copy(op->tablet);
        }
        run->startRow = op->startRow + i;
        run->startOffset = offset;
        FidNums f(run->tablet.fid_);
        TRACE(Client, Debug,
              "splitop start for table %s, tablet %llu.%llu.%llu, op=%p, startrow = "
              "%lld, startoff = %lld, rstatus = %lld",
              name_.c_str(), f.cid, f.cinum, f.uniq, static_cast<void*>(run.get()),
              static_cast<ll>(run->startRow), static_cast<ll>(run->startOffset),
              static_cast<ll>(st));
      }
      *run->putReq.add_compressedrows() = row;
    }
    offset += row.payloadlength();
  }
  if (run) close(rows, offset);
  return 0;
}

}  // namespace

int DbClntPutBuffer::FlushPut(FenClient* client, bool periodicFlush, JNIEnv* env) {
  TYRN_CHECK(isFree_ == false);
  TRACE(Client, Debug,
        " -- Enter FlushPut -- table %s, pbufptr = %p, nsiov_ = %lld, pageSize = %lld, "
        "periodicFlush = %lld",
        PutTraceName(inode_).c_str(), static_cast<void*>(this), static_cast<ll>(nsiov_),
        static_cast<ll>(pbufPageSize_), static_cast<ll>(periodicFlush));
  TableState* table = table_;
  std::optional<ScopedActingUser> actAs;
  if (client->impersonationEnabled()) {
    ActingUser user;
    user.userID = creds_.uid();
    user.groupIDList.assign(creds_.gids().begin(), creds_.gids().end());
    actAs.emplace(user);
  }
  const int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  const int64_t start = threshold > 0 ? Clock::Get()->NowMicros() : 0;

  // Under the buffer cap the default pages always suffice.
  const uint64_t pages = (bytesUsed_ + pbufPageSize_ - 1) / pbufPageSize_;
  TYRN_CHECK(pages <= kMaxPutBufferPages);
  nsiov_ = static_cast<int>(pages);

  auto first = std::make_unique<BatchedPutOp>(nsiov_);
  const bool json = inode_->json(client);
  TRACE(Client, Debug, "FlushPut: table %s, bytesUsed_ = %llu, nsiov_ = %llu json = %lld in = %p",
        PutTraceName(inode_).c_str(), static_cast<unsigned long long>(bytesUsed_),
        static_cast<unsigned long long>(nsiov_), static_cast<ll>(json), static_cast<void*>(this));
  int result = PreparePutRequest(&first->putReq, env, json);
  bool failed = result != 0;
  bool schemaOld = false;
  if (result != 0) {
    TRACE(Client, Err, "Failed to prepare put request for table %s", inode_->Name().c_str());
  } else if (table->periodic_flush_error() != 0) {
    // An earlier background flush of the table failed: these rows are
    // refused too, and the error stays for the next put or flush to report.
    result = EIO;
  } else if (!tyrnPutVec_.empty()) {
    first->startRow = 0;
    first->endRow = static_cast<int>(tyrnPutVec_.size());
    first->startOffset = 0;
    first->endOffset = bytesCopied_;
    first->tablet.Copy(tablet_);
    PutSender sender(this, client, periodicFlush);
    first->iovcnt = 0;
    if (bytesCopied_ > 0) {
      IOVHandler h;
      h.Wrap(sendIov_, nsiov_, static_cast<int>(bytesCopied_));
      TYRN_CHECK(h.Map(0, h.totalLen_, std::span<iovec>(first->iovs.get(), first->iovCapacity),
                       &first->iovcnt) == 0);
    }
    FidNums f(first->tablet.fid_);
    TRACE(Client, Debug,
          "FlushPut: Sending PutRPC: pbufptr=%p, bytescopied = %lld, currentiov = "
          "%lld, currentoff = %lld, rows = %lld fid = %llu.%llu.%llu",
          static_cast<void*>(this), static_cast<ll>(bytesCopied_), static_cast<ll>(currentIov_),
          static_cast<ll>(currentOffset_), static_cast<ll>(tyrnPutVec_.size()), f.cid, f.cinum,
          f.uniq);
    result = sender.Run(std::move(first));
    failed = result != 0;
    schemaOld = sender.schemaOld();
  }
  if (failed) {
    if (result == ESTALE) client->DeletePathFromCache(table->traceName().c_str());
    if (periodicFlush && !isGateway_ && hasSyncRequest_) {
      TRACE(Client, Err, "Marking Flush-failed for table %s", inode_->Name().c_str());
      table->set_periodic_flush_failed(result);
    }
  }
  CompleteRows(result);
  if (schemaOld) table->UpdateSchema(client);
  flushError_ = static_cast<uint32_t>(result);
  TRACE(Client, Debug,
        " -- Exit FlushPut -- table %s, pbufptr = %p, periodicFlush = %lld, err = %lld",
        PutTraceName(inode_).c_str(), static_cast<void*>(this), static_cast<ll>(periodicFlush),
        static_cast<ll>(result));
  if (result == 0 && threshold > 0) {
    const ll ms = (Clock::Get()->NowMicros() - start) / 1000;
    if (ms >= threshold) {
      TRACE(Client, Err, "FlushPut for table %s took %lld ms", inode_->Name().c_str(), ms);
    }
  }
  actAs.reset();
  if (controller_ != nullptr) {
    TRACE(Client, Debug,
          "Done with flushwrite for putbuffer %p, return flush permission to "
          "controller",
          static_cast<void*>(this));
    DetachFromController(controller_, this, true);
    controller_ = nullptr;
  }
  table->puts()->MarkPutBufferClean(this);
  return result;
}

void DbClntPutBuffer::CompleteRows(int result) {
  if (hasAsyncRequest_ || hasBufferedRequest_) {
    ApiCommonPut* head = nullptr;
    ApiCommonPut* prev = nullptr;
    ll n = 0;
    for (ApiCommonPut*& p : tyrnPutVec_) {
      if (p == nullptr) continue;
      ApiCommonPut* row = p;
      if (row->isAsyncRequest() || row->isBufferedRequest()) {
        if (prev != nullptr) prev->setNext(row);
        if (head == nullptr) head = row;
        prev = row;
        n++;
      }
      if (!row->shouldBeFreedDuringFlush()) p = nullptr;
    }
    if (prev != nullptr) prev->setNext(nullptr);
    TRACE(Client, Debug, "FlushPut: Table %s, Found %lld async rows issuing callbacks",
          PutTraceName(inode_).c_str(), n);
    if (head != nullptr) head->callBack(result);
    for (ApiCommonPut* p : tyrnPutVec_) {
      if (p != nullptr) p->releaseAsyncBufferedInternalReference();
    }
  }
  if (isGateway_) {
    for (ApiCommonPut* p : tyrnPutVec_) {
      if (p != nullptr) p->gatewayCallback(result);
    }
  }
  // Rows that their owner keeps are never deleted by the reset.
  for (ApiCommonPut*& p : tyrnPutVec_) {
    if (p != nullptr && !p->shouldBeFreedDuringFlush()) p = nullptr;
  }
}

}  // namespace tyrn::fs
