#include "tests/rpc/auth/auth_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <thread>

#include "fs/common/mutex.h"
#include "fs/common/security/security.h"
#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"
#include "fs/rpc/ticket_refresh.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::testing {

namespace {

std::atomic<int> lastFailedReply{0};

// The echo program of the engine's own serving half; each reply frees
// itself once sent.
class EchoReply {
 public:
  static void Serve(RpcBinding* b, RpcCallContext* ctx) {
    auto* r = new EchoReply;
    ParseMessage(&r->msg_, ctx->decryptedMsg, ctx->decryptedMsgLen);
    b->SendReply(ctx, &r->msg_, -1, nullptr, 0, nullptr, Done, r, &r->wa_);
  }

 private:
  static void Done(void* arg, int err) {
    if (err != 0) lastFailedReply.store(err);
    delete static_cast<EchoReply*>(arg);
  }
  RpcWorkArea wa_;
  Key msg_;
};

void EchoOnNodes(standin::Cluster& c) {
  c.Handle(kEchoProgram, kEcho,
           [](const standin::Request& r, std::shared_ptr<standin::Responder> resp) {
             resp->ReplyBytes(r.message);
           });
}

RpcBinding* Bind(std::initializer_list<uint32_t> ips, uint16_t port, const char* clusterName,
                 bool secure) {
  return RpcBinding::GetBindingTo(static_cast<int>(ips.size()), std::data(ips), port,
                                  static_cast<uint16_t>(ListenPort[0][0].load()), 0, false,
                                  clusterName, ServerKey, true, secure, 0);
}

}  // namespace

AuthEngine& AuthEngine::Get() {
  static AuthEngine* engine = new AuthEngine;  // its threads outlive every test
  return *engine;
}

AuthEngine::AuthEngine() : clock_(new ManualClock) {
  Clock::SetForTesting(clock_);
  standin::ClusterOptions secure;
  secure.name = kCluster;
  secure.nodes = 2;
  secure.secure = true;
  secure.clock = clock_;
  cluster_ = std::make_unique<standin::Cluster>(secure);
  standin::ClusterOptions plain;
  plain.name = kPlain;
  plain.nodes = 1;
  plain.clock = clock_;
  plain_ = std::make_unique<standin::Cluster>(plain);
  standin::ClusterOptions stranger = secure;
  stranger.name = kForged;
  stranger_ = std::make_unique<standin::Cluster>(stranger);
  std::string error;
  EXPECT_TRUE(cluster_->Start(&error)) << error;
  EXPECT_TRUE(plain_->Start(&error)) << error;
  EchoOnNodes(*cluster_);
  EchoOnNodes(*plain_);

  ticketFile_ = ::testing::TempDir() + "rpc_auth_ticket_" + std::to_string(getpid());
  setenv("TYRN_KEYFILE_KEY", cluster_->keyFileKeyHex().c_str(), 1);
  setenv("TYRN_TICKETFILE_LOCATION", ticketFile_.c_str(), 1);
  userTicket_ = cluster_->IssueUserTicket(getuid(), "tester", {getgid()});
  standin::TicketFields ext;
  ext.uid = kExternalUid;
  ext.username = "outsider";
  ext.gids = {kExternalUid};
  ext.creationTimeSec = static_cast<uint64_t>(clock_->WallMicros() / 1000000);
  ext.expiryTimeSec = ext.creationTimeSec + 86'400;
  ext.isExternal = true;
  externalTicket_ = standin::IssueTicket(cluster_->keys(), ext);
  forgedTicket_ = stranger_->IssueUserTicket(getuid(), "tester", {getgid()});
  briefTicket_ = cluster_->IssueUserTicket(getuid(), "tester", {getgid()}, 60);
  WriteTicketFile();
  // The file goes with the process.
  static std::string* written = new std::string(ticketFile_);
  std::atexit([] { unlink(written->c_str()); });

  Security* sec = Security::GetSecurityInstance();
  for (const char* name : {kCluster, kExternal, kForged, kBare, kBrief}) {
    EXPECT_EQ(sec->clusterOptions().SetClusterOption(name, "secure", "true"), 0);
  }
  EXPECT_EQ(sec->clusterOptions().SetClusterOption(kPlain, "secure", "false"), 0);
  Key serverKey;
  serverKey.set_key(cluster_->keys().Of(ServerKey));
  EXPECT_EQ(sec->SetServerKey(ServerKey, serverKey), 0);

  int port = RpcThr::Initialize(0, kCluster, 0, nullptr, false);
  EXPECT_GT(port, 0);
  port_ = static_cast<uint16_t>(port);
  GetServer(0, 0)->ExportProgram(new RpcProgram(kEchoProgram, CpuQ_Rpc, EchoReply::Serve),
                                 CpuQ_Rpc);
}

