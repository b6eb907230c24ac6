// A stream with topics made through topic administration, messages put
// through the table path, and consumers of it that a test closes and waits
// to see freed (the test clock is moved on meanwhile, so that held fetches
// come back).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/result_set.h"
#include "standin/cluster/faults.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {

// One message as a poll handed it out.
struct Polled {
  int partition;
  int64_t offset;
  std::string key;
  std::string value;
  std::string producer;
  int error;
};

// `f` for reads of a group's cursor rows only; `matched` (when given)
// counts the reads it took.
standin::Fault OnCursorReads(standin::Fault f, std::shared_ptr<std::atomic<int>> matched = {});

class ConsumerTest : public StreamRowsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The topic's uniq; the topic has `partitions` partitions.
  int CreateTopic(const std::string& topic, int partitions);
  // One row per value size, each of one message of that many bytes.
  void PutSized(const std::string& topic, int uniq, int feed, const std::vector<size_t>& sizes);
  std::string Full(const std::string& topic) const { return path_ + ":" + topic; }
  // A consumer of `config` (soft mount, earliest start unless changed).
  ListenerImpl* NewConsumer(VardelConfig config);
  VardelConfig Config() const;
  // Closes the consumer and waits until it is freed.
  void CloseAndWait(ListenerImpl* c);
  // Polls until `n` messages (end records and errors not counted) came,
  // or polls came back empty `patience` times. `eachPoll` (when given)
  // sees every poll's messages and errors.
  std::vector<Polled> PollMessages(
      ListenerImpl* c, size_t n, int patience = 200,
      const std::function<void(const std::vector<Polled>&)>& eachPoll = {});
  // One poll's messages and errors.
  static std::vector<Polled> PollOnce(ListenerImpl* c, uint64_t timeoutMs, int* result);

  std::vector<ListenerImpl*> consumers_;
  // Consumers alive before the test (another test's that is still going).
  int baseline_ = 0;
};

}  // namespace tyrn::fs::testing
