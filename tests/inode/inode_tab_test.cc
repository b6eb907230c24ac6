#include "fs/client/fileclient/cc/inode/inode_tab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/inode/inode_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t kCid = 2049;

// Counts resets and destruction; its destructor calls into the table, which
// deadlocks if the table's lock is held.
class FakeExtension : public InodeExtension {
 public:
  FakeExtension(InodeTab* tab, int* resets, int* destroyed)
      : tab_(tab), resets_(resets), destroyed_(destroyed) {}
  ~FakeExtension() override {
    tab_->numInodes();
    (*destroyed_)++;
  }
  int Flush(FenClient* /*client*/) override { return 0; }
  void Reset() override { (*resets_)++; }

 private:
  InodeTab* tab_;
  int* resets_;
  int* destroyed_;
};

TEST_F(InodeTabTest, MakesUpTo12288InodesThenRecyclesTheLeastRecentlyUsed) {
  for (uint32_t i = 0; i < InodeTab::kLruSize - 1; i++) CacheFile(Fid(kCid, i));
  EXPECT_EQ(12287, tab_.numInodes());
  CacheFile(Fid(kCid, 12287));
  EXPECT_EQ(12288, tab_.numInodes());
  EXPECT_TRUE(Cached(Fid(kCid, 0)));

  CacheFile(Fid(kCid, 12288));
  EXPECT_EQ(12288, tab_.numInodes());
  EXPECT_FALSE(Cached(Fid(kCid, 0)));
  EXPECT_TRUE(Cached(Fid(kCid, 1)));
  EXPECT_TRUE(Cached(Fid(kCid, 12288)));
}

TEST_F(InodeTabTest, ReferencedInodesAreNeverRecycled) {
  std::vector<InodeRef> open;
  for (uint32_t i = 0; i < InodeTab::kLruSize; i++) open.push_back(Open(Fid(kCid, i)));
  // Every object is open: a new one is made all the same.
  InodeRef extra = Open(Fid(kCid, 99999));
  ASSERT_TRUE(extra);
  EXPECT_EQ(12289, tab_.numInodes());
  EXPECT_TRUE(Cached(Fid(kCid, 0)));
  EXPECT_TRUE(SameFid(Fid(kCid, 0), open[0]->primaryFid()));

  // A temporary hold on the least recently used cached inode keeps it too.
  open.clear();
  extra.reset();
  for (uint32_t i = 0; i <= InodeTab::kLruSize; i++) CacheFile(Fid(kCid, 20000 + i));
  InodeRef hold = tab_.CreateOrUpdate(Fid(kCid, 20000), nullptr, nullptr, false, false, false);
  CacheFile(Fid(kCid, 40000));
  EXPECT_TRUE(SameFid(Fid(kCid, 20000), hold->primaryFid()));
  EXPECT_FALSE(Cached(Fid(kCid, 20001)));
  hold.reset();
  EXPECT_TRUE(Cached(Fid(kCid, 20000)));
}

TEST_F(InodeTabTest, OpeningPastTheReferenceLimitFailsAndChangesNothing) {
  InodeRef a = Open(Fid(kCid, 1));
  EXPECT_EQ(Inode::kMaxRefs, tab_.AddRefsForTesting(a.get(), Inode::kMaxRefs - 1));
  EXPECT_FALSE(Open(Fid(kCid, 1)));
  EXPECT_FALSE(tab_.CreateOrUpdate(Fid(kCid, 1), nullptr, nullptr, false, true, false));
  EXPECT_EQ(ENFILE, tab_.FlushBuffers(client_, Fid(kCid, 1)));
  EXPECT_EQ(1u, tab_.AddRefsForTesting(a.get(), -int64_t{Inode::kMaxRefs - 1}));
}

TEST_F(InodeTabTest, AttributesStayFreshForTwoSeconds) {
  CacheFile(Fid(kCid, 1), 10);
  clock_.AdvanceSeconds(2);
  FenClntFileAttr a;
  bool usable;
  EXPECT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false, &usable));
  EXPECT_TRUE(usable);
  EXPECT_EQ(10u, a.fileSize);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(1, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false, &usable));
  EXPECT_FALSE(usable);
  // The stale entry was forgotten.
  EXPECT_EQ(1, tab_.FillFattrFromInodeCache(Fid(kCid, 1), nullptr, false, &usable));
}

