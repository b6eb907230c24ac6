// Directory listings, opening by fid, roots and mount paths against the
// stand-in.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/proto/qarn.pb.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_server.h"
#include "standin/cluster/location_state.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

using ListingTest = NamespaceTest;

// The records of one listing, deleted with it.
struct Listing {
  ~Listing() {
    for (FenClntFileAttr* a : records) delete a;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> v;
    for (FenClntFileAttr* a : records) v.emplace_back(a->name);
    return v;
  }
  const FenClntFileAttr* Find(const std::string& name) const {
    for (FenClntFileAttr* a : records) {
      if (name == a->name) return a;
    }
    return nullptr;
  }
  std::vector<FenClntFileAttr*> records;
};

std::string Numbered(int i) {
  std::string s = "f";
  s += std::to_string(i);
  return s;
}

TEST_F(ListingTest, BatchesGrowFourfoldAndEveryEntryComesOnce) {
  FidMsg d = Dir("/d");
  const int n = 20000;
  for (int i = 0; i < n; i++) File("/d/" + Numbered(i));
  std::mutex mu;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> cookies;
  ListThrough([&](const ReaddirRequest& in) {
    std::lock_guard<std::mutex> l(mu);
    sizes.push_back(in.bytecount());
    cookies.push_back(in.cookie());
  });
  Listing l;
  ASSERT_EQ(client_->Readdir(&d, "/d", &l.records, false, false, false, true), 0);
  std::vector<std::string> names = l.Names();
  ASSERT_EQ(names.size(), static_cast<size_t>(n));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(l.Find("."), nullptr);
  ASSERT_GE(sizes.size(), 4u);
  const uint32_t want[] = {65536, 262144, 1048576, 1048576};
  for (size_t i = 0; i < 4 && i < sizes.size(); i++) EXPECT_EQ(sizes[i], want[i]) << i;
  EXPECT_EQ(cookies[0], 0u);
  for (size_t i = 1; i < cookies.size(); i++) EXPECT_GT(cookies[i], cookies[i - 1]);
  EXPECT_EQ(l.records[0]->fileType, FTRegular);
  FidMsg fid;
  ASSERT_EQ(client_->LookupFid("/d/f7", nullptr, nullptr, &fid, true, nullptr, nullptr), 0);
  EXPECT_TRUE(SameFid(fid, files().Resolve("/d/f7").value()));
}

TEST_F(ListingTest, ADirectoryChangingWhileListedLosesNothingThatStays) {
  FidMsg d = Dir("/d");
  const int n = 3000;
  for (int i = 0; i < n; i++) File("/d/" + Numbered(i));
  int calls = 0;
  ListThrough([&](const ReaddirRequest&) {
    if (++calls != 2) return;
    // Between batches: a late entry goes, a new one comes.
    standin::Caller root;
    root.root = true;
    files().Remove(root, files().Resolve("/d").value(), Numbered(n - 1),
                   standin::RemoveKind::kUnlink, nullptr);
    files().MakeFile("/d/new");
  });
  Listing l;
  ASSERT_EQ(client_->Readdir(&d, "/d", &l.records, false, false, false, true), 0);
  std::vector<std::string> names = l.Names();
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_EQ(unique.count(Numbered(n - 1)), 0u);
  EXPECT_EQ(unique.count("new"), 1u);
  for (int i = 0; i < n - 1; i++) EXPECT_EQ(unique.count(Numbered(i)), 1u) << i;
}

TEST_F(ListingTest, FuseListingsAreOneBatchFromTheCallersCookie) {
  FidMsg d = Dir("/d");
  for (int i = 0; i < 10; i++) File("/d/" + Numbered(i));
  uint64_t cookie = 0;
  Listing first;
  ASSERT_EQ(
      client_->Readdir(&d, "/d", &first.records, false, false, false, true, &cookie, 300, true), 0);
  ASSERT_FALSE(first.records.empty());
  EXPECT_NE(first.Find("."), nullptr);
  EXPECT_LT(first.records.size(), 12u);
  cookie = first.records.back()->offset;
  Listing rest;
  ASSERT_EQ(
      client_->Readdir(&d, "/d", &rest.records, false, false, false, true, &cookie, 1 << 20, true),
      0);
  EXPECT_EQ(first.records.size() + rest.records.size(), 12u);
  EXPECT_EQ(rest.Find("."), nullptr);
}

