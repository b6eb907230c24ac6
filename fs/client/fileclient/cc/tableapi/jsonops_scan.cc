// The rows of a scan as JSON records.
#include <cstring>
#include <vector>

#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/common/arena.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

JsonRecord* jsonScanNext(Scanner* scanner, Arena* arena) {
  ScannedRow row;
  int got = 0;
  const int err = scanner->Next(1, &row, &got);
  if (err != 0) {
    TRACE(ApiCommon, Err, "Scanner failed to get a row - error = %d", err);
    scanner->jsonScanError_ = err;
    return nullptr;
  }
  if (got == 0) return nullptr;
  char* key = arena->Allocate(row.keyLength + 1);
  if (row.keyLength > 0) std::memcpy(key, row.data, row.keyLength);
  key[row.keyLength] = '\0';
  std::vector<PerCFRowCol> parts(static_cast<size_t>(row.families));
  std::vector<PerCFRowCol*> ptrs;
  const char* at = row.data + row.keyLength;
  for (int i = 0; i < row.families; i++) {
    parts[static_cast<size_t>(i)] = {row.fIds[i],
                                     StringRef(at, static_cast<size_t>(row.fLengths[i]))};
    at += row.fLengths[i];
    ptrs.push_back(&parts[static_cast<size_t>(i)]);
  }
  auto* rec = new (arena->AllocateAligned(sizeof(JsonRecord)))
      JsonRecord(key, static_cast<uint32_t>(row.keyLength), arena, true, false, false);
  const int e = row.err != 0 ? row.err
                             : JsonCoDec::decode(arena, scanner->inode(), ptrs.data(),
                                                 static_cast<int>(ptrs.size()), rec);
  if (e != 0) {
    TRACE(ApiCommon, Err, "ERROR: Decode failed during scan of key %s", key);
    scanner->jsonScanError_ = e;
    return nullptr;
  }
  return rec;
}

int jsonScanError(Scanner* scanner) { return scanner->jsonScanError_; }

}  // namespace tyrn::fs
