// Bulk loads whose imports, file creations or writes meet scripted faults,
// and tablets that split or move under them: each ends in the error the
// load must answer, or in every row stored exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/table_import.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/bulk_load_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kRows = 3000;
// Spills of about 16 KiB: several a tablet, so requests carry several.
constexpr BulkLoader::Limits kSmallSpills{16 << 10, 2, 2};

int NumberOf(const std::string& key) { return std::atoi(key.c_str() + 3); }

// A key halfway between the first and last key, above the first.
std::string Middle(const std::string& first, const std::string& last) {
  const int a = NumberOf(first);
  const int b = NumberOf(last);
  return BulkLoadTest::KeyOf(a + (b - a + 1) / 2);
}

// Answers a call in place of the handler, which then imports nothing.
template <class In, class Out>
standin::Fault AnswerWith(std::function<void(const In&, Out*)> script) {
  return standin::Fault::Answer(
      [script](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
        In in;
        Out resp;
        EXPECT_TRUE(ParseMessage(&in, r.message));
        resp.set_status(0);
        script(in, &resp);
        out->Reply(resp);
      });
}

using Segments = std::function<void(const ImportSegmentRequest&, ImportSegmentResponse*)>;
using Bucket = std::function<void(const ImportBucketRequest&, ImportBucketResponse*)>;

// Every segment answered by `each`.
Segments EachSegment(std::function<void(const ImportSegment&, ImportSegmentStatus*)> each) {
  return [each](const ImportSegmentRequest& in, ImportSegmentResponse* out) {
    for (const ImportSegment& s : in.segments()) each(s, out->add_segments());
  };
}

class BulkLoadFaultTest : public BulkLoadTest {
 public:
  standin::TableStore& store() { return tables(); }
  void OnFileNodes(uint32_t procedure, standin::Fault fault, int nth) {
    OnAllNodes(procedure, std::move(fault), nth, 1, standin::kFileProgram);
  }
  // The first import call on each node meets `fault`.
  void FirstImport(standin::Fault fault) {
    OnAllNodes(mode_.incremental ? ImportBucketProc : ImportSegmentProc, std::move(fault), 1);
  }
  uint32_t Run() { return LoadAll(&kSmallSpills); }

 protected:
  void SetUp() override {}
  int Creates() { return Calls(CreateDanglingWithTimeoutProc, standin::kFileProgram); }
};

struct FaultCase {
  const char* name;
  bool incremental;
  std::function<void(BulkLoadFaultTest*)> script;
  uint32_t want;  // what FinishBulkLoad answers
};

class BulkLoadFaultCaseTest : public BulkLoadFaultTest,
                              public ::testing::WithParamInterface<FaultCase> {};

