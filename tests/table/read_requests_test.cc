// The get and scan requests against table servers that answer scripted
// replies, plain and sealed: the data land where the caller asked, and a
// reply whose data disagree with its rows fails with EPROTO after one send,
// its server still cached, before anything of it is handed out.
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/arena.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

constexpr int kPerTrySeconds = 2;

Key* DataKeyOf(GetResponse* m) { return m->mutable_getkey(); }
Key* DataKeyOf(ScanResponse* m) { return m->mutable_scankey(); }

// How a scripted reply carries its data.
enum class Carry {
  kPlain,    // as they are
  kSealed,   // sealed under a fresh key that the reply names
  kDamaged,  // sealed, with the tag's last byte flipped
};

// Answers every call with `reply` and `plain` as its data.
template <class M>
Fault ReadAnswer(const M& reply, const std::string& plain, Carry carry) {
  return Fault::Answer(
      [reply, plain, carry](const standin::Request&, std::shared_ptr<standin::Responder> r) {
        M m = reply;
        std::string data = plain;
        if (carry != Carry::kPlain) {
          std::string key = standin::RandomBytes(standin::kKeyLen);
          DataKeyOf(&m)->set_key(key);
          data = standin::Seal(key, plain);
          if (carry == Carry::kDamaged && !data.empty()) data.back() ^= 1;
        }
        r->Reply(m, data);
      });
}

void AddValue(google::protobuf::RepeatedPtrField<FamilyValueIndex>* values, int id,
              uint32_t length) {
  FamilyValueIndex* v = values->Add();
  v->set_id(id);
  v->set_length(length);
}

GetResponse_Row* AddGetRow(GetResponse* r, int status, uint32_t offset,
                           std::vector<uint32_t> lengths) {
  GetResponse_Row* row = r->add_rows();
  row->set_row_status(status);
  row->set_offset(offset);
  for (size_t i = 0; i < lengths.size(); i++) {
    AddValue(row->mutable_values(), static_cast<int>(i + 1), lengths[i]);
  }
  return row;
}

void AddScanRow(ScanResponse* r, uint32_t keyLength, std::vector<uint32_t> lengths) {
  ScanRow* row = r->add_rows();
  row->set_keylength(keyLength);
  for (size_t i = 0; i < lengths.size(); i++) {
    AddValue(row->mutable_values(), static_cast<int>(i + 1), lengths[i]);
  }
}

// The caller's side of a scan's data: a buffer reused across calls.
struct ScanBuffer {
  ScanBuffer() = default;
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  ~ScanBuffer() { delete[] data; }
  std::string Text() const { return std::string(data, copied); }
  char* data = nullptr;
  size_t size = 0;
  size_t copied = 0;
};

class ReadRequestsTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 public:
  using TableTest::cluster_;
  using TableTest::OnAllNodes;
  using TableTest::OnNextCall;

  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"a", "b"};
    table_ = MakeTable(std::string(kDir) + "/t", shape);
    auto tablets = tables().Tablets(table_);
    ASSERT_EQ(tablets.size(), 1u);
    tablet_ = tablets[0].fid;
  }

  // Sealed on a secure cluster, plain otherwise.
  Carry Usual() const { return GetParam().secure ? Carry::kSealed : Carry::kPlain; }

  // One get of `keys` keys of the tablet through `c`; the data as they
  // came, or an empty string.
  int Get(FenClient* c, int keys, std::string* data, GetResponse* resp) {
    InodeRef ino = c->itab().CreateOrUpdate(table_, nullptr, nullptr, true, false, false);
    GetRequest req;
    EXPECT_EQ(c->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    for (int i = 0; i < keys; i++) req.add_keys()->set_key(std::string(1, char('a' + i)));
    Arena arena;
    iovec iov{nullptr, 0};
    int err = c->DBGetRPC(ino.get(), &tablet_, &req, resp, &iov, &arena);
    EXPECT_EQ(req.tablet().uniq(), tablet_.uniq());
    data->assign(static_cast<const char*>(iov.iov_base), iov.iov_len);
    return err;
  }

  // The master of the tablet's container is cached, alive, with all its
  // copies.
  struct CachedServer {
    RpcBinding* binding = nullptr;
    int serverId = 0;
    int servers = 0;
  };
  CachedServer Cached(FenClient* c) {
    CachedServer s;
    int err = 0;
    s.binding = c->cidCache().GetBinding(tablet_.cid(), true, &s.serverId, &err);
    s.servers = c->cidCache().ValidNumFileServers(tablet_.cid());
    return s;
  }

  // Every call of the procedure is answered with the rows `fill` makes and
  // `data`, carried as `carry` says (kPlain: as the setup carries them).
  template <class M>
  void AnswerEveryCall(uint32_t proc, const std::function<void(M*)>& fill, const std::string& data,
                       Carry carry) {
    M reply;
    reply.set_status(0);
    fill(&reply);
    OnAllNodes(proc, ReadAnswer(reply, data, carry == Carry::kPlain ? Usual() : carry));
  }
  void ExpectStillCached(FenClient* c, const CachedServer& before) {
    const CachedServer after = Cached(c);
    EXPECT_EQ(after.binding, before.binding);
    EXPECT_EQ(after.servers, before.servers);
    EXPECT_TRUE(c->cidCache().IsServerAlive(after.serverId));
  }

  FidMsg table_;
  FidMsg tablet_;
};

