// streams_produce_keyed: messages a second from one sender to the 8
// partitions of a topic, parallel flushers off, 100-byte values with
// 16-byte keys, every callback counted, up to the end of a waiting flush;
// against DBPutRPC of the same message rows encoded beforehand, in puts of
// as many rows as the producer's flushes carry, one put in flight per
// partition.
// streams_produce_unkeyed: the same without keys.
// streams_produce_memory: the peak resident growth of a process whose
// producer (buffer.memory 64 MiB, defaults otherwise) sends to 256
// partitions whose put replies are all held, until the sender blocks;
// against the growth of a process that allocates and touches one 64 MiB
// block. The records are made before the measuring starts.
//
// The producers run in a process of their own whose home names only the
// peer's cluster, so that the machine's installation plays no part.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/peak_resident.h"
#include "bench/peer_process.h"
#include "bench/streams_produce.h"
#include "bench/streams_produce_peer.h"
#include "bench/streams_produce_rows.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/cluster/cluster_conf_parser.h"

namespace tyrn::bench {
namespace {

constexpr const char* kClientFlag = "--streams-produce-client";
constexpr const char* kSenderFlag = "--streams-produce-sender";
constexpr size_t kValueBytes = 100;
// Records sent before a flush lets them be sent again.
constexpr uint64_t kPool = 1 << 15;
constexpr int64_t kHeldBufferMemory = 64ll << 20;
// Enough records to fill the held producer's pool of 100-byte records.
constexpr uint64_t kHeldRecords = (kHeldBufferMemory / kValueBytes) * 3 / 2;
// The sender has blocked when it made no progress for this long.
constexpr auto kStalled = std::chrono::milliseconds(500);

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "streams_produce: %s\n", what);
  std::_Exit(1);
}

// Keys in no order, as they usually come.
std::string HashedKey(uint64_t n) {
  char k[kStreamKeyBytes + 1];
  std::snprintf(k, sizeof k, "%016llx", static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ull));
  return std::string(k, kStreamKeyBytes);
}

// A home of its own naming only the peer's cluster, read by the process
// start; removed once the producer has reached the cluster.
std::string UseCluster(std::string line) {
  char home[] = "/tmp/tyrn-produce-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) Fail("home");
  std::filesystem::create_directories(std::string(home) + "/conf");
  if (line.empty() || line.back() != '\n') line += '\n';
  std::ofstream(std::string(home) + "/conf/tyrn-clusters.conf") << line;
  std::ofstream(std::string(home) + "/conf/dbclient.conf") << "\n";
  setenv("TYRN_HOME", home, 1);
  if (fs::init(nullptr, nullptr, 64) != 0) Fail("process start");
  fs::ccp.load()->RefreshClusters();
  return home;
}

fs::VardelProducer* NewProducer(bool parallelFlushers, int64_t bufferMemory) {
  fs::VardelConfig c;
  c.parallelFlushersPerPartition_ = parallelFlushers;
  if (bufferMemory > 0) c.bufferMaxSize_ = bufferMemory;
  return new fs::VardelProducer(&c, nullptr, nullptr);  // lives for the process
}

// Records of one topic sharing one partition handle (the producer picks
// each record's partition) and one value.
struct Records {
  std::string topic;
  std::unique_ptr<fs::VardelTopicFeed> feed;
  std::string value = std::string(kValueBytes, 'v');
  std::vector<std::string> keys;
  std::vector<std::unique_ptr<fs::ProducerRecordC>> recs;

  Records(std::string t, uint64_t n, bool keyed) : topic(std::move(t)) {
    const size_t colon = topic.rfind(':');
    feed = std::make_unique<fs::VardelTopicFeed>(topic.c_str(), static_cast<unsigned>(colon),
                                                 static_cast<unsigned>(topic.size() - colon - 1),
                                                 -1, true, false);
    if (keyed) {
      for (uint64_t i = 0; i < n; i++) keys.push_back(HashedKey(i));
    }
    const auto* v = reinterpret_cast<const uint8_t*>(value.data());
    for (uint64_t i = 0; i < n; i++) {
      const auto* k = keyed ? reinterpret_cast<const uint8_t*>(keys[i].data()) : nullptr;
      recs.push_back(std::make_unique<fs::ProducerRecordC>(
          feed.get(), k, keyed ? static_cast<uint32_t>(kStreamKeyBytes) : 0, v,
          static_cast<uint32_t>(kValueBytes)));
    }
  }
};

