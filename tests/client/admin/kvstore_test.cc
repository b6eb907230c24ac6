// Key-value files against the stand-in: creation, look-ups, single batches
// and gathering scans.
#include <gmock/gmock.h>

#include <cerrno>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "tests/client/admin/admin_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using ::testing::HasSubstr;

KvStoreKey Key(uint32_t k) {
  KvStoreKey key;
  key.set_type(UintKey);
  key.set_intkey(k);
  return key;
}

class KvTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    FenClntFileAttr a;
    a.mode = 0644;
    a.keytype = UintKey;
    FidMsg dir = OpenDir("/w");
    ASSERT_EQ(client_->CreateKvStore(&dir, "kv", &a), 0);
    kv_ = Must(files().Resolve("/w/kv"));
  }
  // Keys from..to-1, each valued its number in digits.
  void Fill(uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; k++) {
      ASSERT_EQ(admin().KvPut(kv_, Key(k), std::to_string(k)), 0);
    }
  }
  static std::vector<uint32_t> Keys(const KvList& l) {
    std::vector<uint32_t> v;
    for (const KvMsg& m : l.entries()) v.push_back(m.key().intkey());
    return v;
  }
  static std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t k = from; k < to; k++) v.push_back(k);
    return v;
  }
  // The master's next scan answers with `answer` in place of the stand-in.
  void NextScanAnswers(
      std::function<void(const KvstoreScanRequest&, KvstoreScanResponse*)> answer) {
    Fault f =
        Fault::Answer([answer](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
          KvstoreScanRequest in;
          in.ParseFromString(r.message);
          KvstoreScanResponse resp;
          answer(in, &resp);
          out->Reply(resp);
        });
    for (int i = 0; i < cluster_->size(); i++) {
      standin::Node& n = cluster_->node(i);
      n.faults().Add(standin::kFileProgram, KvstoreScanProc,
                     n.log().CountOf(standin::kFileProgram, KvstoreScanProc) + 1, f);
    }
  }

  FidMsg kv_;
};

TEST_F(KvTest, CreationSendsTheKeyTypeOnlyWhenOneIsGivenAndActsForTheThreadsUser) {
  auto a = files().Attr(kv_);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type(), FTKvstore);
  EXPECT_EQ(a->mode() & 0777, 0644u);

  FidMsg open = OpenDir("/open");
  auto tap = Tap<CreateKvstoreRequest>(CreateKvstoreProc);
  FenClntFileAttr untyped;
  untyped.mode = 0600;
  {
    ScopedActingUser user(ActingUser{5000, {6000, 6001}});
    ASSERT_EQ(client_->CreateKvStore(&open, "mine", &untyped), 0);
  }
  FenClntFileAttr bad;
  bad.keytype = 7;
  EXPECT_EQ(client_->CreateKvStore(&open, "bad", &bad), EINVAL);
  const auto seen = tap->All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].sattr().has_keytype());
  EXPECT_TRUE(seen[0].sattr().has_mtime());
  EXPECT_EQ(seen[0].creds().uid(), 5000u);
  auto mine = files().Attr(Must(files().Resolve("/open/mine")));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->uid(), 5000u);
  EXPECT_EQ(mine->gid(), 6000u);
}

