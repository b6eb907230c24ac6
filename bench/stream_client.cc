#include "bench/stream_client.h"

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

#include "bench/peer_process.h"
#include "bench/stream_peer.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/result_set.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/arena.h"
#include "fs/common/vardel/key_format.h"

namespace tyrn::bench {
namespace {

constexpr const char* kClientFlag = "--stream-client";
constexpr char kRateTopic[] = "rate";
constexpr char kLatencyTopic[] = "latency";
constexpr uint64_t kRateMessages = 1'000'000;
constexpr size_t kValueBytes = 100;
// Records in flight before a flush, after which they are made anew.
constexpr uint64_t kSendBatch = 1 << 16;
constexpr int kRowsPerNext = 1024;
constexpr uint64_t kPollTimeoutMs = 10'000;
// Between two latency samples: long enough for the fetcher to find the
// partition empty, hear it reported idle and leave its notification call
// waiting at the server.
constexpr auto kSettle = std::chrono::milliseconds(2);

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what, int err = 0) {
  std::fprintf(stderr, "stream client: %s (%d)\n", what, err);
  std::_Exit(1);
}

fs::StringRef Ref(const std::string& s) { return fs::StringRef(s.data(), s.size()); }

std::string FullName(const char* topic) { return std::string(kBenchStream) + ":" + topic; }

std::unique_ptr<fs::VardelTopicFeed> Feed(const std::string& full, int partition) {
  return std::make_unique<fs::VardelTopicFeed>(
      full.c_str(), static_cast<unsigned>(std::strlen(kBenchStream)),
      static_cast<unsigned>(full.size() - std::strlen(kBenchStream) - 1), partition, true, false);
}

void OnSent(int err, fs::ProducerRecordCommon*, int, int64_t, void* ctx) {
  if (err != 0) static_cast<std::atomic<int>*>(ctx)->store(err);
}

struct Client {
  fs::VardelProducer* producer = nullptr;
  fs::VardelStreamInfo* stream = nullptr;
  std::string value = std::string(kValueBytes, 'v');
  std::atomic<int> sendError{0};

  // consume_rate: the consumer of every partition of the filled topic.
  std::string rateName = FullName(kRateTopic);
  int rateUniq = 0;
  std::vector<std::unique_ptr<fs::VardelTopicFeed>> rateFeeds;
  fs::ListenerImpl* rateConsumer = nullptr;
  uint64_t polledThisPass = 0;
  // Its baseline's scan of the same rows.
  std::unique_ptr<fs::Scanner> scanner;
  std::vector<fs::ScannedRow> rows = std::vector<fs::ScannedRow>(kRowsPerNext);

