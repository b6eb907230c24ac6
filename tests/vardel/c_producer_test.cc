// The C interface's producer and producer records: argument checks and
// their lines, refused sends that call back before they return, records in
// use, and sends through the stand-in that call back once each.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vardel/vardel_fixture.h"
#include "tyrn/streams.h"

namespace tyrn::fs::testing {
namespace {

struct Outcome {
  int calls = 0;
  int32_t err = 0;
  int partition = -2;
  int64_t offset = -2;
  streams_producer_record_t record = nullptr;
};

void Note(int32_t err, streams_producer_record_t record, int partition, int64_t offset, void* ctx) {
  auto* o = static_cast<Outcome*>(ctx);
  o->calls++;
  o->err = err;
  o->partition = partition;
  o->offset = offset;
  o->record = record;
}

// A callback that sends its record again, once, through `producer`.
struct Resender {
  streams_producer_t producer = nullptr;
  Outcome first;
  Outcome second;
};

void Resend(int32_t err, streams_producer_record_t record, int partition, int64_t offset,
            void* ctx) {
  auto* r = static_cast<Resender*>(ctx);
  Note(err, record, partition, offset, &r->first);
  EXPECT_EQ(streams_producer_send(r->producer, record, Note, &r->second), 0);
}

class CProducerTest : public VardelTest {
 protected:
  void SetUp() override {
    VardelTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = NewPath("cp");
    standin::StreamOptions o;
    o.defaultPartitions = 3;
    MakeStream(path_, o);
    ASSERT_EQ(streams_config_create(&cfg_), 0);
    ASSERT_EQ(streams_config_set(cfg_, "fs.tyrn.hardmount", "false"), 0);
    ASSERT_EQ(streams_config_set(cfg_, "streams.parallel.flushers.per.partition", "false"), 0);
    ASSERT_EQ(streams_producer_create(cfg_, &producer_), 0);
  }
  void TearDown() override {
    if (producer_ != nullptr) {
      EXPECT_EQ(streams_producer_destroy(producer_), 0);
    }
    if (cfg_ != nullptr) streams_config_destroy(cfg_);
    VardelTest::TearDown();
  }
  std::string Topic(const std::string& t) const { return path_ + ":" + t; }

