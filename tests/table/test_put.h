// A put for the put-buffer tests: one family (id 1) of `cells` cells
// "q<i>" with the value `value` and the versions `version` + i, or none for
// a delete. It counts its callbacks and records their results.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/table/fake_put.h"

namespace tyrn::fs::testing {

class TestPut final : public PutStub {
 public:
  TestPut(std::string key, char kind, int cells, std::string value = "v")
      : key_(std::move(key)), kind_(kind), cells_(cells), value_(std::move(value)) {}

  StringRef* getTableUuid() override { return nullptr; }
  void getTableUuid(StringRef* out) override { *out = StringRef(); }
  ARow* getARow() override { return arow; }
  void setTimeStamp(int64_t) override {}
  int64_t getTimeStamp() override { return ts; }
  char getType() override { return kind_; }
  int getNumCells() override { return cells_; }
  int getNumFamilies() override { return cells_ > 0 ? 1 : 0; }
  int getRowSize() override {
    return static_cast<int>(key_.size() + cells_ * (value_.size() + 16) + declaredExtra);
  }
  void getKey(StringRef* out) override { *out = StringRef(key_); }
  const StringRef* getKey() override {
    ref_ = StringRef(key_);
    return &ref_;
  }
  int encodeRow(CompressedRow* crow, BulkLoadRow*, rowfmt::RowColEncoder* enc, size_t start,
                size_t* counter, bool) override {
    if (encodedOn != nullptr) encodedOn->store(std::this_thread::get_id());
    if (cells_ == 0) return 0;
    enc->Reset();
    for (int i = 0; i < cells_; ++i) {
      char q[16];
      const int qlen = std::snprintf(q, sizeof q, "q%d", i);
      if (enc->PutColumn(q, static_cast<size_t>(qlen)) != 0 ||
          enc->PutValue(version + i, true) != 0 ||
          enc->PutBinary(value_.data(), value_.size()) != 0) {
        return EINVAL;
      }
    }
    FamilyValueIndex* f = crow->add_families();
    f->set_id(1);
    f->set_length(static_cast<uint32_t>(*counter - start));
    return 0;
  }
  int encodeRow(rowfmt::RowColEncoder*, TempBuf*, CheckAndPutRequest*, bool) override {
    return EINVAL;
  }
  void releaseInternalReference() override { releases++; }
  void acquireGlobalReference() override { acquires++; }
  void callBack(int status) override {
    for (ApiCommonPut* p = this; p != nullptr; p = static_cast<TestPut*>(p)->next_) {
      auto* t = static_cast<TestPut*>(p);
      t->calls++;
      t->status = status;
      if (order != nullptr) order->push_back(t->key_);
    }
  }
  void gatewayCallback(int st) override {
    gatewayCalls++;
    status = st;
  }
  void setNext(ApiCommonPut* next) override { next_ = next; }

  std::string key_;
  char kind_;
  int cells_;
  std::string value_;
  int declaredExtra = 0;
  int64_t ts = 7;
  int64_t version = 100;
  // Set to the thread that encodes the row (a flusher).
  std::atomic<std::thread::id>* encodedOn = nullptr;
  ARow* arow = nullptr;
  int gatewayCalls = 0;
  StringRef ref_;
  ApiCommonPut* next_ = nullptr;
  int calls = 0;
  int status = -1;
  int releases = 0;
  int acquires = 0;
  int submitResult = 0;
  std::vector<std::string>* order = nullptr;
};

// Waits, for at most 20 s of real time, until every put buffer of the client
// is back in the pool: a flusher returns its buffer after the waiters of the
// flush have been woken.
inline bool AllPutBuffersPooled(FenClient* client) {
  TableClientExt* ext = TableClientExtOf(client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      MutexLock l(&DbClntPutBuffer::availMtx_);
      if (ext == nullptr || ext->liveBuffers_ == 0) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline uint64_t EnvNumber(const char* name, uint64_t dflt) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : dflt;
}

// A seeded model run: TYRN_PUT_SEED and TYRN_PUT_OPS (rows per thread)
// choose it and every failure names both; buffers of 8 KiB and a memory
// threshold of 64 KiB while it lives.
struct SeededPutRun {
  SeededPutRun()
      : seed(EnvNumber("TYRN_PUT_SEED", 1)),
        ops(static_cast<int>(EnvNumber("TYRN_PUT_OPS", 150))),
        trace(__FILE__, __LINE__,
              "TYRN_PUT_SEED=" + std::to_string(seed) + " TYRN_PUT_OPS=" + std::to_string(ops)) {
    TARGET_PUTBUFFER_SIZE.store(8192);
    PUT_BUFFER_MEMORY_THRESHOLD.store(64 << 10);
  }
  ~SeededPutRun() {
    TARGET_PUTBUFFER_SIZE.store(savedTarget);
    PUT_BUFFER_MEMORY_THRESHOLD.store(savedThreshold);
  }
  SeededPutRun(const SeededPutRun&) = delete;
  SeededPutRun& operator=(const SeededPutRun&) = delete;

  const uint64_t seed;
  const int ops;
  const int64_t savedTarget = TARGET_PUTBUFFER_SIZE.load();
  const uint64_t savedThreshold = PUT_BUFFER_MEMORY_THRESHOLD.load();
  // Stream controllers at the start.
  const int controllers = NumControllers();
  ::testing::ScopedTrace trace;
};

// A model writer's row: its key, unique to thread `t` and op `i`, begins
// with a random letter; its value is around 8 KiB buffers' size, now and
// then above it.
struct ModelRowShape {
  ModelRowShape(std::mt19937_64& rng, int t, int i, size_t maxSmall) {
    char k[32];
    std::snprintf(k, sizeof k, "%c%d-%04d", static_cast<char>('a' + rng() % 26), t, i);
    key = k;
    len = rng() % 10 == 0 ? 9000 + rng() % 4000 : 10 + rng() % maxSmall;
  }
  std::string key;
  size_t len;
};

// Runs `write(t, rng)` on `threads` threads, each with a generator of its
// own from the run's seed, and waits for them. Odd threads put as root
// (unless the test runs as root): two users.
template <class F>
void RunModelWriters(const SeededPutRun& run, int threads, F write) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&run, &write, t] {
      std::optional<ScopedActingUser> as;
      if (t % 2 == 1 && getuid() != 0) as.emplace(ActingUser{0, {0}});
      std::mt19937_64 rng(run.seed * 31 + t);
      write(t, rng);
    });
  }
  for (auto& w : writers) w.join();
}

// A table's put buffers after its last flush: nothing open, queued or
// counted, and every buffer of the client back in the pool.
inline void ExpectPutsAtRest(TablePuts* puts, FenClient* client) {
  EXPECT_EQ(puts->unflushedPutBytes(), 0u);
  EXPECT_EQ(puts->flushedPutBytes(), 0u);
  EXPECT_EQ(puts->pbufCount(), 0u);
  EXPECT_EQ(puts->memFullWaiters(), 0u);
  EXPECT_EQ(puts->NumOpenBuffers(), 0);
  EXPECT_TRUE(AllPutBuffersPooled(client));
}

}  // namespace tyrn::fs::testing
