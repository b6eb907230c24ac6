// Nameless files with a time-out against the stand-in.
#include <gmock/gmock.h>

#include <cerrno>

#include "tests/client/admin/admin_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using ::testing::HasSubstr;

class NamelessTest : public AdminTest {
 protected:
  static CredentialsMsg Creds(uint32_t uid, std::vector<uint32_t> gids) {
    CredentialsMsg c;
    c.set_uid(uid);
    for (uint32_t g : gids) c.add_gids(g);
    return c;
  }
};

TEST_F(NamelessTest, TheFileBelongsToTheCredentialsAndGoesTwoHoursLater) {
  const FidMsg table = File("/table");
  const CredentialsMsg creds = Creds(4321, {77, 88});
  FidMsg spill;
  ASSERT_EQ(
      client_->CreateDanglingWithTimeout(RootCid(), &table, FTRegular, FSTRegSpill, &creds, &spill),
      0);
  auto a = files().Attr(spill);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->mode() & 07777, 0666u);
  EXPECT_EQ(a->uid(), 4321u);
  EXPECT_EQ(a->gid(), 77u);
  EXPECT_EQ(a->chunksize(), 0u);
  EXPECT_TRUE(a->cancompress());
  EXPECT_EQ(a->compressortype(), static_cast<uint32_t>(FCT_LZ4));
  EXPECT_TRUE(SameFid(a->parent(), table));
  auto deleteAt = admin().DeleteAt(spill);
  ASSERT_TRUE(deleteAt);
  EXPECT_EQ(*deleteAt, TestClock().WallMicros() + 7200ll * 1'000'000);

  // The next creation after the time-out finds the first file gone.
  TestClock().Advance(7201ll * 1'000'000);
  FidMsg next;
  ASSERT_EQ(client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular, FSTRegSortedBucket,
                                               &creds, &next),
            0);
  EXPECT_FALSE(files().Attr(spill));
  EXPECT_TRUE(files().Attr(next));
}

TEST_F(NamelessTest, TheRequestCarriesTheParentOnlyWhenGiven) {
  auto tap = Tap<CreateDanglingWithTimeoutRequest>(CreateDanglingWithTimeoutProc);
  const FidMsg table = File("/table");
  const CredentialsMsg creds = Creds(10, {20});
  FidMsg out;
  ASSERT_EQ(
      client_->CreateDanglingWithTimeout(RootCid(), &table, FTRegular, FSTRegSpill, &creds, &out),
      0);
  ASSERT_EQ(client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular, FSTRegSortedBucket,
                                               &creds, &out),
            0);
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.cid(), RootCid());
    EXPECT_EQ(r.ftype(), FTRegular);
    EXPECT_EQ(r.deleteaftersecs(), 7200u);
    EXPECT_TRUE(r.has_needrespattrs());
    EXPECT_FALSE(r.needrespattrs());
    EXPECT_EQ(r.deleteflags(), DeleteTypeMe);
    EXPECT_EQ(r.creds().uid(), 10u);
    EXPECT_FALSE(r.has_xattrfid());
    EXPECT_EQ(r.sattr().mode(), 0666u);
    EXPECT_EQ(r.sattr().gid(), 20u);
  }
  EXPECT_TRUE(seen[0].has_parent());
  EXPECT_EQ(seen[0].fsubtype(), FSTRegSpill);
  EXPECT_FALSE(seen[1].has_parent());
  EXPECT_EQ(seen[1].fsubtype(), FSTRegSortedBucket);
}

TEST_F(NamelessTest, FailuresLeaveTheFidAlone) {
  const CredentialsMsg creds = Creds(10, {20});
  const CredentialsMsg noGroup = Creds(10, {});
  FidMsg out;
  out.set_cid(99);
  // Refused before anything is sent.
  EXPECT_EQ(client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTDirectory, FSTRegSpill, &creds,
                                               &out),
            EINVAL);
  EXPECT_EQ(client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular,
                                               static_cast<FileSubType>(999), &creds, &out),
            EINVAL);
  EXPECT_EQ(client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular, FSTRegSpill, &noGroup,
                                               &out),
            EINVAL);
  EXPECT_EQ(Calls(CreateDanglingWithTimeoutProc), 0);

  OnAllNodes(CreateDanglingWithTimeoutProc, Fault::Status(EACCES), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(
      client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular, FSTRegSpill, &creds, &out),
      EACCES);
  // The file has no fid yet: the trace names the container alone.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("CreateDanglingWithTimeoutProc failed with error Permission denied(13) "
                        "for fid " +
                        std::to_string(RootCid()) + ".0.0"));
  // A good status without the new file's fid is no success.
  OnAllNodes(CreateDanglingWithTimeoutProc, Fault::Status(0), 2);
  EXPECT_EQ(
      client_->CreateDanglingWithTimeout(RootCid(), nullptr, FTRegular, FSTRegSpill, &creds, &out),
      EIO);
  EXPECT_EQ(out.cid(), 99u);
}

}  // namespace
}  // namespace tyrn::fs::testing
