// Snapshots by name, volume mounts and name-container sizes against the
// stand-in.
#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "fs/proto/qarn.pb.h"
#include "standin/cluster/location_server.h"
#include "tests/client/admin/admin_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using ::testing::HasSubstr;

class VolumesTest : public AdminTest {
 protected:
  int Create(const char* snapshot, bool mirror = false) {
    return client_->createSnapshot("root", static_cast<int>(RootVolumeId()),
                                   static_cast<int>(RootCid()), snapshot, mirror,
                                   static_cast<const char*>(nullptr));
  }
  int Removals() {
    return cluster_->locationServer(0).log().CountOf(standin::kLocationProgram,
                                                     qarn::SnapshotRemoveProc);
  }
  // The next create request answers EEXIST with `info`, built from it.
  void FirstAnswersExisting(
      std::function<void(const SnapVolumeV2Request&, qarn::SnapshotInfo*)> info) {
    Fault f =
        Fault::Answer([info](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
          SnapVolumeV2Request in;
          in.ParseFromString(r.message);
          SnapVolumeResponse resp;
          resp.set_status(EEXIST);
          if (info) info(in, resp.mutable_snapshotinfo());
          out->Reply(resp);
        });
    for (int i = 0; i < cluster_->size(); i++) {
      standin::Node& n = cluster_->node(i);
      n.faults().Add(standin::kFileProgram, SnapVolumeV2Proc,
                     n.log().CountOf(standin::kFileProgram, SnapVolumeV2Proc) + 1, f);
    }
  }
};

TEST_F(VolumesTest, ASnapshotCarriesItsVerifierAndOnlyAMirrorSendsTheFeatureMatch) {
  auto tap = Tap<SnapVolumeV2Request>(SnapVolumeV2Proc);
  ASSERT_EQ(Create("plain"), 0);
  ASSERT_EQ(Create("mirror", true), 0);
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), 2u);
  const SnapVolumeV2Request& plain = seen[0];
  EXPECT_EQ(plain.snapname(), "plain");
  EXPECT_EQ(plain.volid(), RootVolumeId());
  EXPECT_EQ(plain.rwrootcid(), RootCid());
  EXPECT_FALSE(plain.has_matchfeaturelist());
  EXPECT_FALSE(plain.has_expirationtime());
  const int64_t us = TestClock().WallMicros();
  EXPECT_EQ(plain.verifier(), (static_cast<uint64_t>(us / 1'000'000) << 31) +
                                  static_cast<uint64_t>(us % 1'000'000 / 100));
  EXPECT_TRUE(seen[1].has_matchfeaturelist());
  EXPECT_FALSE(seen[1].matchfeaturelist());
  EXPECT_TRUE(seen[1].ismirrorsnapshot());
  auto made = admin().SnapshotNamed(RootVolumeId(), "plain");
  ASSERT_TRUE(made);
  EXPECT_TRUE(cluster_->locations().HasSnapshot(made->id));
}

TEST_F(VolumesTest, ARetryThatFindsItsOwnSnapshotSucceeds) {
  OnAllNodes(SnapVolumeV2Proc, Fault::Drop(), 1);
  {
    ScopedCallTimeout perTry(2);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    EXPECT_EQ(Create("lost"), 0);
  }
  EXPECT_EQ(Calls(SnapVolumeV2Proc), 2);
  EXPECT_EQ(Removals(), 0);
  EXPECT_EQ(admin().SnapshotIds().size(), 1u);
}

TEST_F(VolumesTest, ItsOwnIncompleteSnapshotIsRemovedAndMadeAgain) {
  auto incomplete = std::make_shared<std::atomic<uint32_t>>(0);
  standin::FileAdmin* a = &admin();
  standin::LocationState* loc = &cluster_->locations();
  const uint32_t volume = RootVolumeId();
  FirstAnswersExisting(
      [incomplete, a, loc, volume](const SnapVolumeV2Request& in, qarn::SnapshotInfo* info) {
        *incomplete = loc->CreateSnapshot(volume);
        a->SetSnapshot(volume, in.snapname(), {incomplete->load(), in.verifier(), true});
        info->set_snapshotid(static_cast<int32_t>(incomplete->load()));
        info->set_snapshotinprogress(true);
        info->set_verifier(in.verifier());
      });
  ASSERT_EQ(Create("half"), 0);
  EXPECT_EQ(Removals(), 1);
  EXPECT_FALSE(cluster_->locations().HasSnapshot(*incomplete));
  auto made = admin().SnapshotNamed(RootVolumeId(), "half");
  ASSERT_TRUE(made);
  EXPECT_NE(made->id, incomplete->load());
  EXPECT_FALSE(made->inProgress);

  // A removal that finds it gone already starts the create again too.
  FirstAnswersExisting([](const SnapVolumeV2Request& in, qarn::SnapshotInfo* info) {
    info->set_snapshotid(987654);
    info->set_snapshotinprogress(true);
    info->set_verifier(in.verifier());
  });
  EXPECT_EQ(Create("gone"), 0);
  EXPECT_TRUE(admin().SnapshotNamed(RootVolumeId(), "gone"));
}

