#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "tests/standin/files_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

TEST_F(FilesTest, MakesDirectoriesAndFilesAndAnswersExistingNamesWithTheirFid) {
  FidMsg home = Home();
  MkdirResponse dir = Mkdir(home, "d", kUser, 0750);
  ASSERT_EQ(dir.status(), 0);
  EXPECT_EQ(dir.postchildattr().type(), FTDirectory);
  EXPECT_EQ(dir.postchildattr().mode(), 0750u);
  EXPECT_EQ(dir.postchildattr().uid(), kUser);
  EXPECT_EQ(dir.postchildattr().gid(), kGroup);
  EXPECT_EQ(dir.child().cid(), home.cid());
  EXPECT_EQ(dir.postparentattr().nlink(), 3u);

  MkdirResponse again = Mkdir(home, "d");
  EXPECT_EQ(again.status(), EEXIST);
  EXPECT_TRUE(SameFid(again.child(), dir.child()));
  EXPECT_EQ(again.postchildattr().type(), FTDirectory);

  CreateResponse file = Create(dir.child(), "f");
  ASSERT_EQ(file.status(), 0);
  EXPECT_EQ(file.postchildattr().type(), FTRegular);
  EXPECT_EQ(file.postchildattr().size(), 0u);
  EXPECT_EQ(file.postchildattr().chunksize(), FileNamespace::kDefaultChunkSize);
  CreateResponse twice = Create(dir.child(), "f");
  EXPECT_EQ(twice.status(), EEXIST);
  EXPECT_TRUE(SameFid(twice.child(), file.child()));
  // What a client needs to know its own earlier try.
  EXPECT_EQ(twice.postchildattr().size(), 0u);
  EXPECT_EQ(twice.postchildattr().mtime().sec(), kStampSec);
  EXPECT_EQ(twice.postchildattr().atime().husec(), kStampHusec);

  GetattrRequest get;
  *get.mutable_node() = file.child();
  get.mutable_node()->set_uniq(0);  // a caller may leave the uniquifier out
  *get.mutable_creds() = Creds(kUser);
  auto attr = Call<GetattrResponse>(GetattrProc, get);
  EXPECT_EQ(attr.status(), 0);
  EXPECT_EQ(attr.attr().childuniq(), file.child().uniq());
  get.mutable_node()->set_uniq(file.child().uniq() + 1);
  EXPECT_EQ(Call<GetattrResponse>(GetattrProc, get).status(), ESTALE);
  EXPECT_EQ(files().Names(dir.child()), std::vector<std::string>{"f"});
}

TEST_F(FilesTest, RefusesWhatPosixRefuses) {
  FidMsg home = Home();
  FidMsg file = Create(home, "file").child();
  FidMsg full = Mkdir(home, "full").child();
  Create(full, "x");
  FidMsg empty = Mkdir(home, "empty").child();
  uint32_t elsewhere =
      cluster_->locations().AddContainer(cluster_->locations().VolumeOfCid(home.cid())->id);
  auto other = files().MakeDir("/home/other", 0755, Owner(kUser), elsewhere);
  ASSERT_TRUE(other);
  auto sticky = files().MakeDir("/tmp", 01777);
  ASSERT_TRUE(sticky);
  auto theirs = files().MakeFile("/tmp/theirs", 0666, Owner(kOther));
  ASSERT_TRUE(theirs);

  auto unlink = [&](const FidMsg& dir, const std::string& name, uint32_t uid) {
    UnlinkRequest in;
    *in.mutable_parent() = dir;
    in.set_name(name);
    *in.mutable_creds() = Creds(uid);
    return Call<UnlinkResponse>(UnlinkProc, in).status();
  };
  auto rmdir = [&](const FidMsg& dir, const std::string& name) {
    RmdirRequest in;
    *in.mutable_parent() = dir;
    in.set_name(name);
    *in.mutable_creds() = Creds(kUser);
    return Call<RmdirResponse>(RmdirProc, in).status();
  };
  auto rename = [&](const FidMsg& from, const std::string& a, const FidMsg& to,
                    const std::string& b) {
    RenameRequest in;
    *in.mutable_srcparent() = from;
    *in.mutable_dstparent() = to;
    in.set_srcname(a);
    in.set_dstname(b);
    *in.mutable_creds() = Creds(kUser);
    return Call<RenameResponse>(RenameProc, in).status();
  };
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"walk to a missing name", [&] { return Walk(home, {"nothing"}).status(); }, ENOENT},
      {"walk through a file",
       [&] {
         return Walk(home, {"file", "x"}).status();
       },
       ENOTDIR},
      {"mkdir under a file", [&] { return Mkdir(file, "x").status(); }, ENOTDIR},
      {"mkdir in root's directory", [&] { return Mkdir(root_, "mine").status(); }, EACCES},
      {"create in another's directory", [&] { return Create(home, "y", kOther).status(); }, EACCES},
      {"unlink a directory", [&] { return unlink(home, "empty", kUser); }, EISDIR},
      {"unlink a missing name", [&] { return unlink(home, "nothing", kUser); }, ENOENT},
      {"unlink another's file in a sticky directory",
       [&] { return unlink(*sticky, "theirs", kUser); }, EACCES},
      {"rmdir a file", [&] { return rmdir(home, "file"); }, ENOTDIR},
      {"rmdir a full directory", [&] { return rmdir(home, "full"); }, ENOTEMPTY},
      {"rename a directory below itself", [&] { return rename(home, "full", full, "sub"); },
       EINVAL},
      {"rename a directory onto a full one", [&] { return rename(home, "empty", home, "full"); },
       ENOTEMPTY},
      {"rename a file onto a directory", [&] { return rename(home, "file", home, "empty"); },
       EISDIR},
      {"rename a directory onto a file", [&] { return rename(home, "empty", home, "file"); },
       ENOTDIR},
      {"rename into another container", [&] { return rename(home, "file", *other, "file"); },
       EXDEV},
  };
  for (auto& c : cases) EXPECT_EQ(c.call(), c.status) << c.what;
  EXPECT_TRUE(files().Attr(*theirs));
  EXPECT_TRUE(files().Attr(empty));
}