// ---- Gets ----

struct GetCase {
  const char* name;
  int keys;
  std::function<void(GetResponse*)> rows;
  std::string data;
  int want;
  // The data handed out on success.
  std::string wantData;
  int wantSends = 1;
  // Carry::kPlain here means: as the cluster's setup carries them.
  Carry carry = Carry::kPlain;
  bool hardMount = true;
  // Scripted after the answer, so that it wins for the calls it names.
  std::function<void(ReadRequestsTest*)> script = nullptr;
};

TEST_P(ReadRequestsTest, GetsThroughGoodAndMalformedReplies) {
  const std::string nine = "abcdefghi";
  const std::vector<GetCase> cases = {
      {"RowsAnsweredZeroCarryTheirValuesInOrder", 3,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {3, 2});
         AddGetRow(r, 27, 0, {});
         AddGetRow(r, 0, 5, {4});
       },
       nine, 0, nine},
      {"RowsWithoutValuesComeWithoutData", 2,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {});
         AddGetRow(r, 2, 0, {});
       },
       "", 0, ""},
      {"ARowOfAnotherStatusClaimsNoData", 2,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {3});
         AddGetRow(r, 34, 0, {6});
       },
       "abc", 0, "abc"},
      {"FewerRowsThanTheDataHoldIsAProtocolError", 2,
       [](GetResponse* r) { AddGetRow(r, 0, 0, {3}); }, nine, EPROTO, ""},
      {"DataShorterThanTheRowsClaimIsAProtocolError", 1,
       [](GetResponse* r) { AddGetRow(r, 0, 0, {5}); }, "abcd", EPROTO, ""},
      {"DataLongerThanTheRowsClaimIsAProtocolError", 1,
       [](GetResponse* r) { AddGetRow(r, 0, 0, {3}); }, "abcd", EPROTO, ""},
      {"DataWhereTheRowsClaimNoneIsAProtocolError", 1,
       [](GetResponse* r) { AddGetRow(r, 0, 0, {}); }, "abcd", EPROTO, ""},
      {"ClaimedDataThatNeverCameIsAProtocolError", 1,
       [](GetResponse* r) { AddGetRow(r, 0, 0, {5}); }, "", EPROTO, ""},
      {"AnOffsetPastTheDataIsAProtocolError", 2,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {3});
         AddGetRow(r, 0, 7, {6});
       },
       nine, EPROTO, ""},
      {"AnOffsetBeyondWhatAnIntHoldsIsAProtocolError", 2,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {8});
         AddGetRow(r, 0, UINT32_MAX, {1});
       },
       nine, EPROTO, ""},
      {"LengthsSummingPastAnIntAreAProtocolError", 1,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {UINT32_MAX, UINT32_MAX, 2});
       },
       "a", EPROTO, ""},
      {"LengthsSummingPastAnIntWithoutDataAreAProtocolError", 1,
       [](GetResponse* r) {
         AddGetRow(r, 0, 0, {0x7FFFFFFF, 1});
       },
       "", EPROTO, ""},
      {"ADamagedSealedBlockIsAProtocolError", 1, [](GetResponse* r) { AddGetRow(r, 0, 0, {9}); },
       nine, EPROTO, "", 1, Carry::kDamaged},
      {"ADroppedReplyIsSentAgain", 1, [](GetResponse* r) { AddGetRow(r, 0, 0, {9}); }, nine, 0,
       nine, 2, Carry::kPlain, false,
       [](ReadRequestsTest* t) { t->OnNextCall(GetProc, Fault::Drop()); }},
      {"ARejectedCallEndsAfterOneSend", 1, [](GetResponse* r) { AddGetRow(r, 0, 0, {9}); }, nine,
       ENOSYS, "", 1, Carry::kPlain, true,
       [](ReadRequestsTest* t) { t->OnAllNodes(GetProc, Fault::Reject()); }},
      {"AStaleTabletIsReturnedAsItCame", 1, [](GetResponse* r) { AddGetRow(r, 0, 0, {9}); }, nine,
       ESTALE, "", 1, Carry::kPlain, true,
       [](ReadRequestsTest* t) { t->OnAllNodes(GetProc, Fault::Status(ESTALE)); }},
  };
  ScopedCallTimeout perTry(kPerTrySeconds);
  for (const GetCase& k : cases) {
    SCOPED_TRACE(k.name);
    ClearFaults();
    AnswerEveryCall<GetResponse>(GetProc, k.rows, k.data, k.carry);
    if (k.script) k.script(this);
    ClientPtr c = NewClient();
    ASSERT_TRUE(c);
    c->cidCache().hardMount_ = k.hardMount ? 1 : 0;
    const CachedServer before = Cached(c.get());
    ASSERT_NE(before.binding, nullptr);
    const int sends = Calls(GetProc);
    std::string data;
    GetResponse resp;
    {
      ClockStepper step({LostReplyOutstanding(cluster_.get())});
      EXPECT_EQ(Get(c.get(), k.keys, &data, &resp), k.want);
    }
    EXPECT_EQ(Calls(GetProc) - sends, k.wantSends);
    EXPECT_EQ(data, k.want == 0 ? k.wantData : "");
    if (k.want == 0) {
      GetResponse reply;
      k.rows(&reply);
      EXPECT_EQ(resp.rows_size(), reply.rows_size());
    }
    if (k.want == EPROTO) ExpectStillCached(c.get(), before);
  }
}

