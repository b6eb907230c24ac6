// What gets and mutations share at their end.
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/completion_run.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/libhbase/result.h"

namespace tyrn::fs::db {

void TyrnDBOpHandle::finish(int32_t err, TyrnCResult* row, bool isMutation,
                            CompletionTally* tally) {
  TyrnDBClientHandle* client = tydbClient;
  TyrnDBConnectionHandle* conn = client->connection();
  const uint64_t seq = isMutation ? sequenceNumber : kNoSequenceNumber;
  TyrnDBTableInode* entry = tydbInode;
  TyrnDBResultHandle* result =
      row != nullptr ? new TyrnDBResultHandle(client, entry, row) : nullptr;
  OpCallback cb = nullptr;
  void* context = nullptr;
  takeCallback(&cb, &context);
  tydbInode = nullptr;
  if (tally != nullptr) {
    tally->add({client, entry, this, cb, context, result, PositiveCode(err), isMutation, seq});
    return;
  }
  // The table reference goes back before the callback, the client is told
  // right after it.
  conn->releaseTyrnTableInode(entry);
  if (cb != nullptr) {
    cb(PositiveCode(err), client, this, result != nullptr ? handOut(result) : nullptr, context);
  } else {
    delete result;  // nobody to hand it to
  }
  client->operationFlushed(isMutation, seq);
}

}  // namespace tyrn::fs::db
