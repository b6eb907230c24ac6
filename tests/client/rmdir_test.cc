// Removing directories and directory trees against the stand-in.
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/cluster/fs_namespace.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

class RmdirTest : public NamespaceTest {
 protected:
  // Every node removes names as the namespace does, but refuses removal
  // `nth` (from 1, counted over all nodes) with `status`.
  void RefuseUnlink(int nth, int status) {
    standin::FileNamespace* ns = &files();
    auto calls = std::make_shared<std::atomic<int>>(0);
    AnswerAll<UnlinkRequest, UnlinkResponse>(
        UnlinkProc, [ns, calls, nth, status](const UnlinkRequest& in, UnlinkResponse* out) {
          out->set_status(calls->fetch_add(1) + 1 == nth
                              ? status
                              : ns->Remove(standin::CallerOf(in.creds()), in.parent(), in.name(),
                                           standin::RemoveKind::kUnlink, nullptr));
        });
  }
  // Every node lists directories as the namespace does, after answering
  // the first `stale` reads with ESTALE.
  void ListStaleFirst(int stale) {
    standin::FileNamespace* ns = &files();
    auto calls = std::make_shared<std::atomic<int>>(0);
    AnswerAll<ReaddirRequest, ReaddirResponse>(
        ReaddirProc, [ns, calls, stale](const ReaddirRequest& in, ReaddirResponse* out) {
          if (calls->fetch_add(1) < stale) {
            out->set_status(ESTALE);
            return;
          }
          out->set_status(ns->Readdir(standin::CallerOf(in.creds()), in.parent(), in.cookie(),
                                      in.bytecount(), in.needrespattrschild(), in.showhidden(),
                                      out));
        });
  }
};

// The two ways of removing a tree, which must behave alike.
struct Remover {
  const char* what;
  int (FenClient::*remove)(const FidMsg*, const char*);
};
const Remover kRemovers[] = {
    {"batched", &FenClient::RmdirsBatched},
    {"listed", &FenClient::Rmdirs},
};

