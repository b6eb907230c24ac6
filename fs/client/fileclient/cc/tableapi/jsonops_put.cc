// JSON puts, completed in batches on the flushers that write them, and
// JSON deletes.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/arena.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

namespace {

constexpr char kPut = 1;
constexpr char kRowDelete = 17;
// Outcomes held back at most before a delivery.
constexpr size_t kHeldOutcomes = 20;

// What the puts of one jsonPut call share. On the heap: the caller may free
// its arena once the final delivery is done, and the last completion frees
// this after it.
struct JsonPutCBCommonCtx {
  cbJsonFunc userCB = nullptr;
  void* userCBCtx = nullptr;
  Arena* userArena = nullptr;
  int numPuts = 0;  // the puts submitted
  std::mutex listLock;
  std::vector<int> errList;        // outcomes not yet delivered
  std::vector<int> doneIndexList;  // their records' indexes
  int numDone = 0;                 // completions counted

  // Hands the held outcomes to the caller, in arrays from its arena.
  // Caller holds listLock.
  void Deliver() {
    const size_t n = errList.size();
    int* errs = reinterpret_cast<int*>(userArena->AllocateAligned(sizeof(int) * (n + 1)));
    int* indexes = reinterpret_cast<int*>(userArena->AllocateAligned(sizeof(int) * (n + 1)));
    std::copy(errList.begin(), errList.end(), errs);
    std::copy(doneIndexList.begin(), doneIndexList.end(), indexes);
    userCB(userCBCtx, errs, indexes, static_cast<int>(n));
    errList.clear();
    doneIndexList.clear();
  }
};

// One submitted record: its put, whose heap parts go with it at its
// completion.
struct JsonPutCBCtx {
  int putIndex = 0;
  JsonPutCBCommonCtx* jcc = nullptr;
  std::unique_ptr<TyrnCPut> put;
  std::vector<std::unique_ptr<char[]>> familyNames;
};

std::unique_ptr<JsonPutCBCtx> NewJsonPut(Inode* inode, FenClient* client, JsonRecord* rec,
                                         const std::vector<PerCFRowCol>& parts, int index,
                                         JsonPutCBCommonCtx* jcc) {
  auto ctx = std::make_unique<JsonPutCBCtx>();
  ctx->putIndex = index;
  ctx->jcc = jcc;
  ctx->put = std::make_unique<TyrnCPut>(nullptr, 0, nullptr, 0, kPut);
  TyrnCPut* put = ctx->put.get();
  put->setRow(rec->rowkey_.data(), rec->rowkey_.size());
  put->isJson = true;
  for (const PerCFRowCol& p : parts) {
    char* name = TableStateOf(inode)->GetFamilyName(client, p.cfid);
    const size_t nameLen = name != nullptr ? std::strlen(name) : 0;
    ctx->familyNames.emplace_back(name);
    auto cf = std::make_unique<TyrnCColumnFamily>(name, nameLen, p.cfid, false);
    cf->jsonData = p.cfRowCol.data();
    cf->jsonSize = static_cast<uint32_t>(p.cfRowCol.size());
    put->rc->columnFamilies.push_back(std::move(cf));
  }
  put->cbParam = ctx.get();
  put->tydbCb = JsonPutCBImpl;
  return ctx;
}

}  // namespace

void JsonPutCBImpl(int status, void* param) {
  std::unique_ptr<JsonPutCBCtx> ctx(static_cast<JsonPutCBCtx*>(param));
  JsonPutCBCommonCtx* jcc = ctx->jcc;
  bool last = false;
  {
    std::lock_guard<std::mutex> l(jcc->listLock);
    jcc->doneIndexList.push_back(ctx->putIndex);
    jcc->errList.push_back(status);
    last = jcc->numDone + 1 == jcc->numPuts;
    if (jcc->errList.size() > kHeldOutcomes || last) jcc->Deliver();
    jcc->numDone++;
  }
  if (last) delete jcc;
}

