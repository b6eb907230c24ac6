// The model run on a soft mount while servers fail: calls may now fail, but
// no failure may go unreported. The model keeps, for every byte, whether it
// is committed (a flush or close returned 0 after it was written), pending
// (written, not yet flushed) or unknown (touched by a call that failed).
// Committed bytes must read back and must be on the servers at the end; a
// read that shows a pending byte lost obliges the next flush to fail; after
// a write-behind failure every later flush and write of the file reports it.
// Set TYRN_WRITE_SEED and TYRN_WRITE_OPS to repeat or lengthen a run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "standin/cluster/fs_server.h"
#include "tests/write/write_fixture.h"
#include "tests/write/write_model.h"

namespace tyrn::fs::testing {
namespace {

// Failed calls cost back-offs and fresh files: a shorter span and run.
constexpr uint64_t kSoftSpan = 8 * kChunk;
constexpr int kSoftOps = 60;
constexpr int kOpenTries = 50;

enum State : uint8_t { kUnknown, kCommitted, kPending };

// What one file must hold, byte by byte.
struct FileModel {
  FidMsg fid;
  std::string bytes;
  std::vector<uint8_t> state;
  // A failed call may have left bytes beyond the model's end.
  bool tailUnknown = false;
  // A read found a pending byte lost: the next flush must fail.
  bool owesFailure = false;

  // Bytes and states always have the model's length.
  void Grow(uint64_t size) {
    if (bytes.size() >= size) return;
    state.resize(size, tailUnknown ? kUnknown : kPending);
    bytes.resize(size, '\0');
  }
  void Mark(uint64_t off, uint64_t len, State s) {
    Grow(off + len);
    std::fill(state.begin() + static_cast<ptrdiff_t>(off),
              state.begin() + static_cast<ptrdiff_t>(off + len), s);
  }
  void Pending(State to) {
    for (uint8_t& s : state) {
      if (s == kPending) s = to;
    }
  }
  // Any failure: what was not yet flushed may be lost.
  void Failed() {
    Pending(kUnknown);
    owesFailure = false;
  }
};

class WriteSoftModelTest : public WriteTest, public ::testing::WithParamInterface<WriteSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }

  void RunThread(int t, uint64_t seed, uint64_t ops, std::vector<FileModel>* files);
  Inode* OpenRetrying(const FidMsg& fid);
  // Checks a read of [off, off + len) against the model.
  void CheckRead(FileModel* m, Inode* ino, uint64_t off, uint64_t len);
  // A flush (or a flushing close) answered `rc`.
  void Flushed(FileModel* m, int rc);
  // Checks that a write-behind failure of `ino` stays reported.
  void CheckSticky(FileModel* m, Inode* ino);
  // Compares the servers' bytes with every committed byte of the model.
  void CheckServer(const FileModel& m);

  std::atomic<int> failures_{0};
};

Inode* WriteSoftModelTest::OpenRetrying(const FidMsg& fid) {
  for (int i = 0; i < kOpenTries; i++) {
    int ret = 0;
    if (Inode* ino = client_->Open(&fid, &ret, true)) return ino;
    failures_++;
  }
  return nullptr;
}

void WriteSoftModelTest::CheckRead(FileModel* m, Inode* ino, uint64_t off, uint64_t len) {
  std::string got = ReadBack(ino, off, len);
  // Data bytes are letters: this is the failure's text.
  if (got.rfind("error ", 0) == 0) {
    failures_++;
    return;
  }
  const uint64_t end = std::min<uint64_t>(off + len, m->bytes.size());
  if (!m->tailUnknown) {
    ASSERT_LE(off + got.size(), std::max<uint64_t>(m->bytes.size(), off))
        << "read past the end at " << off;
  }
  for (uint64_t p = off; p < end; p++) {
    const uint8_t s = m->state[p];
    if (s == kUnknown) continue;
    const size_t i = p - off;
    // A short read stands for zeros: holes before buffered bytes further on.
    const char have = i < got.size() ? got[i] : '\0';
    if (have == m->bytes[p]) continue;
    ASSERT_NE(s, kCommitted) << "committed byte " << p << " reads back wrong";
    m->owesFailure = true;
  }
}

void WriteSoftModelTest::Flushed(FileModel* m, int rc) {
  if (rc != 0) {
    failures_++;
    m->Failed();
    return;
  }
  ASSERT_FALSE(m->owesFailure) << "a flush returned 0 after written bytes were lost";
  m->Pending(kCommitted);
}

void WriteSoftModelTest::CheckSticky(FileModel* m, Inode* ino) {
  const int err = ino->wbufErr();
  if (err == 0) return;
  EXPECT_EQ(client_->FlushBuffers(&m->fid), err) << "a later flush hid the failure";
  std::string one(1, 'x');
  m->Mark(0, 1, kUnknown);
  EXPECT_EQ(Write(ino, 0, one), -err) << "a later write hid the failure";
}

