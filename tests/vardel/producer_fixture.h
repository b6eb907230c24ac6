// Producers on a stream of their own: records with handles that keep
// what each callback reported, and faults scripted on every node.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "standin/cluster/faults.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {

// Closes a producer at the end of a scope unless a test closed it.
struct ProducerCloser {
  void operator()(VardelProducer* p) const { p->Close(nullptr); }
};
using ProducerPtr = std::unique_ptr<VardelProducer, ProducerCloser>;

// One record to send, with what its callback reported.
struct SentRecord {
  SentRecord(const std::string& topicFullName, int partition, std::string k, std::string v,
             bool cacheSendBuffer = false);

  std::unique_ptr<VardelTopicFeed> feed;
  std::string key;
  std::string value;
  std::unique_ptr<ProducerRecordC> record;
  std::atomic<int> calls{0};
  std::atomic<int> err{0};
  std::atomic<int> partition{-1};
  std::atomic<int64_t> offset{-1};
};

class ProducerTest : public VardelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual standin::StreamOptions Options();

  // A producer with parallel flushers off unless asked.
  ProducerPtr NewProducer(bool parallelFlushers = false);
  std::string Topic(const std::string& name) const { return path_ + ":" + name; }
  // Sends one record; its callback notes into the record.
  int Send(VardelProducer* p, SentRecord* r);
  // Records for `topic` with values "v0", "v1", ..., keyless.
  std::vector<std::unique_ptr<SentRecord>> Make(const std::string& topic, int n,
                                                int partition = -1);
  // The same fault on every node, for the put procedure.
  void PutFault(int nth, standin::Fault f, int times = 1);
  // The fault for the next `times` puts of every node.
  void NextPutsFault(standin::Fault f, int times = 1);
  // Moves the test clock to the end of each busy back-off of `p` until
  // `done`; the back-offs go to busySleeps_, in microseconds.
  void EndBusySleepsUntil(VardelProducer* p, const std::function<bool()>& done);
  // Flushes `p`, ending its busy back-offs.
  int FlushEndingBusySleeps(VardelProducer* p);
  static void NoteCallback(int err, ProducerRecordCommon* record, int partition, int64_t offset,
                           void* ctx);

  // The cluster of the test's stream.
  standin::Cluster& streamCluster() { return secure_ ? secureCluster() : cluster(); }

  // Set before SetUp: the stream is a wire-secure one of the secure cluster.
  bool secure_ = false;
  std::string path_;
  FidMsg fid_;
  std::vector<int64_t> busySleeps_;
};

}  // namespace tyrn::fs::testing
