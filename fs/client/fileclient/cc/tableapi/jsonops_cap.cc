// Conditional JSON puts and deletes: one update-and-get request per record,
// its condition tested on the stored row.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/api_update.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/common/arena.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

namespace {

// The condition's bytes in `arena`: empty without one; false when it does
// not serialise.
bool ConditionBytes(Arena* arena, FilterMsg* const* conds, uint32_t i, StringRef* out) {
  *out = StringRef();
  if (conds == nullptr || conds[i] == nullptr) return true;
  const size_t size = conds[i]->ByteSizeLong();
  if (size == 0) return true;
  char* buf = arena->Allocate(size);
  if (!SerializeMessageToArray(*conds[i], buf, size)) return false;
  *out = StringRef(buf, size);
  return true;
}

int jsonCheckAndHelper(Inode* inode, Arena* arena, FenClient* client, FilterMsg** conds,
                       JsonRecord** recs, uint32_t n, int32_t** errOut, bool** executedOut,
                       bool isDelete) {
  auto* errs = reinterpret_cast<int32_t*>(arena->AllocateAligned(sizeof(int32_t) * (n + 1)));
  auto* executed = reinterpret_cast<bool*>(arena->AllocateAligned(sizeof(bool) * (n + 1)));
  *errOut = errs;
  *executedOut = executed;
  int last = 0;
  std::vector<PerCFRowCol> parts;
  for (uint32_t i = 0; i < n; i++) {
    errs[i] = 0;
    executed[i] = false;
    JsonRecord* rec = recs != nullptr ? recs[i] : nullptr;
    int err = EncodeJsonRecord(inode, client, arena, rec, &parts);
    if (err == 0 && rec == nullptr) err = EINVAL;
    if (err != 0) {
      TRACE(ApiCommon, Err, "ERROR %d during encoding @ %d. Ret col = %p", err, static_cast<int>(i),
            static_cast<void*>(parts.data()));
      errs[i] = EINVAL;
      last = err;
      continue;
    }
    StringRef condition;
    if (!ConditionBytes(arena, conds, i, &condition)) {
      TRACE(ApiCommon, Err, "ERROR during serialization of filter @ %d.", static_cast<int>(i));
      errs[i] = EINVAL;
      last = 0;
      continue;
    }
    std::vector<StringRef> records;
    std::vector<int> ids;
    records.reserve(parts.size());
    ids.reserve(parts.size());
    RowConstraint rc;
    for (const PerCFRowCol& p : parts) {
      if (p.cfRowCol.size() == 0) continue;
      records.push_back(p.cfRowCol);
      ids.push_back(p.cfid);
      rc.add_qualifiers()->set_family(p.cfid);
    }
    std::string rcBytes;
    SerializeMessage(rc, &rcBytes);
    auto* outcome = new (arena->AllocateAligned(sizeof(TyrnCUpdateAndGet))) TyrnCUpdateAndGet();
    StringRef key = rec->rowkey_;
    last = apiCommonUpdateAndGetRPC(outcome, inode, client, true, &key, records.data(), ids.data(),
                                    static_cast<int>(records.size()), rcBytes.data(),
                                    static_cast<int>(rcBytes.size()), condition, isDelete, false);
    if (last != 0) {
      errs[i] = last;
      continue;
    }
    errs[i] = outcome->updateStatus;
    executed[i] = outcome->condStatus == 0;
  }
  return last;
}

}  // namespace

int jsonCheckAndPut(Inode* inode, Arena* arena, FenClient* client, FilterMsg** conds,
                    JsonRecord** recs, uint32_t n, int32_t** errOut, bool** executedOut) {
  return jsonCheckAndHelper(inode, arena, client, conds, recs, n, errOut, executedOut, false);
}

int jsonCheckAndDelete(Inode* inode, Arena* arena, FenClient* client, FilterMsg** conds,
                       JsonRecord** recs, uint32_t n, int32_t** errOut, bool** executedOut) {
  return jsonCheckAndHelper(inode, arena, client, conds, recs, n, errOut, executedOut, true);
}

}  // namespace tyrn::fs