TEST_F(InodeTabTest, StaleAttributesOfAnOpenFileServeAllButFuse) {
  InodeRef ino = Open(Fid(kCid, 1), 77);  // opens store without touch
  bool usable;
  FenClntFileAttr a;
  EXPECT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, true, &usable));
  EXPECT_FALSE(usable);
  EXPECT_EQ(77u, a.fileSize);
  EXPECT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false, &usable));
  EXPECT_TRUE(usable);
  EXPECT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), nullptr, true));
}

TEST_F(InodeTabTest, StoredAttributesReplaceCachedOnesOnlyWhenAsked) {
  CacheFile(Fid(kCid, 1), 10);
  AttrMsg bigger = FileAttrs(20);
  tab_.Cache(Fid(kCid, 1), nullptr, &bigger, false);
  FenClntFileAttr a;
  ASSERT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false));
  EXPECT_EQ(10u, a.fileSize);
  tab_.Cache(Fid(kCid, 1), nullptr, &bigger, true);
  ASSERT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false));
  EXPECT_EQ(20u, a.fileSize);
  a.fileSize = 30;
  tab_.Cache(Fid(kCid, 1), &a, nullptr, true);
  EXPECT_EQ(0, tab_.FillFattrFromInodeCache(Fid(kCid, 1), &a, false));
  EXPECT_EQ(30u, a.fileSize);
}

TEST_F(InodeTabTest, ADeferredUnlinkRemovesTheWholeNameOnceAtTheLastRelease) {
  FidMsg parent = Fid(kCid, 16, 2);
  std::string name(300, 'f');  // longer than an entry name
  InodeRef a = Open(Fid(kCid, 5));
  InodeRef b = Open(Fid(kCid, 5));
  a->set_name("opened-by-fid");
  InodeRef mark = tab_.MarkDelete(Fid(kCid, 5), parent, name.c_str(), client_);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(tab_.IsMarkedForDelete(Fid(kCid, 5)));
  FenClntFileAttr attrs;
  a->CopyAttrs(&attrs);
  EXPECT_TRUE(SameFid(parent, attrs.parentFid));
  a->set_name("renamed-again");  // the cached name does not matter
  mark.reset();
  a.reset();
  EXPECT_TRUE(ops_.unlinks().empty());
  b.reset();
  std::vector<UnlinkCall> calls = ops_.unlinks();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(client_, calls[0].client);
  EXPECT_TRUE(SameFid(parent, calls[0].parent));
  EXPECT_EQ(name, calls[0].name);
  EXPECT_FALSE(Cached(Fid(kCid, 5)));
  EXPECT_FALSE(tab_.IsMarkedForDelete(Fid(kCid, 5)));
}

TEST_F(InodeTabTest, ADeferredUnlinkWaitsForTheLastHoldAndSkipsASecondaryUser) {
  InodeRef a = Open(Fid(kCid, 5));
  InodeRef hold = tab_.CreateOrUpdate(Fid(kCid, 5), nullptr, nullptr, false, false, false);
  tab_.MarkDelete(Fid(kCid, 5), Fid(kCid, 16), "x", client_).reset();
  a.reset();
  EXPECT_TRUE(ops_.unlinks().empty());
  ops_.set_unlinkResult(EACCES);  // a failure is traced and dropped
  hold.reset();
  EXPECT_EQ(1u, ops_.unlinks().size());
  EXPECT_FALSE(Cached(Fid(kCid, 5)));

  InodeRef c = Open(Fid(kCid, 6));
  c->set_primary(false);
  tab_.MarkDelete(Fid(kCid, 6), Fid(kCid, 16), "y", client_).reset();
  c.reset();
  EXPECT_EQ(1u, ops_.unlinks().size());
}

TEST_F(InodeTabTest, OnlyAnOpenFileCanBeMarkedForDelete) {
  EXPECT_FALSE(tab_.MarkDelete(Fid(kCid, 1), Fid(kCid, 16), "a", client_));
  CacheFile(Fid(kCid, 1));
  InodeRef hold = tab_.CreateOrUpdate(Fid(kCid, 1), nullptr, nullptr, false, false, false);
  EXPECT_FALSE(tab_.MarkDelete(Fid(kCid, 1), Fid(kCid, 16), "a", client_));
  EXPECT_FALSE(tab_.IsMarkedForDelete(Fid(kCid, 1)));
  hold.reset();
  EXPECT_TRUE(Cached(Fid(kCid, 1)));
  EXPECT_TRUE(ops_.unlinks().empty());
}

