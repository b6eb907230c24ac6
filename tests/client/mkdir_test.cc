// Making one directory against the stand-in: what is sent, existing names
// and links, and the two procedure forms.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "tests/client/clock_stepper.h"
#include "tests/client/create_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using MkdirTest = CreateTest;

TEST_F(MkdirTest, ADirectoryIsTheCallersWithWhatTheMaskSendsAndAnExistingOneKeepsItsFid) {
  Must(files().MakeFile("/d/big", 0644, {}, 100'000));
  ScopedActingUser user(ActingUser{1000, {1000}});
  FidMsg x;
  FenClntFileAttr attrs;
  uint64_t size = 0;
  ASSERT_EQ(client_->Mkdir(&d_, "x", CompressBit | ChunkSizeBit, 0750, &x, false, 64 << 20, nullptr,
                           &size, &attrs),
            0);
  EXPECT_TRUE(SameFid(x, files().Resolve("/d/x").value()));
  AttrMsg a = ServerAttr(x);
  EXPECT_EQ(a.type(), FTDirectory);
  EXPECT_EQ(a.mode() & 07777, 0750u);
  EXPECT_EQ(a.uid(), 1000u);
  EXPECT_FALSE(a.cancompress());
  EXPECT_EQ(a.chunksize(), 64u << 20);
  EXPECT_EQ(attrs.fileType, FTDirectory);
  EXPECT_TRUE(SameFid(attrs.fid, x));
  EXPECT_EQ(size, files().ContainerBlocks(d_.cid()) * 8192);
  EXPECT_GT(size, 0u);

  // Without the bits the directory takes its parent's settings.
  FidMsg y;
  ASSERT_EQ(client_->Mkdir(&d_, "y", 0, 0755, &y, false, 1, nullptr, nullptr, nullptr), 0);
  a = ServerAttr(y);
  EXPECT_TRUE(a.cancompress());
  EXPECT_EQ(a.chunksize(), ServerAttr(d_).chunksize());

  FidMsg again;
  EXPECT_EQ(client_->Mkdir(&d_, "x", 0, 0755, &again, true, 0, nullptr, nullptr, nullptr), EEXIST);
  EXPECT_TRUE(SameFid(again, x));
}

TEST_F(MkdirTest, AnExistingLinkLeadsToItsDirectoryAndAnythingElseExists) {
  const FidMsg t = Dir("/t");
  File("/d/f");
  File("/tf");
  Symlink("/d/l", "/t");
  Symlink("/d/lf", "/tf");
  const uint32_t vol = NewContainer("vol1", {1});
  VolLink("/d/v", "vol1");
  const FidMsg untouched = standin::MakeFid(7, 7, 7);
  struct Case {
    const char* name;
    int err;
    FidMsg want;
  } cases[] = {
      {"l", 0, t},
      {"v", 0, standin::MakeFid(vol, 16, 2)},
      {"lf", EEXIST, untouched},
      {"f", EEXIST, untouched},
  };
  for (const Case& c : cases) {
    FidMsg fid = untouched;
    FenClntFileAttr attrs;
    EXPECT_EQ(client_->Mkdir(&d_, c.name, 0, 0755, &fid, true, 0, nullptr, nullptr, &attrs), c.err)
        << c.name;
    EXPECT_TRUE(SameFid(fid, c.want)) << c.name;
    if (c.err == 0) {
      EXPECT_EQ(attrs.fileType, FTDirectory) << c.name;
      EXPECT_TRUE(SameFid(attrs.fid, c.want)) << c.name;
    }
  }
}

TEST_F(MkdirTest, ARejectedNewerFormIsResentInTheOlderOneForTheRestOfTheClient) {
  OnAllNodes(MkdirSUProc, Fault::Reject(), 0, 100);
  FidMsg fid;
  ASSERT_EQ(client_->Mkdir(&d_, "a", 0, 0755, &fid, true, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(client_->useSUProc());
  ASSERT_EQ(client_->Mkdir(&d_, "b", 0, 0755, &fid, true, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Calls(MkdirSUProc), 1);
  EXPECT_EQ(Calls(MkdirProc), 2);

  // A status of 38, of the older form or of a creation, ends the call
  // after one try.
  OnAllNodes(MkdirProc, Fault::Status(ENOSYS), 0, 100);
  EXPECT_EQ(client_->Mkdir(&d_, "c", 0, 0755, &fid, true, 0, nullptr, nullptr, nullptr), ENOSYS);
  EXPECT_EQ(Calls(MkdirProc), 3);
  OnAllNodes(CreateProc, Fault::Status(ENOSYS), 0, 100);
  FenClntFileAttr want;
  want.mode = 0644;
  FenClntFileAttr got;
  int err = -1;
  EXPECT_EQ(client_->Create(&d_, "f", &want, nullptr, &err, &got, nullptr), nullptr);
  EXPECT_EQ(err, ENOSYS);
  EXPECT_EQ(Calls(CreateProc), 1);
}

TEST_F(MkdirTest, ACreationWhoseReplyWasLostEndsAsItsKindSays) {
  // A directory made by the lost try is an existing one, with its fid; a
  // device made so is recognised as the call's own.
  OnAllNodes(MkdirSUProc, Fault::Drop(), 1);
  OnAllNodes(CreateDevProc, Fault::Drop(), 1);
  FidMsg fid;
  FenClntFileAttr dev;
  dev.mode = 0600;
  dev.filesubType = FSTDevSocket;
  FenClntFileAttr got;
  int err = -1;
  {
    ScopedCallTimeout perTry(2);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    EXPECT_EQ(client_->Mkdir(&d_, "x", 0, 0755, &fid, true, 0, nullptr, nullptr, nullptr), EEXIST);
    EXPECT_EQ(client_->CreateDevice(&d_, "s", &dev, nullptr, &err, &got), nullptr);
  }
  EXPECT_TRUE(SameFid(fid, files().Resolve("/d/x").value()));
  EXPECT_EQ(Calls(MkdirSUProc), 2);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(SameFid(got.fid, files().Resolve("/d/s").value()));
  EXPECT_EQ(Calls(CreateDevProc), 2);
}

}  // namespace
}  // namespace tyrn::fs::testing
