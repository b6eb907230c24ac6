// Gets, mutations and results against the stand-in's table servers.
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/request_log.h"
#include "standin/cluster/table_server.h"
#include "tests/libhbase/data_fixture.h"
#include "tests/libhbase/log_capture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

TEST_P(DataTest, APutIsReadBackWithItsKeyTableAndCells) {
  ASSERT_EQ(Put("row1", "f1", "q1", "v1"), 0);
  ASSERT_EQ(Put("row1", "f2", "q2", "v2"), 0);
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("row1"), 4, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  hb_result_t r = nullptr;
  ASSERT_EQ(Get(g, &r), 0);
  ASSERT_NE(r, nullptr);
  tydb_get_destroy(g);  // the result keeps what it needs
  const byte_t* key = nullptr;
  size_t len = 0;
  ASSERT_EQ(tydb_result_get_key(r, &key, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), len), "row1");
  const char* table = nullptr;
  ASSERT_EQ(tydb_result_get_table(r, &table, &len), 0);
  EXPECT_EQ(std::string(table, len), kTable);
  size_t n = 0;
  ASSERT_EQ(tydb_result_get_cell_count(r, &n), 0);
  EXPECT_EQ(n, 2u);
  const hb_cell_t** cells = nullptr;
  ASSERT_EQ(tydb_result_get_cells(r, &cells, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cells[1]->family), cells[1]->family_len),
            "f2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cells[1]->value), cells[1]->value_len), "v2");
  free(cells);
  const hb_cell_t* cell = nullptr;
  EXPECT_EQ(tydb_result_get_cell_at(r, 2, &cell), ERANGE);
  EXPECT_EQ(tydb_result_get_cell(r, B("f1"), 2, B("nope"), 4, &cell), ENOENT);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(tydb_result_destroy(r), 0);
  EXPECT_EQ(tydb_result_destroy(nullptr), EINVAL);
}

// A cell that a result lacks is an answer the caller gets as a code, not a
// fault of the library: it is traced below ERROR. A family that the table
// does not have is the caller's mistake and stays an ERROR line.
TEST_P(DataTest, AnAbsentCellIsToldByItsCodeWithoutAnErrorLine) {
  ASSERT_EQ(Put("row1", "f1", "q1", "v1"), 0);
  hb_result_t r = Row("row1");
  ASSERT_NE(r, nullptr);
  struct Case {
    const char* family;
    const char* qualifier;
    size_t position;  // read by position when the family is null
    int32_t err;
    bool errorLine;
  };
  const Case cases[] = {
      {"f1", "nope", 0, ENOENT, false},      // qualifier absent from the family
      {"f2", "q1", 0, ENOENT, false},        // family absent from the result
      {nullptr, nullptr, 1, ERANGE, false},  // past the last cell
      {"nofamily", "q1", 0, ENOENT, true},   // not a family of the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family != nullptr ? c.family : "by position");
    LogCapture trace;
    const hb_cell_t* cell = nullptr;
    if (c.family != nullptr) {
      EXPECT_EQ(tydb_result_get_cell(r, B(c.family), std::strlen(c.family), B(c.qualifier),
                                     std::strlen(c.qualifier), &cell),
                c.err);
    } else {
      EXPECT_EQ(tydb_result_get_cell_at(r, c.position, &cell), c.err);
    }
    EXPECT_EQ(cell, nullptr);
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("ERROR") != std::string::npos, c.errorLine) << text;
  }
  tydb_result_destroy(r);
}

