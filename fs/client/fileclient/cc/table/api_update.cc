#include "fs/client/fileclient/cc/table/api_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/dbclient_update.h"
#include "fs/client/fileclient/cc/table/iovbuffer.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr int kRejectedCall = 38;

// Passes that the server asked to retry: at most 16, the busy ones apart
// by a back-off of 100 ms growing by 100 ms up to 1 s.
class PassBudget {
 public:
  static constexpr int kPasses = 16;
  static constexpr int64_t kFirstBackoffMicros = 100000;
  static constexpr int64_t kMaxBackoffMicros = 1000000;

  int64_t backoff() const { return backoffMicros_; }
  // Counted passes so far.
  int used() const { return kPasses - left_; }
  void Backoff() {
    Sleeper s;
    Clock::Get()->SleepFor(&s, backoffMicros_);
    backoffMicros_ = std::min(backoffMicros_ + kFirstBackoffMicros, kMaxBackoffMicros);
  }
  // Counts a pass; false, traced, when none is left.
  bool Count() {
    if (--left_ > 0) return true;
    TRACE(ApiCommon, Err, "FATAL : Too many retries");
    return false;
  }

 private:
  int left_ = kPasses;
  int64_t backoffMicros_ = kFirstBackoffMicros;
};

void TraceFlushFailure(const std::string& name, StringRef key, int err) {
  char k[kTracedKeyLen];
  DumpPrintableString(key, k, sizeof k);
  TRACE(ApiCommon, Err,
        "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
        name.c_str(), k, static_cast<ll>(err));
}

// The table's error text for `err`, naming the request's user.
std::string ErrorText(Inode* inode, const UpdateAndGetRequest& req, int err,
                      const UpdateAndGetResponse& resp) {
  char* user = GetUserName(static_cast<int>(req.creds().uid()));
  char* text = ErrorString(inode, user, err, resp.has_accessresp() ? &resp.accessresp() : nullptr);
  std::string out(text);
  delete[] text;
  free(user);
  return out;
}

// How the rows of one answered pass came back.
struct RowCounts {
  int success = 0;
  int retry = 0;
  int erange = 0;
  int errRows = 0;
  int error = 0;
};

RowCounts CountRows(ApiCommonUpdateAndGet* uagObj, Inode* inode, const std::string& name,
                    const UpdateAndGetRequest& req, const UpdateAndGetResponse& resp, int error) {
  RowCounts c;
  c.error = error;
  const FidNums f(req.tablet());
  for (int i = 0; i < resp.rows_size(); ++i) {
    const UpdateAndGetResponse_Row& row = resp.rows(i);
    const int u = ServerStatus(row.update_status());
    if (row.condition_status() != 0) {
      uagObj->setConditionSuccess(false);
    } else if (u == 0) {
      c.success++;
    } else if (u == ERANGE) {
      c.erange++;
    } else if (u == EAGAIN) {
      c.retry++;
    } else if (u == EINVAL) {
      TRACE(ApiCommon, Err,
            "Invalid UpdateAndGet request for table %s,  tablet %llu.%llu.%llu, Row = %lld.",
            name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(i));
      c.error = EINVAL;
      c.errRows++;
    } else if (u == EACCES) {
      const std::string text = ErrorText(inode, req, EACCES, resp);
      TRACE(ApiCommon, Err,
            "UpdateAndGet request failed for table %s, error = %s, tablet %llu.%llu.%llu, Row # "
            "%lld",
            name.c_str(), text.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(i));
      c.error = EACCES;
      c.errRows++;
    } else {
      TRACE(ApiCommon, Err,
            "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row #%lld",
            name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(u), static_cast<ll>(i));
      c.error = EINVAL;
      c.errRows++;
    }
  }
  return c;
}

// What a pass decided.
enum class Next { kDone, kAgain };

