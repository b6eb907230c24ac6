// Answers the streams client's calls with fuzzer bytes, through the C
// interface that programs use: message fetches (fetcher_reply.cc, and
// row_decoder.cc on the rows they carry), the reads of topic meta rows and
// of committed-offset rows, a partition's end, a group member's
// subscription and heartbeat, and the producer's puts. An assigned
// consumer, a member of group "g" and a producer live for the whole run on
// a stream of one topic with two partitions; each input's call is made
// with the next reply of its procedure taken from the input, and what
// comes back is read as a program would. The consumers' partitions are
// paused but while a call reads them, so that their fetchers stay still
// through the other calls. A call of the program's own whose every reply
// failed must report an error; afterwards the same call, answered by the
// servers, must work.
//
// Operation byte, mod 7: which call.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/vardel/cc/api/streams_handles.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fuzz/standin_fuzz.h"
#include "standin/cluster/table_server.h"
#include "tyrn/streams.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

constexpr uint32_t kStreamProgram = 37;
constexpr const char* kTopic = "/streams/s:t";
constexpr const char* kPutTopic = "/streams/s:p";
// What committed answers for a partition with no committed offset.
constexpr int32_t kNoneCommitted = 42;

enum Op { kFetch, kCommitted, kTopicMeta, kPut, kHeartbeat, kSubscription, kPartitionEnd };
constexpr int kOps = 7;
constexpr uint64_t kPollMillis = 200;
// The calls' names, which are also their seeds' names.
const char* const kNames[] = {"fetch",     "committed_offsets", "topic_meta",   "producer_put",
                              "heartbeat", "subscription",      "partition_end"};

standin::Cluster* cluster = nullptr;
streams_consumer_t consumer = nullptr;
streams_consumer_t member = nullptr;
streams_producer_t producer = nullptr;
streams_topic_partition_t partitions[2] = {};
// The puts go to a topic of their own, so that what the consumers read
// stays the same from input to input. The stream keeps no message row put
// after the set-up, so that a put's rows do not stay behind its input.
streams_topic_partition_t putPartitions[2] = {};

// The (program, procedure) pairs whose next call takes the input.
std::vector<fuzz::Call> CallsOf(Op op) {
  const uint32_t t = standin::kTableProgram;
  switch (op) {
    case kFetch:
      return {{kStreamProgram, MessageFetchProc}};
    case kCommitted:
      return {{t, GetProc}};
    case kTopicMeta:
      return {{t, GetProc}, {t, ScanProc}};
    case kPut:
      return {{t, PutProc}};
    case kHeartbeat:
      return {{kStreamProgram, ListenerHeartbeatProc}};
    case kSubscription:
      return {{kStreamProgram, ListenerSubscriptionProc}};
    case kPartitionEnd:
      return {{kStreamProgram, TopicFeedStatProc}};
  }
  return {};
}

// Reads every message of the records as a program would, and frees them;
// the first failed poll's error, or 0. A poll waits long enough on the
// fuzzer's clock for a fetch's reply to have come, so that what an input
// gives does not depend on how fast the fetchers were.
int32_t Consume(streams_consumer_t c, int polls) {
  for (int i = 0; i < polls; i++) {
    streams_consumer_record_t* recs = nullptr;
    uint32_t count = 0;
    if (int32_t err = streams_consumer_poll(c, kPollMillis, &recs, &count)) return err;
    for (uint32_t r = 0; r < count; r++) {
      uint32_t n = 0;
      streams_consumer_record_get_message_count(recs[r], &n);
      for (uint32_t m = 0; m < n; m++) {
        void* bytes = nullptr;
        uint32_t len = 0;
        char* who = nullptr;
        int64_t at = 0;
        streams_msg_get_key(recs[r], m, &bytes, &len);
        streams_msg_get_value(recs[r], m, &bytes, &len);
        streams_msg_get_producer(recs[r], m, &who);
        streams_msg_get_offset(recs[r], m, &at);
        streams_msg_get_timestamp(recs[r], m, &at);
      }
      streams_consumer_record_destroy(recs[r]);  // the array goes with the last
    }
  }
  return 0;
}

// The sends' first error, kept by their callbacks.
std::atomic<int32_t> sendError{0};

void Sent(int32_t err, streams_producer_record_t record, int, int64_t, void*) {
  int32_t none = 0;
  if (err != 0) sendError.compare_exchange_strong(none, err);
  streams_producer_record_destroy(record);
}