void AuthEngine::WriteTicketFile() {
  {
    std::ofstream out(ticketFile_, std::ios::trunc);
    out << standin::TicketFileLine(cluster_->keyFileKey(), kCluster, userTicket_)
        << standin::TicketFileLine(cluster_->keyFileKey(), kExternal, externalTicket_)
        << standin::TicketFileLine(cluster_->keyFileKey(), kForged, forgedTicket_)
        << standin::TicketFileLine(cluster_->keyFileKey(), kBrief, briefTicket_);
  }
  chmod(ticketFile_.c_str(), 0600);  // as a user keeps it; others may not read it
  // The file is reloaded when its modification time moves: move it on by
  // hand rather than wait for the next second.
  struct stat st {};
  if (stat(ticketFile_.c_str(), &st) != 0) return;
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += ++rewrites_;
  utimensat(AT_FDCWD, ticketFile_.c_str(), times, 0);
}

void AuthEngine::RewriteTicket(const TicketAndKey& ticket) {
  userTicket_ = ticket;
  WriteTicketFile();
}

void AuthEngine::RenewBriefTicket() {
  briefTicket_ = cluster_->IssueUserTicket(getuid(), "tester", {getgid()}, 60);
  WriteTicketFile();
}

RpcBinding* AuthEngine::NodeBinding(int i, const char* clusterName) {
  standin::Node& n = cluster_->node(i);
  return Bind({n.addressNumber()}, n.port(), clusterName, true);
}

RpcBinding* AuthEngine::PlainNodeBinding() {
  standin::Node& n = plain_->node(0);
  return Bind({n.addressNumber()}, n.port(), kPlain, false);
}

RpcBinding* AuthEngine::SelfBinding(uint32_t ip, const char* clusterName) {
  return SelfBinding({ip}, clusterName);
}

RpcBinding* AuthEngine::SelfBinding(std::initializer_list<uint32_t> ips, const char* clusterName) {
  return Bind(ips, port_, clusterName, clusterName != kPlain);
}

int AuthEngine::LastFailedReply() { return lastFailedReply.load(); }

void AuthEngine::AdvanceTicks(int n) { AdvanceCallTimer(*clock_, n); }

int Echo(RpcBinding* b, const std::string& payload, std::string* out) {
  return KeyCall(b, kEchoProgram, kEcho, payload, out);
}

namespace {

struct Pass {
  UpdateAllBindingWA wa;
  Mutex mtx;
  CondVar cond;
  bool done GUARDED_BY(mtx) = false;
  int err GUARDED_BY(mtx) = -1;
};

void PassDone(void* arg, int err) {
  auto* p = static_cast<Pass*>(static_cast<UpdateAllBindingWA*>(arg)->client);
  MutexLock l(&p->mtx);
  p->err = err;
  p->done = true;
  p->cond.Signal();
}

}  // namespace

int RefreshAllTickets() {
  constexpr auto kBound = std::chrono::seconds(10);
  Pass p;
  p.wa.cb = PassDone;
  p.wa.client = &p;
  g_Dispatch.ExecuteAt(CpuQ_Rpc, RpcBinding::RefreshTicketOnAllBinding, &p.wa, 0, 0,
                       &p.wa.globalWA);
  MutexLock l(&p.mtx);
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!p.done && std::chrono::steady_clock::now() < deadline) {
    p.cond.WaitFor(&p.mtx, std::chrono::milliseconds(50));
  }
  return p.done ? p.err : -1;
}

}  // namespace tyrn::fs::testing
