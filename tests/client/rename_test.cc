// Renames, hard links, hiding, and the deferred unlink of a file removed
// while open, against the stand-in.
#include <cerrno>
#include <string>
#include <vector>

#include "standin/cluster/fs_server.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

class RenameTest : public NamespaceTest {
 protected:
  // The client's open reference to the file `fid`.
  InodeRef OpenFile(const FidMsg& fid) {
    int err = 0;
    Inode* ino = client_->Open(&fid, &err, true);
    EXPECT_EQ(err, 0);
    return InodeRef::Adopt(&client_->itab(), ino);
  }
  // Whether the client's inode table holds usable attributes of `fid`.
  bool Cached(const FidMsg& fid) { return client_->GetAttrFromCache(fid, nullptr, nullptr) == 0; }
  // Every node answers the procedure with success and nothing else.
  template <class Req, class Resp>
  void AnswerBareSuccess(uint32_t procedure) {
    AnswerAll<Req, Resp>(procedure, [](const Req&, Resp* out) { out->set_status(0); });
  }
};

TEST_F(RenameTest, RenameMovesNamesAsPosixDoes) {
  FidMsg a = Dir("/a");
  FidMsg b = Dir("/b");
  FidMsg f = File("/a/f");
  FidMsg g = File("/a/g");
  FidMsg victim = File("/b/victim");
  FidMsg sub = Dir("/a/sub");
  File("/a/sub/inside");
  Dir("/b/emptyDir");
  FidMsg fullDir = Dir("/b/fullDir");
  File("/b/fullDir/x");
  struct Case {
    const char* what;
    const FidMsg* from;
    const char* src;
    const FidMsg* to;
    const char* dst;
    int err;
  } cases[] = {
      {"into another directory", &a, "f", &b, "f2", 0},
      {"onto an existing file", &a, "g", &b, "victim", 0},
      {"onto itself", &b, "victim", &b, "victim", 0},
      {"a directory onto an empty one", &a, "sub", &b, "emptyDir", 0},
      {"a directory onto a full one", &b, "emptyDir", &b, "fullDir", ENOTEMPTY},
      {"a file onto a directory", &b, "f2", &b, "fullDir", EISDIR},
      {"a missing name", &a, "nothing", &b, "x", ENOENT},
      {"a directory below itself", &b, "fullDir", &fullDir, "y", EINVAL},
      {"without a name", &a, nullptr, &b, "x", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_->Rename(c.from, c.to, c.src, c.dst), c.err) << c.what;
  }
  EXPECT_TRUE(files().Names(a).empty());
  EXPECT_EQ(files().Names(b), (std::vector<std::string>{"fullDir", "f2", "victim", "emptyDir"}));
  EXPECT_TRUE(SameFid(files().Resolve("/b/f2").value(), f));
  EXPECT_TRUE(SameFid(files().Resolve("/b/victim").value(), g));
  EXPECT_FALSE(files().Attr(victim));
  EXPECT_TRUE(SameFid(files().Resolve("/b/emptyDir").value(), sub));
  EXPECT_TRUE(files().Resolve("/b/emptyDir/inside"));
}

TEST_F(RenameTest, BothParentsFollowTheReplyOrAreForgottenWithoutIt) {
  FidMsg a = Dir("/a");
  FidMsg b = Dir("/b");
  Dir("/a/d");
  FenClntFileAttr attrs;
  ASSERT_EQ(client_->GetAttr(&a, &attrs, nullptr), 0);
  ASSERT_EQ(client_->GetAttr(&b, &attrs, nullptr), 0);
  ASSERT_EQ(attrs.nlink, 2);

  // Moving a directory changes both parents' link counts.
  ASSERT_EQ(client_->Rename(&a, &b, "d", "d"), 0);
  FenClntFileAttr ca, cb;
  ASSERT_EQ(client_->GetAttrFromCache(a, &ca, nullptr), 0);
  ASSERT_EQ(client_->GetAttrFromCache(b, &cb, nullptr), 0);
  EXPECT_EQ(ca.nlink, 2);
  EXPECT_EQ(cb.nlink, 3);

  AnswerBareSuccess<RenameRequest, RenameResponse>(RenameProc);
  ASSERT_EQ(client_->Rename(&b, &a, "d", "d"), 0);
  EXPECT_FALSE(Cached(a));
  EXPECT_FALSE(Cached(b));
}

TEST_F(RenameTest, OnAFuseClientAnOpenFileTakesItsNewParentAndName) {
  client_->setFuseClient(true);
  FidMsg a = Dir("/a");
  FidMsg b = Dir("/b");
  FidMsg f = File("/a/f");
  InodeRef open = OpenFile(f);
  ASSERT_TRUE(open);
  ASSERT_EQ(client_->Rename(&a, &b, "f", "moved"), 0);
  FenClntFileAttr now;
  open->CopyAttrs(&now);
  EXPECT_STREQ(now.name, "moved");
  EXPECT_TRUE(SameFid(now.parentFid, b));
}

