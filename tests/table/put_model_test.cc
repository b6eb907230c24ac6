// A seeded model of many writers putting into a table of the stand-in's own
// table server while its tablets split, merge and move under them and the
// server answers busy, moved and mixed rows, refuses some, and loses or
// holds replies. TYRN_PUT_SEED and TYRN_PUT_OPS (rows per thread) choose the
// run; a failure names both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/mutex.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/table_fixture.h"
#include "tests/table/test_put.h"

namespace tyrn::fs::testing {
namespace {

// How a row was handed to the table, and who reports its result.
enum class Form {
  kAsync,        // callback
  kBuffered,     // callback
  kSync,         // buffered; a failure is the table's, for its next put or flush
  kFlushed,      // flushed without waiting; as kSync
  kBlocking,     // flushed and waited for: the call's result
  kRowMutation,  // two parts of one row, flushed and waited for
};

struct ModelRow {
  std::unique_ptr<TestPut> put;
  std::unique_ptr<TestPut> part;  // the second part of a row mutation
  Form form;
  int result = 0;  // of the call that submitted it
};

class PutModelTest : public TableTest {
 protected:
  void SetUp() override {
    Start();
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = {"g", "p"};
    table_ = MakeTable(std::string(kDir) + "/model", shape);
    inode_ = OpenTableOrFail("/tables/model");
    ASSERT_NE(inode_, nullptr);
    puts_ = PutsOf(inode_);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }

  // Scripts the n-th put call of every node, for n = 1 .. calls.
  void ScriptFaults(std::mt19937_64& rng, int calls) {
    for (int n = 1; n <= calls; ++n) {
      const int r = static_cast<int>(rng() % 100);
      std::optional<standin::Fault> f;
      if (r < 8) {
        f = standin::Fault::RowStatus({EAGAIN});
      } else if (r < 14) {
        f = standin::Fault::RowStatus({ERANGE});
      } else if (r < 24) {
        std::vector<int32_t> mixed;
        for (int k = 0; k < 16; ++k)
          mixed.push_back(std::array<int32_t, 3>{0, EAGAIN, ERANGE}[rng() % 3]);
        f = standin::Fault::RowStatus(mixed);
      } else if (r < 26) {
        f = standin::Fault::RowStatus({0, EACCES});
      } else if (r < 29) {
        f = standin::Fault::Drop();
      } else if (r < 33) {
        f = standin::Fault::Hold();
      }
      if (f) OnAllNodes(PutProc, *f, n);
    }
  }

  // Splits, merges and moves tablets at random and releases held replies
  // until `stop`.
  void ChangeTablets(std::mt19937_64 rng, const std::atomic<bool>& stop) {
    while (!stop.load()) {
      std::vector<standin::TabletView> tablets = tables().Tablets(table_);
      if (!tablets.empty()) {
        const standin::TabletView& t = tablets[rng() % tablets.size()];
        switch (rng() % 3) {
          case 0: {
            // Keys start with a letter: split between two of them.
            const char lo = t.start.empty() ? 'a' : t.start[0];
            const char hi = t.end.empty() ? 'z' : t.end[0];
            if (hi - lo >= 2 && tablets.size() < 8) {
              tables().SplitTablet(
                  t.fid, std::string(1, static_cast<char>(lo + 1 + rng() % (hi - lo - 1))));
            }
            break;
          }
          case 1:
            if (tablets.size() > 2) tables().MergeTablet(t.fid);
            break;
          default:
            tables().MoveTablet(t.fid);
        }
      }
      for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).ReleaseHeld();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  FidMsg table_;
  Inode* inode_ = nullptr;
  TablePuts* puts_ = nullptr;
};

TEST_F(PutModelTest, WritersLoseNoRowAndReportEveryOtherWhileTabletsChange) {
  const SeededPutRun run;
  const uint64_t pagesBefore = RegPagesFree();

  std::mt19937_64 scriptRng(run.seed);
  ScriptFaults(scriptRng, 4 * run.ops);

  // Lost replies are given up on soon.
  ScopedCallTimeout callTimeout(5);
  ClockPump pump;
  std::atomic<bool> stop{false};
  std::thread changer([&] { ChangeTablets(std::mt19937_64(run.seed * 7 + 1), stop); });

  constexpr int kThreads = 4;
  std::vector<std::vector<ModelRow>> rows(kThreads);
  // Results of puts and flushes that may carry the table's error.
  std::atomic<int> tableErrors{0};
  TableClientExt* ext = TableClientExtOf(client_.get());
  RunModelWriters(run, kThreads, [&](int t, std::mt19937_64& rng) {
    rows[t].reserve(run.ops);
    for (int i = 0; i < run.ops; ++i) {
      const ModelRowShape shape(rng, t, i, 3000);
      const char* k = shape.key.c_str();
      const size_t len = shape.len;
      const Form form = static_cast<Form>(rng() % 6);
      const char kind = form == Form::kAsync ? 1 : form == Form::kBuffered ? 2 : 0;
      ModelRow m;
      m.form = form;
      m.put = std::make_unique<TestPut>(k, kind, 1 + static_cast<int>(rng() % 2),
                                        std::string(len, static_cast<char>('a' + i % 26)));
      m.put->ts = static_cast<int64_t>(1000 + rng() % 1000);
      m.put->version = m.put->ts;
      std::vector<ApiCommonPut*> v{m.put.get()};
      switch (form) {
        case Form::kAsync:
        case Form::kBuffered:
        case Form::kSync:
          m.result = apiCommonPutOrDelete(v, inode_, client_.get(), false, false, false);
          break;
        case Form::kFlushed:
          m.result = apiCommonPutOrDelete(v, inode_, client_.get(), true, false, false);
          break;
        case Form::kBlocking:
          m.result = apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false);
          break;
        case Form::kRowMutation:
          m.part = std::make_unique<TestPut>(k, 0, 3, "part");
          m.part->version = m.put->version + 10;
          v.push_back(m.part.get());
          m.result = apiCommonPutOrDelete(v, inode_, client_.get(), true, true, true);
          break;
      }
      if (m.result != 0) tableErrors++;
      rows[t].push_back(std::move(m));
      int flushed = 0;
      switch (rng() % 24) {
        case 0:
          flushed = puts_->FlushPutBuffers(client_.get());
          break;
        case 1:
          puts_->FlushRange(client_.get(), StringRef(std::string_view(k)));
          break;
        case 2:
          ext->Flush(client_.get());
          break;
        case 3:
          TestClock().AdvanceSeconds(PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.load());
          break;
      }
      if (flushed != 0) tableErrors++;
    }
  });
  if (puts_->FlushPutBuffers(client_.get()) != 0) tableErrors++;
  stop = true;
  changer.join();
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();

