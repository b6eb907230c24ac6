/*
 * examples/streams_consume.c: reads back every message of a topic, as a
 * member of a consumer group, and commits what it read.
 *
 * It first learns where each partition ends (a consumer without a group,
 * assigned every partition and sought to the end), then subscribes to the
 * topic in the group "demo-readers", polls until every partition has been
 * read to that end, checks that each partition's offsets are exactly 1 to
 * its last, and commits. Run it after examples/streams_produce.c:
 *
 *   tyrn-standin --stream /demo/s -- sh -c './streams_produce && ./streams_consume'
 *
 * The topic is /demo/s:orders unless named as the first argument.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tyrn/streams.h>

#define MAX_PARTITIONS 64
#define WAIT_SECONDS 60

static int fail(const char* what, int32_t err) {
  fprintf(stderr, "streams_consume: %s failed with %d\n", what, (int)err);
  return 1;
}

/* Partition handles of every partition of the topic. */
static int make_partitions(const char* topic, uint32_t n, streams_topic_partition_t* tps) {
  uint32_t i;
  for (i = 0; i < n; i++) {
    int32_t err = streams_topic_partition_create(topic, (int)i, &tps[i]);
    if (err != 0) return fail("streams_topic_partition_create", err);
  }
  return 0;
}

/* The offset after the last message of each partition. */
static int find_ends(const char* topic, streams_topic_partition_t* tps, uint32_t n, int64_t* ends) {
  streams_consumer_t probe = NULL;
  uint32_t i;
  int32_t err = streams_consumer_create(NULL, &probe);
  if (err != 0) return fail("streams_consumer_create", err);
  if ((err = streams_consumer_assign_partitions(probe, tps, n)) != 0)
    return fail("streams_consumer_assign_partitions", err);
  if ((err = streams_consumer_seek_to_end(probe, tps, n)) != 0)
    return fail("streams_consumer_seek_to_end", err);
  for (i = 0; i < n; i++) {
    if ((err = streams_consumer_position(probe, tps[i], &ends[i])) != 0)
      return fail("streams_consumer_position", err);
  }
  streams_consumer_destroy(probe);
  (void)topic;
  return 0;
}

static void on_assign(streams_topic_partition_t* tps, uint32_t count, void* ctx) {
  (void)tps;
  (void)ctx;
  printf("assigned %u partition(s)\n", (unsigned)count);
}

/* Takes the messages of one record; 1 when an offset is out of order. */
static int take(streams_consumer_record_t rec, int64_t* next, uint32_t n, long* total) {
  streams_topic_partition_t tp = NULL;
  int partition = -1;
  uint32_t count = 0;
  uint32_t m;
  streams_consumer_record_get_topic_partition(rec, &tp);
  streams_topic_partition_get_partition_id(tp, &partition);
  streams_consumer_record_get_message_count(rec, &count);
  if (partition < 0 || (uint32_t)partition >= n) return 1;
  for (m = 0; m < count; m++) {
    int64_t offset = 0;
    void* value = NULL;
    uint32_t value_size = 0;
    streams_msg_get_offset(rec, m, &offset);
    streams_msg_get_value(rec, m, &value, &value_size);
    if (offset == 0 && value == NULL) continue; /* the end of the partition */
    if (offset != next[partition] || value_size == 0) {
      fprintf(stderr, "streams_consume: partition %d gave offset %" PRId64 ", not %" PRId64 "\n",
              partition, offset, next[partition]);
      return 1;
    }
    next[partition]++;
    (*total)++;
  }
  return 0;
}

static int all_read(const int64_t* next, const int64_t* ends, uint32_t n) {
  uint32_t i;
  for (i = 0; i < n; i++) {
    if (next[i] < ends[i]) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  const char* topic = argc > 1 ? argv[1] : "/demo/s:orders";
  streams_topic_partition_t tps[MAX_PARTITIONS];
  int64_t ends[MAX_PARTITIONS];
  int64_t next[MAX_PARTITIONS];
  uint32_t n = 0;
  uint32_t i;
  long total = 0;
  int bad = 0;
  time_t deadline;
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  int32_t err;

  if ((err = streams_config_create(&config)) != 0) return fail("streams_config_create", err);
  if ((err = streams_consumer_create(config, &consumer)) != 0)
    return fail("streams_consumer_create", err);
  if ((err = streams_consumer_get_num_partitions(consumer, topic, &n)) != 0)
    return fail("streams_consumer_get_num_partitions", err);
  streams_consumer_destroy(consumer);
  if (n == 0 || n > MAX_PARTITIONS) return fail("counting partitions", (int32_t)n);
  if (make_partitions(topic, n, tps) != 0 || find_ends(topic, tps, n, ends) != 0) return 1;

  /* The reader: a member of a group that starts at the beginning. */
  if ((err = streams_config_set(config, "group.id", "demo-readers")) != 0 ||
      (err = streams_config_set(config, "auto.offset.reset", "earliest")) != 0 ||
      (err = streams_config_set(config, "enable.auto.commit", "false")) != 0)
    return fail("streams_config_set", err);
  if ((err = streams_consumer_create(config, &consumer)) != 0)
    return fail("streams_consumer_create", err);
  streams_config_destroy(config);
  if ((err = streams_consumer_subscribe_topics(consumer, &topic, 1, on_assign, NULL, NULL)) != 0)
    return fail("streams_consumer_subscribe_topics", err);

  for (i = 0; i < n; i++) next[i] = 1;
  deadline = time(NULL) + WAIT_SECONDS;
  while (!bad && !all_read(next, ends, n) && time(NULL) < deadline) {
    streams_consumer_record_t* recs = NULL;
    uint32_t count = 0;
    uint32_t r;
    if ((err = streams_consumer_poll(consumer, 500, &recs, &count)) != 0)
      return fail("streams_consumer_poll", err);
    for (r = 0; r < count; r++) {
      bad |= take(recs[r], next, n, &total);
      streams_consumer_record_destroy(recs[r]);
    }
  }
  if (bad) return 1;
  if (!all_read(next, ends, n)) return fail("reading every message in time", 0);
  if (total == 0) return fail("finding messages", 0);

  if ((err = streams_consumer_commit_all_sync(consumer)) != 0)
    return fail("streams_consumer_commit_all_sync", err);
  for (i = 0; i < n; i++) {
    int64_t committed = 0;
    if ((err = streams_consumer_committed(consumer, tps[i], &committed)) != 0 &&
        !(err == 42 && ends[i] == 1)) /* 42: nothing to commit in an empty partition */
      return fail("streams_consumer_committed", err);
    if (err == 0 && committed != ends[i]) return fail("committing", (int32_t)committed);
    printf("partition %u: offsets 1 to %" PRId64 ", committed\n", (unsigned)i, ends[i] - 1);
    streams_topic_partition_destroy(tps[i]);
  }
  streams_consumer_destroy(consumer);
  printf("read %ld message(s) of %s\n", total, topic);
  return 0;
}