const FaultCase kFaultCases[] = {
    {"SegmentsAnsweredErangeAreRetriedAfterATabletRefresh", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(EachSegment(
           [](const ImportSegment&, ImportSegmentStatus* st) { st->set_status(ERANGE); })));
     },
     0},
    {"ASegmentStatusThatIsNoErrorCodeEndsTheLoadWithEio", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(EachSegment(
           [](const ImportSegment&, ImportSegmentStatus* st) { st->set_status(-77063); })));
     },
     EIO},
    {"AnOverallErangeEndsTheLoad", false,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(ERANGE)); }, ERANGE},
    {"EstaleOnATabletThatDidNotMoveEndsTheLoad", false,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(ESTALE)); }, ESTALE},
    {"EstaleOnAMovedTabletSendsTheSpillsToItsNewFid", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           [t](const ImportSegmentRequest& in, ImportSegmentResponse* out) {
             EXPECT_TRUE(t->store().MoveTablet(in.tablet()));
             out->set_status(ESTALE);
           }));
     },
     0},
    {"EopnotsuppEndsTheLoad", false,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(EOPNOTSUPP)); }, EOPNOTSUPP},
    {"SplitKeysInsideTheSpillsMakeTwoSpillsEach", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           EachSegment([](const ImportSegment& s, ImportSegmentStatus* st) {
             st->set_status(EBADFD);
             st->set_splitkey(Middle(s.startkey(), s.endkey()));
           })));
     },
     0},
    {"SplitKeysAtTheFirstKeyLeaveOnlyTheSecondPart", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           EachSegment([](const ImportSegment& s, ImportSegmentStatus* st) {
             st->set_status(EBADFD);
             st->set_splitkey(s.startkey());
           })));
     },
     0},
    {"SplitKeysPastTheSpillsLeaveOnlyTheFirstPart", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           EachSegment([](const ImportSegment& s, ImportSegmentStatus* st) {
             st->set_status(EBADFD);
             st->set_splitkey(s.endkey() + "~");
           })));
     },
     0},
    {"EbadfdWithoutASplitKeyWritesTheSpillsAgain", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(EachSegment(
           [](const ImportSegment&, ImportSegmentStatus* st) { st->set_status(EBADFD); })));
     },
     0},
    {"AnAnswerCountOtherThanTheSegmentsIsAProtocolError", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           [](const ImportSegmentRequest& in, ImportSegmentResponse* out) {
             for (int i = 0; i <= in.segments_size(); ++i) out->add_segments()->set_status(0);
           }));
     },
     EPROTO},
    {"AFailedSegmentEndsTheLoadWithItsStatus", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(EachSegment(
           [](const ImportSegment&, ImportSegmentStatus* st) { st->set_status(EIO); })));
     },
     EIO},
    {"ATabletSplitUnderTheLoadIsFollowedThroughTheServersSplitKeys", false,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
           [t](const ImportSegmentRequest& in, ImportSegmentResponse* out) {
             const std::string mid =
                 Middle(in.segments(0).startkey(), in.segments(in.segments_size() - 1).endkey());
             EXPECT_TRUE(t->store().SplitTablet(in.tablet(), mid));
             for (int i = 0; i < in.segments_size(); ++i) {
               out->add_segments()->set_status(ERANGE);
             }
           }));
     },
     0},
    {"AFileThatCannotBeMadeEndsTheLoad", false,
     [](BulkLoadFaultTest* t) {
       t->OnFileNodes(CreateDanglingWithTimeoutProc, standin::Fault::Status(ENOSPC), 2);
     },
     ENOSPC},
    {"AFileWriteThatFailsEndsTheLoad", false,
     [](BulkLoadFaultTest* t) {
       for (uint32_t proc : {FileWriteProc, FileWriteMCProc}) {
         t->OnFileNodes(proc, standin::Fault::Status(ENOSPC), 3);
       }
     },
     ENOSPC},
    {"BucketsAnsweredErangeAreRetried", true,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(ERANGE)); }, 0},
    {"ABucketSplitKeyMakesTwoBuckets", true,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportBucketRequest, ImportBucketResponse>(
           [](const ImportBucketRequest& in, ImportBucketResponse* out) {
             out->set_status(EBADFD);
             out->set_splitkey(Middle(in.startkey(), in.endkey()));
           }));
     },
     0},
    {"ABucketAnsweredEbadfdWithoutAKeyIsWrittenAgain", true,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(EBADFD)); }, 0},
    {"APartitionSplitUnderTheLoadIsFollowed", true,
     [](BulkLoadFaultTest* t) {
       t->FirstImport(AnswerWith<ImportBucketRequest, ImportBucketResponse>(
           [t](const ImportBucketRequest& in, ImportBucketResponse* out) {
             std::vector<std::string> keys = {Middle(in.startkey(), in.endkey())};
             EXPECT_TRUE(t->store().SetPartitionKeys(in.tablet(), keys));
             out->set_status(ERANGE);
           }));
     },
     0},
    {"ABucketRefusedEndsTheLoad", true,
     [](BulkLoadFaultTest* t) { t->FirstImport(standin::Fault::Status(EACCES)); }, EACCES},
};

// The bulk-load workers of this process, by their thread name.
size_t Workers() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == BulkLoader::kWorkerName) ++n;
  }
  return n;
}