// Sends a message to each of the two partitions, flushing after each, so
// that each send is a put of its own whatever the flusher's timing; the
// first error of a send or of a flush, or 0.
int32_t Produce(streams_topic_partition_t* to) {
  // A record refers to its key and value until its send calls back.
  static const std::string keys[2] = {"k0", "k1"};
  static const std::string values[2] = {"message 0", "message 1"};
  int32_t first = 0;
  for (int i = 0; i < 2; i++) {
    const std::string& key = keys[i];
    const std::string& value = values[i];
    streams_producer_record_t rec = nullptr;
    if (streams_producer_record_create(to[i], key.data(), key.size(), value.data(), value.size(),
                                       &rec) != 0) {
      std::abort();
    }
    streams_producer_send(producer, rec, Sent, nullptr);
    const int32_t flushed = streams_producer_flush(producer);
    const int32_t sent = sendError.exchange(0);
    if (first == 0) first = sent != 0 ? sent : flushed;
  }
  return first;
}

// Both consumers' partitions stay paused but while an input reads them,
// so that no fetch runs in the background of another call.
void Pause(streams_consumer_t c) {
  if (streams_consumer_pause(c, partitions, 2) != 0) std::abort();
}

// Makes the call as a program would; the first error it reported, or 0.
int32_t Run(Op op) {
  switch (op) {
    case kFetch: {
      if (streams_consumer_resume(consumer, partitions, 2) != 0) std::abort();
      int32_t err = streams_consumer_seek_to_beginning(consumer, partitions, 2);
      if (err == 0) err = Consume(consumer, 3);
      Pause(consumer);
      return err;
    }
    case kCommitted: {
      // No offset was ever committed: the answer is "none" (42). The first
      // other error wins over it.
      int32_t first = 0;
      for (streams_topic_partition_t tp : partitions) {
        int64_t offset = 0;
        const int32_t err = streams_consumer_committed(consumer, tp, &offset);
        if (err != 0 && (first == 0 || first == kNoneCommitted)) first = err;
      }
      return first;
    }
    case kTopicMeta: {
      uint32_t n = 0;
      const int32_t err = streams_consumer_get_num_partitions(consumer, kTopic, &n);
      char** names = nullptr;
      int32_t* counts = nullptr;
      uint32_t topics = 0;
      const int32_t listed =
          streams_consumer_list_topics(consumer, "/streams/s", &names, &counts, &topics);
      if (listed == 0) {
        for (uint32_t i = 0; i < topics; i++) free(names[i]);
        free(names);
        free(counts);
      }
      return err != 0 ? err : listed;
    }
    case kPut:
      return Produce(putPartitions);
    case kHeartbeat:
      // The member's heartbeat comes on its own; polls let it act on it.
      return Consume(member, 3);
    case kSubscription: {
      streams_consumer_unsubscribe(member);
      const char* topics[] = {kTopic};
      int32_t err = streams_consumer_subscribe_topics(member, topics, 1, nullptr, nullptr, nullptr);
      if (err == 0) err = Consume(member, 2);
      Pause(member);
      return err;
    }
    case kPartitionEnd: {
      int32_t err = streams_consumer_seek_to_end(consumer, partitions, 2);
      for (streams_topic_partition_t tp : partitions) {
        int64_t offset = 0;
        const int32_t at = streams_consumer_position(consumer, tp, &offset);
        if (err == 0) err = at;
      }
      return err;
    }
  }
  return 0;
}

void WriteSeeds() {
  for (int op = 0; op < kOps; op++) {
    // A heartbeat or a held fetch may take a while to come.
    fuzz::RecordSeed(
        *cluster, CallsOf(static_cast<Op>(op)), static_cast<uint8_t>(op), kNames[op],
        [op] { Run(static_cast<Op>(op)); }, 100);
  }
}

// The cluster as the process's default, in the clusters file of a
// temporary installation directory that goes at exit.
void WriteHome() {
  static const std::string home = "/tmp/stream_reply_fuzzer." + std::to_string(getpid());
  std::filesystem::create_directories(home + "/conf");
  std::ofstream(home + "/conf/tyrn-clusters.conf") << cluster->ClustersFileLine();
  setenv("TYRN_HOME", home.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(home); });
}