  // consume_latency: one partition, read at its end.
  std::string latencyName = FullName(kLatencyTopic);
  std::unique_ptr<fs::VardelTopicFeed> latencyFeed;
  fs::ListenerImpl* latencyConsumer = nullptr;
};

fs::VardelConfig ConsumerConfig() {
  fs::VardelConfig c;
  c.hardMount_ = false;
  c.autoCommitEnabled_ = false;
  c.autoOffsetReset_ = fs::RESET_EARLIEST_OFFSET;
  c.zeroOffsetOnEof_ = false;
  return c;
}

int MakeTopic(Client* c, const char* topic) {
  fs::VardelTopicMetaEntry made;
  const std::string t = topic;
  const int err =
      c->producer->CreateTopicInternal(fs::StringRef(kBenchStream, std::strlen(kBenchStream)),
                                       Ref(t), kBenchPartitions, false, &made);
  if (err != 0) Fail("cannot make a topic", err);
  return made.topicuniq();
}

void Flush(Client* c) {
  if (int err = c->producer->Flush(nullptr)) Fail("flush", err);
  if (int err = c->sendError.load()) Fail("send", err);
}

// kRateMessages messages spread round the partitions, sent by the
// producer as an application would.
void Fill(Client* c) {
  for (int p = 0; p < kBenchPartitions; p++) c->rateFeeds.push_back(Feed(c->rateName, p));
  const auto* v = reinterpret_cast<const uint8_t*>(c->value.data());
  for (uint64_t sent = 0; sent < kRateMessages;) {
    std::vector<std::unique_ptr<fs::ProducerRecordC>> batch;
    for (uint64_t i = 0; i < kSendBatch && sent < kRateMessages; i++, sent++) {
      batch.push_back(std::make_unique<fs::ProducerRecordC>(
          c->rateFeeds[sent % kBenchPartitions].get(), nullptr, 0, v, kValueBytes));
      if (int err =
              c->producer->Send(batch.back().get(), OnSent, &c->sendError, nullptr, nullptr)) {
        Fail("send", err);
      }
    }
    Flush(c);
  }
}

void Connect(Client* c, const std::string& clustersLine) {
  char home[] = "/tmp/tyrn-stream-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) Fail("home");
  std::filesystem::create_directories(std::string(home) + "/conf");
  std::ofstream(std::string(home) + "/conf/dbclient.conf") << "\n";
  std::ofstream(std::string(home) + "/conf/tyrn-clusters.conf") << clustersLine;
  setenv("TYRN_HOME", home, 1);
  const int err = fs::init(nullptr, nullptr, 64);
  fs::VardelConfig pc;
  pc.hardMount_ = false;
  if (err == 0) c->producer = new fs::VardelProducer(&pc, nullptr, nullptr);
  std::filesystem::remove_all(home);
  if (err != 0) Fail("init", err);
  c->rateUniq = MakeTopic(c, kRateTopic);
  MakeTopic(c, kLatencyTopic);
  if (int e = c->producer->OpenStream(fs::StringRef(kBenchStream, std::strlen(kBenchStream)), true,
                                      &c->stream)) {
    Fail("open stream", e);
  }
  Fill(c);
  fs::VardelConfig cc = ConsumerConfig();
  c->rateConsumer = new fs::ListenerImpl(&cc, nullptr, nullptr);
  std::vector<fs::VardelTopicFeed*> feeds;
  for (auto& f : c->rateFeeds) feeds.push_back(f.get());
  if (int e = c->rateConsumer->SubscribeFeeds(nullptr, feeds.data(), kBenchPartitions)) {
    Fail("assign", e);
  }
  c->latencyFeed = Feed(c->latencyName, 0);
  c->latencyConsumer = new fs::ListenerImpl(&cc, nullptr, nullptr);
  fs::VardelTopicFeed* one = c->latencyFeed.get();
  if (int e = c->latencyConsumer->SubscribeFeeds(nullptr, &one, 1)) Fail("assign", e);
}

// One poll's message count; the result set is gone when it returns.
uint32_t PollOnce(fs::ListenerImpl* consumer) {
  auto* rs = new fs::ListenerResultSet(consumer);
  if (int err = consumer->Poll(rs, kPollTimeoutMs)) Fail("poll", err);
  uint32_t count = 0;
  rs->ByteSize(&count);
  delete rs;
  return count;
}

// Every pass reads the topic from its beginning to its end.
uint64_t PollMessages(Client* c, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    if (c->polledThisPass >= kRateMessages) {
      std::vector<fs::VardelTopicFeed*> feeds;
      std::vector<int64_t> offsets(kBenchPartitions, 0);
      for (auto& f : c->rateFeeds) feeds.push_back(f.get());
      if (int e = c->rateConsumer->Seek(feeds.data(), offsets.data(), kBenchPartitions)) {
        Fail("seek", e);
      }
      c->polledThisPass = 0;
    }
    const uint32_t polled = PollOnce(c->rateConsumer);
    c->polledThisPass += polled;
    got += polled;
  }
  return got;
}

// The scan of every partition's message rows, as a consumer's scanners
// read them, each row decoded by the consumer's row decoder.
void StartScan(Client* c) {
  const fs::VardelKeyFormat& kf = *c->rateConsumer->keyFormat();
  const std::string t = kRateTopic;
  fs::StringRef start, stop;
  if (kf.EncodeMsgKey(Ref(t), 0, c->rateUniq, 0, &start) != 0 ||
      kf.EncodeMsgKey(Ref(t), kBenchPartitions - 1, c->rateUniq, &stop) != 0) {
    Fail("keys");
  }
  c->scanner = std::make_unique<fs::Scanner>();
  fs::RowConstraint none;
  if (int e = c->scanner->Init(c->stream->fenclient_, c->stream->inode_, &start, &stop, none, false,
                               false)) {
    Fail("scan", e);
  }
  start.FreeCopy();
  stop.FreeCopy();
}

