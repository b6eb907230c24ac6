// The chunk map over a fake source of chunk fids: which offsets it asks
// about, how long it keeps what it learnt, and what it gives the caller's
// hint.
#include "fs/client/fileclient/cc/inode/fidmap.h"

#include <cerrno>
#include <thread>
#include <vector>

#include "tests/inode/inode_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint64_t kChunk = 1 << 20;

// Lists `listed` chunks: chunk i has fid (100 + i, i + 1, 7), or container
// 0 for the chunks in `holes`; allocations give (200, chunk + 1, 9).
class FakeSource : public ChunkFidSource {
 public:
  int FetchFidsForChunks(Inode*, uint64_t chunkIndex, int nChunks, FidMsg* fids,
                         uint64_t* bitmap) override {
    MutexLock l(&mu_);
    fetches++;
    if (fetchError != 0) return fetchError;
    for (int i = 0; i < nChunks && chunkIndex + i < listed; i++) {
      uint64_t c = chunkIndex + i;
      bool hole = std::find(holes.begin(), holes.end(), c) != holes.end();
      fids[i] =
          Fid(hole ? 0 : 100 + static_cast<uint32_t>(c % 1000), static_cast<uint32_t>(c + 1), 7);
      *bitmap |= uint64_t{1} << i;
    }
    return 0;
  }
  int AllocateFid(Inode*, uint64_t chunkIndex, FidMsg* newFid) override {
    MutexLock l(&mu_);
    allocations++;
    *newFid = Fid(200, static_cast<uint32_t>(chunkIndex + 1), 9);
    return 0;
  }

  Mutex mu_;
  int fetches = 0;
  int allocations = 0;
  int fetchError = 0;
  uint64_t listed = uint64_t{1} << 40;
  std::vector<uint64_t> holes;
};

class FidmapTest : public InodeTabTest {
 protected:
  InodeRef OpenChunked(const FidMsg& fid) {
    AttrMsg m = FileAttrs(100 * kChunk, kChunk);
    return tab_.CreateOrUpdate(fid, nullptr, &m, true, false, true);
  }
  FidMsg At(Inode* ino, uint64_t off, bool update = false, SecondaryFid* sfid = nullptr,
            int* err = nullptr, bool* eof = nullptr) {
    FidMsg f;
    int e = map_.GetFidForOffset(&source_, ino, off, update, &f, sfid, eof);
    if (err != nullptr) *err = e;
    return f;
  }

  FakeSource source_;
  Fidmap map_;
};

TEST_F(FidmapTest, TheFirst64KiBAndUnchunkedFilesUseThePrimaryFid) {
  InodeRef ino = OpenChunked(Fid(1, 10));
  EXPECT_TRUE(SameFid(At(ino.get(), 65535), Fid(1, 10)));
  EXPECT_EQ(source_.fetches, 0);
  EXPECT_TRUE(SameFid(At(ino.get(), 65536), Fid(100, 1, 7)));
  EXPECT_TRUE(SameFid(At(ino.get(), 63 * kChunk + 5), Fid(163, 64, 7)));
  EXPECT_EQ(source_.fetches, 1) << "one request for the whole group of 64 chunks";
  InodeRef flat = Open(Fid(1, 11));
  EXPECT_TRUE(SameFid(At(flat.get(), 50 * kChunk), Fid(1, 11)));
  EXPECT_EQ(source_.fetches, 1);
}

TEST_F(FidmapTest, EntriesLastSixtySecondsForReaders) {
  InodeRef ino = OpenChunked(Fid(1, 10));
  At(ino.get(), 3 * kChunk);
  clock_.AdvanceSeconds(59);
  At(ino.get(), 4 * kChunk);
  EXPECT_EQ(source_.fetches, 1);
  clock_.AdvanceSeconds(1);
  At(ino.get(), 4 * kChunk);
  EXPECT_EQ(source_.fetches, 2);
}

