// The C interface's configuration and topic-partition handles: argument
// checks, their order and lines, and what the handles hand back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/vardel/capture_stderr.h"
#include "tests/vardel/vardel_fixture.h"
#include "tyrn/streams.h"

namespace {

using tyrn::fs::testing::WithStderr;

TEST(StreamsCHandles, TopicPartitionNamesFollowTheFullNameRule) {
  struct Case {
    std::string name;
    int partition;
    std::string line;  // empty: accepted
    std::string stream;
  } cases[] = {
      {"/s:t", -1, "", "/s"},
      {"/a/b:c", 2, "", "/a/b"},
      {"/a:b/c:d", 0, "", "/a:b/c"},
      {"/s:...", 0, "", "/s"},
      {"/s:" + std::string(255, 'x'), 0, "", "/s"},
      {"/s:" + std::string(256, 'x'), 0, "Topic name is not valid\n", ""},
      {"/s:t", -2, "Partition id can not be negative\n", ""},
      {"", -5, "Topic name has length zero\n", ""},
      {"/:t", 0, "Topic name is not valid\n", ""},
      {"s:t", 0, "Topic name is not valid\n", ""},
      {"/a/:t", 0, "Topic name is not valid\n", ""},
      {"/s:", 0, "Topic name is not valid\n", ""},
      {"/s:a:b", 0, "Topic name is not valid\n", ""},
      {"/s:.", 0, "Topic name is not valid\n", ""},
      {"/s:..", 0, "Topic name is not valid\n", ""},
      {"/s:a b", 0, "Topic name is not valid\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.partition));
    streams_topic_partition_t tp = nullptr;
    std::string line;
    const int32_t r = WithStderr(
        [&] { return streams_topic_partition_create(c.name.c_str(), c.partition, &tp); }, &line);
    EXPECT_EQ(line, c.line);
    if (!c.line.empty()) {
      EXPECT_EQ(r, EINVAL);
      EXPECT_EQ(tp, nullptr);
      continue;
    }
    ASSERT_EQ(r, 0);
    char* name = nullptr;
    int id = 7;
    ASSERT_EQ(streams_topic_partition_get_topic_name(tp, &name), 0);
    ASSERT_EQ(streams_topic_partition_get_partition_id(tp, &id), 0);
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_EQ(id, c.partition);
    EXPECT_EQ(std::string(name, c.stream.size()), c.stream);
    EXPECT_EQ(name[c.stream.size()], ':');
    EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
  }
}

TEST(StreamsCHandles, ArgumentsAreCheckedInOrderAndKindsAreTold) {
  streams_config_t cfg = nullptr;
  ASSERT_EQ(streams_config_create(&cfg), 0);
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/s:t", 1, &tp), 0);
  char* name = nullptr;
  int id = 0;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {"create null", [] { return streams_config_create(nullptr); }, "Config is NULL\n"},
      {"destroy null", [] { return streams_config_destroy(nullptr); }, "Streams config is NULL\n"},
      {"destroy other kind", [&] { return streams_config_destroy(tp); },
       "Invalid streams_config_t\n"},
      {"set null", [] { return streams_config_set(nullptr, "a", "b"); },
       "Streams config is NULL\n"},
      {"set no name", [&] { return streams_config_set(cfg, nullptr, "b"); },
       "Param name is NULL\n"},
      // The value is checked before the kind of handle.
      {"set no value, other kind", [&] { return streams_config_set(tp, "a", nullptr); },
       "Param value is NULL\n"},
      {"set other kind", [&] { return streams_config_set(tp, "a", "b"); },
       "Invalid streams_config_t\n"},
      {"print other kind", [&] { return streams_config_print(tp); }, "Invalid streams_config_t\n"},
      {"partition name null", [] { return streams_topic_partition_create(nullptr, 0, nullptr); },
       "Topic name is NULL\n"},
      // The out-pointer is checked before the name's validity.
      {"partition out null", [] { return streams_topic_partition_create("bad", 0, nullptr); },
       "Partition is NULL\n"},
      {"partition destroy null", [] { return streams_topic_partition_destroy(nullptr); },
       "Topic partition is NULL\n"},
      {"partition destroy other kind", [&] { return streams_topic_partition_destroy(cfg); },
       "Invalid streams_topic_partition_t\n"},
      {"name out null", [&] { return streams_topic_partition_get_topic_name(tp, nullptr); },
       "Topic name is NULL\n"},
      {"name other kind", [&] { return streams_topic_partition_get_topic_name(cfg, &name); },
       "Invalid streams_topic_partition_t\n"},
      {"id out null", [&] { return streams_topic_partition_get_partition_id(tp, nullptr); },
       "Partition id is NULL\n"},
      {"id of null", [&] { return streams_topic_partition_get_partition_id(nullptr, &id); },
       "Topic partition is NULL\n"},
      {"id other kind", [&] { return streams_topic_partition_get_partition_id(cfg, &id); },
       "Invalid streams_topic_partition_t\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    EXPECT_EQ(WithStderr(c.call, &line), EINVAL) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
  }
  EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
  EXPECT_EQ(streams_config_destroy(cfg), 0);
}

// A handle is checked in the registry of live handles before anything of
// it is read: a destroyed one is refused, and nothing is touched (a leak or
// memory checker sees no read of freed memory).
TEST(StreamsCHandles, AHandleDestroyedIsRefusedAndNothingOfItIsRead) {
  streams_config_t cfg = nullptr;
  ASSERT_EQ(streams_config_create(&cfg), 0);
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/s:t", 1, &tp), 0);
  const char value[] = "v";
  streams_producer_record_t rec = nullptr;
  ASSERT_EQ(streams_producer_record_create(tp, nullptr, 0, value, 1, &rec), 0);
  ASSERT_EQ(streams_config_destroy(cfg), 0);
  ASSERT_EQ(streams_producer_record_destroy(rec), 0);
  ASSERT_EQ(streams_topic_partition_destroy(tp), 0);

  char* name = nullptr;
  const void* key = nullptr;
  uint32_t keySize = 0;
  streams_producer_record_t again = nullptr;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {"config destroyed twice", [&] { return streams_config_destroy(cfg); },
       "Invalid streams_config_t\n"},
      {"config set", [&] { return streams_config_set(cfg, "a", "b"); },
       "Invalid streams_config_t\n"},
      {"record destroyed twice", [&] { return streams_producer_record_destroy(rec); },
       "Invalid streams_producer_record_t\n"},
      {"record key", [&] { return streams_producer_record_get_key(rec, &key, &keySize); },
       "Invalid streams_producer_record_t\n"},
      {"partition destroyed twice", [&] { return streams_topic_partition_destroy(tp); },
       "Invalid streams_topic_partition_t\n"},
      {"partition name", [&] { return streams_topic_partition_get_topic_name(tp, &name); },
       "Invalid streams_topic_partition_t\n"},
      {"record of a destroyed partition",
       [&] { return streams_producer_record_create(tp, nullptr, 0, value, 1, &again); },
       "Invalid streams_topic_partition_t\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    EXPECT_EQ(WithStderr(c.call, &line), EINVAL) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
  }
  EXPECT_EQ(again, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// The library's own code holds handles directly: a sanitizer build reports
// any touch of one destroyed, of every kind, records waiting for reuse too.
TEST(StreamsCHandlesDeathTest, ASanitizerBuildReportsAUseOfADestroyedHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char value[] = "v";
  struct Kind {
    const char* what;
    std::function<void*()> makeAndDestroy;
  } kinds[] = {
      {"config",
       [] {
         streams_config_t c = nullptr;
         EXPECT_EQ(streams_config_create(&c), 0);
         EXPECT_EQ(streams_config_destroy(c), 0);
         return c;
       }},
      {"producer record",
       [&] {
         streams_topic_partition_t tp = nullptr;
         EXPECT_EQ(streams_topic_partition_create("/s:t", 1, &tp), 0);
         streams_producer_record_t r = nullptr;
         EXPECT_EQ(streams_producer_record_create(tp, nullptr, 0, value, 1, &r), 0);
         EXPECT_EQ(streams_producer_record_destroy(r), 0);
         EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
         return r;
       }},
  };
  for (const Kind& k : kinds) {
    EXPECT_DEATH(
        {
          // Past the link a waiting record keeps: its kind and contents.
          const auto* h = static_cast<const volatile char*>(k.makeAndDestroy());
          std::printf("%d\n", h[sizeof(void*) + 4]);
        },
        "use-after-poison")
        << k.what;
  }
}
#endif

// Records come and go by the thousand, in any order, on shared shards of the
// registry: each stays live until its own destroy, and only that one ends.
TEST(StreamsCHandles, RecordsDestroyedInAnyOrderEndOnlyThemselves) {
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/s:t", 1, &tp), 0);
  const char value[] = "v";
  constexpr int kRecords = 3000;
  std::vector<streams_producer_record_t> recs(kRecords);
  for (auto& r : recs) ASSERT_EQ(streams_producer_record_create(tp, value, 1, value, 1, &r), 0);
  std::mt19937 rng(33);
  std::vector<int> order(kRecords);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<bool> gone(kRecords, false);
  for (int step = 0; step < kRecords; step++) {
    ASSERT_EQ(streams_producer_record_destroy(recs[static_cast<size_t>(order[step])]), 0);
    gone[static_cast<size_t>(order[step])] = true;
    if (step % 500 != 0) continue;
    for (int i = 0; i < kRecords; i++) {
      const void* key = nullptr;
      uint32_t keySize = 0;
      std::string line;
      const int32_t rc = WithStderr(
          [&] {
            return streams_producer_record_get_key(recs[static_cast<size_t>(i)], &key, &keySize);
          },
          &line);
      ASSERT_EQ(rc, gone[static_cast<size_t>(i)] ? EINVAL : 0)
          << "record " << i << " at step " << step;
    }
  }
  EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
}

// A destroyed handle's address is held back: the handles made after it
// never have it, so that a destroy kept past its time is refused (22) and
// ends no new handle of the same kind.
TEST(StreamsCHandles, AStaleHandleNeverNamesAHandleMadeAfterIt) {
  streams_topic_partition_t tp = nullptr;
  ASSERT_EQ(streams_topic_partition_create("/s:t", 1, &tp), 0);
  const char value[] = "v";
  struct Kind {
    const char* what;
    std::function<void*()> make;
    std::function<int32_t(void*)> destroy;
  } kinds[] = {
      {"config",
       [] {
         streams_config_t c = nullptr;
         EXPECT_EQ(streams_config_create(&c), 0);
         return c;
       },
       [](void* h) { return streams_config_destroy(h); }},
      {"partition",
       [] {
         streams_topic_partition_t t = nullptr;
         EXPECT_EQ(streams_topic_partition_create("/s:t", 2, &t), 0);
         return t;
       },
       [](void* h) { return streams_topic_partition_destroy(h); }},
      {"producer record",
       [&] {
         streams_producer_record_t r = nullptr;
         EXPECT_EQ(streams_producer_record_create(tp, nullptr, 0, value, 1, &r), 0);
         return r;
       },
       [](void* h) { return streams_producer_record_destroy(h); }},
  };
  constexpr int kRounds = 300;
  for (const Kind& k : kinds) {
    std::vector<void*> stale;
    for (int i = 0; i < kRounds; i++) {
      void* h = k.make();
      ASSERT_NE(h, nullptr) << k.what;
      EXPECT_EQ(std::count(stale.begin(), stale.end(), h), 0) << k.what << " round " << i;
      ASSERT_EQ(k.destroy(h), 0) << k.what;
      stale.push_back(h);
    }
    void* live = k.make();
    for (void* h : stale) {
      std::string line;
      EXPECT_EQ(WithStderr([&] { return k.destroy(h); }, &line), EINVAL) << k.what;
    }
    EXPECT_EQ(k.destroy(live), 0) << k.what;
  }
  EXPECT_EQ(streams_topic_partition_destroy(tp), 0);
}

TEST(StreamsCHandles, ConfigurationTakesTheParsersKeys) {
  streams_config_t cfg = nullptr;
  ASSERT_EQ(streams_config_create(&cfg), 0);
  std::string line;
  EXPECT_EQ(WithStderr([&] { return streams_config_set(cfg, "no.such.key", "1"); }, &line), EINVAL);
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(streams_config_set(cfg, "buffer.memory", "1048576"), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(streams_config_print(cfg), 0);
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("1048576"), std::string::npos) << printed;
  EXPECT_EQ(streams_config_destroy(cfg), 0);
}

}  // namespace