// Steps 5 to 7 of a pass whose call and reply status were good: the rows
// decide whether the call is done (with *error) or goes again.
Next JudgeRows(ApiCommonUpdateAndGet* uagObj, Inode* inode, FenClient* client, TableState* st,
               StringRef key, TabletEntry* tablet, const std::string& name,
               const UpdateAndGetRequest& req, const UpdateAndGetResponse& resp, PassBudget* budget,
               int* error) {
  const FidNums f(req.tablet());
  const int rows = resp.rows_size();
  RowCounts c = CountRows(uagObj, inode, name, req, resp, *error);
  TRACE(ApiCommon, Debug,
        "UpdateAndGet: table %s, tablet %llu.%llu.%llu, [success = %lld, retry = %lld, erange = "
        "%lld, errRows = %lld ] rows=%lld err=%lld",
        name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(c.success), static_cast<ll>(c.retry),
        static_cast<ll>(c.erange), static_cast<ll>(c.errRows), static_cast<ll>(rows),
        static_cast<ll>(c.error));
  *error = c.error;
  if (c.errRows == rows || c.error != 0) {
    if (*error == 0) *error = EINVAL;
    TRACE(ApiCommon, Err,
          "UpdateAndGet: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(*error));
    return Next::kDone;
  }
  if (c.success == rows) {
    TRACE(ApiCommon, Debug, "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(rows));
    return Next::kDone;
  }
  bool again = false;
  if (c.retry == rows) {
    TRACE(ApiCommon, Debug,
          "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off %lld",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(budget->backoff()));
    budget->Backoff();
    again = true;
  } else if (c.erange == rows) {
    TRACE(ApiCommon, Debug,
          "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again with updated tablet",
          name.c_str(), f.cid, f.cinum, f.uniq);
    if (int rc = RelookupMovedTablet(st, client, key, ERANGE, tablet); rc != 0) {
      *error = rc;
      return Next::kDone;
    }
    again = true;
  } else {
    int count = 0;
    for (const UpdateAndGetResponse_Row& row : resp.rows()) {
      const int u = ServerStatus(row.update_status());
      if (u == 0) continue;
      if (count++ == 0) *error = u;
      if (u == ERANGE) {
        if (int rc = RelookupMovedTablet(st, client, key, ERANGE, tablet); rc != 0) {
          *error = rc;
          return Next::kDone;
        }
        again = true;
      } else if (u == EAGAIN) {
        again = true;
      }
    }
    TRACE(ApiCommon, Debug, "Need retrying %lld errCount=%lld num=%lld", static_cast<ll>(again),
          static_cast<ll>(count), static_cast<ll>(budget->used()));
    if (!again) return Next::kDone;
  }
  if (!budget->Count()) {
    *error = EINVAL;
    return Next::kDone;
  }
  *error = 0;
  return Next::kAgain;
}

// Lays the key, the records and the condition into pages and completes the
// request's row; 0 or EINVAL.
int BuildRecordRequest(const std::string& name, StringRef key, StringRef* recordRefs,
                       int* familyIds, int numFam, const char* serRc, int serRcSz, StringRef cond,
                       bool isDelete, bool isMutation, UpdateAndGetRequest* req,
                       UpdatePages* pages) {
  std::vector<StringRef> records;
  std::vector<int> ids;
  int64_t recordsTotal = 0;
  // A whole-row delete carries no records: only the key and the condition.
  for (int i = 0; i < numFam && !isDelete; ++i) {
    StringRef r = recordRefs[i];
    if (r.data() == nullptr) continue;
    if (r.size() == 0) {
      r = StringRef(rowfmt::jsondeleteCFBuf, static_cast<size_t>(rowfmt::jsondeleteCFBufSize));
    }
    records.push_back(r);
    ids.push_back(familyIds[i]);
    recordsTotal += static_cast<int64_t>(r.size());
  }
  const int64_t condLen = cond.data() != nullptr ? static_cast<int64_t>(cond.size()) : 0;
  TRACE(ApiCommon, Debug, "-- Sending UpdateAndGetRPC: cond = %lld rec=%lldkeySz=%lld",
        static_cast<ll>(condLen), static_cast<ll>(recordsTotal), static_cast<ll>(key.size()));
  if (recordsTotal + condLen == 0) {
    TRACE(ApiCommon, Err, "Invalid condition and records fields.");
    return EINVAL;
  }
  UpdateAndGetRequest_RowWithCondition* row = req->add_rows();
  CompressedRow* crow = row->add_mutations();
  crow->set_isdelete(isDelete);
  crow->set_compressedkeylength(static_cast<uint32_t>(key.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    FamilyValueIndex* f = crow->add_families();
    f->set_id(ids[i]);
    f->set_length(static_cast<uint32_t>(records[i].size()));
  }
  row->set_filtermsglength(static_cast<uint32_t>(condLen));
  row->set_ismutation(isMutation);
  const int64_t total = static_cast<int64_t>(key.size()) + recordsTotal + condLen;
  if (!pages->Allocate(total)) {
    TRACE(ApiCommon, Err, "UpdateAndGet for table %s: %lld bytes are too many for one request",
          name.c_str(), static_cast<ll>(total));
    return EINVAL;
  }
  pages->Add(key);
  for (const StringRef& r : records) pages->Add(r);
  if (serRcSz != 0) {
    if (serRcSz < 0 || !row->mutable_readconstraint()->ParseFromArray(serRc, serRcSz)) {
      TRACE(ApiCommon, Err, "Failed to parse the rowconstraint");
      return EINVAL;
    }
  }
  if (condLen > 0) pages->Add(cond);
  // The payload and its checksum take in the condition.
  crow->set_payloadlength(static_cast<uint32_t>(total));
  const uint32_t crc = pages->Finish();
  TRACE(ApiCommon, Debug, "CRC: last=%lld niov=%lldtotal=%lld",
        static_cast<ll>(pages->lastLength()), static_cast<ll>(pages->niovs()),
        static_cast<ll>(total));
  crow->set_crc(crc);
  return 0;
}

}  // namespace

int processUaGReq(ApiCommonUpdateAndGet* uagObj, Inode* inode, FenClient* fenClient,
                  TabletEntry* tablet, StringRef key, UpdateAndGetRequest* uagReq, int niovs,
                  iovec* iovs) {
  const std::string name = inode->Name();
  TableState* st = TableStateOf(inode);
  PassBudget budget;
  bool refresh = false;
  int error = 0;
  int rows = 0;
  for (;;) {
    // A fresh response each pass: nothing of an earlier answer is judged.
    UpdateAndGetResponse resp;
    uagReq->set_schemaversion(st->schemaVersion());
    const int result =
        fenClient->DBJsonUpdateAndGetRPC(inode, tablet->fid_, uagReq, &resp, niovs, iovs);
    if (resp.schemaversionold()) refresh = true;
    rows = resp.rows_size();
    int status = result;
    if (status == 0 &&
        (resp.status() == ERANGE || resp.status() == ESTALE || resp.status() == EOPNOTSUPP)) {
      status = resp.status();
    }
    if (status == 0) status = uagObj->processResponse(&resp, result);
    if (status == ERANGE || status == ESTALE) {
      if (status == ERANGE) {
        TRACE(ApiCommon, Debug,
              "Table %s, ERANGE in UpdateAndGet operation. Retrying with new tablet.",
              name.c_str());
      }
      const int rc = RelookupMovedTablet(st, fenClient, key, status, tablet);
      if (rc == ESTALE && status == ESTALE) {
        TRACE(ApiCommon, Err, "Error in UpdateAndGet operation for table %s, error %s(%lld)",
              name.c_str(), STRERROR(ESTALE), static_cast<ll>(ESTALE));
        error = ESTALE;
        break;
      }
      if (rc != 0) {
        error = rc;
        break;
      }
      if (status == ESTALE) {
        TRACE(ApiCommon, Debug,
              "Table %s, ESTALE in UpdateAndGet operation. Retrying with new tablet.",
              name.c_str());
      }
      continue;
    }
    if (status != 0) {
      if (status == EOPNOTSUPP) {
        TRACE(ApiCommon, Err,
              "Cannot perform UpdateAndGet since the bulkload attributeis set on the table");
      }
      const std::string text = ErrorText(inode, *uagReq, status, resp);
      TRACE(ApiCommon, Err, "Error in UpdateAndGet operation for table %s accessErr=%s (%lld).",
            name.c_str(), text.c_str(), static_cast<ll>(status));
      error = status;
      break;
    }
    error = resp.status();
    if (error != 0) {
      TRACE(ApiCommon, Err, "Error in UpdateAndGetResponse for table %s, error: %s(%lld)",
            name.c_str(), STRERROR(std::abs(error)), static_cast<ll>(error));
      break;
    }
    if (resp.rows_size() != uagReq->rows_size()) {
      const FidNums f(uagReq->tablet());
      TRACE(ApiCommon, Err,
            "Invalid response for table %s, tablet %llu.%llu.%llu, requested  = %lld, response = "
            "%lld",
            name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(uagReq->rows_size()),
            static_cast<ll>(resp.rows_size()));
      error = EINVAL;
      break;
    }
    if (JudgeRows(uagObj, inode, fenClient, st, key, tablet, name, *uagReq, resp, &budget,
                  &error) == Next::kDone) {
      break;
    }
  }
  if (refresh) st->UpdateSchema(fenClient);
  const FidNums tf(inode->primaryFid());
  TRACE(ApiCommon, Debug,
        "-- Exit API UpdateAndGetRPC table %s, fid = %llu.%llu.%llu err=%lld rows=%lld",
        name.c_str(), tf.cid, tf.cinum, tf.uniq, static_cast<ll>(error), static_cast<ll>(rows));
  return error;
}

int apiCommonUpdateAndGetRPC(ApiCommonUpdateAndGet* uagObj, Inode* inode, FenClient* fenClient,
                             bool shouldFlush, StringRef* key, StringRef* recordRefs,
                             int* mutationsFamilyIds, int numMutationsFam,
                             const char* serRowConstraint, int serRowConstraintSz,
                             StringRef condRef, bool isDelete, bool isMutationRecord) {
  const std::string name = inode->Name();
  const FidNums tf(inode->primaryFid());
  TRACE(ApiCommon, Debug,
        "-- Enter API UpdateAndGetRPC -- table %s, fid=%llu.%llu.%llu numfam=%lld", name.c_str(),
        tf.cid, tf.cinum, tf.uniq, static_cast<ll>(numMutationsFam));
  int err = 0;
  if (shouldFlush) {
    err = PutsOf(inode)->FlushRange(fenClient, *key);
    if (err != 0) TraceFlushFailure(name, *key, err);
  }
  TableState* st = TableStateOf(inode);
  TabletEntry te;
  if (err == 0) {
    err = st->GetTabletEntry(fenClient, *key, &te, false);
    if (err != 0 && !inode->json(fenClient)) {
      char k[kTracedKeyLen];
      DumpPrintableString(*key, k, sizeof k);
      TRACE(ApiCommon, Err, "Failed to get table entry for %s, key=%s with err=%lld", name.c_str(),
            k, static_cast<ll>(err));
    }
  }
  UpdateAndGetRequest req;
  if (err == 0) {
    err = fenClient->AddCredentials(req.mutable_creds(), nullptr, nullptr);
    if (err != 0) {
      TRACE(ApiCommon, Err, "Failed to add credentials - table: %s, err=%lld", name.c_str(),
            static_cast<ll>(err));
    }
  }
  UpdatePages pages;
  if (err == 0) {
    err = BuildRecordRequest(name, *key, recordRefs, mutationsFamilyIds, numMutationsFam,
                             serRowConstraint, serRowConstraintSz, condRef, isDelete,
                             isMutationRecord, &req, &pages);
  }
  if (err == 0) {
    err = processUaGReq(uagObj, inode, fenClient, &te, *key, &req, pages.niovs(), pages.iovs());
  }
  uagObj->setStatus(err);
  return err;
}

namespace {

// Judges the update status of the row of a good put-form reply: 0 done,
// or the result; *again after a row moved (tablet looked up again) or busy
// (after the back-off).
int JudgePutRow(const UpdateAndGetResponse& resp, TableState* st, FenClient* client, StringRef key,
                TabletEntry* te, PassBudget* budget, bool* again) {
  *again = false;
  if (resp.rows_size() != 1) {
    TRACE(ApiCommon, Err, "apiCommonUpdateAndGetRPC: reply of %lld rows for one",
          static_cast<ll>(resp.rows_size()));
    return EINVAL;
  }
  const int u = ServerStatus(resp.rows(0).update_status());
  if (u == 0) return 0;
  if (u == ERANGE) {
    if (int rc = RelookupMovedTablet(st, client, key, ERANGE, te); rc != 0) return rc;
  } else if (u == EAGAIN) {
    budget->Backoff();
  } else {
    return u;
  }
  if (!budget->Count()) return EINVAL;
  *again = true;
  return 0;
}

}  // namespace

int apiCommonUpdateAndGetRPC(std::vector<ApiCommonPut*>& tyrnPuts, Inode* inode,
                             FenClient* fenClient, bool shouldFlush, StringRef* key,
                             bool checkForNonExist, ApiCommonRowConstraint* checkConstraint,
                             StringRef* filter, bool /*useCf*/) {
  const std::string name = inode->Name();
  const FidNums tf(inode->primaryFid());
  TRACE(ApiCommon, Debug,
        " -- enter apiCommonUpdateAndGetRPC table %s, fid = %llu.%llu.%llu, tyrnPuts.size=%lld",
        name.c_str(), tf.cid, tf.cinum, tf.uniq, static_cast<ll>(tyrnPuts.size()));
  const bool json = inode->json(fenClient);
  if (tyrnPuts.empty()) return EINVAL;
  UpdateAndGetRequest req;
  UpdateAndGetRequest_RowWithCondition* row = req.add_rows();
  row->set_checkfornonexist(checkForNonExist);
  if (checkConstraint != nullptr) {
    checkConstraint->encodeRowConstraintMsg(row->mutable_checkconstraint(), json,
                                            inode->vardel(fenClient));
    row->mutable_checkconstraint()->set_readallcfs(false);
  }
  IovBuffer pbuf;
  int err = pbuf.PrepareCompressedRowWithCond(key, filter, tyrnPuts, row, false);
  {
    char k[kTracedKeyLen];
    DumpPrintableString(*key, k, sizeof k);
    TRACE(ApiCommon, Debug,
          "apiCommonUpdateAndGetRPC finishes PrepareCompressedRowWithCond for table %s, row "
          "key=%s, fid = %llu.%llu.%llu, tyrnPuts.size=%lld",
          name.c_str(), k, tf.cid, tf.cinum, tf.uniq, static_cast<ll>(tyrnPuts.size()));
  }
  if (err == 0 && shouldFlush) {
    err = PutsOf(inode)->FlushRange(fenClient, *key);
    if (err != 0) TraceFlushFailure(name, *key, err);
  }
  TableState* st = TableStateOf(inode);
  TabletEntry te;
  if (err == 0) err = st->GetTabletEntry(fenClient, *key, &te, false);
  UpdateAndGetResponse resp;
  bool schemaOld = false;
  if (err == 0) {
    PassBudget budget;
    const std::span<const iovec> pages = pbuf.pages();
    for (;;) {
      resp.Clear();
      req.set_schemaversion(st->schemaVersion());
      err = fenClient->DBUpdateAndGetRPC(inode, te.fid_, &req, &resp,
                                         static_cast<int>(pages.size()), pages.data());
      const FidNums f(te.fid_);
      TRACE(ApiCommon, Debug,
            "apiCommonUpdateAndGetRPC return from fenClient->DBUpdateAndGetRPC(), Table %s, "
            "fid=%llu.%llu.%llu, err=%d",
            name.c_str(), f.cid, f.cinum, f.uniq, err);
      if (resp.schemaversionold()) schemaOld = true;
      if (err == 0) {
        bool again = false;
        err = JudgePutRow(resp, st, fenClient, *key, &te, &budget, &again);
        if (again) continue;
        break;
      }
      if (err == ERANGE || err == ESTALE) {
        const int sent = err;
        if (sent == ERANGE) {
          TRACE(ApiCommon, Debug,
                "apiCommonUpdateAndGetRPC: Table %s, ERANGE in UpdateAndGet operation. Retrying "
                "with new tablet.",
                name.c_str());
        }
        err = RelookupMovedTablet(st, fenClient, *key, sent, &te);
        if (err == ESTALE && sent == ESTALE) {
          TRACE(ApiCommon, Err,
                "apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation for table %s, error "
                "%s(%lld)",
                name.c_str(), STRERROR(ESTALE), static_cast<ll>(ESTALE));
          break;
        }
        if (err != 0) break;
        if (sent == ESTALE) {
          TRACE(ApiCommon, Debug,
                "apiCommonUpdateAndGetRPC: Table %s, ESTALE in UpdateAndGet operation. Retrying "
                "with new tablet.",
                name.c_str());
        }
        continue;
      }
      if (err == kRejectedCall) {
        TRACE(ApiCommon, Err,
              "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the server does not "
              "support UpdateAndGetRPC");
      } else if (err == EOPNOTSUPP) {
        TRACE(ApiCommon, Err,
              "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the bulkload "
              "attributeis set on the table");
      } else {
        const std::string text = ErrorText(inode, req, err, resp);
        TRACE(ApiCommon, Err,
              "apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation for table %s, error %s",
              name.c_str(), text.c_str());
      }
      break;
    }
    if (schemaOld) st->UpdateSchema(fenClient);
  }
  const bool held = err == 0 && resp.rows_size() > 0 && resp.rows(0).has_condition_status() &&
                    resp.rows(0).condition_status() == 1;
  const int outstatus = held ? 1 : 0;
  tyrnPuts[0]->setStatus(outstatus);
  pbuf.Reset();
  TRACE(ApiCommon, Debug,
        "-- Exit API CheckAndPutOrDeleteRPC table %s, fid = %llu.%llu.%llu, updateSchema=%lld, "
        "tyrnPuts.size=%lld, return status=%lld, err=%lld",
        name.c_str(), tf.cid, tf.cinum, tf.uniq, static_cast<ll>(schemaOld),
        static_cast<ll>(tyrnPuts.size()), static_cast<ll>(outstatus), static_cast<ll>(err));
  return err;
}

}  // namespace tyrn::fs
