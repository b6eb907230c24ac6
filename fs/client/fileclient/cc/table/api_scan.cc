#include "fs/client/fileclient/cc/table/api_scan.h"

#include <cerrno>
#include <cstdint>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// Room kept in each of the parse record's vectors.
constexpr size_t kParsedRowRoom = 10;

void Reserve(rowfmt::ParsedRow* p) {
  p->coff.reserve(kParsedRowRoom);
  p->clen.reserve(kParsedRowRoom);
  p->valoff.reserve(kParsedRowRoom);
  p->isDelete.reserve(kParsedRowRoom);
  p->isDeleteExact.reserve(kParsedRowRoom);
  p->vallen.reserve(kParsedRowRoom);
  p->ts.reserve(kParsedRowRoom);
  p->versions.reserve(kParsedRowRoom);
}

}  // namespace

Scanner* apiCommonGetScanner(ApiCommonScan* scan, Inode* table, FenClient* client) {
  TRACE(ApiCommon, Debug, "-- Enter API GetScanner -- table %s", table->Name().c_str());
  auto* scanner = new Scanner;
  RowConstraint rc;
  if (ApiCommonRowConstraint* c = scan->getRowConstraint()) {
    c->encodeRowConstraintMsg(&rc, table->json(client), table->vardel(client));
    scan->releaseRowConstraint(c);
  }
  FilterMsg* filter = scan->getFilterMsg();
  if (filter != nullptr) scanner->filter_ = *filter;
  scan->releaseFilterMsg(filter);
  StringRef* start = scan->getStartKey();
  StringRef* stop = scan->getStopKey();
  TRACE(ApiCommon, Debug, "GetScanner: table %s, startkeyLen = %lld, stopkeyLen = %lld",
        table->Name().c_str(), static_cast<ll>(start != nullptr ? start->size() : 0),
        static_cast<ll>(stop != nullptr ? stop->size() : 0));
  if (rc.has_mintimestamp()) {
    TRACE(ApiCommon, Debug, "GetScanner: minTimestamp = %lld", static_cast<ll>(rc.mintimestamp()));
  }
  if (rc.has_maxtimestamp()) {
    TRACE(ApiCommon, Debug, "GetScanner: maxTimestamp = %lld", static_cast<ll>(rc.maxtimestamp()));
  }
  scanner->Init(client, table, start, stop, rc, scan->getShouldFlush(),
                scan->getShouldDecompress());
  scan->releaseStartKey(start);
  scan->releaseStopKey(stop);
  TRACE(ApiCommon, Debug, "-- Exit API GetScanner -- table %s, scanner %p", table->Name().c_str(),
        static_cast<void*>(scanner));
  return scanner;
}

int apiCommonScanNext(std::vector<ApiCommonResult*>& results, Inode* table, Scanner* scanner,
                      int* retRows) {
  const int n = static_cast<int>(results.size());
  if (scanner->slots_.size() < results.size()) scanner->slots_.resize(results.size());
  rowfmt::ParsedRow& parsed = scanner->parsed_;
  if (parsed.coff.capacity() == 0) Reserve(&parsed);
  TRACE(ApiCommon, Debug, "-- Enter JNI ScanNext -- table %s, rows = %lld, scanner = %lld",
        table->Name().c_str(), static_cast<ll>(n),
        static_cast<ll>(reinterpret_cast<intptr_t>(scanner)));
  *retRows = 0;
  int err = scanner->Next(n, scanner->slots_.data(), retRows);
  const bool isJson = table->json(scanner->getClient());
  if (err != 0) {
    if (isJson && (err == EINVAL || err == -EINVAL)) {
      err = EAGAIN;
    } else {
      TRACE(ApiCommon, Err, "Scanner failed to get %lld rows error = %lld", static_cast<ll>(n),
            static_cast<ll>(err));
    }
  } else {
    const int32_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
    const int64_t start = threshold > 0 ? Clock::Get()->NowMicros() : 0;
    for (int i = 0; i < *retRows && err == 0; i++) {
      err = results[i]->parseScannedRow(scanner->slots_[i], parsed, isJson);
      if (err != 0) {
        TRACE(ApiCommon, Err, "Decoder failed for table %s, row # %lld", table->Name().c_str(),
              static_cast<ll>(i));
      }
    }
    if (threshold > 0) {
      const ll ms = (Clock::Get()->NowMicros() - start) / 1000;
      if (ms >= threshold) {
        TRACE(ApiCommon, Err, "Scan() decoding for table %s, numRows %lld, took %lld ms",
              table->Name().c_str(), static_cast<ll>(*retRows), ms);
      }
    }
  }
  TRACE(ApiCommon, Debug,
        "-- Exit API ScanNext -- table %s, rows = %lld, scanner = %lld, error = %lld",
        table->Name().c_str(), static_cast<ll>(*retRows),
        static_cast<ll>(reinterpret_cast<intptr_t>(scanner)), static_cast<ll>(err));
  return err;
}

}  // namespace tyrn::fs