// A put that cannot be prepared says which step failed: a missing family
// of a table that exists is no failure to open that table.
TEST_P(DataTest, APutThatCannotBePreparedNamesTheStepThatFailed) {
  struct Case {
    const char* table;
    const char* family;
    const char* said;
    const char* notSaid;
  };
  const Case cases[] = {
      {kTable, "nofamily", "Could not retrieve column family ids", "Could not open table"},
      {"/tables/absent", "f1", "Could not open table /tables/absent.", "Could not prepare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    hb_put_t p = nullptr;
    ASSERT_EQ(tydb_put_create(B("k"), 1, &p), 0);
    ASSERT_EQ(tydb_mutation_set_table(p, c.table, std::strlen(c.table)), 0);
    ASSERT_EQ(tydb_put_add_column(p, c.family, std::strlen(c.family), B("q"), 1, B("v"), 1), 0);
    LogCapture trace;
    Outcome o;
    ASSERT_EQ(tydb_mutation_send(client_, p, OnMutation, &o), 0);
    EXPECT_EQ(o.err, ENOENT);
    const std::string text = trace.Text();
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
    tydb_mutation_destroy(p);
  }
}

TEST_P(DataTest, AMissingRowGivesNoCells) {
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("absent"), 6, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  hb_result_t r = nullptr;
  EXPECT_EQ(Get(g, &r), 0);
  size_t n = 1;
  if (r != nullptr) {
    EXPECT_EQ(tydb_result_get_cell_count(r, &n), 0);
    EXPECT_EQ(n, 0u);
    const hb_cell_t** cells = nullptr;
    EXPECT_EQ(tydb_result_get_cells(r, &cells, &n), 0);
    EXPECT_EQ(n, 0u);
    free(cells);
    tydb_result_destroy(r);
  }
  tydb_get_destroy(g);
}

TEST_P(DataTest, SendsReportBadArgumentsThroughTheCallback) {
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("k"), 1, &g), 0);
  EXPECT_EQ(tydb_get_send(client_, g, nullptr, nullptr), EINVAL);
  hb_result_t r = nullptr;
  EXPECT_EQ(Get(g, &r), EINVAL);  // no table
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_get_add_column(g, "nofamily", 8, nullptr, 0), 0);
  EXPECT_EQ(Get(g, &r), ENOENT);
  tydb_get_destroy(g);
  // A put handle is not a get.
  hb_put_t p = nullptr;
  ASSERT_EQ(tydb_put_create(B("k"), 1, &p), 0);
  EXPECT_EQ(tydb_get_set_table(p, kTable, 1), EINVAL);
  hb_increment_t inc = nullptr;
  ASSERT_EQ(tydb_increment_create(B("k"), 1, &inc), 0);
  EXPECT_EQ(tydb_put_add_column(inc, "f1", 2, B("q"), 1, B("v"), 1), EINVAL);
  EXPECT_EQ(tydb_mutation_set_durability(p, false), EOPNOTSUPP);
  EXPECT_EQ(tydb_mutation_set_bufferable(inc, false), EINVAL);
  Outcome o;
  EXPECT_EQ(tydb_mutation_send(client_, p, OnMutation, &o), 0);
  EXPECT_EQ(o.err, EINVAL);  // no table
  tydb_mutation_destroy(p);
  tydb_mutation_destroy(inc);
}

TEST_P(DataTest, CountedFamilyNamesAreReadByTheirLength) {
  ASSERT_EQ(Put("row", "f1", "q", "v"), 0);
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("row"), 3, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  // "f1x" counted as 2 bytes names f1.
  ASSERT_EQ(tydb_get_add_column(g, "f1x", 2, nullptr, 0), 0);
  hb_result_t r = nullptr;
  ASSERT_EQ(Get(g, &r), 0);
  ASSERT_NE(r, nullptr);
  const hb_cell_t* cell = nullptr;
  EXPECT_EQ(tydb_result_get_cell(r, B("f1x"), 2, B("q"), 1, &cell), 0);
  EXPECT_EQ(tydb_result_get_cell(r, B("f1x"), 3, B("q"), 1, &cell), ENOENT);
  tydb_result_destroy(r);
  tydb_get_destroy(g);
}