TEST_P(BulkLoadFaultCaseTest, EndsAsTheAnswersSayAndLeavesNoThread) {
  const FaultCase& c = GetParam();
  StartLoad(kLoadModes[c.incremental ? 1 : 0], kRows);
  if (HasFatalFailure()) return;
  c.script(this);
  EXPECT_EQ(Run(), c.want);
  EXPECT_EQ(Workers(), 0u);
  if (c.want == 0) ExpectRows(kRows);
}

INSTANTIATE_TEST_SUITE_P(Faults, BulkLoadFaultCaseTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(BulkLoadFaultTest, SplitsAndRewritesMakeNewFilesAndOnlyTheFirstRowsSegmentIsMarkedFirst) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  FirstImport(AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(
      EachSegment([](const ImportSegment& s, ImportSegmentStatus* st) {
        st->set_status(EBADFD);
        st->set_splitkey(Middle(s.startkey(), s.endkey()));
      })));
  ASSERT_EQ(Run(), 0u);
  ExpectRows(kRows);
  int firsts = 0;
  int firstsSplit = 0;               // marked first in a call answered with split keys
  std::set<std::string> splitFiles;  // named by the calls answered with split keys
  std::set<std::string> files;
  for (const standin::LogEntry& e : Logged(ImportSegmentProc)) {
    ImportSegmentRequest r;
    ASSERT_TRUE(e.Parse(&r));
    // The halves of split spills go out again no more than 16 a request.
    EXPECT_LE(r.segments_size(), 16) << "call " << e.nth;
    for (const ImportSegment& s : r.segments()) {
      if (s.isfirstsegment()) {
        ++firsts;
        if (e.nth == 1) ++firstsSplit;
        EXPECT_EQ(s.startkey(), KeyOf(0));
      }
      const std::string f = std::to_string(s.smentry().fid().cinum()) + "." +
                            std::to_string(s.smentry().fid().uniq());
      files.insert(f);
      if (e.nth == 1) {
        splitFiles.insert(f);
      } else {
        EXPECT_EQ(splitFiles.count(f), 0u) << "a split spill's file was sent again";
      }
    }
  }
  // The first segment carries the mark; when its call was answered with a
  // split (the workers' calls race, so mostly but not always), the first
  // part it is sent again as carries the mark too, and nothing else does.
  EXPECT_EQ(firsts, 1 + firstsSplit);
  EXPECT_FALSE(splitFiles.empty());
  EXPECT_EQ(Creates(), static_cast<int>(files.size()));
}

TEST_F(BulkLoadFaultTest, AFullLoadOnATableOutOfBulkLoadModeIsRefusedWithEopnotsupp) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
  TableAttr attr;
  attr.set_bulkload(false);
  uint64_t version = 0;
  ASSERT_EQ(client_->ModifyTableAttr(table_, &attr, nullptr, false, &version), 0);
  EXPECT_EQ(Load(&loader, 0, kRows), static_cast<uint32_t>(EOPNOTSUPP));
  for (const standin::LogEntry& e : Logged(ImportSegmentProc)) EXPECT_EQ(e.status, EOPNOTSUPP);
}

TEST_F(BulkLoadFaultTest, ASpillFileOfAnotherOwnerIsRefusedWithEinvalAndTheCheckIsLogged) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  // The second file made changes hands before it is imported.
  standin::FileNamespace* files = &cluster_->files();
  OnAllNodes(CreateDanglingWithTimeoutProc,
             standin::Fault::EditReplyAs<CreateDanglingWithTimeoutResponse>(
                 [files](CreateDanglingWithTimeoutResponse* r, std::string*) {
                   SetattrMsg s;
                   s.set_uid(4242);
                   EXPECT_TRUE(files->Change(r->child(), s));
                 }),
             2, 1, standin::kFileProgram);
  EXPECT_EQ(Run(), static_cast<uint32_t>(EINVAL));
  bool logged = false;
  for (const standin::LogEntry& e : Logged(ImportSegmentProc)) {
    if (e.reason == "spill file owned by uid 4242") logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(BulkLoadFaultTest, AFamilyDroppedBeforeItsSpillIsWrittenFailsTheWriteWithEnoent) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_.get(), inode_, StringRef()), 0u);
  for (int i = 0; i < kRows; ++i) {
    std::unique_ptr<TestRow> r = MakeRow(i);
    ASSERT_EQ(loader.AppendRow(&r->row), 0u);
  }
  // Spills of 2 MiB: none is written before the end. Family "f" has
  // values in every spill's stream.
  ASSERT_EQ(client_->DeleteColumnFamily(table_, "f"), 0);
  EXPECT_EQ(loader.FinishBulkLoad(), static_cast<uint32_t>(ENOENT));
}

