// The stream server's calls of a cluster client, answered by test handlers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/iov_array.h"
#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kStreamProgram = 37;

class StreamCallsTest : public OpenStreamTest {
 protected:
  standin::StreamOptions Options() override {
    standin::StreamOptions o;
    o.splitKeys = {"b", "c"};
    return o;
  }
  void SetUp() override {
    OpenStreamTest::SetUp();
    if (HasFatalFailure()) return;
    tablets_ = cluster().tables().Tablets(fid_);
    ASSERT_EQ(tablets_.size(), 3u);
  }

  int TabletIndex(const FidMsg& f) {
    for (size_t i = 0; i < tablets_.size(); i++) {
      if (FidEquals(&f, &tablets_[i].fid)) return static_cast<int>(i);
    }
    return -1;
  }
  // Answers every call of the procedure on every node with `fill`.
  template <class Req, class Resp>
  void Answer(uint32_t procedure, std::function<void(const Req&, Resp*, std::string*)> fill) {
    auto h = [fill](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
      Req req;
      ASSERT_TRUE(req.ParseFromString(r.message));
      Resp resp;
      std::string data;
      fill(req, &resp, &data);
      out->Reply(resp, data);
    };
    for (int i = 0; i < cluster().size(); i++) {
      cluster().node(i).faults().Add(kStreamProgram, procedure, 0, standin::Fault::Answer(h));
    }
  }
  // Statistics of tablet i, which says where the range goes on.
  void AnswerStats() {
    Answer<TopicFeedStatRequest, TopicFeedStatResponse>(
        TopicFeedStatProc,
        [this](const TopicFeedStatRequest& req, TopicFeedStatResponse* resp, std::string*) {
          const int i = TabletIndex(req.tabletfid());
          TopicFeedStatInfo* info = resp->add_feedinfos();
          info->set_physicalsize(i == 0 ? 1 : i == 1 ? 10 : 100);
          info->set_logicalsize(2);
          info->set_minseq(i + 1);
          info->set_maxseq(100 + i);
          info->mutable_timerange()->set_mints(50 - i);
          info->mutable_timerange()->set_maxts(60 + i);
          if (i >= 0 && !tablets_[i].end.empty()) resp->set_nextkey(tablets_[i].end);
        });
  }
  int Stat(const std::string& start, const std::string& end, TopicFeedStatInfo* info) {
    return stream_->fenclient_->VardelTopicFeedStat(stream_->inode_,
                                                    StringRef(start.data(), start.size()),
                                                    StringRef(end.data(), end.size()), info);
  }
  RpcBinding* MetaBinding() {
    RpcBinding* b = nullptr;
    EXPECT_EQ(client_->FindMetaServerBinding(PathRef(), &b), 0);
    return b;
  }

  std::vector<standin::TabletView> tablets_;
};

TEST_F(StreamCallsTest, StatisticsOfARangeAddUpOverItsTablets) {
  AnswerStats();
  TopicFeedStatInfo info;
  ASSERT_EQ(Stat("a", "z", &info), 0);
  EXPECT_EQ(info.physicalsize(), 111u);
  EXPECT_EQ(info.logicalsize(), 6u);
  EXPECT_EQ(info.minseq(), 1);
  EXPECT_EQ(info.maxseq(), 102);
  EXPECT_EQ(info.timerange().mints(), 48);
  EXPECT_EQ(info.timerange().maxts(), 62);
  EXPECT_TRUE(FidEquals(&info.fid(), &tablets_[2].fid));
  EXPECT_EQ(info.servers_size(), 3);
  EXPECT_EQ(info.serverports_size(), 3);
  EXPECT_TRUE(info.has_master());
  const std::vector<TopicFeedStatRequest> sent = [] {
    std::vector<TopicFeedStatRequest> out;
    for (int i = 0; i < cluster().size(); i++) {
      for (const auto& e : cluster().node(i).log().Entries()) {
        TopicFeedStatRequest r;
        if (e.program == kStreamProgram && e.procedure == TopicFeedStatProc && e.Parse(&r)) {
          out.push_back(r);
        }
      }
    }
    return out;
  }();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.back().endkey(), "z");
  EXPECT_TRUE(sent.back().has_creds());
}

TEST_F(StreamCallsTest, AWalkEndsAtTheEndKeyWithoutAnRpcForAnEmptyRange) {
  AnswerStats();
  const int before = Calls(kStreamProgram, TopicFeedStatProc);
  TopicFeedStatInfo info;
  info.set_physicalsize(7);
  EXPECT_EQ(Stat("a", "", &info), 0);
  EXPECT_EQ(info.ByteSizeLong(), 0u);
  EXPECT_EQ(Calls(kStreamProgram, TopicFeedStatProc), before);
  // A next key past the end stops the walk with the sums so far and no
  // tablet or servers.
  ASSERT_EQ(Stat("a", "bb", &info), 0);
  EXPECT_EQ(info.physicalsize(), 11u);
  EXPECT_FALSE(info.has_fid());
  EXPECT_EQ(info.servers_size(), 0);
}