uint64_t ScanMessages(Client* c, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    if (!c->scanner) StartScan(c);
    int count = 0;
    if (int e = c->scanner->Next(kRowsPerNext, c->rows.data(), &count)) Fail("next", e);
    if (count == 0) {
      c->scanner.reset();
      continue;
    }
    fs::Arena arena;
    for (int i = 0; i < count; i++) {
      if (int e = fs::MessageFetcher::DecodeScannedRow(c->stream->inode_, &arena, &c->rows[i])) {
        Fail("decode", e);
      }
      got += static_cast<uint64_t>(c->rows[i].numMsgs);
    }
  }
  return got;
}

// n samples of one message from Send to the poll that returns it, each
// after the partition has gone idle. The figure is the mean of the
// samples alone: the count returned scales n by the share of the run they
// took, so that the settling pauses between them do not count.
uint64_t SendAndPoll(Client* c, uint64_t n) {
  const auto* v = reinterpret_cast<const uint8_t*>(c->value.data());
  const auto begin = SteadyClock::now();
  SteadyClock::duration sampled{};
  for (uint64_t i = 0; i < n; i++) {
    std::this_thread::sleep_for(kSettle);
    fs::ProducerRecordC record(c->latencyFeed.get(), nullptr, 0, v, kValueBytes);
    const auto start = SteadyClock::now();
    if (int err = c->producer->Send(&record, OnSent, &c->sendError, nullptr, nullptr)) {
      Fail("send", err);
    }
    Flush(c);
    uint32_t got = 0;
    while (got == 0) got = PollOnce(c->latencyConsumer);
    sampled += SteadyClock::now() - start;
    if (got != 1) Fail("latency poll");
  }
  const double whole = std::chrono::duration<double>(SteadyClock::now() - begin).count();
  const double part = std::chrono::duration<double>(sampled).count();
  return static_cast<uint64_t>(static_cast<double>(n) * whole / part);
}

uint64_t Do(Client* c, StreamWork work, uint64_t n) {
  switch (work) {
    case StreamWork::kPollMessages:
      return PollMessages(c, n);
    case StreamWork::kScanMessages:
      return ScanMessages(c, n);
    case StreamWork::kSendAndPoll:
      return SendAndPoll(c, n);
  }
  Fail("unknown work");
}

struct Command {
  uint64_t work;
  uint64_t n;
};

struct Setup {
  char clustersLine[512];
};

[[noreturn]] void Serve(int replyFd, int commandFd) {
  Setup setup{};
  auto* c = new Client;  // lives until the process ends
  Command cmd{};
  ServeDrivenLink(
      replyFd, commandFd, &setup, sizeof setup,
      [&] {
        setup.clustersLine[sizeof setup.clustersLine - 1] = 0;
        Connect(c, setup.clustersLine);
      },
      &cmd, sizeof cmd, [&] { return Do(c, static_cast<StreamWork>(cmd.work), cmd.n); });
}

DrivenLink& TheLink() {
  static DrivenLink* d = [] {
    Setup setup{};
    const std::string& line = GetStreamPeerClustersLine();
    std::memcpy(setup.clustersLine, line.data(),
                std::min(line.size(), sizeof setup.clustersLine - 1));
    auto* link = new DrivenLink;  // lives with the client process
    if (!StartDrivenLink(kClientFlag, &setup, sizeof setup, link)) Fail("did not start");
    return link;
  }();
  return *d;
}

}  // namespace

uint64_t RunStreamClient(StreamWork work, uint64_t n) {
  const Command cmd{static_cast<uint64_t>(work), n};
  uint64_t done = 0;
  if (!AskPeer(TheLink(), &cmd, sizeof cmd, &done)) Fail("client process ended");
  return done;
}

bool MaybeServeStreamClient(int argc, char** argv) {
  int replyFd = -1, commandFd = -1;
  if (!IsPeerInvocation(argc, argv, kClientFlag, &replyFd, &commandFd)) return false;
  Serve(replyFd, commandFd);
}

}  // namespace tyrn::bench