TEST_F(VolumesTest, ASnapshotThatStaysIncompleteEndsAfterTenRestartsWithOneVerifier) {
  auto verifiers = std::make_shared<Seen<uint64_t>>();
  Fault f = Fault::Answer(
      [verifiers](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
        SnapVolumeV2Request in;
        in.ParseFromString(r.message);
        verifiers->Add(in.verifier());
        SnapVolumeResponse resp;
        resp.set_status(EEXIST);
        resp.mutable_snapshotinfo()->set_snapshotid(424242);
        resp.mutable_snapshotinfo()->set_snapshotinprogress(true);
        resp.mutable_snapshotinfo()->set_verifier(in.verifier());
        out->Reply(resp);
      });
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(standin::kFileProgram, SnapVolumeV2Proc, 0, f);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Create("stuck"), EEXIST);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Snapshot create failed for Volume root, snapshot stuck, error 17"));
  // Each removal finds nothing to remove and starts the create again.
  EXPECT_EQ(Removals(), 10);
  const auto sent = verifiers->All();
  ASSERT_EQ(sent.size(), 11u);
  for (uint64_t v : sent) EXPECT_EQ(v, sent[0]);
}

TEST_F(VolumesTest, ASnapshotNotRecognisablyOursIsEexist) {
  struct Case {
    const char* name;
    std::function<void(const SnapVolumeV2Request&, qarn::SnapshotInfo*)> info;
  };
  const Case cases[] = {
      {"no-record", nullptr},
      {"no-verifier",
       [](const SnapVolumeV2Request&, qarn::SnapshotInfo* i) { i->set_snapshotid(5); }},
      {"other-verifier", [](const SnapVolumeV2Request& in,
                            qarn::SnapshotInfo* i) { i->set_verifier(in.verifier() + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstAnswersExisting(c.info);
    const int before = Calls(SnapVolumeV2Proc);
    EXPECT_EQ(Create(c.name), EEXIST);
    EXPECT_EQ(Calls(SnapVolumeV2Proc), before + 1);
  }
  // Its own incomplete snapshot that cannot be removed.
  cluster_->locationServer(0).faults().Add(standin::kLocationProgram, qarn::SnapshotRemoveProc, 0,
                                           Fault::Status(EPERM));
  FirstAnswersExisting([](const SnapVolumeV2Request& in, qarn::SnapshotInfo* i) {
    i->set_snapshotid(5);
    i->set_snapshotinprogress(true);
    i->set_verifier(in.verifier());
  });
  EXPECT_EQ(Create("stuck"), EEXIST);
  EXPECT_EQ(Removals(), 1);

  // Without a volume name the request goes all the same.
  FirstAnswersExisting(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client_->createSnapshot(nullptr, static_cast<int>(RootVolumeId()),
                                    static_cast<int>(RootCid()), "anonymous", false,
                                    static_cast<const char*>(nullptr)),
            EEXIST);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Snapshot create failed for Volume (nil), snapshot anonymous, error 17"));
}

TEST_F(VolumesTest, AMountMakesTheVolumeLinkAndAFailureIsReturned) {
  standin::VolumeSetup setup;
  setup.name = "vol2";
  ASSERT_TRUE(cluster_->locations().CreateVolume(setup));
  FidMsg dir = OpenDir("/w");
  auto tap = Tap<VolMountRequest>(VolMountProc);
  ASSERT_EQ(client_->MountVolume(&dir, "m", "/w/m", "vol2", nullptr, 0750), 0);
  auto link = files().Resolve("/w/m");
  ASSERT_TRUE(link);
  auto a = files().Attr(*link);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type(), FTVolLink);
  EXPECT_EQ(a->mode() & 0777, 0750u);
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pathname(), "/w/m");
  EXPECT_TRUE(seen[0].needrespattrs());
  EXPECT_EQ(seen[0].sattr().uid(), seen[0].creds().uid());

  EXPECT_EQ(client_->MountVolume(&dir, "n", "/w/n", "no-such-volume", nullptr, 0755), ENOENT);
}

TEST_F(VolumesTest, TheNameContainerSizeIsItsBlocksAndZeroOnFailure) {
  Must(files().MakeFile("/big", 0644, {}, 10 * 8192));
  FidMsg root = files().RootFid();
  uint64_t size = 1;
  ASSERT_EQ(client_->GetNameContainerSize(&root, &size), 0);
  EXPECT_EQ(size, files().ContainerBlocks(RootCid()) * 8192);
  EXPECT_GE(size, 10u * 8192);

  OnAllNodes(ContainerStatProc, Fault::Status(EACCES));
  size = 1;
  EXPECT_EQ(client_->GetNameContainerSize(&root, &size), EACCES);
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace tyrn::fs::testing