void WriteSoftModelTest::CheckServer(const FileModel& m) {
  const std::string server = ServerBytes(m.fid);
  for (uint64_t p = 0; p < m.bytes.size(); p++) {
    if (m.state[p] != kCommitted) continue;
    const char have = p < server.size() ? server[p] : '\0';
    ASSERT_EQ(have, m.bytes[p]) << "committed byte " << p << " of a file is lost";
  }
  if (!m.tailUnknown) {
    EXPECT_LE(server.size(), m.bytes.size());
  }
}

void WriteSoftModelTest::RunThread(int t, uint64_t seed, uint64_t ops,
                                   std::vector<FileModel>* files) {
  std::mt19937_64 rng(seed * 31 + static_cast<uint64_t>(t));
  auto pick = [&rng](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  Inode* ino = nullptr;
  FileModel* m = nullptr;
  // After a failure the file is finished and a fresh one taken, so that a
  // sticky error does not end the run's usefulness.
  auto fresh = [&] {
    files->push_back(FileModel());
    m = &files->back();
    m->fid = MakeFile("/soft" + std::to_string(t) + "." + std::to_string(files->size()), kChunk);
    ino = OpenRetrying(m->fid);
  };
  auto finish = [&] {
    CheckSticky(m, ino);
    m->Failed();
    client_->Close(ino, true);
    fresh();
  };
  fresh();
  ASSERT_NE(ino, nullptr);
  for (uint64_t step = 0; step < ops; step++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " thread " + std::to_string(t) + " step " +
                 std::to_string(step));
    const uint64_t what = pick(100);
    if (what < 50) {
      const uint64_t off = pick(kSoftSpan);
      const uint64_t len = 1 + pick(what < 10 ? 300 : 200 << 10);
      const std::string bytes = Pattern(len, static_cast<uint32_t>(rng()));
      const int rc = Write(ino, off, bytes);
      if (rc == static_cast<int>(len)) {
        m->Grow(off + len);
        m->bytes.replace(off, len, bytes);
        m->Mark(off, len, kPending);
        continue;
      }
      ASSERT_LT(rc, 0) << "a write took part of its bytes without an error";
      failures_++;
      m->Mark(off, len, kUnknown);
      m->Failed();
      finish();
    } else if (what < 70) {
      ASSERT_NO_FATAL_FAILURE(CheckRead(m, ino, pick(m->bytes.size() + 1000), 1 + pick(100 << 10)));
    } else if (what < 78) {
      const uint64_t size = pick(m->bytes.size() + 1);
      FenClntFileAttr a;
      a.mask = TruncateBit;
      a.fileSize = size;
      if (client_->SetAttr(m->fid, &a, true, nullptr, false) == 0) {
        m->bytes.resize(size);
        m->state.resize(size);
        if (ino->wbufErr() == 0) {
          m->tailUnknown = false;
          continue;
        }
        // The truncation's own flush failed: a write that timed out may
        // still land at the server after the truncation, past its end.
      }
      failures_++;
      if (size < m->bytes.size()) m->Mark(size, m->bytes.size() - size, kUnknown);
      m->tailUnknown = true;
      m->Failed();
      finish();
    } else if (what < 90) {
      const int rc = client_->FlushBuffers(&m->fid);
      ASSERT_NO_FATAL_FAILURE(Flushed(m, rc));
      if (rc != 0) finish();
    } else {
      const bool flush = pick(2) == 0;
      const int rc = client_->Close(ino, flush);
      if (flush) {
        ASSERT_NO_FATAL_FAILURE(Flushed(m, rc));
      } else {
        // Unflushed bytes of a closed file are nobody's to report.
        m->Failed();
      }
      ino = OpenRetrying(m->fid);
    }
    ASSERT_NE(ino, nullptr) << "the file does not open again";
  }
  ASSERT_NO_FATAL_FAILURE(Flushed(m, client_->Close(ino, true)));
}

TEST_P(WriteSoftModelTest, EveryFailureOfASoftMountReachesTheCallerAndNoFlushedByteIsLost) {
  const uint64_t seed = ModelSeed();
  const uint64_t ops = ModelOps(kSoftOps);
  std::printf("write model: set-up %s on a soft mount with faults seed %llu ops %llu\n",
              GetParam().name, static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(ops));
  ASSERT_FALSE(client_->cidCache().isHardMount());
  std::vector<std::vector<FileModel>> files(kThreads);
  {
    ClockPump pump;
    std::atomic<bool> done{false};
    std::thread injector([this, seed, &done] { InjectFaults(seed, &done, true); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      // Room for a file per step, so that a thread's pointer to its current
      // file stays valid.
      files[t].reserve(ops + 2);
      threads.emplace_back([this, t, seed, ops, &files] { RunThread(t, seed, ops, &files[t]); });
    }
    for (auto& th : threads) th.join();
    done.store(true);
    injector.join();
  }
  std::printf("write model: %d calls failed\n", failures_.load());
  for (const auto& perThread : files) {
    for (const FileModel& m : perThread) ASSERT_NO_FATAL_FAILURE(CheckServer(m));
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, WriteSoftModelTest, ::testing::ValuesIn(kWriteSetups), SetupName);

}  // namespace
}  // namespace tyrn::fs::testing
