// The tier-status report and the tiering native's entry against the
// stand-in: what it prints and the code it gives.
#include <gmock/gmock.h>

#include <cerrno>
#include <map>

#include "tests/client/admin/admin_fixture.h"

namespace tyrn::fs::testing {
namespace {

using ::testing::HasSubstr;

class TierStatusTest : public AdminTest {
 protected:
  static OwnedBlocks Block(uint64_t offset) {
    OwnedBlocks b;
    b.set_offset(offset);
    b.set_len(8192);
    return b;
  }
  // The code and standard output of one report.
  std::pair<int, std::string> Report(const std::string& path, bool verbose) {
    ::testing::internal::CaptureStdout();
    int code = client_->TierStatus(path.c_str(), verbose);
    return {code, ::testing::internal::GetCapturedStdout()};
  }
  FidMsg SizedFile(const std::string& path, uint64_t size, uint64_t chunkSize) {
    FidMsg f = Must(files().MakeFile(path, 0644, {}, size));
    SetattrMsg s;
    s.set_chunksize(chunkSize);
    EXPECT_TRUE(files().Change(f, s));
    return f;
  }
  static std::string Line(const FidMsg& f, bool local) {
    return std::to_string(f.cid()) + "." + std::to_string(f.cinum()) + "." +
           std::to_string(f.uniq()) + "\t\t" + (local ? "Yes" : "No") + "\n";
  }
};

TEST_F(TierStatusTest, ASmallFileIsOnePieceAndEachCaseHasItsLine) {
  Dir("/d");
  File("/empty");
  const FidMsg local = SizedFile("/local", 100, 0);
  const FidMsg moved = SizedFile("/moved", 65536, 1 << 20);
  SizedFile("/untiered", 100, 0);
  admin().SetOwnedBlocks(local, {Block(0)});
  admin().SetOwnedBlocks(moved, {});
  struct Case {
    const char* path;
    bool tiered;
    int code;
    const char* out;
  };
  const Case cases[] = {
      {"/d", true, 3, "Tiered status can be determined only for regular files.\n"},
      {"/empty", true, 5, "File empty.\n"},
      {"/untiered", false, 4, "File is not on a tiered volume.\n"},
      {"/local", true, 0, "File has local data.\n"},
      {"/moved", true, 1, "File does not have local data.\n"},
      {"/missing", true, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    admin().SetTiered(RootCid(), c.tiered);
    const int scans = Calls(FileClusterScanProc);
    auto [code, out] = Report(c.path, false);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
    // One piece at most: the primary fid, with no chunk lookup.
    EXPECT_LE(Calls(FileClusterScanProc), scans + 1);
  }
  EXPECT_EQ(Calls(GetFidMapProc), 0);
  auto [code, out] = Report("/local", true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "\tFID\tHas Local Data\n" + Line(local, true) + "File has local data.\n");
}

TEST_F(TierStatusTest, TheWalkGoesByChunksSkipsHolesAndStopsEarlyUnlessVerbose) {
  const uint64_t mib = 1 << 20;
  const FidMsg primary = SizedFile("/big", 3 * mib + 10, mib);
  // Chunk 0 has local data, chunk 1 is a hole, chunk 2 is offloaded and
  // chunk 3 lies past the file's last chunk fid.
  const FidMsg a = standin::MakeFid(RootCid(), 900, 9);
  const FidMsg b = standin::MakeFid(RootCid(), 901, 9);
  std::map<uint64_t, FidMsg> chunks{{0, a}, {1, standin::MakeFid(0, 0, 0)}, {2, b}};
  // The chunk fids from the asked index on, as many as asked for and known.
  auto indexes = std::make_shared<Seen<uint64_t>>();
  AnswerAll<GetFidMapRequest, GetFidMapResponse>(
      GetFidMapProc, [chunks, indexes](const GetFidMapRequest& in, GetFidMapResponse* out) {
        indexes->Add(in.chunkindex());
        for (uint64_t i = in.chunkindex(); i < in.chunkindex() + in.nchunks(); i++) {
          auto it = chunks.find(i);
          if (it == chunks.end()) break;
          *out->add_fid() = it->second;
        }
        out->set_status(0);
      });
  admin().SetTiered(RootCid(), true);
  admin().SetOwnedBlocks(primary, {});
  admin().SetOwnedBlocks(a, {Block(65536)});
  admin().SetOwnedBlocks(b, {});

  auto [code, out] = Report("/big", true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "\tFID\tHas Local Data\n" + Line(primary, false) + Line(a, true) + Line(b, false) +
                     "File has local data.\n");
  // At most one lookup per chunk, each from a chunk the walk reached.
  const auto asked = indexes->All();
  EXPECT_LE(asked.size(), 4u);
  for (uint64_t i : asked) EXPECT_LE(i, 3u);
  EXPECT_EQ(Calls(FileClusterScanProc), 3);

  std::tie(code, out) = Report("/big", false);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "File has local data.\n");
  EXPECT_LE(indexes->All().size(), asked.size() + 1);
  EXPECT_EQ(Calls(FileClusterScanProc), 5);

  admin().SetOwnedBlocks(a, {});
  std::tie(code, out) = Report("/big", false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "File does not have local data.\n");

  // A chunk lookup that fails leaves the status unknown, with nothing
  // printed.
  OnAllNodes(GetFidMapProc, standin::Fault::Status(EACCES));
  std::tie(code, out) = Report("/big", false);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out, "");
}

TEST_F(TierStatusTest, AFileReplacedUnderACachedPathIsReportedAsItIsNow) {
  admin().SetTiered(RootCid(), true);
  const FidMsg old = SizedFile("/f", 100, 0);
  admin().SetOwnedBlocks(old, {Block(0)});
  ASSERT_EQ(Report("/f", false).first, 0);
  standin::Caller root;
  root.root = true;
  ASSERT_EQ(files().Remove(root, files().RootFid(), "f", standin::RemoveKind::kUnlink, nullptr), 0);
  const FidMsg now = SizedFile("/f", 100, 0);
  admin().SetOwnedBlocks(now, {});
  // The old file's attributes are no longer fresh; the path's entry is.
  TestClock().Advance(2'500'000);
  auto [code, out] = Report("/f", false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "File does not have local data.\n");
}

TEST_F(TierStatusTest, TierOpPrintsRequestsAndExplainsAnUnknownStatus) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client_->TierOp("/x", 0, true), 0);
  EXPECT_EQ(client_->TierOp("/x", 1, false), 0);
  EXPECT_EQ(client_->TierOp("/x", 5, false), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Got offload request for /x/1\n"));
  EXPECT_THAT(err, HasSubstr("Got recall request for /x/0\n"));

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(client_->TierOp("/missing", 2, false), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Unable to determine status. No such file or directory.\n"));
}

}  // namespace
}  // namespace tyrn::fs::testing