TEST_F(FilesTest, RenameReplacesAnExistingEntryAndHardLinksCountNames) {
  FidMsg home = Home();
  FidMsg a = Create(home, "a").child();
  FidMsg b = Create(home, "b").child();
  HardLinkRequest link;
  *link.mutable_sourcefid() = a;
  *link.mutable_targetdirfid() = home;
  link.set_linkname("a2");
  link.set_needrespattrs(true);
  *link.mutable_creds() = Creds(kUser);
  auto linked = Call<HardLinkResponse>(HardLinkProc, link);
  ASSERT_EQ(linked.status(), 0);
  EXPECT_EQ(linked.postsourceattr().nlink(), 2u);
  EXPECT_EQ(Call<HardLinkResponse>(HardLinkProc, link).status(), EEXIST);

  RenameRequest mv;
  *mv.mutable_srcparent() = home;
  *mv.mutable_dstparent() = home;
  mv.set_srcname("a");
  mv.set_dstname("b");
  *mv.mutable_creds() = Creds(kUser);
  ASSERT_EQ(Call<RenameResponse>(RenameProc, mv).status(), 0);
  EXPECT_FALSE(files().Attr(b));
  auto walked = Walk(home, {"b"});
  ASSERT_EQ(walked.presult_size(), 1);
  EXPECT_TRUE(SameFid(walked.presult(0).node(), a));
  EXPECT_EQ(files().Names(home), (std::vector<std::string>{"a2", "b"}));
  // Two names of one file: POSIX renames nothing.
  mv.set_srcname("a2");
  ASSERT_EQ(Call<RenameResponse>(RenameProc, mv).status(), 0);
  EXPECT_EQ(files().Names(home), (std::vector<std::string>{"a2", "b"}));
  // The file's path follows the name that is left.
  UnlinkRequest rm;
  *rm.mutable_parent() = home;
  rm.set_name("b");
  *rm.mutable_creds() = Creds(kUser);
  ASSERT_EQ(Call<UnlinkResponse>(UnlinkProc, rm).status(), 0);
  EXPECT_EQ(files().Attr(a)->nlink(), 1u);
  std::string path;
  uint32_t volumeId = 0;
  ASSERT_EQ(files().PathOf(a, &path, &volumeId), 0);
  EXPECT_EQ(path, "/home/a2");
}

