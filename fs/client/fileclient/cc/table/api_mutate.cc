#include "fs/client/fileclient/cc/table/api_mutate.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/dbclient_mutate.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// The most bytes a check-and-put's encoded row may take.
constexpr int64_t kMaxMutationBytes = 0x7FFFFFFE;

// The texts with which an entry follows its row's tablet.
struct FollowTexts {
  const char* erange;  // DEBUG, table
  const char* estale;  // DEBUG, table
};

// How a send that follows its tablet ended.
enum class Ended {
  kAnswered,    // the request's own result
  kLookup,      // a fresh lookup of the tablet failed
  kSameTablet,  // 116 while the lookup still names the tablet
};

// Sends with `send(fid)` until the row's tablet holds still: after 34 or
// 116 the tablet is looked up again and the request resent to it. Sets
// *schemaOld when a reply says so (`send` reports it).
template <class Send>
int SendFollowingTablet(TableState* st, FenClient* client, StringRef key, TabletEntry* te,
                        const FollowTexts& t, const std::string& name, Ended* how, Send send) {
  for (;;) {
    const int err = send(te->fid_);
    if (err != ERANGE && err != ESTALE) {
      *how = Ended::kAnswered;
      return err;
    }
    // A moved key is retried whatever the lookup finds; a gone tablet only
    // when the lookup names another one.
    if (err == ERANGE) TRACE(ApiCommon, Debug, t.erange, name.c_str());
    const int rc = RelookupMovedTablet(st, client, key, err, te);
    if (rc == ESTALE && err == ESTALE) {
      *how = Ended::kSameTablet;
      return ESTALE;
    }
    if (rc != 0) {
      *how = Ended::kLookup;
      return rc;
    }
    if (err == ESTALE) TRACE(ApiCommon, Debug, t.estale, name.c_str());
  }
}

StringRef KeyOf(const std::string& s) { return StringRef(std::string_view(s)); }

// Encodes a put for a check-and-put into req's putdata, putfamilies and
// putcrc. 0, or -EINVAL when the row cannot be encoded.
int EncodeCheckAndPutRow(ApiCommonPut* put, bool json, const std::string& name, StringRef key,
                         CheckAndPutRequest* req) {
  const int64_t families = put->getNumFamilies();
  const int64_t cells = put->getNumCells();
  const int64_t rowSize = put->getRowSize();
  const int64_t payload = rowSize + 7 * cells + families;
  const int64_t length = payload - static_cast<int64_t>(key.size()) + 32;
  if (families < 0 || cells < 0 || rowSize < 0 || length <= 0 || length > kMaxMutationBytes) {
    TRACE(ApiCommon, Err,
          "CheckAndPutOrDeleteRPC: table %s, row of %lld families, %lld cells and %lld bytes "
          "cannot be encoded",
          name.c_str(), static_cast<ll>(families), static_cast<ll>(cells),
          static_cast<ll>(rowSize));
    return -EINVAL;
  }
  std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(length)]);
  TempBuf buf;
  buf.buffer = bytes.get();
  buf.len = static_cast<size_t>(length);
  rowfmt::RowColEncoder encoder;
  encoder.Init(CopyTempBytes, &buf, 0, false, false, false, nullptr);
  TRACE(ApiCommon, Debug,
        "CheckAndPutOrDeleteRPC: table %s, numFamilies: %lld, payLoadLength = %llu, tempbuf.off "
        "= %llu, tempbuf.length = %llu",
        name.c_str(), static_cast<ll>(families), static_cast<ull>(payload),
        static_cast<ull>(buf.off), static_cast<ull>(buf.len));
  if (put->encodeRow(&encoder, &buf, req, json) != 0 || buf.status() != 0) {
    TRACE(ApiCommon, Err, "Invalid CheckAndPutOrDelete request for table %s", name.c_str());
    return -EINVAL;
  }
  req->set_putcrc(CheckAndPutChecksum(key, buf.buffer, buf.off));
  req->set_putdata(buf.buffer, buf.off);
  req->set_putisdelete(false);
  return 0;
}

void TraceFlushFailure(const char* fmt, const std::string& name, StringRef key, int err) {
  char k[kTracedKeyLen];
  DumpPrintableString(key, k, sizeof k);
  TRACE(ApiCommon, Err, fmt, name.c_str(), k, static_cast<ll>(err));
}

}  // namespace

