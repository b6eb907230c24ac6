// Attribute reads through the inode table and changes by change bits,
// against the stand-in's file servers.
#include <cerrno>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "tests/client/attr/attr_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

// An open inode of `fid` whose cached size is `size`.
InodeRef Open(FenClient* c, const FidMsg& fid, uint64_t size) {
  FenClntFileAttr a;
  a.fileSize = size;
  return c->itab().CreateOrUpdate(fid, &a, nullptr, true, true, false);
}

uint64_t CachedSize(FenClient* c, FidMsg fid) {
  uint64_t size = ~uint64_t{0};
  EXPECT_EQ(c->GetFileSizeFromCache(&fid, &size), 0);
  return size;
}

TEST_F(AttrTest, GetAttrAsksTheServerOnceWhileTheCacheIsFresh) {
  FenClntFileAttr a;
  FidMsg f = file_;
  ASSERT_EQ(client_->GetAttr(&f, &a, nullptr), 0);
  EXPECT_EQ(a.fileSize, 100u);
  EXPECT_EQ(a.mode & 0777, 0644);
  EXPECT_EQ(a.fileType, FTRegular);
  EXPECT_EQ(a.valid, 1);
  EXPECT_EQ(a.fid.cinum(), file_.cinum());
  FenClntFileAttr again;
  ASSERT_EQ(client_->GetAttr(&f, &again, nullptr), 0);
  EXPECT_EQ(again.fileSize, 100u);
  EXPECT_EQ(Calls(GetattrProc), 1);

  TestClock().Advance(3'000'000);
  ASSERT_EQ(client_->GetAttr(&f, &again, nullptr), 0);
  EXPECT_EQ(Calls(GetattrProc), 2);
}

TEST_F(AttrTest, GetAttrCompletesAZeroUniquifierAndTheCacheAnswersOnlyForHeldFids) {
  FenClntFileAttr a;
  EXPECT_EQ(client_->GetAttrFromCache(file_, &a, nullptr), 1);
  EXPECT_EQ(Calls(GetattrProc), 0);
  FidMsg f = file_;
  f.set_uniq(0);
  ASSERT_EQ(client_->DoGetAttr(&f, &a, nullptr), 0);
  EXPECT_EQ(f.uniq(), file_.uniq());
  EXPECT_EQ(a.fid.uniq(), file_.uniq());
  // DoGetAttr leaves the table alone; GetAttr fills it.
  EXPECT_EQ(client_->GetAttrFromCache(file_, &a, nullptr), 1);
  f = file_;
  ASSERT_EQ(client_->GetAttr(&f, &a, nullptr), 0);
  FenClntFileAttr cached;
  EXPECT_EQ(client_->GetAttrFromCache(file_, &cached, nullptr), 0);
  EXPECT_EQ(cached.fileSize, 100u);
}

TEST_F(AttrTest, AGoodReplyWithoutItsResultIsAnIoError) {
  OnAllNodes(GetattrProc, Fault::Status(0));
  OnAllNodes(SetattrSUProc, Fault::Status(0));
  OnAllNodes(PermissionProc, Fault::Status(0));
  FenClntFileAttr a;
  FidMsg f = file_;
  EXPECT_EQ(client_->GetAttr(&f, &a, nullptr), EIO);
  EXPECT_EQ(client_->GetAttrFromCache(file_, &a, nullptr), 1);
  uint64_t size = 7;
  EXPECT_EQ(client_->GetFileSize(&f, &size, nullptr), EIO);
  EXPECT_EQ(size, 0u);
  a.mask = ModeBit;
  a.mode = 0600;
  EXPECT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), EIO);
  int granted = 99;
  EXPECT_EQ(client_->GetUserPermission(file_, AccessRead, &granted), EIO);
  EXPECT_EQ(granted, 99);
}