TEST_F(FilesTest, ListingCookiesStayStableWhileEntriesComeAndGo) {
  FidMsg home = Home();
  std::set<std::string> made;
  for (int i = 0; i < 40; i++) {
    char name[16];
    snprintf(name, sizeof name, "e%d", i);
    ASSERT_EQ(Create(home, name).status(), 0);
    made.insert(name);
  }
  std::multiset<std::string> listed;
  uint64_t cookie = 0;
  int batches = 0;
  for (bool eod = false; !eod; batches++) {
    auto page = Readdir(home, cookie, 512);
    ASSERT_EQ(page.status(), 0);
    ASSERT_GT(page.ent_size(), 0);
    for (auto& e : page.ent()) {
      listed.insert(e.name());
      cookie = e.cookie();
      EXPECT_TRUE(e.has_attr());
    }
    eod = page.eod();
    // Entries made during the listing come after every earlier one, and
    // removing a listed one skips none of the rest.
    if (batches == 1) {
      ASSERT_EQ(Create(home, "late").status(), 0);
      UnlinkRequest rm;
      *rm.mutable_parent() = home;
      rm.set_name("e0");
      *rm.mutable_creds() = Creds(kUser);
      ASSERT_EQ(Call<UnlinkResponse>(UnlinkProc, rm).status(), 0);
    }
    ASSERT_LT(batches, 100);
  }
  EXPECT_GT(batches, 2);
  made.insert({".", "..", "late"});
  EXPECT_EQ(listed, std::multiset<std::string>(made.begin(), made.end()));
  EXPECT_EQ(Readdir(home, cookie).ent_size(), 0);
}

TEST_F(FilesTest, ConcurrentCreationsEachGetTheirOwnNameAndCookie) {
  FidMsg home = Home();
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  std::atomic<uint32_t> connIds{1000};
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        CreateRequest in;
        *in.mutable_parent() = home;
        char name[16];
        snprintf(name, sizeof name, "t%d-%d", t, i);
        in.set_name(name);
        in.mutable_sattr()->set_mode(0644);
        *in.mutable_creds() = Creds(kUser);
        std::string bytes;
        SerializeMessage(in, &bytes);
        auto out =
            CallOnce<CreateResponse>(cluster_->node(0), ++connIds, kFileProgram, CreateProc, bytes);
        EXPECT_TRUE(out && out->status() == 0) << name;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> cookies;
  auto page = Readdir(home, 0, 1 << 20);
  for (auto& e : page.ent()) cookies.insert(e.cookie());
  EXPECT_EQ(page.ent_size(), kThreads * kEach + 2);
  EXPECT_EQ(cookies.size(), static_cast<size_t>(page.ent_size()));
}

TEST_F(FilesTest, AttributesChangeAsTheOwnerMay) {
  FidMsg home = Home();
  FidMsg f = Create(home, "f").child();
  auto setattr = [&](SetattrMsg s, uint32_t uid) {
    SetattrRequest in;
    *in.mutable_node() = f;
    *in.mutable_sattr() = s;
    in.set_needrespattrs(true);
    *in.mutable_creds() = Creds(uid);
    return Call<SetattrResponse>(SetattrSUProc, in);
  };
  SetattrMsg chmod;
  chmod.set_mode(0600);
  EXPECT_EQ(setattr(chmod, kOther).status(), EPERM);
  EXPECT_EQ(setattr(chmod, kUser).attr().mode(), 0600u);
  SetattrMsg truncate;
  truncate.set_size64(4096);
  EXPECT_EQ(setattr(truncate, kOther).status(), EACCES);
  EXPECT_EQ(setattr(truncate, kUser).attr().size(), 4096u);
  // The owner truncates a file it may not write unless asked to be checked.
  SetattrMsg readOnly;
  readOnly.set_mode(0444);
  ASSERT_EQ(setattr(readOnly, kUser).status(), 0);
  SetattrRequest cut;
  *cut.mutable_node() = f;
  cut.mutable_sattr()->set_size64(0);
  *cut.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<SetattrResponse>(SetattrProc, cut).status(), 0);
  cut.set_checkpermsforowner(true);
  EXPECT_EQ(Call<SetattrResponse>(SetattrProc, cut).status(), EACCES);
  ASSERT_EQ(setattr(chmod, kUser).status(), 0);
  SetattrMsg chown;
  chown.set_uid(kOther);
  EXPECT_EQ(setattr(chown, kUser).status(), EPERM);
  EXPECT_EQ(setattr(chown, 0).attr().uid(), kOther);

  PermissionRequest perm;
  *perm.mutable_fid() = f;
  perm.set_access(AccessRead | AccessModify);
  *perm.mutable_creds() = Creds(kUser);
  auto granted = Call<PermissionResponse>(PermissionProc, perm);
  EXPECT_EQ(granted.status(), 0);
  EXPECT_EQ(granted.access(), 0u);  // mode 0600, now another's
  *perm.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Call<PermissionResponse>(PermissionProc, perm).access(),
            uint32_t{AccessRead | AccessModify});
}

