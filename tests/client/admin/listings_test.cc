// Snapshot lists and inode listings of a container against the stand-in.
#include <cerrno>
#include <set>

#include "tests/client/admin/admin_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

class ListingsTest : public AdminTest {
 protected:
  // A snapshot of the root volume made by name, with its container of the
  // root container.
  uint32_t Snapshot(const std::string& name) {
    EXPECT_EQ(client_->createSnapshot("root", static_cast<int>(RootVolumeId()),
                                      static_cast<int>(RootCid()), name.c_str(), false,
                                      static_cast<const char*>(nullptr)),
              0);
    auto s = admin().SnapshotNamed(RootVolumeId(), name);
    return s ? s->id : 0;
  }
  // On every node, call `nth` from now of `proc` is answered with `fault`.
  void OnNext(uint32_t proc, int nth, Fault fault) {
    for (int i = 0; i < cluster_->size(); i++) {
      standin::Node& n = cluster_->node(i);
      n.faults().Add(standin::kFileProgram, proc,
                     n.log().CountOf(standin::kFileProgram, proc) + nth, fault);
    }
  }
  template <class Resp>
  static Fault Reply(std::function<void(Resp*)> fill) {
    return Fault::Answer([fill](const standin::Request&, std::shared_ptr<standin::Responder> out) {
      Resp resp;
      fill(&resp);
      out->Reply(resp);
    });
  }
};

TEST_F(ListingsTest, SnapshotsComePageByPageAfterTheCallersAndEndWithTheContainer) {
  const uint32_t ids[] = {Snapshot("a"), Snapshot("b"), Snapshot("c")};
  admin().SetListPages(1, 100);
  auto tap = Tap<GetSnapshotListRequest>(GetSnapshotListProc);
  SnapshotList list;
  list.add_snapshotinfo()->set_snapid(77);
  list.add_snapshotinfo()->set_snapid(78);
  ASSERT_EQ(client_->GetSnapshotList(static_cast<int>(RootCid()), &list), 0);
  ASSERT_EQ(list.snapshotinfo_size(), 6);
  EXPECT_EQ(list.snapshotinfo(0).snapid(), 77u);
  EXPECT_EQ(list.snapshotinfo(1).snapid(), 78u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(list.snapshotinfo(2 + i).snapid(), ids[i]);
    auto c = cluster_->locations().Container(list.snapshotinfo(2 + i).snapcid());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->rwCid, RootCid());
  }
  EXPECT_EQ(list.snapshotinfo(5).snapid(), 1u);
  EXPECT_EQ(list.snapshotinfo(5).snapcid(), RootCid());
  // Three pages; each after the first carries the cookie of the reply
  // before it.
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_cookie());
  for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i].cookie().endsnapid(), ids[i - 1]);
}

TEST_F(ListingsTest, ASnapshotListFailsWithoutItsClosingEntryAndOnACookieThatStaysPut) {
  SnapshotList list;
  OnNext(GetSnapshotListProc, 1, Reply<GetSnapshotListResponse>([](GetSnapshotListResponse* r) {
           r->set_status(0);
           r->set_eod(true);
         }));
  ASSERT_EQ(client_->GetSnapshotList(static_cast<int>(RootCid()), &list), 0);
  ASSERT_EQ(list.snapshotinfo_size(), 1);
  EXPECT_EQ(list.snapshotinfo(0).snapid(), 1u);

  Snapshot("a");
  Snapshot("b");
  admin().SetListPages(1, 100);
  list.Clear();
  OnNext(GetSnapshotListProc, 2, Fault::Status(EACCES));
  EXPECT_EQ(client_->GetSnapshotList(static_cast<int>(RootCid()), &list), EACCES);
  EXPECT_EQ(list.snapshotinfo_size(), 1);

  list.Clear();
  OnNext(GetSnapshotListProc, 2, Reply<GetSnapshotListResponse>([](GetSnapshotListResponse* r) {
           r->set_status(0);
           r->set_eod(false);
         }));
  EXPECT_EQ(client_->GetSnapshotList(static_cast<int>(RootCid()), &list), EIO);
  EXPECT_EQ(list.snapshotinfo_size(), 1);
}

TEST_F(ListingsTest, InodesComeAPageACallFromTheCookie) {
  std::set<uint32_t> made;
  for (int i = 0; i < 5; i++) made.insert(File("/f" + std::to_string(i)).cinum());
  made.insert(files().RootFid().cinum());
  admin().SetListPages(100, 2);
  auto tap = Tap<GetInodeAttributesRequest>(GetInodeAttributesProc);
  InodeIteratorCookie cookie;
  cookie.set_uniq(5);  // without an inode number it is not sent
  bool eof = false;
  std::set<uint32_t> listed;
  int pages = 0;
  while (!eof) {
    InodeListMsg page;
    ASSERT_EQ(client_->GetInodes(static_cast<int>(RootCid()), 0, &cookie, &eof, &page), 0);
    ASSERT_LE(page.inodemetadata_size(), 2);
    for (const InodeMetadata& m : page.inodemetadata()) {
      EXPECT_TRUE(listed.insert(m.inum()).second);
      EXPECT_EQ(m.attributes().type(),
                m.inum() == files().RootFid().cinum() ? FTDirectory : FTRegular);
    }
    ASSERT_LT(++pages, 10);
  }
  EXPECT_EQ(listed, made);
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), static_cast<size_t>(pages));
  EXPECT_FALSE(seen[0].has_cookie());
  EXPECT_TRUE(seen[1].has_cookie());
}

TEST_F(ListingsTest, AFailedInodePageChangesNothing) {
  for (int i = 0; i < 3; i++) File("/f" + std::to_string(i));
  admin().SetListPages(100, 2);
  InodeIteratorCookie cookie;
  bool eof = true;
  InodeListMsg page;
  ASSERT_EQ(client_->GetInodes(static_cast<int>(RootCid()), 0, &cookie, &eof, &page), 0);
  ASSERT_FALSE(eof);
  const std::string before = page.SerializeAsString() + cookie.SerializeAsString();
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"status", Fault::Status(EACCES)},
      {"cookie-stays", Reply<GetInodeAttributesResponse>([cookie](GetInodeAttributesResponse* r) {
         r->set_status(0);
         r->set_eod(false);
         *r->mutable_cookie() = cookie;
       })},
  };
  const int want[] = {EACCES, EIO};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(cases[i].name);
    OnNext(GetInodeAttributesProc, 1, cases[i].fault);
    EXPECT_EQ(client_->GetInodes(static_cast<int>(RootCid()), 0, &cookie, &eof, &page), want[i]);
    EXPECT_EQ(page.SerializeAsString() + cookie.SerializeAsString(), before);
    EXPECT_FALSE(eof);
  }
  // A last page without a cookie empties the caller's.
  OnNext(GetInodeAttributesProc, 1,
         Reply<GetInodeAttributesResponse>([](GetInodeAttributesResponse* r) {
           r->set_status(0);
           r->set_eod(true);
         }));
  ASSERT_EQ(client_->GetInodes(static_cast<int>(RootCid()), 0, &cookie, &eof, &page), 0);
  EXPECT_TRUE(eof);
  EXPECT_FALSE(cookie.has_inum());
  EXPECT_EQ(page.inodemetadata_size(), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