TEST_F(FidmapTest, AHintNamesRealStorageOnly) {
  source_.holes = {2};
  InodeRef ino = OpenChunked(Fid(1, 10));
  SecondaryFid hint;
  EXPECT_EQ(At(ino.get(), 2 * kChunk, false, &hint).cid(), 0u);
  EXPECT_NE(hint.chunkIdx, 2u) << "a hole's chunk may get storage later";
  // Once the chunk has been written and the entry has aged, the hint does
  // not hide the new fid.
  source_.holes.clear();
  clock_.AdvanceSeconds(60);
  EXPECT_TRUE(SameFid(At(ino.get(), 2 * kChunk, false, &hint), Fid(102, 3, 7)));
  EXPECT_EQ(hint.chunkIdx, 2u);
  EXPECT_EQ(hint.cid, 102u);
  int fetches = source_.fetches;
  EXPECT_TRUE(SameFid(At(ino.get(), 2 * kChunk + 9, false, &hint), Fid(102, 3, 7)));
  EXPECT_EQ(source_.fetches, fetches);
}

TEST_F(FidmapTest, AWriterAllocatesAChunkWithoutStorageAndKeepsTheOthers) {
  source_.holes = {5};
  InodeRef ino = OpenChunked(Fid(1, 10));
  At(ino.get(), 5 * kChunk);
  EXPECT_TRUE(SameFid(At(ino.get(), 5 * kChunk, true), Fid(200, 6, 9)));
  EXPECT_EQ(source_.allocations, 1);
  EXPECT_TRUE(SameFid(At(ino.get(), 6 * kChunk), Fid(106, 7, 7)));
  EXPECT_TRUE(SameFid(At(ino.get(), 5 * kChunk), Fid(200, 6, 9)));
  EXPECT_EQ(source_.fetches, 1);
}

TEST_F(FidmapTest, AChunkPastTheListedOnesIsTheEndOfTheFile) {
  source_.listed = 10;
  InodeRef ino = OpenChunked(Fid(1, 10));
  bool eof = false;
  int err = -1;
  FidMsg f = At(ino.get(), 12 * kChunk, false, nullptr, &err, &eof);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(f.cid(), 0u);
}

TEST_F(FidmapTest, AFailedFetchIsRetriedByTheNextCaller) {
  InodeRef ino = OpenChunked(Fid(1, 10));
  source_.fetchError = EIO;
  int err = 0;
  At(ino.get(), 3 * kChunk, false, nullptr, &err);
  EXPECT_EQ(err, EIO);
  source_.fetchError = 0;
  EXPECT_TRUE(SameFid(At(ino.get(), 3 * kChunk, false, nullptr, &err), Fid(103, 4, 7)));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(source_.fetches, 2);
}

TEST_F(FidmapTest, ForgettingAFileRefetchesOnlyItsChunks) {
  InodeRef a = OpenChunked(Fid(1, 10));
  InodeRef b = OpenChunked(Fid(1, 11));
  At(a.get(), kChunk);
  At(b.get(), kChunk);
  map_.ClearAllEntriesForFid(Fid(1, 10));
  At(b.get(), kChunk);
  EXPECT_EQ(source_.fetches, 2);
  At(a.get(), kChunk);
  EXPECT_EQ(source_.fetches, 3);
  map_.ClearEntryForOffset(a.get(), kChunk);
  At(a.get(), 2 * kChunk);
  EXPECT_EQ(source_.fetches, 3) << "only the cleared chunk is unknown";
  At(a.get(), kChunk);
  EXPECT_EQ(source_.fetches, 4);
}

TEST_F(FidmapTest, ThreadsAskingForOneGroupShareItsFetch) {
  InodeRef ino = OpenChunked(Fid(1, 10));
  std::vector<std::thread> threads;
  std::vector<FidMsg> got(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] { got[t] = At(ino.get(), (3 + t) * kChunk); });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; t++) {
    EXPECT_TRUE(SameFid(got[t], Fid(103 + t, 4 + t, 7)));
  }
  EXPECT_EQ(source_.fetches, 1);
}

TEST_F(FidmapTest, EntriesAreReusedOnceTheLruIsFull) {
  InodeRef ino = OpenChunked(Fid(1, 10));
  for (uint64_t g = 0; g <= Fidmap::FidLruSz + 1; g++) At(ino.get(), g * 64 * kChunk + kChunk);
  EXPECT_EQ(map_.entriesAllocated(), Fidmap::FidLruSz + 1);
  int fetches = source_.fetches;
  At(ino.get(), kChunk);  // the oldest group was given up for the newest
  EXPECT_EQ(source_.fetches, fetches + 1);
  At(ino.get(), (Fidmap::FidLruSz + 1) * 64 * kChunk + kChunk);
  EXPECT_EQ(source_.fetches, fetches + 1);
}

}  // namespace
}  // namespace tyrn::fs