TEST_F(ListingTest, VolumeLinksAreListedWithTheirVolumesRoot) {
  FidMsg d = Dir("/d");
  uint32_t cid = NewContainer("vol1", {1});
  FidMsg link = VolLink("/d/v", "vol1");
  NewContainer("vol2", {2});
  VolLink("/d/gone", "vol2");
  FidMsg known;  // vol1 is then in the volume cache
  ASSERT_EQ(client_->GetVolumeRootFidAndAttr("vol1", VolLinkAttrTypeDefault, &known, nullptr, &d),
            0);
  FailVolumeLookups();
  for (bool showVols : {false, true}) {
    Listing l;
    ASSERT_EQ(client_->Readdir(&d, "/d", &l.records, showVols, false, false, true), 0);
    EXPECT_EQ(l.Find("gone"), nullptr);
    const FenClntFileAttr* v = l.Find("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fid.cid(), cid);
    EXPECT_EQ(v->fid.cinum(), 16u);
    EXPECT_EQ(v->fid.uniq(), 2u);
    if (showVols) {
      EXPECT_EQ(v->fileType, FTVolLink);
      ASSERT_NE(v->volAttr, nullptr);
      EXPECT_STREQ(v->volAttr->volName, "vol1");
      EXPECT_EQ(v->volAttr->cinum, link.cinum());
    } else {
      EXPECT_EQ(v->fileType, FTDirectory);
      EXPECT_EQ(v->volAttr, nullptr);
    }
  }
}

TEST_F(ListingTest, EntriesWithoutAttributesCarryOnlyNameAndCookie) {
  FidMsg d = Dir("/d");
  File("/d/a");
  Listing l;
  ASSERT_EQ(client_->Readdir(&d, "/d", &l.records, false, false, false, false), 0);
  const FenClntFileAttr* a = l.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->valid, 0);
  EXPECT_NE(a->offset, 0u);
  EXPECT_EQ(a->fid.cid(), 0u);
}

TEST_F(ListingTest, ListedLinksDoNotStandInForTheirTargets) {
  FidMsg d = Dir("/d");
  FidMsg target = File("/t");
  FidMsg link = Symlink("/d/l", "/t");
  Listing l;
  ASSERT_EQ(client_->Readdir(&d, "/d", &l.records, false, false, false, true), 0);
  FidMsg fid;
  ASSERT_EQ(client_->LookupFid("/d/l", nullptr, nullptr, &fid, true, nullptr, nullptr), 0);
  EXPECT_TRUE(SameFid(fid, target));
  ASSERT_EQ(client_->LookupFid("/d/l", nullptr, nullptr, &fid, false, nullptr, nullptr), 0);
  EXPECT_TRUE(SameFid(fid, link));
  ASSERT_EQ(client_->LookupFid("/d/l", nullptr, nullptr, &fid, true, nullptr, nullptr), 0);
  EXPECT_TRUE(SameFid(fid, target));
}

TEST_F(ListingTest, ABatchThatMakesNoProgressIsAnIoError) {
  FidMsg d = Dir("/d");
  File("/d/a");
  using Answer = std::function<void(const ReaddirRequest&, ReaddirResponse*)>;
  Answer empty = [](const ReaddirRequest&, ReaddirResponse* out) { out->set_status(0); };
  Answer sameCookie = [](const ReaddirRequest& in, ReaddirResponse* out) {
    out->set_status(0);
    ReaddirEnt* e = out->add_ent();
    e->set_name("again");
    e->set_cookie(in.cookie());
  };
  for (const Answer& a : {empty, sameCookie}) {
    AnswerAll<ReaddirRequest, ReaddirResponse>(ReaddirProc, a);
    Listing l;
    EXPECT_EQ(client_->Readdir(&d, "/d", &l.records, false, false, false, true), EIO);
  }
  EXPECT_EQ(client_->Readdir(nullptr, "/d", nullptr, false, false, false, true), EINVAL);
}

TEST_F(ListingTest, OpenGivesAReferencedInodeNamedAfterItsFid) {
  FidMsg f = File("/f");
  FidMsg d = Dir("/d");
  int err = 0;
  EXPECT_EQ(client_->Open(&d, &err, true), nullptr);
  EXPECT_EQ(err, EINVAL);
  FenClntFileAttr cached;
  EXPECT_EQ(client_->itab().FillFattrFromInodeCache(d, &cached, false), 0);
  EXPECT_EQ(cached.fileType, FTDirectory);

  Inode* ino = client_->Open(&f, &err, true);
  ASSERT_NE(ino, nullptr);
  InodeRef ref = InodeRef::Adopt(&client_->itab(), ino);
  std::string want =
      std::to_string(f.cid()) + "." + std::to_string(f.cinum()) + "." + std::to_string(f.uniq());
  EXPECT_EQ(ino->Name(), want);
  EXPECT_EQ(ino->client(), client_.get());
  InodeRef dirRef = InodeRef::Adopt(&client_->itab(), client_->Open(&d, &err, false));
  EXPECT_TRUE(dirRef);
  FidMsg gone = f;
  gone.set_cinum(f.cinum() + 1000);
  EXPECT_EQ(client_->Open(&gone, &err, true), nullptr);
  EXPECT_EQ(err, ESTALE);
}

