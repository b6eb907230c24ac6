// Bulk loads against the stand-in: rows cut into spills per tablet (per
// partition in an incremental load), written as nameless files of the
// loading user into the tablets' containers and imported; the stored rows
// and the requests that carried them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/table_import.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/bulk_load_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kBigLoad = 200000;

class BulkLoadModeTest : public BulkLoadTest, public ::testing::WithParamInterface<LoadMode> {};

// The keys of a segment or bucket lie below the bound their first key has,
// and the file it names was made for it, by the loading user, in the
// tablet's container.
TEST_P(BulkLoadModeTest, TwoHundredThousandRowsReadBackRowForRowThroughTheirImports) {
  StartLoad(GetParam(), kBigLoad);
  if (HasFatalFailure()) return;
  ASSERT_EQ(LoadAll(), 0u);
  ExpectRows(kBigLoad);
  // A table in bulk-load mode is read once it has left it.
  if (!GetParam().incremental) {
    TableAttr attr;
    attr.set_bulkload(false);
    uint64_t version = 0;
    ASSERT_EQ(client_->ModifyTableAttr(table_, &attr, nullptr, false, &version), 0);
  }
  ExpectScan(kBigLoad);
  ExpectGets(kBigLoad);

  std::map<std::string, CreateDanglingWithTimeoutRequest> files;  // by fid
  std::vector<std::pair<CreateDanglingWithTimeoutRequest, FidMsg>> creates;
  for (const standin::LogEntry& e : Logged(CreateDanglingWithTimeoutProc, standin::kFileProgram)) {
    CreateDanglingWithTimeoutRequest req;
    ASSERT_TRUE(e.Parse(&req));
    EXPECT_EQ(req.fsubtype(), GetParam().incremental ? FSTRegSortedBucket : FSTRegSpill);
    EXPECT_EQ(req.creds().uid(), getuid());
    EXPECT_EQ(e.status, 0);
  }
  const int numCreates = Calls(CreateDanglingWithTimeoutProc, standin::kFileProgram);
  const std::vector<standin::TabletView> tablets = tables().Tablets(table_);
  auto tabletOf = [&](const std::string& key) {
    size_t t = 0;
    while (t + 1 < tablets.size() && key >= tablets[t + 1].start) ++t;
    return tablets[t].fid;
  };
  std::set<std::string> seenFiles;
  auto fileKey = [](const FidMsg& f) {
    return std::to_string(f.cinum()) + "." + std::to_string(f.uniq());
  };
  if (GetParam().incremental) {
    EXPECT_EQ(Calls(ImportSegmentProc), 0);
    const auto reqs = Sent<ImportBucketRequest>(ImportBucketProc);
    EXPECT_EQ(static_cast<int>(reqs.size()), numCreates);
    EXPECT_GE(reqs.size(), 12u);  // one a partition at least
    for (const ImportBucketRequest& r : reqs) {
      EXPECT_EQ(r.creds().uid(), getuid());
      EXPECT_EQ(r.tablet().cinum(), tabletOf(r.startkey()).cinum());
      EXPECT_EQ(r.bucketfid().cid(), r.tablet().cid());
      const std::string bound = BoundOf(r.startkey());
      EXPECT_TRUE(bound.empty() || r.endkey() < bound) << r.startkey() << " " << r.endkey();
      EXPECT_TRUE(seenFiles.insert(fileKey(r.bucketfid())).second);
    }
  } else {
    EXPECT_EQ(Calls(ImportBucketProc), 0);
    const auto reqs = Sent<ImportSegmentRequest>(ImportSegmentProc);
    int firsts = 0;
    int segments = 0;
    for (const ImportSegmentRequest& r : reqs) {
      EXPECT_EQ(r.creds().uid(), getuid());
      EXPECT_GE(r.segments_size(), 1);
      EXPECT_LE(r.segments_size(), 16);
      for (const ImportSegment& s : r.segments()) {
        ++segments;
        if (s.isfirstsegment()) ++firsts;
        EXPECT_EQ(s.startkey() == KeyOf(0), s.isfirstsegment());
        EXPECT_EQ(r.tablet().cinum(), tabletOf(s.startkey()).cinum());
        EXPECT_EQ(s.smentry().fid().cid(), r.tablet().cid());
        const std::string bound = BoundOf(s.startkey());
        EXPECT_TRUE(bound.empty() || s.endkey() < bound);
        EXPECT_GT(s.smentry().smesize(), 0u);
        EXPECT_EQ(s.smentry().uuid(), "table-uuid");
        EXPECT_TRUE(seenFiles.insert(fileKey(s.smentry().fid())).second);
      }
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(segments, numCreates);
    // Spills of 2 MiB: the load needs several a tablet.
    EXPECT_GT(segments, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BulkLoadModeTest, ::testing::ValuesIn(kLoadModes), LoadModeName);

TEST(BulkLoaderErrors, TheFirstErrorStaysAndZeroChangesNothing) {
  BulkLoader loader;
  loader.UpdateSavedError(0);
  EXPECT_EQ(loader.GetSavedError(), 0u);
  loader.UpdateSavedError(EIO);
  loader.UpdateSavedError(ENOSPC);
  loader.UpdateSavedError(0);
  EXPECT_EQ(loader.GetSavedError(), static_cast<uint32_t>(EIO));
  // A loader never started finishes at once with what it saved.
  EXPECT_EQ(loader.FinishBulkLoad(), static_cast<uint32_t>(EIO));
}

TEST_F(BulkLoadTest, ModeSettingsFollowTheQueueSizeAndStayWithinTheirLimits) {
  StartLoad(kLoadModes[0], 100);
  if (HasFatalFailure()) return;
  const int32_t saved = BLQueueSize.load();
  const struct {
    int32_t mib;
    bool incremental;
    uint32_t workers;
    uint32_t pending;
  } cases[] = {
      {128, false, 2, 32},    {128, true, 1, 2}, {256, false, 4, 64}, {256, true, 2, 4},
      {2047, false, 31, 511}, {2, false, 1, 1},  {2, true, 1, 1},
  };
  standin::TableShape incr;
  incr.families = {"f"};
  MakeTable("/tables/incr", incr);
  char* trail = nullptr;
  int err = 0;
  Inode* incrInode = client_->OpenTable("/tables/incr", &trail, &err);
  free(trail);
  ASSERT_NE(incrInode, nullptr);
  for (const auto& c : cases) {
    BLQueueSize.store(c.mib << 20);
    BulkLoader loader;
    ASSERT_EQ(loader.Init(client_.get(), c.incremental ? incrInode : inode_, StringRef()), 0u);
    EXPECT_EQ(loader.numWorkerThreads(), c.workers) << c.mib;
    EXPECT_EQ(loader.maxFlushPendingListSize(), c.pending) << c.mib;
    EXPECT_EQ(loader.numSpillsToLoad(), c.incremental ? 1u : 16u);
    EXPECT_EQ(loader.flushSize(), c.incremental ? 32u << 20 : 2u << 20);
    EXPECT_EQ(loader.Init(client_.get(), inode_, StringRef()), static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(loader.FinishBulkLoad(), 0u);
  }
  BLQueueSize.store(saved);
  client_->Close(incrInode, false);
}

TEST_F(BulkLoadTest, OutOfOrderRepeatedAndMalformedRowsStopTheLoadWithEinval) {
  StartLoad(kLoadModes[0], 100);
  if (HasFatalFailure()) return;
  enum class Bad { kRepeated, kLower, kUnknownFamily, kFamilyTwice, kNegativeLength, kTooMany };
  for (Bad bad : {Bad::kRepeated, Bad::kLower, Bad::kUnknownFamily, Bad::kFamilyTwice,
                  Bad::kNegativeLength, Bad::kTooMany}) {
    BulkLoader loader;
    ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
    std::unique_ptr<TestRow> first = MakeRow(10);
    ASSERT_EQ(loader.AppendRow(&first->row), 0u);
    std::unique_ptr<TestRow> r =
        MakeRow(bad == Bad::kLower ? 9 : (bad == Bad::kRepeated ? 10 : 11));
    switch (bad) {
      case Bad::kUnknownFamily:
        r->row.famInfos[0].id = 77;
        break;
      case Bad::kFamilyTwice:
        r->row.famInfos[1] = r->row.famInfos[0];
        r->row.nFam = 2;
        break;
      case Bad::kNegativeLength:
        r->row.famInfos[0].len = -1;
        break;
      case Bad::kTooMany:
        r->row.nFam = 65;
        break;
      default:
        break;
    }
    EXPECT_EQ(loader.AppendRow(&r->row), static_cast<uint32_t>(EINVAL)) << static_cast<int>(bad);
    // Once the error is saved, rows are dropped without a word.
    std::unique_ptr<TestRow> later = MakeRow(50);
    EXPECT_EQ(loader.AppendRow(&later->row), 0u);
    EXPECT_EQ(loader.FinishBulkLoad(), static_cast<uint32_t>(EINVAL));
    loader.ReleaseMem();
  }
  EXPECT_EQ(Calls(ImportSegmentProc), 0);
}

TEST_F(BulkLoadTest, ALoadOfEmptyRowsOrNoRowsSendsNothingAndSucceeds) {
  StartLoad(kLoadModes[0], 100);
  if (HasFatalFailure()) return;
  {
    BulkLoader loader;
    ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
    EXPECT_EQ(loader.FinishBulkLoad(), 0u);
  }
  BulkLoader loader;
  BulkLoader::Limits tiny{1, 0, 0};  // every row ends its spill
  loader.SetLimitsForTesting(tiny);
  ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
  for (int i = 0; i < 5; ++i) {
    BulkLoadRow row;
    const std::string key = KeyOf(i);
    row.key = StringRef(key.data(), key.size());
    BulkLoadRow::FamilyInfo* f = row.AddFamily();
    f->id = 1;
    f->len = 0;
    ASSERT_EQ(loader.AppendRow(&row), 0u);
  }
  EXPECT_EQ(loader.FinishBulkLoad(), 0u);
  EXPECT_EQ(Calls(CreateDanglingWithTimeoutProc, standin::kFileProgram), 0);
  EXPECT_EQ(Calls(ImportSegmentProc), 0);
}

TEST_F(BulkLoadTest, AFirstSpillOfEmptyRowsPassesTheFirstSegmentMarkOn) {
  StartLoad(kLoadModes[0], 100);
  if (HasFatalFailure()) return;
  // The first tablet's rows are all empty: its one spill is dropped at the
  // tablet's end, and the next tablet's first spill holds the load's first
  // rows.
  int next = 0;
  while (next < 100 && KeyOf(next) < BoundOf(KeyOf(0))) ++next;
  ASSERT_LT(next, 97);
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
  for (int i = 0; i < next; ++i) {
    BulkLoadRow empty;
    const std::string key = KeyOf(i);
    empty.key = StringRef(key.data(), key.size());
    BulkLoadRow::FamilyInfo* f = empty.AddFamily();
    f->id = 1;
    f->len = 0;
    ASSERT_EQ(loader.AppendRow(&empty), 0u);
  }
  for (int i = next; i < next + 3; ++i) ASSERT_EQ(loader.AppendRow(&MakeRow(i)->row), 0u);
  ASSERT_EQ(loader.FinishBulkLoad(), 0u);
  int firsts = 0;
  std::string firstKey;
  for (const ImportSegmentRequest& r : Sent<ImportSegmentRequest>(ImportSegmentProc)) {
    for (const ImportSegment& s : r.segments()) {
      if (!s.isfirstsegment()) continue;
      ++firsts;
      firstKey = s.startkey();
    }
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(firstKey, KeyOf(next));
}

TEST_F(BulkLoadTest, IncrementalLoadOnATabletWithoutPartitionKeysImportsWholeTablets) {
  LoadMode m = kLoadModes[1];
  StartLoad(m, 2000);
  if (HasFatalFailure()) return;
  for (const standin::TabletView& t : tables().Tablets(table_)) {
    ASSERT_TRUE(tables().SetPartitionKeys(t.fid, {}));
  }
  partitions_.assign(4, {});
  ASSERT_EQ(LoadAll(), 0u);
  ExpectRows(rows_);
  EXPECT_EQ(Calls(ImportBucketProc), 4);
}

}  // namespace
}  // namespace tyrn::fs::testing
