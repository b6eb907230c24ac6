// Running one batch of a batched get: its request, a resend after its
// tablet moved, and the reply's rows sorted out. Rows that did not fit into
// the reply (EFBIG) or whose key left the tablet (ERANGE) go again in split
// operations, one per tablet they now go to, run by the same thread after
// the batch.
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/slow_timer.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

StringRef KeyOf(const GetRequest_Row& row) { return StringRef(row.key()); }

struct KeyText {
  explicit KeyText(StringRef key) { DumpPrintableString(key, text, sizeof text); }
  char text[kTracedKeyLen];
};

// The thread's run of one batch and the split operations it spawns, front
// first.
class BatchRun {
 public:
  explicit BatchRun(BatchedGetOp* first)
      : state_(first->batchedGetState),
        client_(first->fenClient),
        table_(first->inode),
        ts_(TableStateOf(first->inode)),
        name_(state_->tableName.c_str()) {
    queue_.push_back(first);
  }

  void Run() {
    while (!queue_.empty()) {
      if (const int e = state_->error.load(); e != 0) {
        TRACE(ApiCommon, Err, "Some BatchedGetOp thread hit an error: %s(%lld)",
              STRERROR(std::abs(e)), static_cast<ll>(e));
        break;
      }
      BatchedGetOp* op = queue_.front();
      int err = Send(op);
      if (err == 0) err = CheckReply(op);
      if (err == 0) err = SortRows(op);
      if (err != 0) {
        state_->error = err;
        break;
      }
    }
    if (!queue_.empty()) {
      TRACE(ApiCommon, Err, "Failed to return %lld gets in ops in this get callback",
            static_cast<ll>(queue_.size()));
    }
  }

 private:
  // Sends `op` until it is answered, resending it to its tablet's new fid
  // while the tablet has moved.
  int Send(BatchedGetOp* op) {
    for (;;) {
      op->getReq.set_schemaversion(ts_->schemaVersion());
      TRACE(ApiCommon, Debug, "DBGetRPC for table %s, send rpc with (%lld) keys", name_,
            static_cast<ll>(op->getReq.keys_size()));
      op->getResp.Clear();
      op->iov = {nullptr, 0};
      int err = client_->DBGetRPC(table_, &op->tablet.fid_, &op->getReq, &op->getResp, &op->iov,
                                  op->allocator);
      if (op->getResp.schemaversionold()) state_->updateSchema = true;
      if (err == ESTALE) {
        const int rc =
            RelookupMovedTablet(ts_, client_, KeyOf(op->getReq.keys(0)), ESTALE, &op->tablet);
        if (rc == 0) {
          TRACE(ApiCommon, Debug,
                "Got ESTALE during Get for table %s, trying again after refreshing tablet-map",
                name_);
          continue;
        }
        if (rc != ESTALE) {
          TRACE(ApiCommon, Err,
                "DBGetRPC for table %s received rpc with ESTALE error, refresh with "
                "GetTabletEntry failed",
                name_);
          return rc;
        }
      }
      if (err != 0) {
        if (err == EOPNOTSUPP) {
          TRACE(ApiCommon, Err,
                "Cannot perform get operation since the bulkload attribute is set on the table");
        }
        TRACE(ApiCommon, Err, "Error in DBGetRPC for table %s, error: %s(%lld)", name_,
              STRERROR(std::abs(err)), static_cast<ll>(err));
      }
      return err;
    }
  }

  // A reply of one row per key, not all of them too large.
  int CheckReply(BatchedGetOp* op) {
    decodeTimer_ = SlowTimer();
    const GetResponse& r = op->getResp;
    const ll asked = op->getReq.keys_size();
    const ll got = r.rows_size();
    if (got != asked) {
      TRACE(ApiCommon, Err,
            "Invalid response size from server for table %s. Requested %lld rows, but received "
            "%lld responses",
            name_, asked, got);
      return -EINVAL;
    }
    AddClientCounter(ClientCounter::getnumrows, got);
    ll large = 0;
    for (const GetResponse_Row& row : r.rows()) large += row.row_status() == EFBIG;
    if (large == got) {
      TRACE(ApiCommon, Err,
            "Row too big to fit in single request for table %s. Requested rows %lld", name_, asked);
      return -EFBIG;
    }
    TRACE(ApiCommon, Debug, "Got rows  = %lld large rows = %lld", got, large);
    return 0;
  }

  // Hands the rows that came back to their gets and sets the others aside
  // for split operations; the batch then leaves the queue, its split
  // operations join it.
  int SortRows(BatchedGetOp* op) {
    splits_.clear();
    filling_ = nullptr;
    const GetResponse& r = op->getResp;
    for (int j = 0; j < r.rows_size(); j++) {
      const int status = ServerStatus(r.rows(j).row_status());
      int err = 0;
      if (status == 0) {
        ApiCommonGet* g = (*op->tyrnGets)[op->getIdxs[j]];
        g->setBatchOp(op);
        g->setBatchIdx(j);
        continue;
      }
      if (status == EFBIG || status == ERANGE) {
        err = Retry(op, j, status);
      } else if (status == EINVAL && state_->isJson) {
        TRACE(ApiCommon, Err, "Got EINVAL for json table, go to retry ");
        err = EAGAIN;
      } else {
        err = -status;
        KeyText k(KeyOf(op->getReq.keys(j)));
        TRACE(ApiCommon, Err,
              "get op failed for table %s with error on key = %s in row = %lld, status = %lld err "
              "= %lld",
              name_, k.text, static_cast<ll>(op->getIdxs[j]), static_cast<ll>(status),
              static_cast<ll>(err));
      }
      if (err != 0) {
        if (filling_ != nullptr) {
          TRACE(ApiCommon, Err, "Failed to return %lld rows in splitOp in this get callback",
                static_cast<ll>(filling_->getReq.keys_size()));
        }
        return err;
      }
    }
    queue_.pop_front();
    if (ll ms = decodeTimer_.SlowMs(); ms >= 0) {
      TRACE(ApiCommon, Err, "Get() decoding for table %s, numRows %lld, took %lld ms", name_,
            static_cast<ll>(r.rows_size()), ms);
    }
    if (filling_ != nullptr) {
      TRACE(ApiCommon, Info,
            "Finish current ops, retry splitOp, for table %s, add %lld rows to ops", name_,
            static_cast<ll>(filling_->getReq.keys_size()));
      queue_.push_back(filling_);
    }
    return 0;
  }