// Someone who may write a file but does not own it takes its set-ID bits
// off when writing it, and may change nothing else of its mode.
TEST_F(FilesTest, AWriterMayTakeOffTheSetIdBitsOnly) {
  FidMsg f = Create(Home(), "f").child();
  auto chmod = [&](uint32_t mode, const CredentialsMsg& creds) {
    SetattrRequest in;
    *in.mutable_node() = f;
    in.mutable_sattr()->set_mode(mode);
    in.set_needrespattrs(true);
    *in.mutable_creds() = creds;
    return Call<SetattrResponse>(SetattrSUProc, in);
  };
  // Not of the file's group: the others' bits decide.
  const CredentialsMsg other = Creds(kOther, {kOther});
  ASSERT_EQ(chmod(06777, Creds(kUser)).status(), 0);
  EXPECT_EQ(chmod(06775, other).status(), EPERM);  // another bit too
  EXPECT_EQ(chmod(07777, other).status(), EPERM);  // a bit added
  EXPECT_EQ(chmod(02777, other).attr().mode(), 02777u);
  EXPECT_EQ(chmod(0777, other).attr().mode(), 0777u);
  ASSERT_EQ(chmod(04775, Creds(kUser)).status(), 0);
  EXPECT_EQ(chmod(0775, other).status(), EPERM);  // it may not write the file
}

TEST_F(FilesTest, ExtendedAttributesAreSetListedAndRemoved) {
  FidMsg f = Create(Home(), "f").child();
  SetXAttrRequest set;
  *set.mutable_node() = f;
  set.set_value("v1");
  *set.mutable_creds() = Creds(kUser);
  for (const char* name : {"user.b", "user.a"}) {
    set.set_name(name);
    EXPECT_EQ(Call<SetXAttrResponse>(SetXAttrProc, set).status(), 0);
  }
  *set.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Call<SetXAttrResponse>(SetXAttrProc, set).status(), EACCES);

  ListXAttrRequest list;
  *list.mutable_node() = f;
  *list.mutable_creds() = Creds(kUser);
  auto names = Call<ListXAttrResponse>(ListXAttrProc, list);
  EXPECT_EQ(std::vector<std::string>(names.names().begin(), names.names().end()),
            (std::vector<std::string>{"user.a", "user.b"}));

  GetXAttrRequest get;
  *get.mutable_node() = f;
  get.set_name("user.a");
  *get.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<GetXAttrResponse>(GetXAttrProc, get).value(), "v1");
  RemoveXAttrRequest rm;
  *rm.mutable_node() = f;
  rm.set_name("user.a");
  *rm.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<RemoveXAttrResponse>(RemoveXAttrProc, rm).status(), 0);
  EXPECT_EQ(Call<RemoveXAttrResponse>(RemoveXAttrProc, rm).status(), ENODATA);
  EXPECT_EQ(Call<GetXAttrResponse>(GetXAttrProc, get).status(), ENODATA);
}

TEST_F(FilesTest, DevicesAndSymbolicLinksKeepWhatTheyWereMadeWith) {
  FidMsg home = Home();
  CreateDevRequest dev;
  *dev.mutable_parent() = home;
  dev.set_name("tty");
  dev.set_subtype(FSTDevChar);
  dev.set_devmajor(4);
  dev.set_devminor(7);
  dev.set_needrespattrs(true);
  dev.mutable_sattr()->set_mode(0620);
  *dev.mutable_creds() = Creds(kUser);
  auto made = Call<CreateDevResponse>(CreateDevProc, dev);
  ASSERT_EQ(made.status(), 0);
  EXPECT_EQ(made.postchildattr().type(), FTDevice);
  EXPECT_EQ(made.postchildattr().subtype(), FSTDevChar);
  EXPECT_EQ(made.postchildattr().devmajor(), 4);
  EXPECT_EQ(made.postchildattr().devminor(), 7);

  SymlinkRequest sym;
  *sym.mutable_parent() = home;
  sym.set_name("ln");
  sym.set_symname("/some/where");
  sym.set_needrespattrs(true);
  *sym.mutable_creds() = Creds(kUser);
  auto link = Call<SymlinkResponse>(SymlinkProc, sym);
  ASSERT_EQ(link.status(), 0);
  EXPECT_EQ(link.postchildattr().type(), FTSymlink);
  EXPECT_EQ(link.postchildattr().size(), 11u);  // the target's length
  ReadlinkRequest read;
  *read.mutable_node() = link.child();
  *read.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<ReadlinkResponse>(ReadlinkProc, read).symname(), "/some/where");
  *read.mutable_node() = made.child();
  EXPECT_EQ(Call<ReadlinkResponse>(ReadlinkProc, read).status(), EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