std::atomic<uint64_t> g_called{0};
std::atomic<uint64_t> g_failed{0};

void Counted(int err, fs::ProducerRecordCommon*, int, int64_t, void*) {
  if (err != 0) g_failed.fetch_add(1, std::memory_order_relaxed);
  g_called.fetch_add(1, std::memory_order_relaxed);
}

void SendOne(fs::VardelProducer* p, fs::ProducerRecordC* r) {
  r->inUse_ = true;
  if (p->Send(r, Counted, nullptr, nullptr, nullptr) != 0) Fail("send");
}

// Sends n records and flushes; every callback has run, without an error.
uint64_t Produce(fs::VardelProducer* p, Records& r, uint64_t n) {
  const uint64_t before = g_called.load();
  uint64_t next = 0;
  for (uint64_t i = 0; i < n; i++) {
    SendOne(p, r.recs[next].get());
    if (++next == r.recs.size()) {
      if (p->Flush(nullptr) != 0) Fail("flush");
      next = 0;
    }
  }
  if (p->Flush(nullptr) != 0) Fail("flush");
  if (g_called.load() - before != n || g_failed.load() != 0) Fail("callbacks");
  return n;
}

// ---- The throughput client, driven by the benchmarks ----

enum Op : uint32_t { kKeyedOurs, kKeyedBaseline, kUnkeyedOurs, kUnkeyedBaseline };
struct Command {
  uint32_t op;
  uint64_t n;
};

struct Client {
  fs::VardelProducer* producer = nullptr;
  std::unique_ptr<Records> keyed;
  std::unique_ptr<Records> unkeyed;
  std::unique_ptr<EncodedPuts> keyedPuts;
  std::unique_ptr<EncodedPuts> unkeyedPuts;
};

void Connect(const StreamPeer& peer, Client* c) {
  const std::string home = UseCluster(peer.clustersLine);
  c->producer = NewProducer(false, 0);
  const std::string stream = kProduceStream;
  c->keyed = std::make_unique<Records>(stream + ":keyed", kPool, true);
  c->unkeyed = std::make_unique<Records>(stream + ":unkeyed", kPool, false);
  // The first sends create the topics.
  Produce(c->producer, *c->keyed, kPool);
  Produce(c->producer, *c->unkeyed, kPool);
  c->keyedPuts = EncodePuts(c->producer, stream, "keyed", c->keyed->keys, c->keyed->value);
  c->unkeyedPuts = EncodePuts(c->producer, stream, "unkeyed", {}, c->unkeyed->value);
  std::filesystem::remove_all(home);
}

[[noreturn]] void ServeClient(int replyFd, int commandFd) {
  StreamPeer peer;
  auto* c = new Client;  // lives until the process ends
  Command cmd{};
  ServeDrivenLink(
      replyFd, commandFd, &peer, sizeof peer,
      [&] {
        peer.clustersLine[sizeof peer.clustersLine - 1] = '\0';
        Connect(peer, c);
      },
      &cmd, sizeof cmd,
      [&]() -> uint64_t {
        switch (cmd.op) {
          case kKeyedOurs:
            return Produce(c->producer, *c->keyed, cmd.n);
          case kKeyedBaseline:
            return c->keyedPuts->Send(cmd.n);
          case kUnkeyedOurs:
            return Produce(c->producer, *c->unkeyed, cmd.n);
          default:
            return c->unkeyedPuts->Send(cmd.n);
        }
      });
}

DrivenLink& TheClient() {
  static DrivenLink* d = [] {
    auto* link = new DrivenLink;  // lives with the client process
    if (!StartDrivenLink(kClientFlag, &GetStreamPeer(), sizeof(StreamPeer), link)) {
      Fail("client did not start");
    }
    return link;
  }();
  return *d;
}

