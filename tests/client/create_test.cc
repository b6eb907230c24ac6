// Making regular files and devices against the stand-in's file servers:
// ownership, modes, one time stamp, lost replies, existing names and
// replies that cannot be used.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "tests/client/clock_stepper.h"
#include "tests/client/create_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

FenClntFileAttr Mode(int mode) {
  FenClntFileAttr a;
  a.mode = mode;
  return a;
}

TEST_F(CreateTest, ACreatedFileIsTheCallersWithOneTimeStampAndIsCachedByItsPath) {
  Must(files().MakeFile("/d/big", 0644, {}, 100'000));
  ScopedActingUser user(ActingUser{1000, {1000}});
  FenClntFileAttr want = Mode(0640);
  want.mask = ChunkSizeBit;
  want.chunkSize = 1 << 20;
  const std::string name(255, 'n');
  const std::string path = "/d/" + name;
  FenClntFileAttr got;
  uint64_t size = 0;
  int err = -1;
  InodeRef ino = Held(client_->Create(&d_, name.c_str(), &want, path.c_str(), &err, &got, &size));
  ASSERT_EQ(err, 0);
  ASSERT_TRUE(ino);
  EXPECT_TRUE(SameFid(ino->primaryFid(), got.fid));
  EXPECT_TRUE(SameFid(got.fid, files().Resolve(path).value()));
  EXPECT_EQ(ino->Name(), name.substr(0, FenClntFileAttr::kMaxNameLen));

  const AttrMsg a = ServerAttr(got.fid);
  EXPECT_EQ(a.mode() & 07777, 0640u);
  EXPECT_EQ(a.uid(), 1000u);
  EXPECT_EQ(a.gid(), 1000u);
  EXPECT_EQ(a.chunksize(), 1u << 20);
  EXPECT_EQ(a.atime().sec(), a.mtime().sec());
  EXPECT_EQ(a.atime().husec(), a.mtime().husec());
  EXPECT_EQ(got.mode & 07777, 0640);
  EXPECT_EQ(got.uid, 1000);
  EXPECT_EQ(got.chunkSize, 1u << 20);
  EXPECT_EQ(got.fileType, FTRegular);
  EXPECT_EQ(size, files().ContainerBlocks(d_.cid()) * 8192);
  EXPECT_GT(size, 0u);

  auto cached = Cached(path);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(SameFid(*cached, got.fid));
  // The reply's parent attributes refreshed the directory's entry.
  FenClntFileAttr dir;
  EXPECT_EQ(client_->GetAttrFromCache(d_, &dir, nullptr), 0);

  InodeRef plain = Held(client_->Create(&d_, "plain", &want, nullptr, &err, &got, nullptr));
  ASSERT_EQ(err, 0);
  EXPECT_FALSE(Cached("/d/plain"));
}

TEST_F(CreateTest, ALostReplyIsTakenBackButAnotherCreatorsNameExists) {
  const FidMsg old = File("/d/old");
  OnAllNodes(CreateProc, Fault::Drop(), 1);
  const FenClntFileAttr want = Mode(0644);
  FenClntFileAttr got;
  int err = -1;
  {
    ScopedCallTimeout perTry(2);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    InodeRef ino = Held(client_->Create(&d_, "new", &want, "/d/new", &err, &got, nullptr));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(ino);
  }
  EXPECT_EQ(Calls(CreateProc), 2);

  // The caller gets the existing object, referenced, with EEXIST; a file
  // its own earlier call made counts as another creator's now.
  for (const char* name : {"old", "new"}) {
    InodeRef ino = Held(client_->Create(&d_, name, &want, nullptr, &err, &got, nullptr));
    EXPECT_EQ(err, EEXIST) << name;
    ASSERT_TRUE(ino) << name;
    EXPECT_TRUE(SameFid(ino->primaryFid(), files().Resolve(std::string("/d/") + name).value()));
  }
  EXPECT_TRUE(SameFid(got.fid, files().Resolve("/d/new").value()));
  InodeRef first = Held(client_->Create(&d_, "old", &want, nullptr, &err, &got, nullptr));
  EXPECT_TRUE(SameFid(got.fid, old));

  FenClntFileAttr dev = Mode(0600);
  dev.filesubType = FSTDevPipe;
  EXPECT_EQ(client_->CreateDevice(&d_, "old", &dev, nullptr, &err, nullptr), nullptr);
  EXPECT_EQ(err, EEXIST);
}

TEST_F(CreateTest, DevicesPipesAndSocketsAreMadeWithTheirNumbers) {
  struct Case {
    const char* name;
    FileSubType type;
    unsigned major;
    unsigned minor;
  } cases[] = {
      {"fifo", FSTDevPipe, 0, 0},
      {"sock", FSTDevSocket, 0, 0},
      {"disk", FSTDevBlock, 8, 1},
      {"tty", FSTDevChar, 4, 64},
  };
  for (const Case& t : cases) {
    FenClntFileAttr want = Mode(0620);
    want.filesubType = t.type;
    want.major = t.major;
    want.minor = t.minor;
    const std::string path = std::string("/d/") + t.name;
    FenClntFileAttr got;
    int err = -1;
    EXPECT_EQ(client_->CreateDevice(&d_, t.name, &want, path.c_str(), &err, &got), nullptr);
    ASSERT_EQ(err, 0) << t.name;
    EXPECT_TRUE(SameFid(got.fid, files().Resolve(path).value())) << t.name;
    EXPECT_EQ(got.fileType, FTDevice) << t.name;
    EXPECT_EQ(got.filesubType, t.type) << t.name;
    EXPECT_EQ(got.major, t.major) << t.name;
    EXPECT_EQ(got.minor, t.minor) << t.name;
    EXPECT_EQ(got.mode & 07777, 0620) << t.name;
    EXPECT_TRUE(Cached(path)) << t.name;
    FenClntFileAttr table;
    EXPECT_EQ(client_->GetAttrFromCache(got.fid, &table, nullptr), 0) << t.name;
  }
  FenClntFileAttr bad = Mode(0600);
  int err = -1;
  EXPECT_EQ(client_->CreateDevice(&d_, "bad", &bad, nullptr, &err, nullptr), nullptr);
  EXPECT_EQ(err, EINVAL);
  FenClntFileAttr keyed = Mode(0600);
  keyed.keytype = 1;
  EXPECT_EQ(client_->Create(&d_, "keyed", &keyed, nullptr, &err, &bad, nullptr), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(Calls(CreateDevProc), 4);
  EXPECT_EQ(Calls(CreateProc), 0);
}

TEST_F(CreateTest, GoodRepliesWithoutWhatTheyMustCarryAreIoErrors) {
  AnswerAll<CreateRequest, CreateResponse>(CreateProc,
                                           [](const CreateRequest& in, CreateResponse* out) {
                                             out->set_status(0);
                                             *out->mutable_child() = in.parent();
                                           });
  AnswerAll<MkdirRequest, MkdirResponse>(MkdirSUProc,
                                         [](const MkdirRequest& in, MkdirResponse* out) {
                                           out->set_status(in.name() == "gone" ? 0 : EEXIST);
                                           *out->mutable_child() = in.parent();
                                           if (in.name() == "gone") out->clear_child();
                                         });
  const FenClntFileAttr want = Mode(0644);
  FenClntFileAttr got;
  int err = -1;
  EXPECT_EQ(client_->Create(&d_, "f", &want, "/d/f", &err, &got, nullptr), nullptr);
  EXPECT_EQ(err, EIO);
  EXPECT_FALSE(Cached("/d/f"));
  for (const char* name : {"gone", "there"}) {
    FidMsg child = standin::MakeFid(7, 7, 7);
    EXPECT_EQ(client_->Mkdir(&d_, name, 0, 0755, &child, false, 0, nullptr, nullptr, nullptr), EIO)
        << name;
    EXPECT_TRUE(SameFid(child, standin::MakeFid(7, 7, 7))) << name;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
