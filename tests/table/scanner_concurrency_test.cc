// Scanners under concurrency, for the sanitizer builds: scanners closed
// while their background fetch runs, a consumer polling while another
// thread fetches, and as many flushing scanners with pending puts as the
// write queue has flushers, all of which must finish.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "tests/table/scanner_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kRows = 600;  // of 1 KiB: more than four replies

using ScannerConcurrencyTest = ScannerTest;

TEST_P(ScannerConcurrencyTest, ScannersClosedMidFetch) {
  OpenScanTable("close", {"r00300"});
  PutRows(Keys("r", kRows), 1024);
  ClockPump pump;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([this, t] {
      std::vector<ScannedRow> rows(64);
      for (int round = 0; round < 10; round++) {
        auto s = NewScanner();
        int got = 0;
        // Up to the fourth buffer and beyond: a fetch is under way.
        for (int i = 0; i < 4 + (round + t) % 4; i++) {
          if (s->Next(64, rows.data(), &got) != 0 || got == 0) break;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_P(ScannerConcurrencyTest, AConsumerPollsWhileAnotherThreadFetches) {
  OpenScanTable("poll");
  const auto keys = Keys("m", kRows);
  PutRows(keys, 1024);
  ClockPump pump;
  auto s = std::make_unique<Scanner>();
  RowConstraint rc;
  rc.set_maxversions(1);
  StringRef none;
  ASSERT_EQ(s->InitInternal(client_.get(), inode_, &none, &none, rc, false, false, true, 8, 65536),
            0);
  std::atomic<bool> done{false};
  std::thread fetcher([&] {
    while (!done.load()) {
      bool refill = false;
      int32_t added = 0;
      s->FetchData(&refill, nullptr, nullptr, &added);
      if (s->fetchererr() != 0) break;
    }
  });
  std::vector<std::string> seen;
  Scanner::BufferInfo* finished = nullptr;
  int64_t freed = 0;
  while (seen.size() < keys.size()) {
    ScannedRow* row = nullptr;
    int32_t f = 0;
    ASSERT_EQ(s->GetRowFromBuffer(&row, &f, &finished), 0);
    freed += f;
    if (row == nullptr) {
      std::this_thread::yield();
      continue;
    }
    seen.emplace_back(row->data, row->keyLength);
    s->Advance();
    if (seen.size() % 100 == 0) {
      Scanner::FreeBufferChain(finished);
      finished = nullptr;
    }
  }
  done = true;
  fetcher.join();
  Scanner::FreeBufferChain(finished);
  EXPECT_EQ(seen, keys);
  EXPECT_GT(freed, 0);
  s->Close();
}

TEST_P(ScannerConcurrencyTest, AsManyFlushingScannersAsFlushersAllFinish) {
  OpenScanTable("flushers");
  PutRows(Keys("a", kRows), 1024);
  const int n = g_WriteQueue.numFlushers();
  ASSERT_GT(n, 0);
  ClockPump pump;
  // Each scanner puts a row before each read: every fetch finds puts to
  // flush.
  constexpr int kPutsEach = 40;
  std::vector<std::vector<std::unique_ptr<FakePut>>> pending(static_cast<size_t>(n));
  for (int t = 0; t < n; t++) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "z%03d-", t);
    for (const std::string& k : Keys(prefix, kPutsEach)) {
      pending[t].push_back(NewPut(k, 16));
    }
  }
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; t++) {
    threads.emplace_back([&, t] {
      auto s = NewScanner("", "", true);
      std::vector<ScannedRow> rows(40);
      size_t seen = 0;
      for (int i = 0;; i++) {
        if (i < kPutsEach) {
          std::vector<ApiCommonPut*> v{pending[t][i].get()};
          ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false), 0);
        }
        int got = 0;
        ASSERT_EQ(s->Next(40, rows.data(), &got), 0);
        if (got == 0) break;
        seen += static_cast<size_t>(got);
      }
      EXPECT_GE(seen, static_cast<size_t>(kRows));
      finished++;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(finished.load(), n);
  // The puts after the last flush go before their objects do.
  EXPECT_EQ(PutsOf(inode_)->FlushPutBuffers(client_.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, ScannerConcurrencyTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
