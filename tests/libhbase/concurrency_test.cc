// Many threads on two clients send every kind of operation, with flushes,
// a short table lifetime and a small cache limit: every callback runs once,
// and the clients' disconnections come after their last operations.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/client_init_params.h"
#include "tests/client/client_fixture.h"
#include "tests/libhbase/data_fixture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

constexpr int kThreads = 8;
constexpr int kRounds = 25;

// Counts callbacks per operation; an operation frees itself in its callback.
struct Tally {
  std::atomic<int> sent{0};
  std::atomic<int> done{0};
  std::atomic<int> twice{0};
  Events all;
};

struct Op {
  Tally* tally;
  std::atomic<int> calls{0};
  char key[16];
};

void Finish(Op* op) {
  if (op->calls.fetch_add(1) != 0) op->tally->twice++;
  Tally* t = op->tally;
  delete op;
  t->done++;
  t->all.Add();
}

void OnMut(int32_t, hb_client_t, hb_mutation_t m, hb_result_t r, void* ctx) {
  if (r != nullptr) tydb_result_destroy(r);
  tydb_mutation_destroy(m);
  Finish(static_cast<Op*>(ctx));
}

void OnGetDone(int32_t, hb_client_t, hb_get_t g, hb_result_t r, void* ctx) {
  if (r != nullptr) tydb_result_destroy(r);
  tydb_get_destroy(g);
  Finish(static_cast<Op*>(ctx));
}

void OnScanBatch(int32_t err, hb_scanner_t s, hb_result_t* results, size_t n, void* ctx) {
  for (size_t i = 0; i < n; i++) tydb_result_destroy(results[i]);
  // The next batch from the callback, until the end.
  if (err == 0 && n > 0 && tydb_scanner_next(s, OnScanBatch, ctx) == 0) return;
  tydb_scanner_destroy(
      s, [](int32_t, hb_scanner_t, void* c) { Finish(static_cast<Op*>(c)); }, ctx);
}

class ConcurrencyTest : public DataTest {};

TEST_P(ConcurrencyTest, EveryCallbackRunsOnceUnderLoad) {
  hb_client_t second = nullptr;
  ASSERT_EQ(tydb_client_create(conn_, &second), 0);
  clientInitParams->tableOpenThresholdSec = 1;
  maxThreadPoolQueueSize.store(1);  // the cache keeps at most one idle table
  MakeTable("/tables/other");
  Tally tally;
  std::atomic<int> refused{0};
  auto body = [&](int thread) {
    hb_client_t client = thread % 2 == 0 ? client_ : second;
    const char* table = thread % 3 == 0 ? "/tables/other" : kTable;
    for (int round = 0; round < kRounds; round++) {
      auto* op = new Op{&tally};
      snprintf(op->key, sizeof op->key, "t%d-%d", thread, round % 5);
      const size_t klen = std::strlen(op->key);
      tally.sent++;
      int32_t err = 0;
      switch (round % 6) {
        case 0:
        case 1: {
          hb_put_t p = nullptr;
          tydb_put_create(B(op->key), klen, &p);
          tydb_mutation_set_table(p, table, std::strlen(table));
          tydb_put_add_column(p, "f1", 2, B("q"), 1, B("v"), 1);
          err = tydb_mutation_send(client, p, OnMut, op);
          break;
        }
        case 2: {
          hb_delete_t d = nullptr;
          tydb_delete_create(B(op->key), klen, &d);
          tydb_mutation_set_table(d, table, std::strlen(table));
          err = tydb_mutation_send(client, d, OnMut, op);
          break;
        }
        case 3: {
          hb_increment_t inc = nullptr;
          tydb_increment_create(B(op->key), klen, &inc);
          tydb_mutation_set_table(inc, table, std::strlen(table));
          hb_cell_t cell{};
          cell.family = const_cast<byte_t*>(B("f2"));
          cell.family_len = 2;
          cell.qualifier = const_cast<byte_t*>(B("n"));
          cell.qualifier_len = 1;
          tydb_increment_add_column(inc, &cell, 1);
          err = tydb_mutation_send(client, inc, OnMut, op);
          break;
        }
        case 4: {
          hb_get_t g = nullptr;
          tydb_get_create(B(op->key), klen, &g);
          tydb_get_set_table(g, table, std::strlen(table));
          err = tydb_get_send(client, g, OnGetDone, op);
          break;
        }
        default: {
          hb_scanner_t s = nullptr;
          tydb_scanner_create(client, &s);
          tydb_scanner_set_table(s, table, std::strlen(table));
          tydb_scanner_set_num_max_rows(s, 7);
          err = tydb_scanner_next(s, OnScanBatch, op);
          break;
        }
      }
      if (err != 0) refused++;
      if (round % 10 == 9) {
        tydb_client_flush(
            client, [](int32_t, hb_client_t, void*) {}, nullptr);
      }
      if (thread == 0 && round % 8 == 7) TestClock().AdvanceSeconds(1);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(Flush(), 0);
  Events gone;
  ASSERT_EQ(
      tydb_client_destroy(
          second, [](int32_t, hb_client_t, void* e) { static_cast<Events*>(e)->Add(); }, &gone),
      0);
  ASSERT_TRUE(gone.WaitFor(1));
  ASSERT_TRUE(tally.all.WaitFor(kThreads * kRounds));
  EXPECT_EQ(tally.done.load(), tally.sent.load());
  EXPECT_EQ(tally.twice.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clusters, ConcurrencyTest, ::testing::ValuesIn(kHBaseSetups),
                         HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