TEST_F(RenameTest, LinkAddsANameAndGivesTheFilesAttributes) {
  FidMsg d = Dir("/d");
  FidMsg f = File("/d/f");
  FenClntFileAttr attrs;
  ASSERT_EQ(client_->Link(&f, &d, "second", &attrs), 0);
  EXPECT_EQ(attrs.nlink, 2);
  EXPECT_TRUE(SameFid(attrs.fid, f));
  EXPECT_TRUE(SameFid(files().Resolve("/d/second").value(), f));
  FenClntFileAttr dir;
  ASSERT_EQ(client_->GetAttrFromCache(d, &dir, nullptr), 0);
  EXPECT_EQ(dir.mtime, attrs.ctime);

  struct Case {
    const char* what;
    FidMsg src;
    const char* name;
    int err;
  } cases[] = {
      {"onto an existing name", f, "second", EEXIST},
      {"of a directory", d, "dirLink", EPERM},
      {"without a name", f, nullptr, EINVAL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(client_->Link(&c.src, &d, c.name, nullptr), c.err) << c.what;

  // A reply without attributes leaves the caller's record and forgets the
  // file's cached ones.
  AnswerBareSuccess<HardLinkRequest, HardLinkResponse>(HardLinkProc);
  FenClntFileAttr untouched;
  untouched.nlink = 99;
  ASSERT_EQ(client_->Link(&f, &d, "third", &untouched), 0);
  EXPECT_EQ(untouched.nlink, 99);
  EXPECT_FALSE(Cached(f));
  EXPECT_FALSE(Cached(d));
}

TEST_F(RenameTest, LinkOnAServerWithoutHardLinksGivesENOSYSAfterOneTry) {
  FidMsg d = Dir("/d");
  FidMsg f = File("/d/f");
  OnAllNodes(HardLinkProc, Fault::Reject());
  EXPECT_EQ(client_->Link(&f, &d, "second", nullptr), ENOSYS);
  int calls = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    calls += cluster_->node(i).log().CountOf(standin::kFileProgram, HardLinkProc);
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(RenameTest, HidingTakesAFreeNameAndNeverReplacesOne) {
  FidMsg d = Dir("/d");
  FidMsg a = File("/d/a");
  std::string hidden;
  ASSERT_EQ(client_->MakeHidden(&d, "a", &hidden), 0);
  EXPECT_EQ(hidden, ".fusea");
  EXPECT_TRUE(SameFid(files().Resolve("/d/.fusea").value(), a));

  // An earlier hidden file of the same name stays.
  FidMsg again = File("/d/a");
  ASSERT_EQ(client_->MakeHidden(&d, "a", &hidden), 0);
  EXPECT_NE(hidden, ".fusea");
  EXPECT_EQ(hidden.rfind(".fusea.", 0), 0u) << hidden;
  EXPECT_TRUE(SameFid(files().Resolve("/d/.fusea").value(), a));
  EXPECT_TRUE(SameFid(files().Resolve("/d/" + hidden).value(), again));

  EXPECT_EQ(client_->MakeHidden(&d, "", nullptr), EINVAL);
  EXPECT_EQ(client_->MakeHidden(&d, nullptr, nullptr), EINVAL);
  EXPECT_EQ(client_->MakeHidden(&d, "missing", nullptr), ENOENT);
  EXPECT_EQ(files().Names(d).size(), 2u);
}

TEST_F(RenameTest, AFileRemovedWhileOpenGoesUnderItsHiddenNameAtTheLastRelease) {
  client_->setFuseClient(true);
  FidMsg d = Dir("/d");
  FidMsg f = File("/d/f");
  File("/d/.fusef");  // the plain hidden name is taken
  InodeRef open = OpenFile(f);
  ASSERT_TRUE(open);
  {
    InodeRef mark = client_->itab().MarkDelete(f, d, "f", client_.get());
    ASSERT_TRUE(mark);
    std::string hidden;
    ASSERT_EQ(client_->MakeHidden(&d, "f", &hidden), 0);
    EXPECT_TRUE(SameFid(files().Resolve("/d/" + hidden).value(), f));
  }
  EXPECT_EQ(files().Names(d).size(), 2u);  // still open
  open.reset();
  EXPECT_EQ(files().Names(d), std::vector<std::string>{".fusef"});
  EXPECT_FALSE(files().Attr(f));
}

TEST_F(RenameTest, ADeferredUnlinkRemovesTheWholeName) {
  FidMsg d = Dir("/d");
  const std::string name(255, 'n');  // longer than a cached entry name
  FidMsg f = File("/d/" + name);
  File("/d/" + name.substr(0, 254));
  // Opening by fid gives the inode another cached name.
  InodeRef open = OpenFile(f);
  ASSERT_TRUE(open);
  ASSERT_TRUE(client_->itab().MarkDelete(f, d, name.c_str(), client_.get()));
  open.reset();
  EXPECT_FALSE(files().Attr(f));
  EXPECT_EQ(files().Names(d), std::vector<std::string>{name.substr(0, 254)});
}

TEST_F(RenameTest, AFileThatCannotBeHiddenStaysOnceItsMarkIsCleared) {
  client_->setFuseClient(true);
  FidMsg d = Dir("/d");
  FidMsg f = File("/d/f");
  InodeRef open = OpenFile(f);
  ASSERT_TRUE(open);
  OnAllNodes(RenameProc, Fault::Status(EACCES));
  {
    InodeRef mark = client_->itab().MarkDelete(f, d, "f", client_.get());
    ASSERT_TRUE(mark);
    EXPECT_EQ(client_->MakeHidden(&d, "f", nullptr), EACCES);
    EXPECT_TRUE(client_->itab().UnmarkDelete(f));
  }
  EXPECT_FALSE(client_->itab().UnmarkDelete(f));
  open.reset();
  EXPECT_EQ(files().Names(d), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace tyrn::fs::testing
