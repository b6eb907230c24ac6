// Both sides of hb_put_rate, hb_get_rate and hb_get_latency, run in a
// process of their own against the stand-in peer. Ours goes through the C
// API: one thread sends, the normal pool completes. The baseline calls the
// table core directly on the same cluster client and tables, from as many
// threads as the pool has workers, one synchronous call per thread at a
// time. Both put the same kind of row objects and get the same row.
#include "bench/hb_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_process.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/mutation.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "tyrn/hbase.h"

namespace tyrn::bench {
namespace {

constexpr const char* kClientFlag = "--hb-client";
constexpr char kPutTable[] = "/table";
constexpr char kGetTable[] = "/gets";
constexpr char kFamily[] = "f";
constexpr char kQualifier[] = "q";
constexpr size_t kValueBytes = 100;
constexpr size_t kKeyBytes = 16;
// Rows sent before a flush, after which their objects are used again: fewer
// than the pool queue holds (10000 by default), since a send to a full
// queue is refused.
constexpr uint64_t kBatch = 1 << 13;
constexpr int kGetsInFlight = 64;
// The normal pool's workers: the settings' default, which the client
// process keeps.
constexpr int kPoolWorkers = 10;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "hb client: %s\n", what);
  std::_Exit(1);
}

const byte_t* Bytes(const char* s) { return reinterpret_cast<const byte_t*>(s); }

// Waits on one pool thread's word.
class Signal {
 public:
  void Raise() {
    flag_.store(1, std::memory_order_release);
    flag_.notify_one();
  }
  void WaitAndReset() {
    flag_.wait(0, std::memory_order_acquire);
    flag_.store(0, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint32_t> flag_{0};
};

// The get handles that are not in flight, handed back by the callbacks.
struct GetFlow {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<hb_get_t> idle;
  uint64_t completed = 0;
};

struct Client {
  hb_connection_t conn = nullptr;
  hb_client_t client = nullptr;
  fs::FenClient* fc = nullptr;
  fs::Inode* putTable = nullptr;
  fs::Inode* getTable = nullptr;
  std::vector<std::string> keys;
  std::string value = std::string(kValueBytes, 'v');
  std::vector<hb_put_t> sendPuts;
  // Row objects of puts made through the API, their families resolved, as
  // a send prepares them.
  std::vector<hb_put_t> corePutHandles;
  std::vector<fs::ApiCommonPut*> corePuts;
  std::vector<hb_get_t> gets;
  GetFlow flow;
  Signal latency;
};

void OnPut(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void*) {
  if (err != 0) {
    std::fprintf(stderr, "hb client: put failed: %d\n", err);
    std::_Exit(1);
  }
  if (result != nullptr) hb_result_destroy(result);
}

void OnFlush(int32_t err, hb_client_t, void* signal) {
  if (err != 0) Fail("flush failed");
  static_cast<Signal*>(signal)->Raise();
}

void OnFlowGet(int32_t err, hb_client_t, hb_get_t get, hb_result_t result, void* c) {
  if (err != 0 || result == nullptr) Fail("get failed");
  hb_result_destroy(result);
  GetFlow& f = static_cast<Client*>(c)->flow;
  {
    std::lock_guard<std::mutex> l(f.mu);
    f.idle.push_back(get);
    f.completed++;
  }
  f.cv.notify_one();
}

void OnAwaitedGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void* c) {
  if (err != 0 || result == nullptr) Fail("get failed");
  hb_result_destroy(result);
  static_cast<Client*>(c)->latency.Raise();
}

hb_put_t NewPut(Client& c, const std::string& key) {
  hb_put_t p = nullptr;
  if (hb_put_create(Bytes(key.data()), key.size(), &p) != 0 ||
      hb_mutation_set_table(p, kPutTable, std::strlen(kPutTable)) != 0 ||
      hb_put_add_column(p, Bytes(kFamily), 1, Bytes(kQualifier), 1, Bytes(c.value.data()),
                        c.value.size()) != 0 ||
      hb_mutation_set_bufferable(p, true) != 0) {
    Fail("cannot make a put");
  }
  return p;
}

fs::ApiCommonPut* CorePut(Client& c, hb_put_t h) {
  fs::TyrnCPut* p = fs::db::MutationOf(h)->put();
  if (fs::db::populate_family_ids(c.fc, c.putTable, p->rc.get()) != 0) Fail("families");
  fs::SortAndMarkCells(p->rc.get());
  return p;
}

// Keys in no order, as puts usually come.
std::string HashedKey(uint64_t n) {
  char k[kKeyBytes + 1];
  std::snprintf(k, sizeof k, "%016llx", static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ull));
  return std::string(k, kKeyBytes);
}

