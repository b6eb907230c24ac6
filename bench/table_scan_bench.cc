// table_scan: MB/s of key and value bytes handed out by Scanner::Next over
// the read peer's table of 1 KiB rows in eight tablets, round and round,
// against ReadRPC of as many bytes of the peer's file in 128 KiB calls.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/harness.h"
#include "bench/read_client.h"
#include "bench/read_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = 128u << 10;
constexpr int kRowsPerNext = 1024;

struct ScanState {
  ReadClient* reader = nullptr;  // its client opens the table
  fs::Inode* table = nullptr;
  std::unique_ptr<fs::Scanner> scanner;
  std::vector<fs::ScannedRow> rows = std::vector<fs::ScannedRow>(kRowsPerNext);
};

ScanState& State() {
  static ScanState* s = [] {
    auto* st = new ScanState;  // lives for the program, as its client does
    st->reader = OpenReadClient(kCallBytes);
    int err = 0;
    char* trail = nullptr;
    st->table = st->reader->client->OpenTable("/scan", &trail, &err);
    if (st->table == nullptr) std::abort();
    return st;
  }();
  return *s;
}

// A scan of the whole table, started again at its end.
uint64_t ScanRows(uint64_t n) {
  ScanState& s = State();
  const uint64_t want = n * kCallBytes;
  uint64_t got = 0;
  while (got < want) {
    if (!s.scanner) {
      s.scanner = std::make_unique<fs::Scanner>();
      fs::RowConstraint rc;
      rc.set_maxversions(1);
      fs::StringRef none;
      s.scanner->Init(s.reader->client, s.table, &none, &none, rc, false, false);
    }
    int rows = 0;
    if (s.scanner->Next(kRowsPerNext, s.rows.data(), &rows) != 0) std::abort();
    if (rows == 0) {
      s.scanner.reset();
      continue;
    }
    for (int i = 0; i < rows; i++) got += s.rows[i].keyLength + s.rows[i].rowLength;
  }
  return got;
}

uint64_t ReadCalls(uint64_t n) { return State().reader->Read(n); }

const bool kRegistered =
    Register({"table_scan", Unit::kMBps, ScanRows, ReadCalls, [] { State(); }, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