int jsonPut(Inode* inode, Arena* arena, FenClient* client, JsonRecord** recs, uint32_t n,
            cbJsonFunc cb, void* ctx) {
  auto owner = std::make_unique<JsonPutCBCommonCtx>();
  JsonPutCBCommonCtx* jcc = owner.get();
  jcc->userCB = cb;
  jcc->userCBCtx = ctx;
  jcc->userArena = arena;
  std::vector<std::unique_ptr<JsonPutCBCtx>> built;
  built.reserve(n);
  std::vector<PerCFRowCol> parts;
  for (uint32_t i = 0; i < n; i++) {
    JsonRecord* rec = recs != nullptr ? recs[i] : nullptr;
    int err = EncodeJsonRecord(inode, client, arena, rec, &parts);
    if (err == 0 && rec != nullptr && !parts.empty()) {
      built.push_back(NewJsonPut(inode, client, rec, parts, static_cast<int>(i), jcc));
      continue;
    }
    TRACE(ApiCommon, Err, "ERROR %d during encoding @ %d. Ret col = %p, cfs=%d", err,
          static_cast<int>(i), static_cast<void*>(parts.data()), static_cast<int>(parts.size()));
    std::lock_guard<std::mutex> l(jcc->listLock);
    jcc->doneIndexList.push_back(static_cast<int>(i));
    jcc->errList.push_back(err != 0 ? err : EINVAL);
  }
  jcc->numPuts = static_cast<int>(built.size());
  if (built.empty()) {
    // No completion will come: the failures go now.
    if (!jcc->errList.empty()) {
      std::lock_guard<std::mutex> l(jcc->listLock);
      jcc->Deliver();
    }
    return 0;
  }
  std::vector<ApiCommonPut*> puts;
  puts.reserve(built.size());
  for (auto& c : built) puts.push_back(c->put.get());
  // From here on the completions own the contexts, and the last of them the
  // shared one.
  JsonPutCBCommonCtx* shared = owner.release();
  std::vector<JsonPutCBCtx*> contexts;
  contexts.reserve(built.size());
  for (auto& c : built) {
    c->jcc = shared;
    contexts.push_back(c.release());
  }
  // The puts' completions own the contexts now, beyond what the analysis sees.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  std::vector<bool> taken;
  int err = apiCommonPutOrDelete(puts, inode, client, false, false, false, &taken);
  if (err == 0) return 0;
  TRACE(ApiCommon, Err, "ERROR %d during put submission", err);
  for (size_t i = 0; i < contexts.size(); i++) {
    if (i >= taken.size() || !taken[i]) JsonPutCBImpl(err, contexts[i]);
  }
  return err;
}

int jsonDelete(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
               int32_t** errOut) {
  if (errOut == nullptr || ids == nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Invalid arguments for get ids=%p errOut=%p",
          static_cast<const void*>(ids), static_cast<void*>(errOut));
    return EINVAL;
  }
  auto* errs = reinterpret_cast<int32_t*>(arena->AllocateAligned(sizeof(int32_t) * (numIds + 1)));
  std::vector<std::unique_ptr<TyrnCPut>> deletes;
  std::vector<ApiCommonPut*> puts;
  for (uint32_t i = 0; i < numIds; i++) {
    deletes.push_back(std::make_unique<TyrnCPut>(nullptr, 0, nullptr, 0, kRowDelete));
    deletes.back()->setRow(ids[i].data(), ids[i].size());
    deletes.back()->isJson = true;
    puts.push_back(deletes.back().get());
    errs[i] = 0;
  }
  int err = apiCommonPutOrDelete(puts, inode, client, true, true, false);
  if (err != 0) {
    TRACE(ApiCommon, Err, "ERROR: %d during delete.", err);
    for (uint32_t i = 0; i < numIds; i++) errs[i] = err;
  }
  *errOut = errs;
  return err;
}

}  // namespace tyrn::fs
