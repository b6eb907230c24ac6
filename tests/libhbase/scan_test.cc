// Scanners against the stand-in: batches, the end of a scan, filters and
// the frozen description.
#include <cstring>
#include <mutex>
#include <set>

#include "tests/libhbase/data_fixture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

// Reads a whole scan, asking for each next batch from the callback.
struct ScanRun {
  std::mutex mu;
  std::set<std::string> keys;
  std::vector<size_t> batches;
  int32_t err = 0;
  Events ended;
  Events destroyed;

  static void OnBatch(int32_t err, hb_scanner_t s, hb_result_t* results, size_t n, void* ctx) {
    auto* run = static_cast<ScanRun*>(ctx);
    {
      std::lock_guard<std::mutex> l(run->mu);
      run->err = err;
      for (size_t i = 0; i < n; i++) {
        const byte_t* key = nullptr;
        size_t len = 0;
        EXPECT_EQ(tydb_result_get_key(results[i], &key, &len), 0);
        run->keys.emplace(reinterpret_cast<const char*>(key), len);
        tydb_result_destroy(results[i]);
      }
      if (err == 0 && n > 0) run->batches.push_back(n);
    }
    if (err != 0 || n == 0) {
      run->ended.Add();
      return;
    }
    EXPECT_EQ(tydb_scanner_next(s, OnBatch, ctx), 0);
  }
  static void OnDestroy(int32_t err, hb_scanner_t, void* ctx) {
    EXPECT_EQ(err, 0);
    static_cast<ScanRun*>(ctx)->destroyed.Add();
  }
};

class ScanTest : public DataTest {
 protected:
  hb_scanner_t NewScanner() {
    hb_scanner_t s = nullptr;
    EXPECT_EQ(tydb_scanner_create(client_, &s), 0);
    EXPECT_EQ(tydb_scanner_set_table(s, kTable, std::strlen(kTable)), 0);
    return s;
  }
  void RunAndDestroy(hb_scanner_t s, ScanRun* run) {
    ASSERT_EQ(tydb_scanner_next(s, ScanRun::OnBatch, run), 0);
    ASSERT_TRUE(run->ended.WaitFor(1));
    ASSERT_EQ(tydb_scanner_destroy(s, ScanRun::OnDestroy, run), 0);
    ASSERT_TRUE(run->destroyed.WaitFor(1));
  }
};

TEST_P(ScanTest, ReadsEveryRowInBatchesUntilTheEnd) {
  for (const char* k : {"r0", "r1", "r2", "r3", "r4", "r5", "r6"}) {
    ASSERT_EQ(Put(k, "f1", "q", "v"), 0);
  }
  hb_scanner_t s = NewScanner();
  ASSERT_EQ(tydb_scanner_set_num_max_rows(s, 0), EINVAL);
  ASSERT_EQ(tydb_scanner_set_num_max_rows(s, 3), 0);
  ScanRun run;
  RunAndDestroy(s, &run);
  EXPECT_EQ(run.err, 0);
  EXPECT_EQ(run.keys.size(), 7u);
  for (size_t n : run.batches) EXPECT_LE(n, 3u);
}

TEST_P(ScanTest, AFilterAndARangeKeepOnlyTheirRows) {
  for (const char* k : {"s-1", "s-2", "s-3", "t-1", "t-2"}) ASSERT_EQ(Put(k, "f1", "q", "v"), 0);
  const char filter[] = "PrefixFilter('s-')";
  hb_scanner_t s = NewScanner();
  ASSERT_EQ(tydb_scanner_set_filter(s, B(filter), -1), EINVAL);
  ASSERT_EQ(tydb_scanner_set_filter(s, B(filter), std::strlen(filter)), 0);
  ScanRun run;
  RunAndDestroy(s, &run);
  EXPECT_EQ(run.keys, (std::set<std::string>{"s-1", "s-2", "s-3"}));

  hb_scanner_t r = NewScanner();
  ASSERT_EQ(tydb_scanner_set_start_row(r, B("s-2"), 3), 0);
  ASSERT_EQ(tydb_scanner_set_end_row(r, B("t-2"), 3), 0);
  ScanRun ranged;
  RunAndDestroy(r, &ranged);
  EXPECT_EQ(ranged.keys, (std::set<std::string>{"s-2", "s-3", "t-1"}));
}

TEST_P(ScanTest, TheDescriptionIsFrozenOnceTheScanStarted) {
  ASSERT_EQ(Put("one", "f1", "q", "v"), 0);
  hb_scanner_t s = NewScanner();
  ASSERT_EQ(tydb_scanner_set_timerange(s, 5, 5), EINVAL);
  Events first;
  ASSERT_EQ(tydb_scanner_next(
                s,
                [](int32_t, hb_scanner_t, hb_result_t* results, size_t n, void* e) {
                  for (size_t i = 0; i < n; i++) tydb_result_destroy(results[i]);
                  static_cast<Events*>(e)->Add();
                },
                &first),
            0);
  ASSERT_TRUE(first.WaitFor(1));
  EXPECT_EQ(tydb_scanner_set_table(s, kTable, 2), EINVAL);
  EXPECT_EQ(tydb_scanner_add_column(s, B("f1"), 2, nullptr, 0), EINVAL);
  ScanRun run;
  ASSERT_EQ(tydb_scanner_destroy(s, ScanRun::OnDestroy, &run), 0);
  ASSERT_TRUE(run.destroyed.WaitFor(1));
}

TEST_P(ScanTest, AScanTheServerRefusesCallsBackWithAPositiveCode) {
  ASSERT_EQ(Put("one", "f1", "q", "v"), 0);
  hb_scanner_t s = NewScanner();
  ASSERT_EQ(tydb_scanner_set_num_versions(s, 0), 0);
  ScanRun run;
  RunAndDestroy(s, &run);
  EXPECT_EQ(run.err, EINVAL);
  EXPECT_TRUE(run.keys.empty());
}

TEST_P(ScanTest, AnUnknownFamilyOrTableFailsTheFirstNext) {
  hb_scanner_t s = NewScanner();
  ASSERT_EQ(tydb_scanner_add_column(s, B("nofamily"), 0, nullptr, 0), 0);
  Outcome o;
  auto cb = [](int32_t err, hb_scanner_t, hb_result_t*, size_t, void* x) {
    static_cast<Outcome*>(x)->err = err;
  };
  ASSERT_EQ(tydb_scanner_next(s, cb, &o), 0);
  EXPECT_EQ(o.err, ENOENT);
  ASSERT_EQ(tydb_scanner_destroy(s, nullptr, nullptr), 0);
  hb_scanner_t none = nullptr;
  ASSERT_EQ(tydb_scanner_create(client_, &none), 0);
  ASSERT_EQ(tydb_scanner_next(none, cb, &o), 0);
  EXPECT_EQ(o.err, EINVAL);  // no table
  ASSERT_EQ(tydb_scanner_destroy(none, nullptr, nullptr), 0);
  EXPECT_EQ(tydb_scanner_next(nullptr, nullptr, nullptr), EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Clusters, ScanTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