TEST_F(KvTest, CreationTracesItsOutcomeAndTheNewFid) {
  FidMsg dir = OpenDir("/t");
  FenClntFileAttr a;
  a.mode = 0644;
  int made = -1, again = -1;
  const std::string traced = DebugTraces(Module::Client, [&] {
    made = client_->CreateKvStore(&dir, "traced", &a);
    again = client_->CreateKvStore(&dir, "traced", &a);
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(again, EEXIST);
  const FidMsg f = Must(files().Resolve("/t/traced"));
  EXPECT_THAT(traced, HasSubstr("CreateKvstore: File traced, resp status 0"));
  EXPECT_THAT(traced, HasSubstr("CreateKvstore: File traced, resp status 17"));
  EXPECT_THAT(traced, HasSubstr("CreateKvstore: File traced, resp fid " + std::to_string(f.cid()) +
                                "." + std::to_string(f.cinum()) + "." + std::to_string(f.uniq())));
}

TEST_F(KvTest, ALookupGivesTheValueOrTheServersError) {
  Fill(1, 4);
  KvstoreLookupResponse resp;
  const KvStoreKey two = Key(2);
  ASSERT_EQ(client_->LookupKV(&kv_, &two, &resp), 0);
  EXPECT_EQ(resp.value(), "2");
  const KvStoreKey nine = Key(9);
  EXPECT_EQ(client_->LookupKV(&kv_, &nine, &resp), ENOENT);
  FidMsg none = kv_;
  none.set_cid(0);
  EXPECT_EQ(client_->LookupKV(&none, &two, &resp), EINVAL);
  KvList l;
  EXPECT_EQ(client_->ScanKV(&none, "kv", nullptr, nullptr, 0, &l), EINVAL);
  EXPECT_EQ(Calls(KvstoreLookupProc), 2);
  EXPECT_EQ(Calls(KvstoreScanProc), 0);
}

TEST_F(KvTest, ABatchCutShortKeepsItsStatusAndOneThatStaysPutIsAnIoError) {
  Fill(0, 10);
  admin().SetKvBatch(100, 1);
  KvstoreScanResponse resp;
  const KvStoreKey from = Key(3);
  const KvStoreKey to = Key(8);
  ASSERT_EQ(client_->ScanKVBatch(&kv_, &from, &to, &resp), 0);
  EXPECT_EQ(resp.status(), 28);
  ASSERT_EQ(resp.kvmsg_size(), 1);
  EXPECT_EQ(resp.kvmsg(0).value(), "3");
  EXPECT_TRUE(resp.hasmore());
  EXPECT_EQ(resp.cookie().intkey(), 4u);

  NextScanAnswers([](const KvstoreScanRequest& in, KvstoreScanResponse* out) {
    out->set_status(0);
    out->set_hasmore(true);
    *out->mutable_cookie() = in.startkey();
  });
  EXPECT_EQ(client_->ScanKVBatch(&kv_, &from, nullptr, &resp), EIO);

  // A status that is no error code fails both scans with EIO after one
  // batch, never as a negative result.
  for (int32_t status : {-1, -77063, 77063}) {
    SCOPED_TRACE(status);
    auto noCode = [status](const KvstoreScanRequest&, KvstoreScanResponse* out) {
      out->set_status(status);
    };
    NextScanAnswers(noCode);
    EXPECT_EQ(client_->ScanKVBatch(&kv_, &from, &to, &resp), EIO);
    NextScanAnswers(noCode);
    KvList list;
    const int before = Calls(KvstoreScanProc);
    EXPECT_EQ(client_->ScanKV(&kv_, "kv", &from, &to, 0, &list), EIO);
    EXPECT_EQ(Calls(KvstoreScanProc) - before, 1);
    EXPECT_EQ(list.entries_size(), 0);
  }
}

TEST_F(KvTest, AGatheringScanFollowsTheCookieToTheEndOrTheLimit) {
  Fill(0, 20);
  struct Case {
    const char* name;
    size_t pairs, bytes;
    int maxKeys;
    std::vector<uint32_t> want;
    int scans;
  };
  const Case cases[] = {
      {"all", 3, 1 << 20, 0, Range(0, 20), 7},
      {"limit-within-a-batch", 8, 1 << 20, 5, Range(0, 5), 1},
      {"limit-across-batches", 3, 1 << 20, 7, Range(0, 7), 3},
      {"batches-cut-short", 100, 5, 0, Range(0, 20), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin().SetKvBatch(c.pairs, c.bytes);
    const int before = Calls(KvstoreScanProc);
    KvList l;
    *l.add_entries() = KvMsg();
    ASSERT_EQ(client_->ScanKV(&kv_, "kv", nullptr, nullptr, c.maxKeys, &l), 0);
    EXPECT_EQ(Keys(l), c.want);
    EXPECT_EQ(Calls(KvstoreScanProc) - before, c.scans);
  }
}

TEST_F(KvTest, AGatheringScanSendsItsBoundsAndKeepsWhatCameBeforeAFailure) {
  Fill(0, 20);
  admin().SetKvBatch(4, 1 << 20);
  auto tap = Tap<KvstoreScanRequest>(KvstoreScanProc);
  // An empty batch that moves on is followed.
  NextScanAnswers([](const KvstoreScanRequest&, KvstoreScanResponse* out) {
    out->set_status(0);
    out->set_hasmore(true);
    *out->mutable_cookie() = Key(10);
  });
  const KvStoreKey end = Key(16);
  KvList l;
  ASSERT_EQ(client_->ScanKV(&kv_, "kv", nullptr, &end, 0, &l), 0);
  EXPECT_EQ(Keys(l), Range(10, 16));
  auto seen = tap->All();
  ASSERT_EQ(seen.size(), 2u);  // the answered one does not reach the tap
  EXPECT_EQ(seen[0].startkey().intkey(), 10u);
  EXPECT_EQ(seen[1].startkey().intkey(), 14u);
  EXPECT_EQ(seen[0].endkey().intkey(), 16u);
  EXPECT_TRUE(seen[0].has_keysonly());
  EXPECT_FALSE(seen[0].keysonly());

  // The third batch fails: the first two stay in the list.
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& n = cluster_->node(i);
    n.faults().Add(standin::kFileProgram, KvstoreScanProc,
                   n.log().CountOf(standin::kFileProgram, KvstoreScanProc) + 3,
                   Fault::Status(EACCES));
  }
  ASSERT_EQ(client_->ScanKV(&kv_, "kv", nullptr, nullptr, 0, &l), EACCES);
  EXPECT_EQ(Keys(l), Range(0, 8));

  // More promised from the same place never ends: EIO, the pairs kept.
  const KvStoreKey from = Key(12);
  NextScanAnswers([](const KvstoreScanRequest& in, KvstoreScanResponse* out) {
    out->set_status(0);
    *out->add_kvmsg()->mutable_key() = in.startkey();
    out->set_hasmore(true);
    *out->mutable_cookie() = in.startkey();
  });
  EXPECT_EQ(client_->ScanKV(&kv_, "kv", &from, nullptr, 0, &l), EIO);
  EXPECT_EQ(Keys(l), (std::vector<uint32_t>{12}));
  tap = Tap<KvstoreScanRequest>(KvstoreScanProc);
  ASSERT_EQ(client_->ScanKV(&kv_, "kv", nullptr, nullptr, 2, &l), 0);
  seen = tap->All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_startkey());
  EXPECT_FALSE(seen[0].has_endkey());
}

TEST_F(KvTest, TriesSpentOnOneBatchCountAgainstTheNextOnes) {
  Fill(0, 10);
  admin().SetKvBatch(3, 1 << 20);
  // Without hard mount, the first try of each batch finds no master; the
  // third such try ends the scan, which a budget per batch would not.
  client_->cidCache().hardMount_ = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& n = cluster_->node(i);
    const int done = n.log().CountOf(standin::kFileProgram, KvstoreScanProc);
    for (int nth : {1, 3, 5}) {
      n.faults().Add(standin::kFileProgram, KvstoreScanProc, done + nth, Fault::Status(ESRCH));
    }
  }
  KvList l;
  {
    // The scan backs off after each try that finds no master.
    ClockStepper step;
    EXPECT_NE(client_->ScanKV(&kv_, "kv", nullptr, nullptr, 0, &l), 0);
  }
  EXPECT_EQ(Keys(l), Range(0, 6));
  EXPECT_EQ(Calls(KvstoreScanProc), 5);
}

}  // namespace
}  // namespace tyrn::fs::testing