TEST_F(RmdirTest, RmdirRemovesOnlyAnEmptyDirectory) {
  FidMsg d = Dir("/d");
  Dir("/d/empty");
  Dir("/d/full");
  File("/d/full/x");
  File("/d/file");
  struct Case {
    const char* name;
    int err;
  } cases[] = {
      {"empty", 0}, {"full", ENOTEMPTY}, {"file", ENOTDIR}, {"missing", ENOENT}, {nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_->Rmdir(&d, c.name), c.err) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(files().Names(d), (std::vector<std::string>{"full", "file"}));
}

TEST_F(RmdirTest, ATreeGoesDepthFirstButLinkedVolumesAndTargetsStay) {
  NewContainer("data", {0});
  for (const Remover& r : kRemovers) {
    SCOPED_TRACE(r.what);
    const std::string top = std::string("/") + r.what;
    FidMsg topFid = Dir(top);
    Dir(top + "/t");
    Dir(top + "/t/a");
    Dir(top + "/t/a/b");
    File(top + "/t/a/b/deep");
    File(top + "/t/f");
    Dir(top + "/outside");
    File(top + "/outside/kept");
    Symlink(top + "/t/toOutside", top + "/outside");
    VolLink(top + "/v", "data");
    File(top + "/v/" + r.what);
    // A link to the same volume inside the tree: the link goes, what the
    // volume holds stays.
    VolLink(top + "/t/vol", "data");

    ASSERT_EQ((client_.get()->*r.remove)(&topFid, "t"), 0);
    EXPECT_EQ(files().Names(topFid), (std::vector<std::string>{"outside", "v"}));
    EXPECT_TRUE(files().Resolve(top + "/outside/kept"));
    EXPECT_TRUE(files().Resolve(top + "/v/" + r.what));
  }
}

TEST_F(RmdirTest, WithoutANameTheDirectoryIsEmptiedAndStays) {
  for (const Remover& r : kRemovers) {
    SCOPED_TRACE(r.what);
    const std::string top = std::string("/") + r.what;
    FidMsg d = Dir(top);
    Dir(top + "/sub");
    File(top + "/sub/x");
    File(top + "/y");
    ASSERT_EQ((client_.get()->*r.remove)(&d, nullptr), 0);
    EXPECT_TRUE(files().Names(d).empty());
    EXPECT_TRUE(files().Resolve(top));
  }
}

TEST_F(RmdirTest, PagesFollowTheCookieOfTheLastEntryAndAskForTheirTypes) {
  FidMsg d = Dir("/d");
  Dir("/d/big");
  const int n = 3000;
  for (int i = 0; i < n; i++) File("/d/big/f" + std::to_string(i));
  Dir("/d/big/sub");
  std::mutex mu;
  std::vector<ReaddirRequest> asked;
  ListThrough([&](const ReaddirRequest& in) {
    std::lock_guard<std::mutex> l(mu);
    asked.push_back(in);
  });
  ASSERT_EQ(client_->RmdirsBatched(&d, "big"), 0);
  EXPECT_TRUE(files().Names(d).empty());
  std::lock_guard<std::mutex> l(mu);
  ASSERT_GE(asked.size(), 3u);  // two pages or more of big, one of sub
  EXPECT_EQ(asked[0].cookie(), 0u);
  EXPECT_GT(asked[1].cookie(), standin::FileNamespace::kDotDotCookie);
  for (const ReaddirRequest& in : asked) {
    EXPECT_TRUE(in.needrespattrschild());
    EXPECT_FALSE(in.needrespattrsparent());
    EXPECT_EQ(in.dircount(), 16384u);
    EXPECT_EQ(in.bytecount(), 65536u);
  }
}

TEST_F(RmdirTest, AFailureHalfwayIsReturnedAndLeavesTheRest) {
  FidMsg root = files().RootFid();
  for (const Remover& r : kRemovers) {
    SCOPED_TRACE(r.what);
    const std::string top = std::string("/") + r.what;
    FidMsg d = Dir(top);
    for (const char* f : {"a", "b", "c", "e"}) File(top + "/" + f);
    RefuseUnlink(3, EACCES);
    EXPECT_EQ((client_.get()->*r.remove)(&root, r.what), EACCES);
    EXPECT_EQ(files().Names(d), (std::vector<std::string>{"c", "e"}));
  }
}

TEST_F(RmdirTest, AStaleDirectoryIsLookedUpOnceMore) {
  FidMsg root = files().RootFid();
  for (const Remover& r : kRemovers) {
    SCOPED_TRACE(r.what);
    const std::string top = std::string("/") + r.what;
    Dir(top);
    File(top + "/x");
    // Stale twice: the second is the answer, and nothing is removed.
    ListStaleFirst(2);
    EXPECT_EQ((client_.get()->*r.remove)(&root, r.what), ESTALE);
    EXPECT_TRUE(files().Resolve(top + "/x"));
    // Stale once: found again and removed.
    ListStaleFirst(1);
    EXPECT_EQ((client_.get()->*r.remove)(&root, r.what), 0);
    EXPECT_FALSE(files().Resolve(top));
  }
}

TEST_F(RmdirTest, AListingThatMakesNoProgressIsAnError) {
  FidMsg root = files().RootFid();
  for (const Remover& r : kRemovers) {
    SCOPED_TRACE(r.what);
    const std::string top = std::string("/") + r.what;
    Dir(top);
    File(top + "/x");
    AnswerAll<ReaddirRequest, ReaddirResponse>(
        ReaddirProc, [](const ReaddirRequest&, ReaddirResponse* out) { out->set_status(0); });
    EXPECT_EQ((client_.get()->*r.remove)(&root, r.what), EIO);
    EXPECT_TRUE(files().Resolve(top + "/x"));
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