TEST_F(ListingTest, OpenFidOpensRegularFilesBelowAParent) {
  FidMsg d = Dir("/d");
  Dir("/d/e");
  FidMsg f = File("/d/e/f");
  Symlink("/d/l", "/d/e/f");
  int err = 0;
  InodeRef ino = InodeRef::Adopt(&client_->itab(), client_->OpenFid(&d, "e/f", nullptr, 0, &err));
  ASSERT_TRUE(ino);
  EXPECT_TRUE(SameFid(ino->primaryFid(), f));
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"l", EINVAL}, {"e", EINVAL}, {"missing", ENOENT}};
  for (const Case& t : cases) {
    EXPECT_EQ(client_->OpenFid(&d, t.name, nullptr, 0, &err), nullptr) << t.name;
    EXPECT_EQ(err, t.want) << t.name;
  }

  // Known parameters open without a request; an open file keeps its own.
  auto getattrs = [this] {
    int n = 0;
    for (int i = 0; i < cluster_->size(); i++) {
      n += cluster_->node(i).log().CountOf(standin::kFileProgram, GetattrProc);
    }
    return n;
  };
  const int before = getattrs();
  FidMsg fresh = f;
  fresh.set_cinum(f.cinum() + 500);
  InodeRef known = InodeRef::Adopt(
      &client_->itab(), client_->OpenFidWithParams(&fresh, nullptr, 0, 1 << 16, 12345, &err));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->FileSize(), 12345u);
  InodeRef again = InodeRef::Adopt(
      &client_->itab(), client_->OpenFidWithParams(&f, nullptr, 0, 1 << 16, 999999, &err));
  EXPECT_EQ(again.get(), ino.get());
  EXPECT_EQ(again->FileSize(), 0u);
  EXPECT_EQ(getattrs(), before);
}

TEST_F(ListingTest, TheRootContainerIsLookedUpAgainOncePerCacheLifetime) {
  auto rootLookups = [this] {
    return cluster_->locationServer(0).log().CountOf(standin::kLocationProgram,
                                                     qarn::ContainerRootLookupProc);
  };
  FidMsg root;
  const int before = rootLookups();
  SetExpireCidCacheInSecs(0);
  TestClock().AdvanceSeconds(100000);
  client_->GetRootFid(&root);
  EXPECT_EQ(rootLookups(), before);
  EXPECT_TRUE(SameFid(root, files().RootFid()));

  // The refresh asks for the root volume's mirror; without one the old
  // root stays.
  SetExpireCidCacheInSecs(10);
  TestClock().AdvanceSeconds(11);
  client_->GetRootFid(&root);
  EXPECT_GT(rootLookups(), before);
  EXPECT_TRUE(SameFid(root, files().RootFid()));

  standin::VolumeSetup mirror;
  mirror.name = "root.mirror";
  mirror.mirrorOf = "tyrn.cluster.root";
  auto m = cluster_->locations().CreateVolume(mirror);
  ASSERT_TRUE(m);
  TestClock().AdvanceSeconds(11);
  client_->GetRootFid(&root);
  EXPECT_EQ(root.cid(), m->rootCid);
  const int refreshed = rootLookups();
  client_->GetRootFid(&root);
  EXPECT_EQ(rootLookups(), refreshed);
}

TEST_F(ListingTest, RootsAndMountPaths) {
  FidMsg root;
  client_->GetRootFid(&root);
  EXPECT_TRUE(SameFid(root, files().RootFid()));
  FidMsg info;
  info.set_cid(root.cid());
  ASSERT_EQ(client_->GetRootInfo(&info), 0);
  EXPECT_TRUE(SameFid(info, root));

  Dir("/a");
  FidMsg f = File("/a/f");
  char* path = client_->GetMountPath(&f, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/a/f");
  std::free(path);

  FidMsg mnt = Dir("/mnt");
  standin::VolumeSetup setup;
  setup.name = "mv";
  setup.mountPath = "/mnt";
  setup.mountDirFid = mnt;
  setup.replicas = {1};
  auto v = cluster_->locations().CreateVolume(setup);
  ASSERT_TRUE(v);
  FidMsg volRoot;
  ASSERT_EQ(
      client_->GetVolumeRootFidAndAttr("mv", VolLinkAttrTypeWritable, &volRoot, nullptr, nullptr),
      0);
  EXPECT_EQ(volRoot.cid(), v->rootCid);
  path = client_->GetMountPath(&volRoot, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/mnt");
  std::free(path);
}

}  // namespace
}  // namespace tyrn::fs::testing