  std::string path_;
  streams_config_t cfg_ = nullptr;
  streams_producer_t producer_ = nullptr;
};

TEST_F(CProducerTest, ArgumentsAreCheckedInOrder) {
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create(Topic("t").c_str(), -1, &tp), 0);
  streams_producer_record_t rec = nullptr;
  static const char kValue[] = "v";
  ASSERT_EQ(streams_producer_record_create(tp, nullptr, 0, kValue, 1, &rec), 0);
  int n = 5;
  const void* p = nullptr;
  uint32_t sz = 0;
  streams_topic_partition_t got = nullptr;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    const char* line;
  };
  const Case cases[] = {
      {"create without out", [] { return streams_producer_create(nullptr, nullptr); },
       "Producer is NULL\n"},
      {"create from a partition", [&] { return streams_producer_create(tp, &got); },
       "Invalid streams_config_t\n"},
      {"destroy null", [] { return streams_producer_destroy(nullptr); }, "Producer is NULL\n"},
      {"destroy a record", [&] { return streams_producer_destroy(rec); },
       "Invalid streams_producer_t\n"},
      {"flush null", [] { return streams_producer_flush(nullptr); }, "producer handle is NULL\n"},
      {"send null", [&] { return streams_producer_send(nullptr, rec, Note, nullptr); },
       "producer handle is NULL\n"},
      {"send no record", [&] { return streams_producer_send(producer_, nullptr, Note, nullptr); },
       "record handle is NULL\n"},
      {"callback before kinds",
       [&] { return streams_producer_send(rec, producer_, nullptr, nullptr); },
       "callback is NULL\n"},
      {"send through a record", [&] { return streams_producer_send(rec, rec, Note, nullptr); },
       "Invalid streams_producer_t send\n"},
      {"send a producer",
       [&] { return streams_producer_send(producer_, producer_, Note, nullptr); },
       "Invalid streams_producer_record_t\n"},
      {"count no name", [&] { return streams_producer_get_num_partitions(producer_, nullptr, &n); },
       "topic name is NULL\n"},
      {"count no out", [&] { return streams_producer_get_num_partitions(producer_, "x", nullptr); },
       "num_partitions is NULL\n"},
      {"record no partition",
       [&] { return streams_producer_record_create(nullptr, nullptr, 0, kValue, 1, &got); },
       "topic partition is NULL\n"},
      {"record no value",
       [&] { return streams_producer_record_create(tp, nullptr, 0, nullptr, 1, &got); },
       "value is NULL\n"},
      {"record empty value",
       [&] { return streams_producer_record_create(tp, nullptr, 0, kValue, 0, &got); },
       "value size is 0\n"},
      {"record sized null key",
       [&] { return streams_producer_record_create(tp, nullptr, 3, kValue, 1, &got); },
       "key is NULL\n"},
      {"record key without size",
       [&] { return streams_producer_record_create(tp, kValue, 0, kValue, 1, &got); },
       "key is not NULL, but size is zero\n"},
      {"record no out",
       [&] { return streams_producer_record_create(tp, nullptr, 0, kValue, 1, nullptr); },
       "producer record is NULL\n"},
      {"record of a record",
       [&] { return streams_producer_record_create(rec, nullptr, 0, kValue, 1, &got); },
       "Invalid streams_topic_partition_t\n"},
      {"record destroy null", [] { return streams_producer_record_destroy(nullptr); },
       "producer record is NULL\n"},
      {"partition no out",
       [&] { return streams_producer_record_get_topic_partition(rec, nullptr); },
       "topic_partition_t is NULL\n"},
      {"key no size", [&] { return streams_producer_record_get_key(rec, &p, nullptr); },
       "key size is NULL\n"},
      {"value of a partition", [&] { return streams_producer_record_get_value(tp, &p, &sz); },
       "Invalid streams_producer_record_t\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    EXPECT_EQ(WithStderr(c.call, &line), EINVAL) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
  }
  ASSERT_EQ(streams_producer_record_get_topic_partition(rec, &got), 0);
  EXPECT_EQ(got, tp);
  ASSERT_EQ(streams_producer_record_get_key(rec, &p, &sz), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(sz, 0u);
  ASSERT_EQ(streams_producer_record_get_value(rec, &p, &sz), 0);
  EXPECT_EQ(p, kValue);
  EXPECT_EQ(sz, 1u);
  EXPECT_EQ(streams_producer_record_destroy(rec), 0);
  EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
}

TEST_F(CProducerTest, ADestroyedProducerIsRefusedWithoutBeingRead) {
  ASSERT_EQ(streams_producer_destroy(producer_), 0);
  streams_producer_t gone = producer_;
  producer_ = nullptr;
  std::string line;
  EXPECT_EQ(WithStderr([&] { return streams_producer_destroy(gone); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid streams_producer_t\n");
  EXPECT_EQ(WithStderr([&] { return streams_producer_flush(gone); }, &line), EINVAL);
  EXPECT_EQ(line, "Invalid streams_producer_t\n");
}

TEST_F(CProducerTest, ARefusedSendCallsBackBeforeItReturns) {
  struct Case {
    const char* what;
    std::string topic;
    int partition;
    int32_t err;
  };
  MakeStream(path_ + "-closed", [] {
    standin::StreamOptions o;
    o.autoCreateTopics = false;
    return o;
  }());
  const Case cases[] = {
      {"partition the topic lacks", Topic("t"), 7, EINVAL},
      {"stream creates no topics", path_ + "-closed:t", -1, EPERM},
      {"no such stream", "/streams/none:t", -1, EINVAL},
  };
  for (const Case& c : cases) {
    streams_topic_partition_t tp = nullptr;
    ASSERT_EQ(streams_topic_partition_create(c.topic.c_str(), c.partition, &tp), 0);
    streams_producer_record_t rec = nullptr;
    static const char kValue[] = "value";
    ASSERT_EQ(streams_producer_record_create(tp, "k", 1, kValue, 5, &rec), 0);
    Outcome o;
    EXPECT_EQ(streams_producer_send(producer_, rec, Note, &o), c.err) << c.what;
    EXPECT_EQ(o.calls, 1) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.partition, -1) << c.what;
    EXPECT_EQ(o.offset, -1) << c.what;
    EXPECT_EQ(o.record, rec) << c.what;
    // Idle again: it may be destroyed.
    EXPECT_EQ(streams_producer_record_destroy(rec), 0) << c.what;
    EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
  }
  int n = 9;
  EXPECT_NE(streams_producer_get_num_partitions(producer_, "/streams/none:t", &n), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(CProducerTest, EachSendCallsBackOnceWithItsOffsetAndMaySendAgain) {
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create(Topic("orders").c_str(), 1, &tp), 0);
  static const char kValue[] = "value";
  std::vector<streams_producer_record_t> recs(5);
  for (auto& r : recs) ASSERT_EQ(streams_producer_record_create(tp, nullptr, 0, kValue, 5, &r), 0);
  std::vector<Outcome> outs(recs.size());
  for (size_t i = 0; i < recs.size(); i++) {
    ASSERT_EQ(streams_producer_send(producer_, recs[i], Note, &outs[i]), 0);
  }
  // In use until its callback: refused again, and not destroyed.
  std::string line;
  EXPECT_EQ(
      WithStderr([&] { return streams_producer_send(producer_, recs[0], Note, &outs[0]); }, &line),
      EINVAL);
  EXPECT_EQ(line, "Cannot send the record again before callback is returned\n");
  EXPECT_EQ(WithStderr([&] { return streams_producer_record_destroy(recs[0]); }, &line), EINVAL);
  EXPECT_EQ(line, "Cannot destroy the record before the callback is returned\n");
  ASSERT_EQ(streams_producer_flush(producer_), 0);
  for (size_t i = 0; i < recs.size(); i++) {
    EXPECT_EQ(outs[i].calls, 1) << i;
    EXPECT_EQ(outs[i].err, 0) << i;
    EXPECT_EQ(outs[i].partition, 1) << i;
    EXPECT_EQ(outs[i].offset, static_cast<int64_t>(i) + 1) << i;
  }
  // A callback that sends its record again.
  Resender twice;
  twice.producer = producer_;
  ASSERT_EQ(streams_producer_send(producer_, recs[0], Resend, &twice), 0);
  ASSERT_EQ(streams_producer_flush(producer_), 0);
  ASSERT_EQ(streams_producer_flush(producer_), 0);
  EXPECT_EQ(twice.first.calls, 1);
  EXPECT_EQ(twice.second.calls, 1);
  EXPECT_EQ(twice.second.offset, twice.first.offset + 1);
  int n = 0;
  EXPECT_EQ(streams_producer_get_num_partitions(producer_, Topic("orders").c_str(), &n), 0);
  EXPECT_EQ(n, 3);
  for (auto& r : recs) EXPECT_EQ(streams_producer_record_destroy(r), 0);
  EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
}

// The threads that callbacks ran on.
struct CallbackThreads {
  std::mutex mu;
  std::vector<std::thread::id> ids;
  int errors = 0;
};

void NoteThread(int32_t err, streams_producer_record_t, int, int64_t, void* ctx) {
  auto* t = static_cast<CallbackThreads*>(ctx);
  std::lock_guard<std::mutex> l(t->mu);
  t->ids.push_back(std::this_thread::get_id());
  if (err != 0) t->errors++;
}

// Records wait in their partitions (the producer lingers long) until a
// flush or the destroy writes them; the callbacks still run on write-queue
// threads, never inside the call on the caller's.
TEST_F(CProducerTest, FlushAndDestroyLeaveTheCallbacksToWriteQueueThreads) {
  ASSERT_EQ(streams_config_set(cfg_, "streams.buffer.max.time.ms", "600000"), 0);
  const char* ends[] = {"flush", "destroy"};
  for (const char* end : ends) {
    streams_producer_t p = nullptr;
    ASSERT_EQ(streams_producer_create(cfg_, &p), 0) << end;
    std::vector<streams_topic_partition_t> tps(3);
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(streams_topic_partition_create(Topic("threads").c_str(), i, &tps[i]), 0);
    }
    static const char kValue[] = "value";
    std::vector<streams_producer_record_t> recs(9);
    CallbackThreads seen;
    for (size_t i = 0; i < recs.size(); i++) {
      ASSERT_EQ(streams_producer_record_create(tps[i % 3], nullptr, 0, kValue, 5, &recs[i]), 0);
      ASSERT_EQ(streams_producer_send(p, recs[i], NoteThread, &seen), 0) << end;
    }
    if (std::strcmp(end, "flush") == 0) {
      ASSERT_EQ(streams_producer_flush(p), 0);
      {
        std::lock_guard<std::mutex> l(seen.mu);
        EXPECT_EQ(seen.ids.size(), recs.size()) << "all called back when the flush returns";
      }
      ASSERT_EQ(streams_producer_destroy(p), 0);
    } else {
      ASSERT_EQ(streams_producer_destroy(p), 0);
    }
    EXPECT_EQ(seen.ids.size(), recs.size()) << end;
    EXPECT_EQ(seen.errors, 0) << end;
    for (std::thread::id id : seen.ids) EXPECT_NE(id, std::this_thread::get_id()) << end;
    for (auto r : recs) EXPECT_EQ(streams_producer_record_destroy(r), 0);
    for (auto tp : tps) EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