TEST_F(BulkLoadFaultTest, ALoaderWhoseTableInodeWasInvalidatedStillEndsAndFreesAll) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  auto loader = std::make_unique<BulkLoader>();
  loader->SetLimitsForTesting(kSmallSpills);
  ASSERT_EQ(loader->Init(client_.get(), inode_, StringRef()), 0u);
  for (int i = 0; i < kRows / 2; ++i) {
    std::unique_ptr<TestRow> r = MakeRow(i);
    ASSERT_EQ(loader->AppendRow(&r->row), 0u);
  }
  client_->InvalidateInodeForced(table_);
  for (int i = kRows / 2; i < kRows; ++i) {
    std::unique_ptr<TestRow> r = MakeRow(i);
    ASSERT_EQ(loader->AppendRow(&r->row), 0u);
  }
  EXPECT_EQ(loader->FinishBulkLoad(), 0u);
  loader->ReleaseMem();
  loader.reset();
  ExpectRows(kRows);
}

TEST_F(BulkLoadFaultTest, ALoaderDestroyedWithoutFinishingEndsItsWorkers) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  auto loader = std::make_unique<BulkLoader>();
  loader->SetLimitsForTesting(kSmallSpills);
  ASSERT_EQ(loader->Init(client_.get(), inode_, StringRef()), 0u);
  for (int i = 0; i < kRows; ++i) {
    std::unique_ptr<TestRow> r = MakeRow(i);
    ASSERT_EQ(loader->AppendRow(&r->row), 0u);
  }
  loader.reset();
}

// One appender and four workers with one waiting spill at most, while
// imports fail now and then: retried ones must land, and a failure that
// ends the load must stop every thread.
TEST_F(BulkLoadFaultTest, FourWorkersAndOneWaitingSpillLoseNoRowUnderInjectedFailures) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  const BulkLoader::Limits busy{4 << 10, 1, 4};
  for (int n : {2, 5, 9}) {
    OnAllNodes(ImportSegmentProc,
               AnswerWith<ImportSegmentRequest, ImportSegmentResponse>(EachSegment(
                   [](const ImportSegment&, ImportSegmentStatus* st) { st->set_status(ERANGE); })),
               n);
  }
  BulkLoader probe;
  probe.SetLimitsForTesting(busy);
  ASSERT_EQ(probe.Init(client_.get(), inode_, StringRef()), 0u);
  EXPECT_EQ(Workers(), 4u);
  EXPECT_EQ(probe.FinishBulkLoad(), 0u);
  EXPECT_EQ(Workers(), 0u);

  EXPECT_EQ(LoadAll(&busy), 0u);
  ExpectRows(kRows);

  OnAllNodes(ImportSegmentProc, standin::Fault::Status(EIO), 0, 1000);
  EXPECT_EQ(LoadAll(&busy), static_cast<uint32_t>(EIO));
}

TEST_F(BulkLoadFaultTest, HeldImportRepliesHoldTheLoadUntilTheyGo) {
  StartLoad(kLoadModes[0], kRows);
  if (HasFatalFailure()) return;
  FirstImport(standin::Fault::Hold());
  std::atomic<bool> done{false};
  uint32_t result = EINVAL;
  std::thread load([&] {
    result = Run();
    done = true;
  });
  size_t released = 0;
  while (!done) {
    for (int n = 0; n < cluster_->size(); ++n) {
      if (cluster_->node(n).WaitForHeld(1, std::chrono::milliseconds(20))) {
        released += cluster_->node(n).ReleaseHeld();
      }
    }
  }
  load.join();
  EXPECT_EQ(result, 0u);
  EXPECT_GE(released, 1u);
  ExpectRows(kRows);
}

}  // namespace
}  // namespace tyrn::fs::testing