  // Read back from the store.
  std::set<std::string> submitted;
  int unreported = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (const ModelRow& m : rows[t]) {
      const TestPut& p = *m.put;
      submitted.insert(p.key_);
      SCOPED_TRACE(p.key_);
      auto row = tables().Row(table_, p.key_);
      // Qualifier to value and version; a row mutation's second part
      // covers the first.
      std::map<std::string, std::pair<std::string, int64_t>> want, got;
      for (const TestPut* part : {m.put.get(), m.part.get()}) {
        if (part == nullptr) continue;
        for (int c = 0; c < part->cells_; ++c) {
          std::string q = "q";
          q += std::to_string(c);
          want[q] = {part->value_, part->version + c};
        }
      }
      const bool stored = row.has_value();
      if (row) {
        for (const auto& [q, versions] : row->cells[1]) {
          ASSERT_FALSE(versions.empty());
          got[q] = {versions.front().value, versions.front().version};
        }
        EXPECT_EQ(got, want);
      }
      const bool async = m.form == Form::kAsync || m.form == Form::kBuffered;
      if (m.result != 0) {
        // Refused when submitted (the table's earlier error): never taken.
        if (async) {
          EXPECT_EQ(m.result, EIO);
          EXPECT_EQ(p.calls, 0);
          EXPECT_FALSE(stored);
        }
        continue;
      }
      if (async) {
        ASSERT_EQ(p.calls, 1);
        if (p.status == 0) {
          EXPECT_TRUE(stored);
        }
      } else {
        EXPECT_EQ(p.calls, 0);
        if (m.form == Form::kBlocking || m.form == Form::kRowMutation) {
          EXPECT_TRUE(stored);
        } else if (!stored) {
          unreported++;
        }
      }
    }
  }
  // A synchronous row that is missing was reported by a later put or flush.
  if (unreported > 0) {
    EXPECT_GT(tableErrors.load(), 0);
  }
  size_t storedKeys = 0;
  for (const standin::TabletView& tv : tables().Tablets(table_)) storedKeys += tv.rows;
  size_t submittedStored = 0;
  for (const std::string& k : submitted) submittedStored += tables().Row(table_, k) ? 1 : 0;
  // Nothing but submitted rows is stored.
  EXPECT_EQ(storedKeys, submittedStored);

  ExpectPutsAtRest(puts_, client_.get());
  EXPECT_GE(RegPagesFree(), pagesBefore);
  EXPECT_EQ(NumControllers(), run.controllers);
  TableStateOf(inode_)->check_and_clear_periodic_flush();
}

}  // namespace
}  // namespace tyrn::fs::testing