TEST_P(DataTest, AppendsAndIncrementsReturnTheNewValues) {
  ASSERT_EQ(Put("acc", "f1", "s", "ab"), 0);
  hb_append_t a = nullptr;
  ASSERT_EQ(tydb_append_create(B("acc"), 3, &a), 0);
  ASSERT_EQ(tydb_mutation_set_table(a, kTable, std::strlen(kTable)), 0);
  hb_cell_t cell{};
  cell.family = const_cast<byte_t*>(B("f1"));
  cell.family_len = 2;
  cell.qualifier = const_cast<byte_t*>(B("s"));
  cell.qualifier_len = 1;
  cell.value = const_cast<byte_t*>(B("cd"));
  cell.value_len = 2;
  ASSERT_EQ(tydb_append_add_column(a, &cell), 0);
  hb_result_t r = nullptr;
  ASSERT_EQ(Send(a, &r), 0);
  ASSERT_NE(r, nullptr);
  tydb_mutation_destroy(a);  // the result keeps its own names
  const hb_cell_t* got = nullptr;
  ASSERT_EQ(tydb_result_get_cell_at(r, 0, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->family), got->family_len), "f1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->value), got->value_len), "abcd");
  tydb_result_destroy(r);

  hb_increment_t inc = nullptr;
  ASSERT_EQ(tydb_increment_create(B("cnt"), 3, &inc), 0);
  ASSERT_EQ(tydb_mutation_set_table(inc, kTable, std::strlen(kTable)), 0);
  cell.qualifier = const_cast<byte_t*>(B("n"));
  ASSERT_EQ(tydb_increment_add_column(inc, &cell, 5), 0);
  ASSERT_EQ(Send(inc, nullptr), 0);
  ASSERT_EQ(Send(inc, &r), 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(tydb_result_get_cell_at(r, 0, &got), 0);
  int64_t v = 0;
  ASSERT_EQ(got->value_len, sizeof v);
  std::memcpy(&v, got->value, sizeof v);
  EXPECT_EQ(v, 10);
  tydb_result_destroy(r);
  tydb_mutation_destroy(inc);
}

TEST_P(DataTest, DeletesRemoveRowsAndColumns) {
  ASSERT_EQ(Put("gone", "f1", "a", "1"), 0);
  ASSERT_EQ(Put("gone", "f1", "b", "2"), 0);
  tydb_delete_t d = nullptr;
  ASSERT_EQ(tydb_delete_create(B("gone"), 4, &d), 0);
  ASSERT_EQ(tydb_mutation_set_table(d, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_mutation_set_bufferable(d, false), 0);
  ASSERT_EQ(tydb_delete_add_column(d, B("f1"), 2, B("a"), 1, INT64_MAX), 0);
  EXPECT_EQ(tydb_delete_add_column_exact(d, B("f1"), 2, B("b"), 1, 5), EINVAL);
  ASSERT_EQ(Send(d), 0);
  ASSERT_EQ(Flush(), 0);
  EXPECT_EQ(ValueOf("gone", "f1", "a"), "");
  EXPECT_EQ(ValueOf("gone", "f1", "b"), "2");
  tydb_mutation_destroy(d);
  ASSERT_EQ(tydb_delete_create(B("gone"), 4, &d), 0);
  ASSERT_EQ(tydb_mutation_set_table(d, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_mutation_set_bufferable(d, false), 0);
  ASSERT_EQ(Send(d), 0);
  ASSERT_EQ(Flush(), 0);
  EXPECT_EQ(ValueOf("gone", "f1", "b"), "");
  tydb_mutation_destroy(d);
}

TEST_P(DataTest, BufferedPutsCompleteAtTheFlushAndResultsOutliveTheirClient) {
  constexpr int kRows = 20;
  std::vector<hb_put_t> puts;
  Outcome o;
  std::vector<std::string> keys;
  for (int i = 0; i < kRows; i++) {
    char key[16];
    snprintf(key, sizeof key, "b%d", i);
    keys.emplace_back(key);
  }
  for (int i = 0; i < kRows; i++) {
    hb_put_t p = nullptr;
    ASSERT_EQ(tydb_put_create(B(keys[i].c_str()), keys[i].size(), &p), 0);
    ASSERT_EQ(tydb_mutation_set_table(p, kTable, std::strlen(kTable)), 0);
    ASSERT_EQ(tydb_put_add_column(p, "f1", 2, B("q"), 1, B("v"), 1), 0);
    ASSERT_EQ(tydb_mutation_send(client_, p, OnMutation, &o), 0);
    puts.push_back(p);
  }
  ASSERT_EQ(Flush(), 0);
  // The flush came after every put's callback.
  EXPECT_EQ(o.done.count(), kRows);
  EXPECT_EQ(o.err, 0);
  for (hb_put_t p : puts) tydb_mutation_destroy(p);

  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("b3"), 2, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  hb_result_t r = nullptr;
  ASSERT_EQ(Get(g, &r), 0);
  tydb_get_destroy(g);
  DestroyClient();
  ASSERT_EQ(tydb_connection_destroy(conn_), 0);
  Forget(conn_);
  size_t n = 0;
  ASSERT_EQ(tydb_result_get_cell_count(r, &n), 0);
  EXPECT_EQ(n, 1u);
  const hb_cell_t* cell = nullptr;
  EXPECT_EQ(tydb_result_get_cell(r, B("f1"), 2, B("q"), 1, &cell), 0);
  EXPECT_EQ(tydb_result_destroy(r), 0);
}

// Runs of puts that the pool's workers take together, with the flush sent
// while they may still be handing them over: the flush still comes after
// the callback of every put sent before it, without a periodic pass.
TEST_P(DataTest, AFlushSentDuringHandOversWaitsForEveryEarlierPut) {
  constexpr int kRounds = 20;
  constexpr int kRows = 300;
  std::vector<std::string> keys;
  for (int i = 0; i < kRows; i++) {
    char key[16];
    snprintf(key, sizeof key, "h%03d", i);
    keys.emplace_back(key);
  }
  std::vector<hb_put_t> puts;
  for (const std::string& key : keys) {
    hb_put_t p = nullptr;
    ASSERT_EQ(tydb_put_create(B(key.c_str()), key.size(), &p), 0);
    puts.push_back(p);
    ASSERT_EQ(tydb_mutation_set_table(p, kTable, std::strlen(kTable)), 0);
    ASSERT_EQ(tydb_put_add_column(p, "f1", 2, B("q"), 1, B("v"), 1), 0);
  }
  for (int round = 0; round < kRounds; round++) {
    Outcome o;
    for (hb_put_t p : puts) ASSERT_EQ(tydb_mutation_send(client_, p, OnMutation, &o), 0);
    ASSERT_EQ(Flush(), 0) << "round " << round;
    EXPECT_EQ(o.done.count(), kRows) << "round " << round;
    EXPECT_EQ(o.err, 0);
  }
  for (hb_put_t p : puts) tydb_mutation_destroy(p);
}

// The uids of the gets that the table servers were sent.
std::vector<uint32_t> GetterUids(standin::Cluster* c) {
  std::vector<uint32_t> uids;
  for (int i = 0; i < c->size(); i++) {
    for (const standin::LogEntry& e : c->node(i).log().Entries()) {
      GetRequest req;
      if (e.program == standin::kTableProgram && e.procedure == GetProc && e.Parse(&req)) {
        uids.push_back(req.creds().uid());
      }
    }
  }
  return uids;
}

TEST_P(DataTest, AGetTheServerRefusesCallsBackWithAPositiveCode) {
  ASSERT_EQ(Put("row", "f1", "q", "v"), 0);
  struct Case {
    const char* what;
    std::function<int32_t(hb_get_t)> set;
  } cases[] = {
      {"reversed time range", [](hb_get_t g) { return tydb_get_set_timerange(g, 10, 5); }},
      {"no versions", [](hb_get_t g) { return tydb_get_set_num_versions(g, 0); }},
      {"negative versions", [](hb_get_t g) { return tydb_get_set_num_versions(g, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hb_get_t g = nullptr;
    ASSERT_EQ(tydb_get_create(B("row"), 3, &g), 0);
    ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
    ASSERT_EQ(c.set(g), 0);
    hb_result_t r = nullptr;
    EXPECT_EQ(Get(g, &r), EINVAL);
    EXPECT_EQ(r, nullptr);
    tydb_get_destroy(g);
  }
}

// A counted name is read by its length: one that holds a NUL byte would
// name something else once it becomes a path, and is refused unsent.
TEST_P(DataTest, ACountedNameHoldingANulByteIsRefusedUnsent) {
  const std::string table = std::string(kTable) + std::string("\0junk", 5);
  const std::string family("f1\0x", 4);
  const int gets = static_cast<int>(GetterUids(c_).size());
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("row"), 3, &g), 0);
  EXPECT_EQ(tydb_get_set_table(g, table.data(), table.size()), EINVAL);
  EXPECT_EQ(tydb_get_set_namespace(g, family.data(), family.size()), EINVAL);
  EXPECT_EQ(tydb_get_add_column(g, family.data(), family.size(), B("q"), 1), EINVAL);
  tydb_get_destroy(g);
  hb_put_t p = nullptr;
  ASSERT_EQ(tydb_put_create(B("row"), 3, &p), 0);
  EXPECT_EQ(tydb_mutation_set_table(p, table.data(), table.size()), EINVAL);
  EXPECT_EQ(tydb_put_add_column(p, family.data(), family.size(), B("q"), 1, B("v"), 1), EINVAL);
  hb_cell_t cell{};
  cell.family = const_cast<byte_t*>(B(family.data()));
  cell.family_len = family.size();
  cell.qualifier = const_cast<byte_t*>(B("q"));
  cell.qualifier_len = 1;
  cell.value = const_cast<byte_t*>(B("v"));
  cell.value_len = 1;
  EXPECT_EQ(tydb_put_add_cell(p, &cell), EINVAL);
  tydb_mutation_destroy(p);
  tydb_delete_t d = nullptr;
  ASSERT_EQ(tydb_delete_create(B("row"), 3, &d), 0);
  EXPECT_EQ(tydb_delete_add_column(d, B(family.data()), family.size(), nullptr, 0, 5), EINVAL);
  tydb_mutation_destroy(d);
  hb_scanner_t s = nullptr;
  ASSERT_EQ(tydb_scanner_create(client_, &s), 0);
  EXPECT_EQ(tydb_scanner_set_table(s, table.data(), table.size()), EINVAL);
  EXPECT_EQ(tydb_scanner_add_column(s, B(family.data()), family.size(), nullptr, 0), EINVAL);
  ASSERT_EQ(tydb_scanner_destroy(s, nullptr, nullptr), 0);
  tydb_columndesc desc = nullptr;
  EXPECT_EQ(tydb_coldesc_create(B(family.data()), family.size(), &desc), EINVAL);
  EXPECT_EQ(static_cast<int>(GetterUids(c_).size()), gets) << "nothing was sent";
  EXPECT_EQ(ValueOf("row", "f1", "q"), "") << "nothing was written";
}

// C callers often count a literal's terminator (`sizeof "/t"`): one
// trailing NUL ends the name, while a NUL with bytes after it is refused.
TEST_P(DataTest, ANameCountedWithItsTerminatorNamesTheSameTableAndFamily) {
  const std::string table(kTable);
  const std::string tableNul(kTable, table.size() + 1);
  std::string tableInner = table;
  tableInner.append("\0x", 2);
  const std::string f1Nul("f1\0", 3);
  const std::string f1Inner("f1\0x", 4);
  struct Case {
    const char* what;
    const std::string& table;
    const char* family;
    size_t familyLen;
    int32_t tableWant;
    int32_t familyWant;
  } cases[] = {
      {"both counted without", table, "f1", 2, 0, 0},
      {"table counted with its NUL", tableNul, "f1", 2, 0, 0},
      {"family counted with its NUL", table, f1Nul.data(), 3, 0, 0},
      {"both counted with", tableNul, f1Nul.data(), 3, 0, 0},
      {"table with a NUL inside", tableInner, "f1", 2, EINVAL, 0},
      {"family with a NUL inside", table, f1Inner.data(), 4, 0, EINVAL},
      {"family that is only a NUL", table, f1Nul.data() + 2, 1, 0, EINVAL},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* key = Keep(std::string{'n', static_cast<char>('0' + row++)});
    const size_t keyLen = std::strlen(key);
    hb_put_t p = nullptr;
    ASSERT_EQ(hb_put_create(B(key), keyLen, &p), 0);
    const int32_t setTable = hb_mutation_set_table(p, c.table.data(), c.table.size());
    const int32_t addColumn = hb_put_add_column(p, B(c.family), c.familyLen, B("q"), 1, B("v"), 1);
    hb_get_t g = nullptr;
    ASSERT_EQ(hb_get_create(B(key), keyLen, &g), 0);
    const int32_t getTable = hb_get_set_table(g, c.table.data(), c.table.size());
    const int32_t getColumn = hb_get_add_column(g, B(c.family), c.familyLen, B("q"), 1);
    EXPECT_EQ(setTable, c.tableWant);
    EXPECT_EQ(getTable, c.tableWant);
    EXPECT_EQ(addColumn, c.familyWant);
    EXPECT_EQ(getColumn, c.familyWant);
    if (c.tableWant != 0 || c.familyWant != 0) {
      hb_mutation_destroy(p);
      hb_get_destroy(g);
      continue;
    }
    ASSERT_EQ(hb_mutation_set_bufferable(p, false), 0);
    EXPECT_EQ(Send(p), 0);
    hb_mutation_destroy(p);
    hb_result_t r = nullptr;
    ASSERT_EQ(Get(g, &r), 0);
    ASSERT_NE(r, nullptr);
    const hb_cell_t* cell = nullptr;
    ASSERT_EQ(hb_result_get_cell(r, B("f1"), 2, B("q"), 1, &cell), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell->value), cell->value_len), "v");
    hb_result_destroy(r);
    hb_get_destroy(g);
  }
  for (int i = 0; i < row; ++i) {
    const bool stored = i < 4;
    EXPECT_EQ(ValueOf(std::string{'n', static_cast<char>('0' + i)}, "f1", "q"), stored ? "v" : "")
        << cases[i].what;
  }
}

// A process acts for others with a ticket that lets it; an ordinary user's
// ticket gets the cluster's refusal, and a plain cluster, without a proxy
// entry, lets the process act only as itself.
class ActingForOthersTest : public DataTest {};

TEST_P(ActingForOthersTest, AConnectionAsAnotherUserActsAsThatUserOnlyWithTheRight) {
  ASSERT_EQ(Put("mine", "f1", "q", "v"), 0);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  tydb_connection_t other = Connect("nobody");
  ASSERT_NE(other, nullptr);
  auto* conn = static_cast<db::TyrnDBConnectionHandle*>(other);
  ASSERT_NE(conn->userInfo(), nullptr);
  EXPECT_STREQ(conn->userInfo()->getUserName(), "nobody");
  EXPECT_EQ(conn->userInfo()->isImpersonatedUser(), getuid() != conn->userInfo()->getUserID());
  hb_client_t c = nullptr;
  ASSERT_EQ(tydb_client_create(other, &c), 0);
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("mine"), 4, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  Outcome o;
  ASSERT_EQ(tydb_get_send(c, g, OnGet, &o), 0);
  ASSERT_TRUE(o.done.WaitFor(1));
  const bool refused = GetParam().secure && !GetParam().proxyTicket;
  EXPECT_EQ(o.err, refused ? EPERM : 0);
  if (o.result != nullptr) tydb_result_destroy(o.result);
  tydb_get_destroy(g);
  if (refused) {
    EXPECT_TRUE(GetterUids(c_).empty()) << "refused already when the table opened";
  } else {
    const uint32_t actor = GetParam().secure ? nobody->pw_uid : getuid();
    EXPECT_EQ(GetterUids(c_), std::vector<uint32_t>{actor});
  }
  Events gone;
  ASSERT_EQ(tydb_client_destroy(
                c, [](int32_t, hb_client_t, void* e) { static_cast<Events*>(e)->Add(); }, &gone),
            0);
  ASSERT_TRUE(gone.WaitFor(1));
}

TEST_P(DataTest, ASendToAFullPoolQueueCallsBackWith105AndCountsNothing) {
  auto full = std::make_unique<FullPool>(kPoolThreads, kPoolQueue);
  ASSERT_TRUE(full->ok());
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("k"), 1, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  Outcome o;
  ASSERT_EQ(tydb_get_send(client_, g, OnGet, &o), 0);
  EXPECT_EQ(o.err, ENOBUFS);  // on the calling thread, before the send returned
  hb_put_t p = nullptr;
  ASSERT_EQ(tydb_put_create(B("k"), 1, &p), 0);
  ASSERT_EQ(tydb_mutation_set_table(p, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_put_add_column(p, "f1", 2, B("q"), 1, B("v"), 1), 0);
  Outcome m;
  ASSERT_EQ(tydb_mutation_send(client_, p, OnMutation, &m), 0);
  EXPECT_EQ(m.err, ENOBUFS);
  uint32_t outstanding = 1;
  uint64_t enqueued = 1, unflushed = 1;
  size_t records = 1;
  static_cast<db::TyrnDBClientHandle*>(client_)->countsForTest(&outstanding, &enqueued, &unflushed,
                                                               &records);
  EXPECT_EQ(outstanding + enqueued + unflushed + records, 0u);
  full.reset();
  tydb_get_destroy(g);
  tydb_mutation_destroy(p);
}

INSTANTIATE_TEST_SUITE_P(Clusters, DataTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);
const HBaseSetup kActingSetups[] = {{"Plain"}, {"Secure", true}, {"SecureProxy", true, true}};
INSTANTIATE_TEST_SUITE_P(Clusters, ActingForOthersTest, ::testing::ValuesIn(kActingSetups),
                         HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