TEST_F(StreamCallsTest, AWalkThatCannotMoveOnFails) {
  struct Case {
    const char* name;
    int status;
    bool repeatKey;
    int result;
  };
  const Case cases[] = {
      {"next key repeats the start", 0, true, EIO},
      {"stale on the same tablet", ESTALE, false, ESTALE},
      {"out of range every time", ERANGE, false, ERANGE},
      {"refused", EACCES, false, EACCES},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
    Answer<TopicFeedStatRequest, TopicFeedStatResponse>(
        TopicFeedStatProc,
        [c](const TopicFeedStatRequest& req, TopicFeedStatResponse* resp, std::string*) {
          resp->set_status(c.status);
          if (c.repeatKey) resp->set_nextkey(req.startkey());
        });
    const int before = Calls(kStreamProgram, TopicFeedStatProc);
    TopicFeedStatInfo info;
    EXPECT_EQ(Stat("a", "z", &info), c.result) << c.name;
    const int sent = Calls(kStreamProgram, TopicFeedStatProc) - before;
    EXPECT_GE(sent, 1) << c.name;
    EXPECT_LE(sent, 10) << c.name;
  }
}

TEST_F(StreamCallsTest, SubscriptionsReturnAMovedTabletAtOnce) {
  Answer<SubscriptionRequest, SubscriptionResponse>(
      ListenerSubscriptionProc,
      [](const SubscriptionRequest& req, SubscriptionResponse* resp, std::string*) {
        resp->set_status(req.tabletfid().cinum() != 0 ? ERANGE : EINVAL);
      });
  SubscriptionRequest req;
  req.set_listenerid("l1");
  SubscriptionResponse resp;
  const int before = Calls(kStreamProgram, ListenerSubscriptionProc);
  EXPECT_EQ(client_->VardelSubscriptionRequest(PathRef(), &req, &resp), ERANGE);
  EXPECT_EQ(Calls(kStreamProgram, ListenerSubscriptionProc) - before, 1);
  EXPECT_TRUE(FidEquals(&req.tabletfid(), &tablets_[0].fid));

  Answer<SubscriptionUpdateAck, SubscriptionUpdateAckResponse>(
      ListenerSubscrUpdateAckProc,
      [](const SubscriptionUpdateAck&, SubscriptionUpdateAckResponse* resp, std::string*) {
        resp->set_status(0);
      });
  SubscriptionUpdateAck ack;
  EXPECT_EQ(client_->VardelSubscriptionAck(PathRef(), &ack), 0);
  EXPECT_TRUE(FidEquals(&ack.tabletfid(), &tablets_[0].fid));
}

TEST_F(StreamCallsTest, HeartbeatsReadAStatusOnlyWhenThere) {
  Answer<HeartbeatRequest, HeartbeatResponse>(
      ListenerHeartbeatProc,
      [](const HeartbeatRequest& req, HeartbeatResponse* resp, std::string*) {
        if (req.listenerid() == "bad") resp->set_status(EPERM);
        // -2 would pass for the missing binding.
        if (req.listenerid() == "no code") resp->set_status(-2);
      });
  HeartbeatRequest req;
  HeartbeatResponse resp;
  EXPECT_EQ(stream_->fenclient_->VardelHeartbeat(nullptr, &req, &resp), -2);
  RpcBinding* b = MetaBinding();
  EXPECT_EQ(stream_->fenclient_->VardelHeartbeat(b, &req, &resp), 0);
  req.set_listenerid("bad");
  EXPECT_EQ(stream_->fenclient_->VardelHeartbeat(b, &req, &resp), EPERM);
  req.set_listenerid("no code");
  EXPECT_EQ(stream_->fenclient_->VardelHeartbeat(b, &req, &resp), EIO);
}