// ---- Scans ----

struct ScanCase {
  const char* name;
  std::function<void(ScanResponse*)> rows;
  std::string data;
  int want;
  Carry carry = Carry::kPlain;
};

TEST_P(ReadRequestsTest, ScansThroughGoodAndMalformedReplies) {
  const std::string rows = "k1abck22def";  // "k1" + 3, "k22" + 1 + 2
  auto two = [](ScanResponse* r) {
    AddScanRow(r, 2, {3});
    AddScanRow(r, 3, {1, 2});
  };
  const std::vector<ScanCase> cases = {
      {"RowsCarryKeysAndValues", two, rows, 0},
      {"AnEmptyAnswerHasNoData", [](ScanResponse*) {}, "", 0},
      {"AKeyLongerThanTheDataIsAProtocolError", [](ScanResponse* r) { AddScanRow(r, 20, {}); },
       rows, EPROTO},
      {"DataShorterThanTheRowsClaimIsAProtocolError", two, rows.substr(0, 10), EPROTO},
      {"ClaimedDataThatNeverCameIsAProtocolError", two, "", EPROTO},
      {"KeysSummingPastAnIntAreAProtocolError",
       [](ScanResponse* r) {
         AddScanRow(r, 0x7FFFFFFF, {});
         AddScanRow(r, 0x7FFFFFFF, {});
       },
       "", EPROTO},
      {"ADamagedSealedBlockIsAProtocolError", two, rows, EPROTO, Carry::kDamaged},
  };
  InodeRef ino = client_->itab().CreateOrUpdate(table_, nullptr, nullptr, true, false, false);
  client_->cidCache().hardMount_ = 1;
  for (const ScanCase& k : cases) {
    SCOPED_TRACE(k.name);
    ClearFaults();
    AnswerEveryCall<ScanResponse>(ScanProc, k.rows, k.data, k.carry);
    const CachedServer before = Cached(client_.get());
    const int sends = Calls(ScanProc);
    ScanRequest req;
    ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    ScanResponse resp;
    ScanBuffer b;
    b.copied = 99;
    RpcBinding* const* bindings = nullptr;
    int32_t numBindings = -1;
    int err = client_->DBScanRPC(ino.get(), &tablet_, &req, &resp, &bindings, &numBindings, &b.data,
                                 &b.size, &b.copied);
    EXPECT_EQ(err, k.want);
    EXPECT_EQ(Calls(ScanProc) - sends, 1);
    EXPECT_EQ(req.tablet().uniq(), tablet_.uniq());
    if (k.want == 0) {
      EXPECT_EQ(b.Text(), k.data);
      EXPECT_GE(b.size, b.copied);
      EXPECT_NE(bindings, nullptr);
      EXPECT_GT(numBindings, 0);
    } else {
      EXPECT_EQ(b.copied, 0u);
      EXPECT_EQ(bindings, nullptr);
      ExpectStillCached(client_.get(), before);
    }
  }
}

