/*
 * Sends keyed messages to the topic /demo/s:orders, which the first send
 * creates (the stream creates topics by first use), notes the partition and
 * offset that each message's callback reports, flushes, and checks that
 * every partition got the offsets 1 to n in the order the messages were
 * sent. Run it under a stand-in cluster that holds the stream:
 *
 *   tyrn-standin --stream /demo/s -- ./streams_produce
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <tyrn/streams.h>

#define TOPIC "/demo/s:orders"
#define MESSAGES 300
#define CUSTOMERS 7
#define MAX_PARTITIONS 64

struct outcome {
  int called;
  int32_t err;
  int partition;
  int64_t offset;
};

static void on_sent(int32_t err, streams_producer_record_t record, int partition, int64_t offset,
                    void* ctx) {
  struct outcome* o = ctx;
  (void)record;
  o->called++;
  o->err = err;
  o->partition = partition;
  o->offset = offset;
}

static int fail(const char* what, int32_t err) {
  fprintf(stderr, "streams_produce: %s failed: %d\n", what, (int)err);
  return 1;
}

int main(void) {
  static char values[MESSAGES][32];
  static char keys[CUSTOMERS][16];
  static streams_producer_record_t records[MESSAGES];
  static struct outcome outcomes[MESSAGES];
  streams_topic_partition_t customers[CUSTOMERS];
  streams_config_t config;
  streams_producer_t producer;
  int32_t err;
  int i;

  if ((err = streams_config_create(&config)) != 0) return fail("streams_config_create", err);
  /* One flush of a partition at a time: its rows, and so its offsets,
   * follow the send order. */
  err = streams_config_set(config, "streams.parallel.flushers.per.partition", "false");
  if (err != 0) return fail("streams_config_set", err);
  err = streams_producer_create(config, &producer);
  streams_config_destroy(config);
  if (err != 0) return fail("streams_producer_create", err);

  /* One handle per key, of partition -1: the producer picks each record's
   * partition anew from its key's hash, so a key's messages all go to one
   * partition. The handle itself keeps no partition. */
  for (i = 0; i < CUSTOMERS; i++) {
    snprintf(keys[i], sizeof(keys[i]), "customer-%d", i);
    err = streams_topic_partition_create(TOPIC, -1, &customers[i]);
    if (err != 0) return fail("streams_topic_partition_create", err);
  }
  for (i = 0; i < MESSAGES; i++) {
    const int c = i % CUSTOMERS;
    snprintf(values[i], sizeof(values[i]), "order %d of %s", i, keys[c]);
    err = streams_producer_record_create(customers[c], keys[c], (uint32_t)strlen(keys[c]),
                                         values[i], (uint32_t)strlen(values[i]), &records[i]);
    if (err != 0) return fail("streams_producer_record_create", err);
    err = streams_producer_send(producer, records[i], on_sent, &outcomes[i]);
    if (err != 0) return fail("streams_producer_send", err);
  }
  /* Every callback has run when the flush returns. */
  if ((err = streams_producer_flush(producer)) != 0) return fail("streams_producer_flush", err);

  int partitions = 0;
  err = streams_producer_get_num_partitions(producer, TOPIC, &partitions);
  if (err != 0) return fail("streams_producer_get_num_partitions", err);
  if (partitions < 1 || partitions > MAX_PARTITIONS) {
    fprintf(stderr, "streams_produce: %d partitions\n", partitions);
    return 1;
  }

  int64_t last[MAX_PARTITIONS] = {0};
  for (i = 0; i < MESSAGES; i++) {
    const struct outcome* o = &outcomes[i];
    if (o->called != 1 || o->err != 0) {
      fprintf(stderr, "streams_produce: message %d: %d callbacks, error %d\n", i, o->called,
              (int)o->err);
      return 1;
    }
    if (o->partition < 0 || o->partition >= partitions || o->offset != last[o->partition] + 1) {
      fprintf(stderr, "streams_produce: message %d: partition %d offset %" PRId64 "\n", i,
              o->partition, o->offset);
      return 1;
    }
    last[o->partition] = o->offset;
  }
  for (i = 0; i < partitions; i++) {
    printf("partition %d of %s: offsets 1 to %" PRId64 "\n", i, TOPIC, last[i]);
  }

  for (i = 0; i < MESSAGES; i++) streams_producer_record_destroy(records[i]);
  for (i = 0; i < CUSTOMERS; i++) streams_topic_partition_destroy(customers[i]);
  if ((err = streams_producer_destroy(producer)) != 0) return fail("streams_producer_destroy", err);
  printf("sent %d messages to %s\n", MESSAGES, TOPIC);
  return 0;
}
