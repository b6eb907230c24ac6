// Answers the table client's schema and tablet-map calls with fuzzer
// bytes: the column-family listing and the table's attributes that fill the
// schema cache (of a table of cells and of a JSON table, whose families
// map to field paths), and the tablet lookups that fill the tablet cache
// (one tablet, several, and a tablet's partition keys). Each input starts
// from an empty cache of the table, and what the cache then holds is used
// as reads and puts use it. A call whose every reply failed must fail;
// afterwards the same call, answered by the servers, must work.
//
// Operation byte: bit 0 picks the secure cluster, bit 1 the JSON table;
// bits 2-4 the call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fuzz/table_fuzz.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

enum Op { kFamilies, kTableAttr, kTablet, kTablets, kPartitions };
constexpr int kOps = 5;

fuzz::TableSite sites[2];

uint32_t ProcedureOf(Op op) {
  switch (op) {
    case kFamilies:
      return ColumnFamilyScanProc;
    case kTableAttr:
      return GetTableSchemaProc;
    case kTablet:
    case kTablets:
      return TabletLookupProc;
    case kPartitions:
      return GetPartitionSplitsProc;
  }
  return 0;
}

// Reads everything the schema cache holds, as gets, scans and puts do.
void UseSchema(FenClient* client, TableState* t) {
  for (int id = 0; id <= 4; id++) delete[] t->GetFamilyName(client, id);
  int id = 0;
  for (const char* name : {"f", "a", "a.b", "default", "none"}) t->GetFamilyId(client, name, &id);
  SchemaFamily family;
  t->GetSchemaFamily(1, &family);
  std::vector<int> ids;
  t->GetSchemaFamilyIds(&ids);
  t->getNumCF();
  size_t len = 0;
  char* bytes = nullptr;
  if (t->GetSerializedSchemaBytes(client, &len, &bytes) == 0) delete[] bytes;
  sortedCFIdsAndCompRC* sorted = nullptr;
  if (t->GetSortedCFIds(&sorted) == 0 && sorted != nullptr) t->ReleaseSortedCFIds(sorted);
  JsonPathToIdRC* pathToId = nullptr;
  if (t->GetJsonPathToIdMap(&pathToId) == 0 && pathToId != nullptr) {
    t->ReleaseJsonPathToIdMap(pathToId);
  }
  IdToJsonPathRC* idToPath = nullptr;
  if (t->GetIdtoJsonPathMap(&idToPath) == 0 && idToPath != nullptr) {
    t->ReleaseIdtoJsonPathMap(idToPath);
  }
}

void UseTablets(FenClient* client, TableState* t) {
  for (const char* key : {"", "key1", "key3", "zzz"}) {
    TabletEntry te;
    t->GetTabletEntry(client, StringRef(key, std::strlen(key)), &te, false);
  }
  t->TabletCount();
}

// Makes the call from an empty cache of the table and uses what it
// cached; the call's error, 0 when it worked.
int Run(fuzz::TableSite& s, bool json, Op op) {
  Inode* table = json ? s.docs : s.cells;
  TableState* t = TableStateOf(table);
  t->ResetTable();
  int err = 0;
  switch (op) {
    case kFamilies:
    case kTableAttr:
      err = t->UpdateSchema(s.client);
      UseSchema(s.client, t);
      break;
    case kTablet: {
      TabletEntry te;
      err = t->GetTabletEntry(s.client, StringRef("key3", 4), &te, false);
      UseTablets(s.client, t);
      break;
    }
    case kTablets: {
      TabletLookupResponse resp;
      err = s.client->GetTabletsRPC(table, StringRef("", 0), 4, &resp);
      break;
    }
    case kPartitions: {
      TabletEntry te;
      err = t->GetTabletEntry(s.client, StringRef("key1", 4), &te, true);
      UseTablets(s.client, t);
      break;
    }
  }
  return err;
}

void WriteSeeds() {
  const char* ops[] = {"families", "table_attr", "tablet", "tablets", "partitions"};
  for (int secure = 0; secure < 2; secure++) {
    for (int json = 0; json < 2; json++) {
      for (int op = 0; op < kOps; op++) {
        fuzz::RecordSeed(
            *sites[secure].cluster, {{standin::kTableProgram, ProcedureOf(static_cast<Op>(op))}},
            static_cast<uint8_t>(secure | json << 1 | op << 2),
            std::string(secure ? "secure_" : "plain_") + (json ? "json_" : "cells_") + ops[op],
            [&] { Run(sites[secure], json != 0, static_cast<Op>(op)); });
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::StartProcess();
  sites[0] = fuzz::StartTableSite("fuzzmeta", false, 19);
  sites[1] = fuzz::StartTableSite("fuzzmeta.secure", true, 20);
  return fuzz::Ready(WriteSeeds, 32);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  fuzz::TableSite& s = sites[in->op & 1];
  fuzz::InputScope scope(*s.cluster);
  const auto op = static_cast<Op>(((in->op >> 2) & 7) % kOps);
  const bool json = (in->op & 2) != 0;
  int err = 0;
  const fuzz::Answered a =
      fuzz::WithAnswer(*s.cluster, *in, {{standin::kTableProgram, ProcedureOf(op)}},
                       [&] { err = Run(s, json, op); });
  fuzz::CheckFailed("a table's schema or tablet call", a, err != 0);
  fuzz::CheckPlain("a table's schema or tablet call", Run(s, json, op) == 0);
  return 0;
}