std::string Dotted(uint32_t ip) {
  in_addr a{htonl(ip)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? text : "";
}

fs::Inode* OpenTable(fs::FenClient* fc, const char* path) {
  char* trail = nullptr;
  int err = 0;
  fs::Inode* t = fs::apiCommonOpenTable(fc, path, &trail, &err);
  std::free(trail);
  if (t == nullptr || err != 0) Fail("cannot open a table");
  return t;
}

// Connects through a home of its own that holds only the table settings,
// so that the machine's installation plays no part.
void Connect(uint64_t locationServer, Client* c) {
  char home[] = "/tmp/tyrn-hb-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) Fail("home");
  std::filesystem::create_directories(std::string(home) + "/conf");
  std::ofstream(std::string(home) + "/conf/dbclient.conf") << "\n";
  setenv("TYRN_HOME", home, 1);
  const std::string hosts = Dotted(static_cast<uint32_t>(locationServer >> 32)) + ":" +
                            std::to_string(locationServer & 0xffff);
  const int32_t err = hb_connection_create(hosts.c_str(), nullptr, &c->conn);
  std::filesystem::remove_all(home);
  if (err != 0 || hb_client_create(c->conn, &c->client) != 0) Fail("connect");
  c->fc =
      fs::db::handleAs<fs::db::TyrnDBConnectionHandle>(c->conn, fs::db::CONNECTION)->fenClient();
  c->putTable = OpenTable(c->fc, kPutTable);
  c->getTable = OpenTable(c->fc, kGetTable);
  for (uint64_t i = 0; i < kBatch; i++) c->keys.push_back(HashedKey(i));
  for (const std::string& k : c->keys) {
    c->sendPuts.push_back(NewPut(*c, k));
    c->corePutHandles.push_back(NewPut(*c, k));
    c->corePuts.push_back(CorePut(*c, c->corePutHandles.back()));
  }
  for (int i = 0; i < kGetsInFlight; i++) {
    hb_get_t g = nullptr;
    if (hb_get_create(Bytes(kGetRowKey), std::strlen(kGetRowKey), &g) != 0 ||
        hb_get_set_table(g, kGetTable, std::strlen(kGetTable)) != 0) {
      Fail("cannot make a get");
    }
    c->gets.push_back(g);
  }
  c->flow.idle.reserve(kGetsInFlight);
}

void Flush(Client& c) {
  Signal flushed;
  if (hb_client_flush(c.client, OnFlush, &flushed) != 0) Fail("flush");
  flushed.WaitAndReset();
}

uint64_t SendPuts(Client& c, uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    const uint64_t batch = std::min(kBatch, n - done);
    for (uint64_t i = 0; i < batch; i++) {
      if (hb_mutation_send(c.client, c.sendPuts[i], OnPut, nullptr) != 0) Fail("send");
    }
    done += batch;
    Flush(c);
  }
  return n;
}