VardelConfig Config(const char* group) {
  // The background work that runs by the clock (the producer's timed
  // flushes, the metadata refreshes) comes seldom, so that what an input
  // covers is what its own calls do.
  constexpr int64_t kDayMillis = 86'400'000;
  VardelConfig c;
  c.hardMount_ = false;
  c.bufferMaxMillis_ = kDayMillis;
  c.metadataMaxAgeMillis_ = kDayMillis;
  c.autoOffsetReset_ = RESET_EARLIEST_OFFSET;
  c.autoCommitEnabled_ = false;
  if (group != nullptr) c.groupId_ = group;
  return c;
}

// A config of the fuzzer's own settings, a live handle of the C interface
// while it lives.
class ConfigHandle {
 public:
  explicit ConfigHandle(const char* group)
      : config_(Config(group)), handle_(RegisterHandle(&config_)) {}
  ~ConfigHandle() { UnregisterHandle(handle_, kVardelConfigMagic); }
  ConfigHandle(const ConfigHandle&) = delete;
  ConfigHandle& operator=(const ConfigHandle&) = delete;
  streams_config_t get() const { return handle_; }

 private:
  VardelConfig config_;
  void* handle_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::FuzzClock();
  standin::ClusterOptions o;
  o.name = "fuzzstream";
  o.subnet = 21;
  cluster = fuzz::StartCluster(o);
  standin::VolumeSetup v;
  v.name = "streams";
  auto info = cluster->locations().CreateVolume(v);
  if (!info) std::abort();
  for (std::vector<int> nodes : {std::vector<int>{1, 2, 0}, std::vector<int>{2, 0, 1}}) {
    if (cluster->locations().AddContainer(info->id, nodes) == 0) std::abort();
  }
  if (!cluster->MountVolume("streams", "/streams")) std::abort();
  standin::StreamOptions so;
  so.defaultPartitions = 2;
  so.owner = fuzz::Me();
  const std::optional<FidMsg> stream = cluster->CreateStream("/streams/s", so);
  if (!stream) std::abort();
  WriteHome();
  fuzz::StartClockPump();  // the streams objects' waits pass on it from the start
  ConfigHandle plain(nullptr);
  if (streams_producer_create(plain.get(), &producer) != 0) std::abort();
  for (int i = 0; i < 2; i++) {
    if (streams_topic_partition_create(kTopic, i, &partitions[i]) != 0 ||
        streams_topic_partition_create(kPutTopic, i, &putPartitions[i]) != 0) {
      std::abort();
    }
  }
  // The first puts make the topics too.
  if (Produce(partitions) != 0 || Produce(putPartitions) != 0) std::abort();
  cluster->tables().DropMessageRows(*stream);
  if (streams_consumer_create(plain.get(), &consumer) != 0 ||
      streams_consumer_assign_partitions(consumer, partitions, 2) != 0) {
    std::abort();
  }
  ConfigHandle grouped("g");
  const char* topics[] = {kTopic};
  if (streams_consumer_create(grouped.get(), &member) != 0 ||
      streams_consumer_subscribe_topics(member, topics, 1, nullptr, nullptr, nullptr) != 0) {
    std::abort();
  }
  Consume(member, 3);
  Pause(member);
  Consume(consumer, 3);
  Pause(consumer);
  cluster->streams().fetches.EndHolds();
  return fuzz::Ready(WriteSeeds, kOps);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  fuzz::InputScope scope(*cluster);
  const auto op = static_cast<Op>(in->op % kOps);
  int32_t err = 0;
  const fuzz::Answered a =
      fuzz::WithAnswer(*cluster, *in, CallsOf(op), [op, &err] { err = Run(op); });
  // Fetches, heartbeats and subscriptions are the consumers' background
  // work: a failed one shows in what later polls hand out, not in a poll's
  // result. The other calls report what their servers answered.
  // "None committed" is an answer, not a failure, unless a server said
  // something else: a reply of that very status is passed on as it is.
  const bool none = op == kCommitted && err == kNoneCommitted;
  if (op == kCommitted || op == kTopicMeta || op == kPut || op == kPartitionEnd) {
    fuzz::CheckFailed(kNames[op], a, err != 0 && (!none || a.status == kNoneCommitted));
  }
  const int32_t plain = Run(op);
  fuzz::CheckPlain(kNames[op], plain == 0 || (op == kCommitted && plain == kNoneCommitted));
  // A fetch still held at its server is answered now, within the input
  // that made it; the paused consumers ask no further.
  cluster->streams().fetches.EndHolds();
  return 0;
}