TEST_F(InodeTabTest, AHoldOnAnInodeNobodyOpenedLeavesItCached) {
  CacheFile(Fid(kCid, 1), 10);
  EXPECT_EQ(0, tab_.FlushBuffers(client_, Fid(kCid, 1)));
  EXPECT_TRUE(Cached(Fid(kCid, 1)));
  EXPECT_EQ(-1, [&] {
    uint64_t size;
    return tab_.FileSizeFromCache(Fid(kCid, 1), &size);
  }());
  // An opened one leaves the table when its last reference goes.
  InodeRef a = Open(Fid(kCid, 1), 10);
  uint64_t size = 0;
  EXPECT_EQ(0, tab_.FileSizeFromCache(Fid(kCid, 1), &size));
  EXPECT_EQ(10u, size);
  InodeRef copy = a;
  a.reset();
  EXPECT_TRUE(Cached(Fid(kCid, 1)));
  copy.reset();
  EXPECT_FALSE(Cached(Fid(kCid, 1)));
  EXPECT_EQ(0, tab_.FlushBuffers(client_, Fid(kCid, 1)));
}

TEST_F(InodeTabTest, InvalidationForgetsAnOpenFileOnlyWhenForced) {
  int resets = 0, destroyed = 0;
  InodeRef a = Open(Fid(kCid, 1));
  a->InstallExtension(std::make_unique<FakeExtension>(&tab_, &resets, &destroyed));
  tab_.Invalidate(Fid(kCid, 1), false);
  EXPECT_TRUE(Cached(Fid(kCid, 1)));
  tab_.Invalidate(Fid(kCid, 1), true);
  EXPECT_FALSE(Cached(Fid(kCid, 1)));
  EXPECT_EQ(1, resets);
  EXPECT_EQ(0, destroyed);
  // The opener keeps its inode; a new open gets another one.
  EXPECT_TRUE(SameFid(Fid(kCid, 1), a->primaryFid()));
  InodeRef b = Open(Fid(kCid, 1));
  EXPECT_NE(a.get(), b.get());
  a.reset();
  EXPECT_EQ(1, destroyed);
  EXPECT_TRUE(Cached(Fid(kCid, 1)));

  CacheFile(Fid(kCid, 2));
  tab_.Invalidate(Fid(kCid, 2), false);
  EXPECT_FALSE(Cached(Fid(kCid, 2)));
}

TEST_F(InodeTabTest, TheExtensionGoesAtTheLastReleaseOutsideTheLock) {
  int resets = 0, destroyed = 0;
  InodeRef a = Open(Fid(kCid, 1));
  InodeExtension* first =
      a->InstallExtension(std::make_unique<FakeExtension>(&tab_, &resets, &destroyed));
  // A second install is refused: the first stays, the other goes at once.
  EXPECT_EQ(first,
            a->InstallExtension(std::make_unique<FakeExtension>(&tab_, &resets, &destroyed)));
  EXPECT_EQ(first, a->extension());
  EXPECT_EQ(1, destroyed);
  InodeRef b = a;
  a.reset();
  EXPECT_EQ(1, destroyed);
  b.reset();
  EXPECT_EQ(2, destroyed);
  EXPECT_EQ(0, resets);
}

TEST_F(InodeTabTest, TruncationFlushesThenLowersTheSize) {
  EXPECT_EQ(0, tab_.FlushBuffersOnTruncate(client_, Fid(kCid, 1), 5));
  InodeRef a = Open(Fid(kCid, 1), 1000);
  a->set_filesize(10);
  EXPECT_EQ(1000u, a->FileSize());
  EXPECT_EQ(1, tab_.FlushBuffersOnTruncate(client_, Fid(kCid, 1), 10));
  EXPECT_EQ(10u, a->FileSize());
  EXPECT_FALSE(tab_.HasPendingBuffers(Fid(kCid, 1)));
}

TEST_F(InodeTabTest, ATableFreedWithOpenInodesFreesThemToo) {
  auto tab = std::make_unique<InodeTab>();
  AttrMsg m = FileAttrs(1);
  Inode* leaked = tab->CreateOrUpdate(Fid(kCid, 1), nullptr, &m, true, false, true).release();
  ASSERT_NE(nullptr, leaked);
  InodeRef forgotten = tab->CreateOrUpdate(Fid(kCid, 2), nullptr, &m, true, false, true);
  tab->Invalidate(Fid(kCid, 2), true);
  forgotten.release();
  tab.reset();  // leak-checked under asan
}

}  // namespace
}  // namespace tyrn::fs