uint64_t Ask(Op op, uint64_t n) {
  const Command cmd{op, n};
  uint64_t done = 0;
  if (!AskPeer(TheClient(), &cmd, sizeof cmd, &done)) Fail("client gone");
  return done;
}

// ---- The memory children ----

uint64_t Resident() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) Fail("statm");
  std::fclose(f);
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Starts the peak over at the present resident size.
void ResetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0 || write(fd, "5", 1) != 1) Fail("cannot reset the peak resident size");
  close(fd);
}

[[noreturn]] void ReportGrowth(uint64_t before) {
  const uint64_t peak = PeakResident();
  std::printf("%llu\n", static_cast<unsigned long long>(peak > before ? peak - before : 0));
  std::fflush(stdout);
  std::_Exit(0);
}

[[noreturn]] void GrowByBlock() {
  const uint64_t before = Resident();
  ResetPeak();
  auto* block = static_cast<char*>(std::malloc(kHeldBufferMemory));
  if (block == nullptr) Fail("block");
  const long page = sysconf(_SC_PAGESIZE);
  for (int64_t at = 0; at < kHeldBufferMemory; at += page) block[at] = 1;
  ReportGrowth(before);
}

[[noreturn]] void GrowBySending(const std::string& line) {
  UseCluster(line);
  fs::VardelProducer* p = NewProducer(true, kHeldBufferMemory);
  Records r(std::string(kHeldStream) + ":held", kHeldRecords, false);
  // Connecting and creating the topic come before the measuring: the
  // baseline does neither.
  int partitions = 0;
  const std::string topic = r.topic;
  if (p->GetNumPartitions(fs::StringRef(topic.data(), topic.size()), &partitions, nullptr) != 0 ||
      partitions != kHeldPartitions) {
    Fail("held topic");
  }
  const uint64_t before = Resident();
  ResetPeak();
  std::atomic<uint64_t> sent{0};
  std::thread([&] {
    for (auto& rec : r.recs) {
      SendOne(p, rec.get());
      sent.fetch_add(1, std::memory_order_relaxed);
    }
  }).detach();
  uint64_t last = 0;
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = sent.load();
    if (now == r.recs.size()) Fail("the sender never blocked");
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (now != 0 && std::chrono::steady_clock::now() - since >= kStalled) {
      ReportGrowth(before);
    }
  }
}

uint64_t GrowthOfFreshRun(const char* side) {
  return PeakOfFreshRun({kSenderFlag, side, GetHeldStreamPeer().clustersLine});
}

const bool kRegistered =
    Register({"streams_produce_keyed", Unit::kOpsPerSecond,
              [](uint64_t n) { return Ask(kKeyedOurs, n); },
              [](uint64_t n) { return Ask(kKeyedBaseline, n); }, [] { TheClient(); },
              kSpreadRounds}) &&
    Register({"streams_produce_unkeyed", Unit::kOpsPerSecond,
              [](uint64_t n) { return Ask(kUnkeyedOurs, n); },
              [](uint64_t n) { return Ask(kUnkeyedBaseline, n); }, [] { TheClient(); },
              kSpreadRounds}) &&
    Register({"streams_produce_memory", Unit::kMebibytes,
              [](uint64_t) { return GrowthOfFreshRun("producer"); },
              [](uint64_t) { return GrowthOfFreshRun("block"); }, [] { GetHeldStreamPeer(); }, 3});

}  // namespace

bool MaybeRunStreamsProduce(int argc, char** argv) {
  if (MaybeServeProducePeer(argc, argv)) return true;
  int replyFd = -1, commandFd = -1;
  if (IsPeerInvocation(argc, argv, kClientFlag, &replyFd, &commandFd)) {
    ServeClient(replyFd, commandFd);
  }
  if (argc == 4 && std::strcmp(argv[1], kSenderFlag) == 0) {
    if (std::strcmp(argv[2], "block") == 0) GrowByBlock();
    GrowBySending(argv[3]);
  }
  return false;
}

}  // namespace tyrn::bench