  // Row j of `op` goes again, in the split operation of the tablet that
  // now holds it: for EFBIG the same one, for ERANGE the one a fresh lookup
  // finds.
  int Retry(BatchedGetOp* op, int j, int status) {
    const GetRequest_Row& row = op->getReq.keys(j);
    const StringRef key = KeyOf(row);
    const KeyText k(key);
    const ll idx = op->getIdxs[j];
    TRACE(ApiCommon, Debug,
          "Get return ERANGE/EFBIG for table %s, key = %s row = %lld, status = %lld", name_, k.text,
          idx, static_cast<ll>(status));
    BatchedGetOp* split = nullptr;
    TabletEntry moved;
    const TabletEntry* target = &op->tablet;
    if (status == EFBIG) {
      split = SplitFor(op->tablet.fid_, key);
    } else {
      split = MovedSplitHolding(op->tablet.fid_, key);
      if (split == nullptr) {
        moved.Copy(op->tablet);
        if (int rc = RelookupMovedTablet(ts_, client_, key, ERANGE, &moved); rc != 0) {
          TRACE(ApiCommon, Err,
                "get ERANGE error for table %s, during new splitOp creation, return failure",
                name_);
          return rc;
        }
        target = &moved;
        split = SplitFor(moved.fid_, key);
      }
    }
    if (split != nullptr) {
      AddRow(split, row, op->getIdxs[j]);
      TRACE(ApiCommon, Info,
            "Add get with error EFBIG to back to splitOp for retry, table %s, key = %s row = %lld, "
            "status = %lld",
            name_, k.text, idx, static_cast<ll>(status));
      return 0;
    }
    if (filling_ != nullptr) {
      TRACE(ApiCommon, Info,
            "Add existing splitOp back to ops for retry for table %s with %lld rows ", name_,
            static_cast<ll>(filling_->getReq.keys_size()));
      queue_.push_back(filling_);
    }
    filling_ = new BatchedGetOp(client_, table_, op->tyrnGets, state_);
    state_->AddOp(filling_);
    splits_.push_back(filling_);
    TRACE(ApiCommon, Info, "Creat a new splitOp for table %s with start index %lld", name_, idx);
    filling_->tablet.Copy(*target);
    AddRow(filling_, row, op->getIdxs[j]);
    TRACE(ApiCommon, Info,
          "Add get ops previously failed with error ERANGE back to splitOp for table %s, key = %s "
          "row = %lld, status = %lld",
          name_, k.text, idx, static_cast<ll>(status));
    return 0;
  }

  // The split operation of this batch for tablet `fid` when it holds `key`.
  // One that was set aside already sits in the queue; it is not run before
  // this batch is done, so it may still take rows.
  BatchedGetOp* SplitFor(const FidMsg& fid, StringRef key) {
    for (BatchedGetOp* s : splits_) {
      if (SameFid(s->tablet.fid_, fid) && s->tablet.Holds(key)) return s;
    }
    return nullptr;
  }

  // A split operation of this batch, on another tablet than the batch's,
  // that a lookup found to hold `key`.
  BatchedGetOp* MovedSplitHolding(const FidMsg& batchFid, StringRef key) {
    for (BatchedGetOp* s : splits_) {
      if (!SameFid(s->tablet.fid_, batchFid) && s->tablet.Holds(key)) return s;
    }
    return nullptr;
  }

  static void AddRow(BatchedGetOp* split, const GetRequest_Row& row, int getIdx) {
    *split->getReq.add_keys() = row;
    split->getIdxs.push_back(getIdx);
  }

  BatchedGetState* const state_;
  FenClient* const client_;
  Inode* const table_;
  TableState* const ts_;
  const char* const name_;
  std::deque<BatchedGetOp*> queue_;
  // The split operations of the batch being sorted, and the one last made.
  std::vector<BatchedGetOp*> splits_;
  BatchedGetOp* filling_ = nullptr;
  SlowTimer decodeTimer_;
};

}  // namespace

void RunCallersBatch(BatchedGetOp* first) {
  BatchedGetState* state = first->batchedGetState;
  BatchRun(first).Run();
  // The caller may free the state as soon as this returns.
  state->FinishOutstanding();
}

void BatchedGetCB(JNIEnv*, void* arg, int) {
  auto* first = static_cast<BatchedGetOp*>(arg);
  BatchedGetState* state = first->batchedGetState;
  {
    // Lookups and refreshes on a flusher go as the call's user.
    CallerIdentity::Scope as(state->caller);
    BatchRun(first).Run();
  }
  state->FinishOutstanding();
}

}  // namespace tyrn::fs
