#include "tests/vardel/producer_fixture.h"

#include <future>
#include <map>
#include <thread>

#include "standin/cluster/table_server.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

namespace {

constexpr uint32_t kPutProcedure = 1;

}  // namespace

SentRecord::SentRecord(const std::string& topicFullName, int partition, std::string k,
                       std::string v, bool cacheSendBuffer)
    : key(std::move(k)), value(std::move(v)) {
  const size_t colon = topicFullName.rfind(':');
  feed = std::make_unique<VardelTopicFeed>(topicFullName.c_str(), static_cast<unsigned>(colon),
                                           static_cast<unsigned>(topicFullName.size() - colon - 1),
                                           partition, true, cacheSendBuffer);
  record = std::make_unique<ProducerRecordC>(
      feed.get(), key.empty() ? nullptr : reinterpret_cast<const uint8_t*>(key.data()),
      static_cast<uint32_t>(key.size()), reinterpret_cast<const uint8_t*>(value.data()),
      static_cast<uint32_t>(value.size()));
}

standin::StreamOptions ProducerTest::Options() {
  standin::StreamOptions o;
  o.defaultPartitions = 3;
  return o;
}

void ProducerTest::SetUp() {
  VardelTest::SetUp();
  if (HasFatalFailure()) return;
  if (secure_) {
    path_ = MakeSecureStream(NewPath("p"), Options(), &fid_);
  } else {
    path_ = NewPath("p");
    fid_ = MakeStream(path_, Options());
  }
}

void ProducerTest::TearDown() {
  for (standin::Cluster* c : {&cluster(), &secureCluster()}) {
    for (int i = 0; i < c->size(); i++) c->node(i).ReleaseHeld();
  }
  VardelTest::TearDown();
}

ProducerPtr ProducerTest::NewProducer(bool parallelFlushers) {
  VardelConfig c = SoftConfig();
  c.parallelFlushersPerPartition_ = parallelFlushers;
  return ProducerPtr(new VardelProducer(&c, nullptr, nullptr));
}

void ProducerTest::NoteCallback(int err, ProducerRecordCommon* record, int partition,
                                int64_t offset, void* ctx) {
  auto* r = static_cast<SentRecord*>(ctx);
  EXPECT_EQ(record, r->record.get());
  r->err = err;
  r->partition = partition;
  r->offset = offset;
  r->calls++;
}

int ProducerTest::Send(VardelProducer* p, SentRecord* r) {
  r->record->inUse_ = true;
  const int err = p->Send(r->record.get(), NoteCallback, r, nullptr, nullptr);
  if (err != 0) r->record->inUse_ = false;
  return err;
}

std::vector<std::unique_ptr<SentRecord>> ProducerTest::Make(const std::string& topic, int n,
                                                            int partition) {
  std::vector<std::unique_ptr<SentRecord>> out;
  for (int i = 0; i < n; i++) {
    std::string value = std::to_string(i);
    value.insert(value.begin(), 'v');
    out.push_back(std::make_unique<SentRecord>(topic, partition, "", value));
  }
  return out;
}

void ProducerTest::PutFault(int nth, standin::Fault f, int times) {
  standin::Cluster& c = streamCluster();
  for (int i = 0; i < c.size(); i++) {
    c.node(i).faults().Add(standin::kTableProgram, kPutProcedure, nth, f, times);
  }
}

void ProducerTest::NextPutsFault(standin::Fault f, int times) {
  standin::Cluster& c = streamCluster();
  for (int i = 0; i < c.size(); i++) {
    standin::FaultScript& s = c.node(i).faults();
    s.Add(standin::kTableProgram, kPutProcedure, s.Count(standin::kTableProgram, kPutProcedure) + 1,
          f, times);
  }
}

void ProducerTest::EndBusySleepsUntil(VardelProducer* p, const std::function<bool()>& done) {
  std::map<std::thread::id, uint64_t> after;
  while (!done()) {
    for (std::thread::id id : p->BusyThreads()) {
      ManualClock::Sleep sleep;
      if (TestClock().WaitForSleepOf(id, after[id], std::chrono::milliseconds(10), &sleep)) {
        after[id] = sleep.serial;
        busySleeps_.push_back(sleep.deadline - TestClock().NowMicros());
        TestClock().Advance(sleep.deadline - TestClock().NowMicros());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int ProducerTest::FlushEndingBusySleeps(VardelProducer* p) {
  auto flushed = std::async(std::launch::async, [p] { return p->Flush(nullptr); });
  EndBusySleepsUntil(
      p, [&] { return flushed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return flushed.get();
}

}  // namespace tyrn::fs::testing