TEST_F(AttrTest, SetAttrSendsWhatTheChangeBitsName) {
  struct Case {
    const char* what;
    int mask;
    void (*set)(FenClntFileAttr*);
    bool (*check)(const AttrMsg&);
  };
  const Case cases[] = {
      {"owner and mode", ModeBit | UserBit | GroupBit,
       [](FenClntFileAttr* a) {
         a->mode = 0600;
         a->uid = 5;
         a->gid = 6;
       },
       [](const AttrMsg& m) { return (m.mode() & 0777) == 0600 && m.uid() == 5 && m.gid() == 6; }},
      {"given mtime wins over the server's", MtimeBit | ServerMtimeBit,
       [](FenClntFileAttr* a) { a->mtime = 1999; },
       [](const AttrMsg& m) { return m.mtime().sec() == 1 && m.mtime().husec() == 9990; }},
      {"atime", AtimeBit, [](FenClntFileAttr* a) { a->atime = 5'000'250; },
       [](const AttrMsg& m) { return m.atime().sec() == 5000 && m.atime().husec() == 2500; }},
      {"chunk size", ChunkSizeBit, [](FenClntFileAttr* a) { a->chunkSize = 1 << 20; },
       [](const AttrMsg& m) { return m.chunksize() == 1u << 20; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FenClntFileAttr a, after;
    a.mask = c.mask;
    c.set(&a);
    ASSERT_EQ(client_->SetAttr(file_, &a, true, &after, false), 0);
    EXPECT_TRUE(c.check(ServerAttr(file_)));
    EXPECT_EQ(after.valid, 1);
  }
}

TEST_F(AttrTest, SetAttrWithoutChangesSendsNothing) {
  FenClntFileAttr a, after;
  ASSERT_EQ(client_->SetAttr(file_, &a, true, &after, true), 0);
  EXPECT_EQ(Calls(SetattrSUProc) + Calls(SetattrProc), 0);
  EXPECT_EQ(after.fileSize, 100u);
}

TEST_F(AttrTest, TruncationSetsTheCachedSizeOnlyWhenTheServerTookIt) {
  InodeRef open = Open(client_.get(), file_, 100);
  ASSERT_TRUE(open);
  FenClntFileAttr a;
  a.mask = TruncateBit;
  a.fileSize = 10;
  OnAllNodes(SetattrSUProc, Fault::Status(EACCES));
  EXPECT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), EACCES);
  EXPECT_EQ(CachedSize(client_.get(), file_), 100u);
  EXPECT_EQ(ServerAttr(file_).size(), 100u);

  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  uint64_t versionBefore, minSeen;
  open->ReadVersion(&versionBefore, &minSeen);
  ASSERT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), 0);
  EXPECT_EQ(CachedSize(client_.get(), file_), 10u);
  EXPECT_EQ(ServerAttr(file_).size(), 10u);
  uint64_t version;
  open->ReadVersion(&version, &minSeen);
  EXPECT_EQ(version, versionBefore + 1);
  EXPECT_EQ(minSeen, 10u);
}

TEST_F(AttrTest, ServerAttributesNeverLowerTheSizeOfAFileWithUnwrittenBuffers) {
  InodeRef open = Open(client_.get(), file_, 500);
  open->AddPendingBuffers(1);
  // A FUSE client asks the server again once the attributes are 2 s old.
  client_->setFuseClient(true);
  TestClock().Advance(3'000'000);
  FenClntFileAttr a;
  FidMsg f = file_;
  ASSERT_EQ(client_->GetAttr(&f, &a, nullptr), 0);
  EXPECT_EQ(Calls(GetattrProc), 1);
  EXPECT_EQ(CachedSize(client_.get(), file_), 500u);
  a.mask = ModeBit;
  a.mode = 0600;
  ASSERT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), 0);
  EXPECT_EQ(CachedSize(client_.get(), file_), 500u);
  open->AddPendingBuffers(-1);
  client_->setFuseClient(false);
}

TEST_F(AttrTest, LocalTruncateLowersTheCachedSize) {
  InodeRef open = Open(client_.get(), file_, 100);
  FidMsg f = file_;
  EXPECT_EQ(client_->LocalTruncate(&f, nullptr, 3), 0);
  EXPECT_EQ(CachedSize(client_.get(), file_), 3u);
  EXPECT_EQ(Calls(SetattrSUProc) + Calls(SetattrProc), 0);
}

TEST_F(AttrTest, ARejectedNewerFormFallsBackForTheRestOfTheClient) {
  OnAllNodes(SetattrSUProc, Fault::Reject());
  FenClntFileAttr a;
  a.mask = ModeBit;
  a.mode = 0640;
  ASSERT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), 0);
  EXPECT_FALSE(client_->useSUProc());
  EXPECT_EQ(Calls(SetattrProc), 1);
  ASSERT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), 0);
  EXPECT_EQ(Calls(SetattrSUProc), 1);
  EXPECT_EQ(Calls(SetattrProc), 2);
}

TEST_F(AttrTest, AReplyStatusOfRejectionEndsTheCallAndKeepsTheNewerForm) {
  OnAllNodes(SetattrSUProc, Fault::Status(ENOSYS));
  FenClntFileAttr a;
  a.mask = ModeBit;
  a.mode = 0640;
  EXPECT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), ENOSYS);
  EXPECT_TRUE(client_->useSUProc());
  EXPECT_EQ(Calls(SetattrProc), 0);
}

TEST_F(AttrTest, GetFileSizeAsksTheServerEvenForAnOpenFile) {
  InodeRef open = Open(client_.get(), file_, 5);
  FidMsg f = file_;
  uint64_t size = 0;
  ASSERT_EQ(client_->GetFileSize(&f, &size, nullptr), 0);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(CachedSize(client_.get(), file_), 5u);
  OnAllNodes(GetattrProc, Fault::Status(ESTALE));
  EXPECT_EQ(client_->GetFileSize(&f, &size, nullptr), ESTALE);
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace tyrn::fs::testing
