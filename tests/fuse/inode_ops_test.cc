// Lookups, attributes, creation, renames and removal by fid, through the
// inode operations against a stand-in cluster.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/fuse/inode_fixture.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs::testing {
namespace {

using InodeAttrsTest = InodeOpsTest;
using InodeNamesTest = InodeOpsTest;
using InodeRemoveTest = InodeOpsTest;

TEST_F(InodeAttrsTest, EveryDirectoryAnswersForItsVirtualAttributesFile) {
  FuseFid dir = FuseDir("/d");
  FuseFid a{}, b{};
  FuseFileAttr attr{};
  ASSERT_EQ(lookup_ll(fs_, &dir, ".dfs_attributes", &a, &attr), 0);
  ASSERT_EQ(lookup_ll(fs_, &dir, ".dfs_attributes", &b, &attr), 0);
  FuseFid gone = dir;
  gone.cinum += 1000;
  FuseFid none{};
  EXPECT_EQ(lookup_ll(fs_, &gone, ".dfs_attributes", &none, nullptr), EINVAL);
  EXPECT_EQ(a.cid, 2047u - libIndex);
  EXPECT_EQ(a.uniq, 0xC0FFEEu);
  EXPECT_EQ(b.cid, a.cid);
  EXPECT_NE(b.cinum, a.cinum);

  const int digits = static_cast<int>(std::to_string(attr.chunkSize).size());
  EXPECT_EQ(attr.stbuf.st_size, 28 + digits + (attr.canCompress ? 0 : 1));
  EXPECT_EQ(attr.stbuf.st_blocks, 1);
  EXPECT_EQ(attr.stbuf.st_blksize, 512);
  EXPECT_EQ(attr.stbuf.st_nlink, 1u);
  EXPECT_EQ(attr.stbuf.st_mode & S_IFMT, static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(attr.stbuf.st_mode & 0111, 0u);
  EXPECT_EQ(attr.stbuf.st_mtim.tv_sec, 1454911765);

  // A directory that does not compress says so with one byte more.
  FuseFileAttr change{};
  change.canCompress = false;
  ASSERT_EQ(setattr_ll(fs_, &dir, SACompressBit, &change, 0, nullptr, false), 0);
  ASSERT_EQ(invalidate_inode(fs_, &dir, true), 0);
  FuseFileAttr plain{};
  ASSERT_EQ(dfs_getattr_ll(fs_, &dir, a, &plain), 0);
  EXPECT_FALSE(plain.canCompress);
  EXPECT_EQ(plain.stbuf.st_size, 29 + digits);
  EXPECT_EQ(dfs_get_nr_char_in_number(0), 1);
  EXPECT_EQ(dfs_get_nr_char_in_number(268435456), 9);
}

TEST_F(InodeAttrsTest, LookupsAndAttributeReadsGiveTheFileAndFillInItsUniquifier) {
  FuseFid dir = FuseDir("/d");
  const FidMsg file = File("/d/f", 1000);
  FuseFid found{};
  FuseFileAttr attr{};
  ASSERT_EQ(lookup_ll(fs_, &dir, "f", &found, &attr), 0);
  EXPECT_TRUE(SameFid(Msg(found), file));
  EXPECT_EQ(attr.stbuf.st_size, 1000);
  EXPECT_EQ(attr.stbuf.st_mode & S_IFMT, static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(lookup_ll(fs_, &dir, "missing", &found, &attr), ENOENT);
  EXPECT_EQ(getattr_by_name_ll(fs_, &dir, "missing", &attr), ENOENT);

  FuseFid noUniq = Fuse(file);
  noUniq.uniq = 0;
  FuseFileAttr byFid{};
  ASSERT_EQ(getattr_ll(fs_, &noUniq, &byFid), 0);
  EXPECT_EQ(noUniq.uniq, file.uniq());
  EXPECT_EQ(getattr_ll(fs_, &noUniq, nullptr), EINVAL);
  // Now cached, so the cache alone answers.
  FuseFid cached = Fuse(file);
  EXPECT_EQ(getattrcache_ll(fs_, &cached, &byFid), 0);
  EXPECT_EQ(byFid.stbuf.st_size, 1000);
  FuseFid other = Fuse(File("/d/g"));
  EXPECT_EQ(getattrcache_ll(fs_, &other, &byFid), 1);  // not an errno value

  // The mode carries the file's type, from the server and from the cache.
  for (int round = 0; round < 2; round++) {
    int mode = 0;
    ASSERT_EQ(inode_filetype_ll(fs_, &dir, &mode), 0);
    EXPECT_EQ(mode, S_IFDIR | 0777);
    FuseFid f = Fuse(file);
    ASSERT_EQ(inode_filetype_ll(fs_, &f, &mode), 0);
    EXPECT_TRUE(S_ISREG(mode)) << mode;
  }
  int mode = 0;
  EXPECT_EQ(inode_filetype_ll(fs_, nullptr, &mode), EINVAL);

  FuseFid root{};
  FuseFileAttr rootAttr{};
  ASSERT_EQ(getattrpath_ll(fs_, "/", &root, &rootAttr), 0);
  EXPECT_EQ(rootAttr.stbuf.st_mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(getattrpath_ll(fs_, "/d", &root, &rootAttr), EINVAL);
  EXPECT_GT(getNameContainerSize_ll(fs_, &dir), 0u);
}

TEST_F(InodeAttrsTest, SetattrChangesWhatTheMaskNamesAndGivesTheResult) {
  FuseFid f = Fuse(File("/f", 100));
  FuseFileAttr in{};
  in.stbuf.st_mode = 0640;
  in.stbuf.st_size = 7;
  in.stbuf.st_uid = 4321;  // not in the mask: left alone
  FuseFileAttr out{};
  ASSERT_EQ(setattr_ll(fs_, &f, SAModeBit | SATruncateBit, &in, 0, &out, false), 0);
  EXPECT_EQ(out.stbuf.st_mode, static_cast<mode_t>(S_IFREG | 0640));
  EXPECT_EQ(out.stbuf.st_size, 7);
  EXPECT_EQ(AttrOf("/f")->size(), 7u);
  EXPECT_NE(AttrOf("/f")->uid(), 4321u);
}

TEST_F(InodeNamesTest, CreateMakesFilesAndNodesUnderTheUmask) {
  FuseFid dir = FuseDir("/d");
  FuseFid child{};
  FuseFileAttr attr{};
  ASSERT_EQ(create_ll(fs_, &dir, "f", 0, 022, 0666, nullptr, nullptr, &child, &attr), 0);
  EXPECT_EQ(attr.stbuf.st_mode, static_cast<mode_t>(S_IFREG | 0644));
  EXPECT_TRUE(SameFid(Msg(child), *files().Resolve("/d/f")));
  // The file is not left open here.
  EXPECT_FALSE(client_->itab().HasPendingBuffers(Msg(child)));
  FuseFid again{};
  // Later than the first: the second create does not count as the first's.
  TestClock().Advance(1'000'000);
  errno = 0;
  EXPECT_EQ(create_ll(fs_, &dir, "f", 0, 0, 0600, nullptr, nullptr, &again, &attr), EEXIST);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(SameFid(Msg(again), Msg(child)));

  struct Case {
    const char* name;
    mode_t type;
  } nodes[] = {{"fifo", S_IFIFO}, {"sock", S_IFSOCK}, {"chr", S_IFCHR}, {"blk", S_IFBLK}};
  for (const Case& n : nodes) {
    dev_t dev = makedev(8, 3);
    FuseFid made{};
    FuseFileAttr a{};
    ASSERT_EQ(create_ll(fs_, &dir, n.name, 0, 0, n.type | 0600, nullptr, &dev, &made, &a), 0)
        << n.name;
    EXPECT_EQ(a.stbuf.st_mode & S_IFMT, n.type) << n.name;
    FuseFileAttr back{};
    ASSERT_EQ(getattr_ll(fs_, &made, &back), 0);
    EXPECT_EQ(back.stbuf.st_mode & S_IFMT, n.type) << n.name;
    if (n.type == S_IFCHR || n.type == S_IFBLK) {
      EXPECT_EQ(back.stbuf.st_rdev, dev) << n.name;
    }
  }
}

TEST_F(InodeNamesTest, MkdirSymlinkLinkAndRenameMakeTheNames) {
  FuseFid dir = FuseDir("/d");
  FuseFid sub{};
  FuseFileAttr attr{};
  ASSERT_EQ(mkdir_ll(fs_, &dir, "sub", 0, 0750, true, &sub, &attr), 0);
  EXPECT_EQ(attr.stbuf.st_mode, static_cast<mode_t>(S_IFDIR | 0750));
  EXPECT_EQ(mkdir_ll(fs_, &dir, "sub", 0, 0750, true, &sub, &attr), EEXIST);

  FuseFid link{};
  ASSERT_EQ(symlink_ll(fs_, "../t", &dir, "ln", 0, &link, &attr), 0);
  EXPECT_EQ(attr.stbuf.st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
  char* target = readlink_ll(fs_, &link);
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, "../t");
  free(target);
  errno = 0;
  EXPECT_EQ(symlink_ll(fs_, "", &dir, "ln2", 0, &link, &attr), -1);
  EXPECT_EQ(errno, EINVAL);

  FuseFid file = Fuse(File("/d/f"));
  ASSERT_EQ(link_ll(fs_, &file, &sub, "hard", &attr), 0);
  EXPECT_EQ(attr.stbuf.st_nlink, 2u);
  EXPECT_TRUE(SameFid(*files().Resolve("/d/sub/hard"), Msg(file)));
  FuseFid elsewhere = sub;
  elsewhere.cid += 1;
  EXPECT_EQ(link_ll(fs_, &file, &elsewhere, "x", &attr), EXDEV);

  ASSERT_EQ(rename_ll(fs_, &dir, "f", &sub, nullptr), 0);
  EXPECT_TRUE(Exists("/d/sub/f"));
  EXPECT_FALSE(Exists("/d/f"));
  ASSERT_EQ(rename_ll(fs_, &sub, "f", &dir, "g"), 0);
  EXPECT_TRUE(Exists("/d/g"));
  EXPECT_EQ(rename_ll(fs_, &dir, "nothing", &dir, "else"), ENOENT);
  EXPECT_EQ(rename_ll(fs_, nullptr, "g", &dir, "h"), EINVAL);
}

// The daemon installs the requester's uid and gid; a uid that the user
// database does not know acts with that gid as its one group, through the
// inode operations and the path operations alike.
TEST_F(InodeNamesTest, AUserWithoutADatabaseEntryActsWithItsGid) {
  constexpr uid_t kUnknown = 12345;
  constexpr gid_t kItsGid = 12346;
  ASSERT_EQ(getpwuid(kUnknown), nullptr) << "uid " << kUnknown << " has an entry here";
  FuseFid dir = FuseDir("/free");
  ASSERT_EQ(fusePopulateUid(fs_, kUnknown, kItsGid), 0);
  FuseFid file{}, sub{}, found{};
  FuseFileAttr attr{};
  const int created = create_ll(fs_, &dir, "f", 0, 0, 0644, nullptr, nullptr, &file, &attr);
  const int made = mkdir_ll(fs_, &dir, "d", 0, 0755, false, &sub, &attr);
  const int looked = lookup_ll(fs_, &dir, "f", &found, &attr);
  const int viaPath = hdfsCreateDirectory(fs_, "/free/h");
  hdfsFileInfo* info = hdfsGetPathInfo(fs_, "/free/h");
  const int removed = remove_ll(fs_, &dir, "f", &file, false);
  RestoreThreadUser(std::nullopt);

  EXPECT_EQ(created, 0);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(looked, 0);
  EXPECT_EQ(attr.stbuf.st_uid, kUnknown);
  EXPECT_EQ(attr.stbuf.st_gid, kItsGid);
  EXPECT_EQ(viaPath, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->mOwner, "12345");
  hdfsFreeFileInfo(info, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_FALSE(Exists("/free/f"));
  EXPECT_EQ(AttrOf("/free/d")->uid(), kUnknown);
  // Without any gid nothing is sent.
  InstallThreadUser(kUnknown, {}, kNoEgid);
  EXPECT_EQ(mkdir_ll(fs_, &dir, "e", 0, 0755, false, &sub, &attr), EINVAL);
  RestoreThreadUser(std::nullopt);
  EXPECT_FALSE(Exists("/free/e"));
}

// The server moves a directory's times and link count with each change of
// its entries: what this process caches of the directory goes with it.
TEST_F(InodeNamesTest, AChangeOfADirectorysEntriesDropsItsCachedAttributes) {
  FuseFid dir = FuseDir("/d");
  File("/d/f");
  FuseFid sub{}, made{};
  FuseFileAttr attr{};
  ASSERT_EQ(mkdir_ll(fs_, &dir, "sub", 0, 0755, false, &sub, &attr), 0);
  FuseFid file = Fuse(*files().Resolve("/d/f"));
  dev_t fifo = 0;
  struct Step {
    const char* what;
    std::function<int()> op;
  } steps[] = {
      {"rmdir", [&] { return rmdir_ll(fs_, &dir, "sub"); }},
      {"mkdir", [&] { return mkdir_ll(fs_, &dir, "sub", 0, 0755, false, &sub, &attr); }},
      {"symlink", [&] { return symlink_ll(fs_, "f", &dir, "l", 0, &made, &attr); }},
      {"link", [&] { return link_ll(fs_, &file, &dir, "g", &attr); }},
      {"mknod",
       [&] {
         return create_ll(fs_, &dir, "p", 0, 0, S_IFIFO | 0644, nullptr, &fifo, &made, &attr);
       }},
      {"create",
       [&] { return create_ll(fs_, &dir, "n", 0, 0, 0644, nullptr, nullptr, &made, &attr); }},
      {"rename", [&] { return rename_ll(fs_, &dir, "g", &dir, "h"); }},
      {"unlink", [&] { return unlink_ll(fs_, &dir, "h"); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    FuseFileAttr before{};
    ASSERT_EQ(getattr_ll(fs_, &dir, &before), 0);  // now cached here
    TestClock().Advance(1'000'000);
    ASSERT_EQ(s.op(), 0);
    FuseFileAttr after{};
    ASSERT_EQ(getattr_ll(fs_, &dir, &after), 0);
    EXPECT_EQ(after.stbuf.st_mtim.tv_sec, static_cast<time_t>(AttrOf("/d")->mtime().sec()));
    EXPECT_EQ(after.stbuf.st_nlink, static_cast<nlink_t>(AttrOf("/d")->nlink()));
    EXPECT_NE(after.stbuf.st_mtim.tv_sec, before.stbuf.st_mtim.tv_sec);
  }
}

TEST_F(InodeRemoveTest, AnOpenFileIsHiddenUnderAFreeNameAndGoesAtItsLastClose) {
  FuseFid dir = FuseDir("/d");
  const FidMsg file = File("/d/f", 10);
  // A user's file already holds the plain hidden name.
  const FidMsg users = File("/d/.fusef", 5);
  FuseFid child = Fuse(file);
  Inode* open = OpenHere(file);
  ASSERT_EQ(remove_ll(fs_, &dir, "f", &child, false), 0);
  EXPECT_FALSE(Exists("/d/f"));
  EXPECT_TRUE(SameFid(*files().Resolve("/d/.fusef"), users));
  std::string hidden;
  for (const std::string& n : files().Names(*files().Resolve("/d"))) {
    if (n != ".fusef" && n.rfind(".fusef", 0) == 0) hidden = n;
  }
  ASSERT_FALSE(hidden.empty());
  EXPECT_TRUE(SameFid(*files().Resolve("/d/" + hidden), file));
  // Renames into the directory still work while the file is open.
  EXPECT_FALSE(client_->itab().IsMarkedForDelete(Msg(dir)));

  CloseHere(open);
  EXPECT_FALSE(Exists("/d/" + hidden));
  EXPECT_TRUE(Exists("/d/.fusef"));
}

TEST_F(InodeRemoveTest, AFileThatCannotBeHiddenStaysWithItsNameAndItsMarkCleared) {
  FuseFid dir = FuseDir("/d");
  const FidMsg file = File("/d/f", 10);
  FuseFid child = Fuse(file);
  Inode* open = OpenHere(file);
  OnAllNodes(RenameProc, standin::Fault::Status(EACCES));
  EXPECT_EQ(remove_ll(fs_, &dir, "f", &child, false), EACCES);
  EXPECT_FALSE(client_->itab().IsMarkedForDelete(file));
  CloseHere(open);
  EXPECT_TRUE(Exists("/d/f"));
}

TEST_F(InodeRemoveTest, AFileNotOpenHereIsUnlinkedAndDirectoriesRemoved) {
  FuseFid dir = FuseDir("/d");
  FuseFid f = Fuse(File("/d/f"));
  ASSERT_EQ(remove_ll(fs_, &dir, "f", &f, false), 0);
  EXPECT_FALSE(Exists("/d/f"));
  File("/d/g");
  ASSERT_EQ(remove_ll(fs_, &dir, "g", nullptr, false), 0);
  EXPECT_FALSE(Exists("/d/g"));

  FuseFid full = Fuse(Dir("/d/full"));
  File("/d/full/x/y");
  EXPECT_EQ(remove_ll(fs_, &dir, "full", &full, false), ENOTEMPTY);
  EXPECT_TRUE(Exists("/d/full/x/y"));
  ASSERT_EQ(remove_ll(fs_, &dir, "full", &full, true), 0);
  EXPECT_FALSE(Exists("/d/full"));

  EXPECT_EQ(remove_ll(fs_, &dir, "", nullptr, false), EINVAL);
  EXPECT_EQ(remove_ll(nullptr, &dir, "f", nullptr, false), EINVAL);
  EXPECT_EQ(rmdir_ll(fs_, nullptr, "f"), EINVAL);
  EXPECT_EQ(unlink_ll(fs_, &dir, nullptr), EINVAL);
}

TEST_F(InodeRemoveTest, AnOpenDirectoryRemovedRefusesRenamesAndUnlinksNothingAtItsClose) {
  FuseFid top = FuseDir("/d");
  const FidMsg dir = Dir("/d/sub");
  FuseFid sub = Fuse(dir);
  Inode* open = OpenHere(dir);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(remove_ll(fs_, &top, "sub", &sub, false), 0);
  EXPECT_FALSE(Exists("/d/sub"));
  File("/d/x");
  EXPECT_EQ(rename_ll(fs_, &top, "x", &sub, "x"), ENOENT);
  // A file that took the name meanwhile is not the directory's to remove.
  File("/d/sub");
  CloseHere(open);
  EXPECT_TRUE(Exists("/d/sub"));
  EXPECT_TRUE(Exists("/d/x"));
}

TEST_F(InodeRemoveTest, MarkDeleteLeavesTheFileToGoAtItsLastClose) {
  FuseFid dir = FuseDir("/d");
  const FidMsg file = File("/d/f", 3);
  FuseFid child = Fuse(file);
  bool canDelete = false;
  ASSERT_EQ(mark_delete(fs_, &child, &dir, &canDelete), 0);
  EXPECT_TRUE(canDelete);

  Inode* open = OpenHere(file);
  ASSERT_EQ(mark_delete(fs_, &child, &dir, &canDelete), 0);
  EXPECT_FALSE(canDelete);
  ASSERT_EQ(make_hidden(fs_, &dir, "f"), 0);
  EXPECT_TRUE(Exists("/d/.fusef"));
  CloseHere(open);
  EXPECT_FALSE(Exists("/d/.fusef"));
  EXPECT_EQ(mark_delete(fs_, nullptr, &dir, &canDelete), EINVAL);
}

TEST_F(InodeRemoveTest, SecondaryFormsOnlyAdjustThisProcess) {
  FuseFid dir = FuseDir("/d");
  const FidMsg file = File("/d/f", 3);
  FuseFid child = Fuse(file);
  struct stat st {};
  st.st_size = 1;
  EXPECT_EQ(setattr_ll_secondary(fs_, &child, SATruncateBit, &st), 0);
  EXPECT_EQ(AttrOf("/d/f")->size(), 3u);
  EXPECT_EQ(rename_ll_secondary(fs_, &dir, &dir), 0);
  EXPECT_EQ(unlink_ll_secondary(fs_, &dir, &child), 0);
  EXPECT_TRUE(Exists("/d/f"));
  EXPECT_EQ(inode_has_pending_bufs(fs_, &child), 0);

  errno = 0;
  EXPECT_EQ(setattr_ll_secondary(fs_, nullptr, 0, &st), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(unlink_ll_secondary(fs_, &dir, nullptr), -1);
  EXPECT_EQ(rename_ll_secondary(nullptr, &dir, &dir), -1);
}

}  // namespace
}  // namespace tyrn::fs::testing