int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut* mPut, Inode* inode, FenClient* fenClient,
                                    bool shouldFlush, StringRef* key, int familyId,
                                    StringRef* column, StringRef* value, bool useCf) {
  const std::string name = inode->Name();
  const FidNums tf(inode->primaryFid());
  TRACE(ApiCommon, Debug, "-- Enter API CheckAndPutOrDeleteRPC -- table %s, fid = %llu.%llu.%llu",
        name.c_str(), tf.cid, tf.cinum, tf.uniq);
  CheckAndPutRequest req;
  req.set_key(key->data(), key->size());
  if (useCf) req.set_family(familyId);
  if (column != nullptr) req.set_qualifier(column->data(), column->size());
  if (value != nullptr) req.set_value(value->data(), value->size());
  const char kind = mPut->getType();
  if (ApiCommonPut::IsBufferedKind(kind)) {
    TRACE(ApiCommon, Err, "CheckAndPutOrDelete does not support buffered put, the put type is %c",
          kind);
    return -EINVAL;
  }
  const StringRef rowKey = KeyOf(req.key());
  if (ApiCommonPut::IsWholeRowDeleteKind(kind)) {
    req.set_putcrc(CheckAndPutChecksum(rowKey, nullptr, 0));
    req.set_putisdelete(true);
  } else if (int err = EncodeCheckAndPutRow(mPut, inode->json(fenClient), name, rowKey, &req);
             err != 0) {
    return err;
  }

  if (shouldFlush) {
    // Earlier buffered puts of the row go first; the check goes on without.
    if (int err = PutsOf(inode)->FlushRange(fenClient, rowKey); err != 0) {
      TraceFlushFailure(
          "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld", name,
          rowKey, err);
    }
  }
  TableState* st = TableStateOf(inode);
  TabletEntry te;
  if (int err = st->GetTabletEntry(fenClient, rowKey, &te, false); err != 0) return err;

  CheckAndPutResponse resp;
  bool schemaOld = false;
  Ended how = Ended::kAnswered;
  const FollowTexts texts{
      "Table %s, ERANGE in checkAndPutOrDelete operation. Retrying with new tablet.",
      "Table %s, ESTALE in checkAndPutOrDelete operation. Retrying with new tablet."};
  int err =
      SendFollowingTablet(st, fenClient, rowKey, &te, texts, name, &how, [&](const FidMsg& tablet) {
        resp.Clear();
        req.set_schemaversion(st->schemaVersion());
        int rc = fenClient->DBCheckAndPutRPC(inode, tablet, &req, &resp);
        if (resp.schemaversionold()) schemaOld = true;
        return rc;
      });
  if (how == Ended::kSameTablet) {
    TRACE(ApiCommon, Err, "Error in checkAndPutOrDelete operation for table %s, error %s(%lld)",
          name.c_str(), STRERROR(ESTALE), static_cast<ll>(ESTALE));
  } else if (how == Ended::kAnswered && err != 0) {
    if (err == EOPNOTSUPP) {
      TRACE(ApiCommon, Err,
            "Cannot perform checkAndPutOrDelete since the bulkload attributeis set on the table");
    }
    TRACE(ApiCommon, Err,
          "Error in checkAndPutOrDelete operation for table %s, error %s(%lld) putExecuted=%lld",
          name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err),
          static_cast<ll>(resp.executedput()));
  }
  if (schemaOld) st->UpdateSchema(fenClient);
  if (resp.has_executedput() && resp.executedput()) mPut->setStatus(1);
  TRACE(ApiCommon, Debug,
        "-- Exit API CheckAndPutOrDeleteRPC table %s, fid = %llu.%llu.%llu err=%lld", name.c_str(),
        tf.cid, tf.cinum, tf.uniq, static_cast<ll>(err));
  return err;
}

namespace {

int AppendLoop(ApiCommonPut* tyrnPut, Inode* inode, FenClient* fenClient, bool shouldFlush,
               bool needResult, const std::string& name, AppendRequest* req, bool* schemaOld) {
  const StringRef key = KeyOf(req->key());
  if (shouldFlush) {
    if (int err = PutsOf(inode)->FlushRange(fenClient, key); err != 0) {
      char k[kTracedKeyLen];
      DumpPrintableString(key, k, sizeof k);
      TRACE(ApiCommon, Err, "Failed to flush buffered puts in range or key=%s, error = %lld", k,
            static_cast<ll>(err));
      return err;
    }
  }
  TableState* st = TableStateOf(inode);
  TabletEntry te;
  if (int err = st->GetTabletEntry(fenClient, key, &te, false); err != 0) return err;
  AppendResponse resp;
  Ended how = Ended::kAnswered;
  const FollowTexts texts{"ERANGE in append operation. Retrying with new tablet.",
                          "Table %s, ESTALE in append operation. Retrying with new tablet."};
  int err =
      SendFollowingTablet(st, fenClient, key, &te, texts, name, &how, [&](const FidMsg& tablet) {
        resp.Clear();
        req->set_schemaversion(st->schemaVersion());
        int rc = fenClient->DBAppendRPC(inode, tablet, req, &resp);
        if (resp.schemaversionold()) *schemaOld = true;
        return rc;
      });
  const FidNums tf(inode->primaryFid());
  if (how == Ended::kSameTablet) {
    TRACE(ApiCommon, Err, "Error in append operation table %s, fid = %llu.%llu.%llu, error  = %lld",
          name.c_str(), tf.cid, tf.cinum, tf.uniq, static_cast<ll>(ESTALE));
    return err;
  }
  if (how == Ended::kLookup) return err;
  if (err == 0) {
    if (!needResult) return 0;
    if (req->values_size() != resp.newvalues_size()) {
      TRACE(ApiCommon, Err, "Invalid response for append requested (%lld),returned (%lld)",
            static_cast<ll>(req->values_size()), static_cast<ll>(resp.newvalues_size()));
      return -EINVAL;
    }
    return tyrnPut->processResponse(&resp);
  }
  if (err == EOPNOTSUPP) {
    TRACE(ApiCommon, Err, "Cannot perform append since the bulkload attribute is set on the table");
  }
  TRACE(ApiCommon, Err,
        "Error in append operation on table %s, fid = %llu.%llu.%llu, error  = %lld", name.c_str(),
        tf.cid, tf.cinum, tf.uniq, static_cast<ll>(err));
  return err;
}

}  // namespace