// Reply data of three scan responses whose rows hold 100, 0 and 50 bytes.
TEST_F(StreamCallsTest, FetchedRowsLandInOneBufferPerResponse) {
  std::string plain(150, '\0');
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<char>(i);
  Key key;
  Security::GenerateRandomKey(&key);
  Key other;
  Security::GenerateRandomKey(&other);
  struct Case {
    const char* name;
    bool sealed;
    bool wrongKey;
    size_t dataLen;  // of the plain data sent
    int result;
  };
  const Case cases[] = {
      {"plain", false, false, 150, 0},
      {"sealed", true, false, 150, 0},
      {"undecryptable", true, true, 150, EINVAL},
      {"short", false, false, 149, EPROTO},
      {"oversized", false, false, 151, EPROTO},
      {"sealed short", true, false, 149, EPROTO},
  };
  RpcBinding* b = MetaBinding();
  for (const Case& c : cases) {
    for (int i = 0; i < cluster().size(); i++) cluster().node(i).faults().Clear();
    Answer<MessageFetchRequest, MessageFetchResponse>(
        MessageFetchProc,
        [&](const MessageFetchRequest&, MessageFetchResponse* resp, std::string* data) {
          for (uint32_t n : {100u, 0u, 50u}) {
            ScanResponse* r = resp->add_responses();
            if (n == 0) continue;
            ScanRow* row = r->add_rows();
            row->set_keylength(10);
            row->add_values()->set_length(n - 10);
          }
          std::string sent = plain.substr(0, c.dataLen);
          sent.resize(c.dataLen, 'x');
          if (!c.sealed) {
            *data = sent;
            return;
          }
          *resp->mutable_msgfetchkey() = c.wrongKey ? other : key;
          std::string out(sent.size() + 32, '\0');
          int outLen = 0;
          ASSERT_EQ(
              Security::Encrypt(
                  key,
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sent.data()),
                                           sent.size()),
                  std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), &outLen),
              0);
          out.resize(static_cast<size_t>(outLen));
          *data = out;
        });
    MessageFetchRequest req;
    MessageFetchResponse resp;
    IovArray iovs;
    EXPECT_EQ(stream_->fenclient_->VardelMessageFetchRPC(b, &req, &resp, &iovs), c.result)
        << c.name;
    if (c.result != 0) continue;
    ASSERT_EQ(iovs.niovs(), 2) << c.name;
    ASSERT_EQ(iovs.iovs()[0].iov_len, 100u);
    ASSERT_EQ(iovs.iovs()[1].iov_len, 50u);
    EXPECT_EQ(std::string(static_cast<char*>(iovs.iovs()[0].iov_base), 100), plain.substr(0, 100))
        << c.name;
    EXPECT_EQ(std::string(static_cast<char*>(iovs.iovs()[1].iov_base), 50), plain.substr(100))
        << c.name;
  }
  IovArray iovs;
  MessageFetchRequest req;
  MessageFetchResponse resp;
  EXPECT_EQ(stream_->fenclient_->VardelMessageFetchRPC(nullptr, &req, &resp, &iovs), -2);
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

// A stream in a mirror volume: the client knows it for one, and its
// statistics are still answered once its containers lose their master.
TEST(StreamMirrorTest, AStreamOfAMirrorVolumeIsKnownAsSuchAndAnswersStatistics) {
  VardelTestEnvironment env;
  // The location cache backs off while it looks for a master.
  ClockPump pump;
  standin::Cluster& c = VardelTest::cluster();
  static int n = 0;
  const std::string name = "mirror" + std::to_string(n++);
  standin::VolumeSetup src;
  src.name = name + ".src";
  ASSERT_TRUE(c.locations().CreateVolume(src));
  standin::VolumeSetup mirror;
  mirror.name = name;
  mirror.mirrorOf = src.name;
  auto v = c.locations().CreateVolume(mirror);
  ASSERT_TRUE(v);
  for (const std::vector<int>& nodes : {std::vector<int>{1, 2, 0}, std::vector<int>{2, 0, 1}}) {
    ASSERT_NE(c.locations().AddContainer(v->id, nodes), 0u);
  }
  ASSERT_TRUE(c.MountVolume(name, "/" + name));
  const std::string path = "/" + name + "/s";
  ASSERT_TRUE(c.CreateStream(path));
  VardelConfig cfg = VardelTest::SoftConfig();
  VardelClient client(&cfg, kVardelAdminMagic, nullptr);
  VardelStreamInfo* s = nullptr;
  ASSERT_EQ(client.OpenStream(StringRef(path.data(), path.size()), true, &s), 0);
  FidMsg first;
  ASSERT_EQ(client.GetMetaServerTablet(StringRef(path.data(), path.size()), &first), 0);
  EXPECT_TRUE(s->fenclient_->VerifySnapshotInode(s->inode_));
  auto made = c.locations().Volume(name);
  ASSERT_TRUE(made);
  for (uint32_t cid : made->cids) {
    ASSERT_TRUE(c.locations().MoveMaster(cid, standin::LocationState::kNoMaster));
  }
  const int before = VardelTest::Calls(kStreamProgram, TopicFeedStatProc);
  TopicFeedStatResponse resp;
  EXPECT_EQ(s->fenclient_->VardelStatFeedsOnTablet(first, &resp), 0);
  EXPECT_GT(VardelTest::Calls(kStreamProgram, TopicFeedStatProc), before);
  client.CloseStream(s, 0);
  client.CloseClient(nullptr);
}

}  // namespace
}  // namespace tyrn::fs::testing