// The scanner's buffer is reused while replies fit and replaced when one
// is larger; opened data take a buffer of exactly their length. A failing
// scan clears the binding list an earlier one stored.
TEST_P(ReadRequestsTest, AScanBufferIsReusedReplacedAndItsBindingsClearedOnFailure) {
  InodeRef ino = client_->itab().CreateOrUpdate(table_, nullptr, nullptr, true, false, false);
  ScanRequest req;
  ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  ScanBuffer b;
  RpcBinding* const* bindings = nullptr;
  int32_t numBindings = 0;
  auto scan = [&](uint32_t valueLength, Carry carry) {
    ClearFaults();
    ScanResponse reply;
    reply.set_status(0);
    AddScanRow(&reply, 1, {valueLength});
    OnAllNodes(ScanProc, ReadAnswer(reply, "k" + std::string(valueLength, 'v'), carry));
    ScanResponse resp;
    return client_->DBScanRPC(ino.get(), &tablet_, &req, &resp, &bindings, &numBindings, &b.data,
                              &b.size, &b.copied);
  };
  ASSERT_EQ(scan(99, Carry::kPlain), 0);
  EXPECT_EQ(b.size, 100u);
  EXPECT_EQ(b.copied, 100u);
  const char* first = b.data;
  ASSERT_EQ(scan(9, Carry::kPlain), 0);
  EXPECT_EQ(b.data, first) << "a smaller reply reuses the buffer";
  EXPECT_EQ(b.size, 100u);
  EXPECT_EQ(b.copied, 10u);
  EXPECT_EQ(b.Text(), "kvvvvvvvvv");
  ASSERT_EQ(scan(199, Carry::kPlain), 0);
  EXPECT_EQ(b.size, 200u);
  EXPECT_EQ(b.copied, 200u);

  ASSERT_EQ(scan(9, Carry::kSealed), 0);
  EXPECT_EQ(b.size, 10u) << "opened data have a buffer of their own length";
  EXPECT_EQ(b.copied, 10u);
  EXPECT_EQ(b.Text(), "kvvvvvvvvv");
  ASSERT_NE(bindings, nullptr);
  ASSERT_GT(numBindings, 0);

  ASSERT_EQ(scan(9, Carry::kDamaged), EPROTO);
  EXPECT_EQ(bindings, nullptr);
  EXPECT_EQ(b.copied, 0u);
}

// A mirror whose containers have no master: a read goes on with a copy
// and gets its answer, not an untouched reply.
TEST_P(ReadRequestsTest, AMasterlessMirrorIsReadFromACopy) {
  MakeMirrorVolume("mirror", true);
  standin::TableShape shape;
  shape.families = {"a"};
  FidMsg t = MakeTable("/mirror/t", shape);
  auto tablets = tables().Tablets(t);
  ASSERT_EQ(tablets.size(), 1u);
  GetResponse reply;
  reply.set_status(0);
  AddGetRow(&reply, 0, 0, {3});
  OnAllNodes(GetProc, ReadAnswer(reply, "abc", Usual()));
  ScanResponse scanReply;
  scanReply.set_status(0);
  AddScanRow(&scanReply, 1, {2});
  OnAllNodes(ScanProc, ReadAnswer(scanReply, "kab", Usual()));
  client_->cidCache().hardMount_ = 0;
  InodeRef ino = client_->itab().CreateOrUpdate(t, nullptr, nullptr, true, false, false);
  ClockStepper step;

  GetRequest req;
  ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  req.add_keys()->set_key("a");
  GetResponse resp;
  Arena arena;
  iovec iov{nullptr, 0};
  ASSERT_EQ(client_->DBGetRPC(ino.get(), &tablets[0].fid, &req, &resp, &iov, &arena), 0);
  EXPECT_EQ(resp.rows_size(), 1) << "a copy's answer";
  EXPECT_EQ(std::string(static_cast<const char*>(iov.iov_base), iov.iov_len), "abc");

  ScanRequest scanReq;
  ASSERT_EQ(client_->AddCredentials(scanReq.mutable_creds(), nullptr, nullptr), 0);
  ScanResponse scanResp;
  ScanBuffer b;
  ASSERT_EQ(client_->DBScanRPC(ino.get(), &tablets[0].fid, &scanReq, &scanResp, nullptr, nullptr,
                               &b.data, &b.size, &b.copied),
            0);
  EXPECT_EQ(b.Text(), "kab");
}

INSTANTIATE_TEST_SUITE_P(Setups, ReadRequestsTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