// Each thread puts its share of a batch; the last to finish it flushes.
uint64_t CorePuts(Client& c, uint64_t n) {
  auto flush = [&c]() noexcept {
    if (fs::apiCommonFlushPuts(c.fc, c.putTable) != 0) Fail("flush");
  };
  std::barrier sync(kPoolWorkers, flush);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPoolWorkers; t++) {
    threads.emplace_back([&c, &sync, n, t] {
      std::vector<fs::ApiCommonPut*> one(1);
      for (uint64_t done = 0; done < n;) {
        const uint64_t batch = std::min(kBatch, n - done);
        for (uint64_t i = static_cast<uint64_t>(t); i < batch; i += kPoolWorkers) {
          one[0] = c.corePuts[i];
          if (fs::apiCommonPutOrDelete(one, c.putTable, c.fc, false, false, false) != 0) {
            Fail("put");
          }
        }
        done += batch;
        sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return n;
}

uint64_t SendGets(Client& c, uint64_t n) {
  GetFlow& f = c.flow;
  {
    std::lock_guard<std::mutex> l(f.mu);
    f.idle = c.gets;
    f.completed = 0;
  }
  for (uint64_t sent = 0; sent < n; sent++) {
    hb_get_t g = nullptr;
    {
      std::unique_lock<std::mutex> l(f.mu);
      f.cv.wait(l, [&f] { return !f.idle.empty(); });
      g = f.idle.back();
      f.idle.pop_back();
    }
    if (hb_get_send(c.client, g, OnFlowGet, &c) != 0) Fail("send");
  }
  std::unique_lock<std::mutex> l(f.mu);
  f.cv.wait(l, [&f, n] { return f.completed == n; });
  return n;
}

// One row, as the front end asks for it.
void CoreGet(Client& c, fs::TyrnCGet* g, std::vector<fs::ApiCommonGet*>* one) {
  if (fs::apiCommonGet(*one, true, c.getTable, c.fc, nullptr) != 0 || g->result == nullptr) {
    Fail("get");
  }
  delete g->result;
  g->result = nullptr;
  fs::apiCommonFreeArenas(g->arena);
  g->arena = nullptr;
}

std::unique_ptr<fs::TyrnCGet> NewCoreGet() {
  auto g = std::make_unique<fs::TyrnCGet>(kGetRowKey, std::strlen(kGetRowKey));
  g->rc.setMaxVersions = true;
  g->rc.numVersions = 1;
  return g;
}

uint64_t CoreGets(Client& c, uint64_t n) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kPoolWorkers; t++) {
    threads.emplace_back([&c, n, t] {
      auto g = NewCoreGet();
      std::vector<fs::ApiCommonGet*> one{g.get()};
      for (uint64_t i = static_cast<uint64_t>(t); i < n; i += kPoolWorkers)
        CoreGet(c, g.get(), &one);
    });
  }
  for (std::thread& t : threads) t.join();
  return n;
}

uint64_t AwaitGets(Client& c, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) {
    if (hb_get_send(c.client, c.gets[0], OnAwaitedGet, &c) != 0) Fail("send");
    c.latency.WaitAndReset();
  }
  return n;
}

uint64_t CallGets(Client& c, uint64_t n) {
  auto g = NewCoreGet();
  std::vector<fs::ApiCommonGet*> one{g.get()};
  for (uint64_t i = 0; i < n; i++) CoreGet(c, g.get(), &one);
  return n;
}

uint64_t Do(Client& c, HbWork work, uint64_t n) {
  switch (work) {
    case HbWork::kSendPuts:
      return SendPuts(c, n);
    case HbWork::kCorePuts:
      return CorePuts(c, n);
    case HbWork::kSendGets:
      return SendGets(c, n);
    case HbWork::kCoreGets:
      return CoreGets(c, n);
    case HbWork::kAwaitGets:
      return AwaitGets(c, n);
    case HbWork::kCallGets:
      return CallGets(c, n);
  }
  Fail("unknown work");
}

struct Command {
  uint64_t work;
  uint64_t n;
};

[[noreturn]] void Serve(int replyFd, int commandFd) {
  uint64_t locationServer = 0;
  auto* c = new Client;  // lives until the process ends
  Command cmd{};
  ServeDrivenLink(
      replyFd, commandFd, &locationServer, sizeof locationServer,
      [&] { Connect(locationServer, c); }, &cmd, sizeof cmd,
      [&] { return Do(*c, static_cast<HbWork>(cmd.work), cmd.n); });
}

DrivenLink& TheLink() {
  static DrivenLink* d = [] {
    const uint64_t locationServer = GetStandinPeer().locationServer;
    auto* link = new DrivenLink;  // lives with the client process
    if (!StartDrivenLink(kClientFlag, &locationServer, sizeof locationServer, link)) {
      Fail("did not connect");
    }
    return link;
  }();
  return *d;
}

}  // namespace

uint64_t RunHbClient(HbWork work, uint64_t n) {
  const Command cmd{static_cast<uint64_t>(work), n};
  uint64_t done = 0;
  if (!AskPeer(TheLink(), &cmd, sizeof cmd, &done)) Fail("client process ended");
  return done;
}

bool MaybeServeHbClient(int argc, char** argv) {
  int replyFd = -1, commandFd = -1;
  if (!IsPeerInvocation(argc, argv, kClientFlag, &replyFd, &commandFd)) return false;
  Serve(replyFd, commandFd);
}

}  // namespace tyrn::bench