int apiCommonAppend(ApiCommonPut* tyrnPut, Inode* inode, FenClient* fenClient, bool shouldFlush,
                    bool needResult) {
  const std::string name = inode->Name();
  const StringRef* key = tyrnPut->getKey();
  if (const char kind = tyrnPut->getType(); kind != 0) {
    TRACE(ApiCommon, Err, "Append on table %s given a mutation of kind %lld", name.c_str(),
          static_cast<ll>(kind));
    tyrnPut->releaseKey();
    return -EINVAL;
  }
  AppendRequest req;
  bool schemaOld = false;
  int err = tyrnPut->readKeyValues(req.mutable_constraint(), &req, inode->json(fenClient));
  if (err != 0) {
    TRACE(ApiCommon, Err, "Error in reading KeyValues from TyrnPut");
  } else {
    req.set_needresults(needResult);
    req.set_key(key->data(), key->size());
    err = AppendLoop(tyrnPut, inode, fenClient, shouldFlush, needResult, name, &req, &schemaOld);
  }
  tyrnPut->releaseKey();
  tyrnPut->releaseAllKeyValues();
  if (schemaOld) TableStateOf(inode)->UpdateSchema(fenClient);
  return err;
}

int apiCommonIncrement(ApiCommonIncrement* tyrnInc, Inode* inode, FenClient* fenClient,
                       bool shouldFlush) {
  const std::string name = inode->Name();
  IncrementRequest req;
  tyrnInc->encodeRowConstraintMsg(req.mutable_constraint(), inode->json(fenClient),
                                  inode->vardel(fenClient));
  tyrnInc->encodeIncDeltas(&req);
  StringRef* keyRef = tyrnInc->getKey();
  req.set_key(keyRef->data(), keyRef->size());
  const StringRef key = KeyOf(req.key());
  bool schemaOld = false;
  int err = 0;
  TableState* st = TableStateOf(inode);
  TabletEntry te;
  if (shouldFlush) {
    err = PutsOf(inode)->FlushRange(fenClient, key);
    if (err != 0) {
      TraceFlushFailure(
          "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld", name, key,
          err);
    }
  }
  if (err == 0) err = st->GetTabletEntry(fenClient, key, &te, false);
  if (err == 0) {
    TRACE(ApiCommon, Debug, "IncrementRPC: table %s, keySize = %lld, numColumns = %lld",
          name.c_str(), static_cast<ll>(key.size()), static_cast<ll>(tyrnInc->getNumColumns()));
    IncrementResponse resp;
    Ended how = Ended::kAnswered;
    const FollowTexts texts{"Table %s, ERANGE in increment operation. Retrying with new tablet.",
                            "Table %s, ESTALE in increment operation. Retrying with new tablet."};
    err =
        SendFollowingTablet(st, fenClient, key, &te, texts, name, &how, [&](const FidMsg& tablet) {
          resp.Clear();
          req.set_schemaversion(st->schemaVersion());
          int rc = fenClient->DBIncrementRPC(inode, tablet, &req, &resp);
          if (resp.schemaversionold()) schemaOld = true;
          return rc;
        });
    if (how == Ended::kAnswered && err == 0) err = tyrnInc->processResponse(&resp);
    if (how != Ended::kLookup && err != 0) {
      if (err == EOPNOTSUPP) {
        TRACE(ApiCommon, Err,
              "Cannot perform IncrementRPC since the bulkload attribute is set on the table");
      }
      TRACE(ApiCommon, Err, "Error in increment operation for table %s, error: %s(%lld)",
            name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err));
    }
  }
  tyrnInc->releaseKey(keyRef);
  if (schemaOld) st->UpdateSchema(fenClient);
  return err;
}

}  // namespace tyrn::fs
