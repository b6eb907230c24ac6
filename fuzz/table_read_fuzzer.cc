// Answers the table client's gets and scans with fuzzer bytes, as the C
// front ends make them: a get of cells (dbclient_read.cc's checks, then
// tyrn_c_result.cc building the result from the reply's row), a scan of
// cells (scanner.cc and scanner_feed.cc, then each scanned row parsed into
// a result), and a get and a scan of JSON documents (the schema-based
// decode of their families' parts). What comes out is named and counted as
// a front end would before handing it on. Plain and secure (sealed data).
//
// A get whose every reply failed must fail; afterwards a plain get of a row
// of cells, answered by the servers, must return the row's two cells.
//
// Operation byte: bit 0 picks the secure cluster; bits 1-2 the call; bit 3
// the key of a get of cells (a row, or none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_scan.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"
#include "fuzz/table_fuzz.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

enum Op { kGetCells, kScanCells, kGetDocuments, kScanDocuments };

fuzz::TableSite sites[2];

uint32_t ProcedureOf(Op op) { return op == kGetCells || op == kGetDocuments ? GetProc : ScanProc; }

// Gets the row of `key`; its error, and its cells in *cells.
int GetCells(fuzz::TableSite& s, const char* key, uint64_t* cells = nullptr) {
  TyrnCGet get(key, std::strlen(key));
  get.rc.setMaxVersions = true;
  get.rc.numVersions = 1;
  std::vector<ApiCommonGet*> gets = {&get};
  const int err = apiCommonGet(gets, true, s.cells, s.client, nullptr);
  uint64_t n = 0;
  if (err == 0 && get.result != nullptr) {
    get.result->populateFamilyNames(s.client, s.cells, nullptr);
    n = get.result->cellCount();
  }
  if (cells != nullptr) *cells = n;
  delete get.result;
  apiCommonFreeArenas(get.arena);
  return err;
}

void ScanCells(fuzz::TableSite& s) {
  TyrnCScan scan("/tables/cells", 13, nullptr, 0);
  scan.rowConstraint.setMaxVersions = true;
  scan.rowConstraint.numVersions = 1;
  std::unique_ptr<Scanner> scanner(apiCommonGetScanner(&scan, s.cells, s.client));
  for (int batch = 0; batch < 8; batch++) {
    std::vector<std::unique_ptr<TyrnCResult>> prepared;
    std::vector<ApiCommonResult*> results;
    for (int i = 0; i < 2; i++) {
      prepared.push_back(std::make_unique<TyrnCResult>(nullptr, 0, scan.tableName, scan.tableLen,
                                                       nullptr, 0, true, false));
      results.push_back(prepared.back().get());
    }
    int rows = 0;
    if (apiCommonScanNext(results, s.cells, scanner.get(), &rows) != 0 || rows == 0) break;
    for (int i = 0; i < rows; i++) {
      if (prepared[i]->populateFamilyNames(s.client, s.cells, &scan.familyIdMap) != 0) break;
      prepared[i]->cellCount();
    }
  }
}

void Read(rowfmt::JsonRecord* r) {
  int64_t v = 0;
  r->getLong(StringRef("a.b.c", 5), v);
  r->getValue(StringRef("d", 1));
  r->print(true);
}

int GetDocuments(fuzz::TableSite& s) {
  Arena arena;
  const StringRef ids[] = {StringRef("key1", 4), StringRef("key3", 4), StringRef("none", 4)};
  rowfmt::JsonRecord* out[3] = {};
  int32_t* errs = nullptr;
  if (int err = jsonGet(s.docs, &arena, s.client, ids, 3, &errs, out)) return err;
  for (rowfmt::JsonRecord* r : out) {
    if (r != nullptr) Read(r);
  }
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
  return 0;
}

void ScanDocuments(fuzz::TableSite& s) {
  Arena arena;
  Scanner scanner;
  const StringRef from, to;
  RowConstraint rc;
  if (scanner.Init(s.client, s.docs, &from, &to, rc, false, true) != 0) return;
  for (int i = 0; i < 8; i++) {
    rowfmt::JsonRecord* r = jsonScanNext(&scanner, &arena);
    if (r == nullptr) break;
    Read(r);
  }
  jsonScanError(&scanner);
  scanner.Close();
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
}

// Makes the call; a get's error (0 when it worked), 0 for a scan.
int Run(fuzz::TableSite& s, Op op, bool noRow = false) {
  switch (op) {
    case kGetCells:
      return GetCells(s, noRow ? "none" : "row2");
    case kScanCells:
      ScanCells(s);
      break;
    case kGetDocuments:
      return GetDocuments(s);
    case kScanDocuments:
      ScanDocuments(s);
      break;
  }
  return 0;
}

void WriteSeeds() {
  const char* ops[] = {"get_cells", "scan_cells", "get_documents", "scan_documents"};
  for (int secure = 0; secure < 2; secure++) {
    for (int op = 0; op < 4; op++) {
      fuzz::RecordSeed(*sites[secure].cluster,
                       {{standin::kTableProgram, ProcedureOf(static_cast<Op>(op))}},
                       static_cast<uint8_t>(secure | op << 1),
                       std::string(secure ? "secure_" : "plain_") + ops[op],
                       [&] { Run(sites[secure], static_cast<Op>(op)); });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::StartProcess();
  sites[0] = fuzz::StartTableSite("fuzztable", false, 17);
  sites[1] = fuzz::StartTableSite("fuzztable.secure", true, 18);
  return fuzz::Ready(WriteSeeds, 16);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  fuzz::TableSite& s = sites[in->op & 1];
  fuzz::InputScope scope(*s.cluster);
  const auto op = static_cast<Op>((in->op >> 1) & 3);
  int err = 0;
  const fuzz::Answered a =
      fuzz::WithAnswer(*s.cluster, *in, {{standin::kTableProgram, ProcedureOf(op)}},
                       [&] { err = Run(s, op, (in->op & 8) != 0); });
  if (op == kGetCells) fuzz::CheckFailed("a get of cells", a, err != 0);
  uint64_t cells = 0;
  fuzz::CheckPlain("a get of a row's cells", GetCells(s, "row2", &cells) == 0 && cells == 2);
  return 0;
}
