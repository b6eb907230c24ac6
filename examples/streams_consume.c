/*
 * examples/streams_consume.c: reads a topic back in every way a consumer
 * can, and commits what it read in every way a consumer can.
 *
 * It shows, in this order:
 *  - where each partition ends: a consumer without a group, assigned every
 *    partition and sought to the end;
 *  - assignment: it pauses the partition with the most messages, seeks every
 *    partition to its beginning and reads the others to their ends while the
 *    paused one hands out nothing, resumes it and reads it, then seeks it to
 *    an offset in its middle and reads from there;
 *  - a group: a member of the group "demo-readers" subscribed to the topic
 *    by name reads every message and commits four ways: every partition in
 *    the background and with a callback, one partition at once, one in the
 *    background with a callback, and every partition at once; each commit is
 *    checked by reading the committed offsets back;
 *  - patterns: a consumer subscribed to "<topic>.*" and one subscribed to
 *    "<topic>|refunds" read the topic, then follow a topic that the pattern
 *    matches and that is made after they subscribed (the first message sent
 *    to it makes it, as the stream creates topics by first use).
 * Offsets must come exactly in order, from 1 or from the offset sought.
 * Run it after examples/streams_produce.c:
 *
 *   tyrn-standin --stream /demo/s -- sh -c './streams_produce && ./streams_consume'
 *
 * The topic is /demo/s:orders unless named as the first argument.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tyrn/streams.h>

#define MAX_PARTITIONS 64
#define MAX_NAME 512
#define WAIT_SECONDS 60
#define POLL_MS 200
#define NEW_TOPIC_MESSAGES 12
#define KEYS 4

static int fail(const char* what, int32_t err) {
  fprintf(stderr, "streams_consume: %s failed with %d\n", what, (int)err);
  return 1;
}

static int complain(const char* what) {
  fprintf(stderr, "streams_consume: %s\n", what);
  return 1;
}

/* ---- What a consumer read, per partition ---- */

struct part {
  char topic[MAX_NAME];
  int id;
  int64_t next; /* the offset expected next */
  int64_t end;  /* read until next reaches it */
  int paused;   /* a message of it is an error */
  long count;
};

struct tally {
  struct part parts[2 * MAX_PARTITIONS];
  int n;
  int bad;
};

static struct part* part_of(struct tally* t, const char* topic, int id) {
  int i;
  for (i = 0; i < t->n; i++) {
    if (t->parts[i].id == id && strcmp(t->parts[i].topic, topic) == 0) return &t->parts[i];
  }
  if (t->n == (int)(sizeof(t->parts) / sizeof(t->parts[0]))) return NULL;
  struct part* p = &t->parts[t->n++];
  memset(p, 0, sizeof(*p));
  snprintf(p->topic, sizeof(p->topic), "%s", topic);
  p->id = id;
  p->next = 1;
  return p;
}

/* Reads partition `id` of `topic` from offset `next` up to `end`. */
static void expect(struct tally* t, const char* topic, int id, int64_t next, int64_t end) {
  struct part* p = part_of(t, topic, id);
  if (p == NULL) return;
  p->next = next;
  p->end = end;
  p->paused = 0;
}

/* Takes the messages of one record, checking their order. */
static void take(struct tally* t, streams_consumer_record_t rec) {
  streams_topic_partition_t tp = NULL;
  char* topic = NULL;
  int id = -1;
  uint32_t count = 0;
  uint32_t m;
  struct part* p;
  streams_consumer_record_get_topic_partition(rec, &tp);
  streams_topic_partition_get_topic_name(tp, &topic);
  streams_topic_partition_get_partition_id(tp, &id);
  streams_consumer_record_get_message_count(rec, &count);
  if ((p = part_of(t, topic, id)) == NULL) {
    t->bad = complain("too many partitions");
    return;
  }
  for (m = 0; m < count; m++) {
    int64_t offset = 0;
    void* value = NULL;
    uint32_t value_size = 0;
    streams_msg_get_offset(rec, m, &offset);
    streams_msg_get_value(rec, m, &value, &value_size);
    if (offset == 0 && value == NULL) continue; /* the end of the partition */
    if (p->paused) {
      fprintf(stderr, "streams_consume: paused partition %d gave offset %" PRId64 "\n", id, offset);
      t->bad = 1;
    } else if (offset != p->next || value_size == 0) {
      fprintf(stderr, "streams_consume: %s/%d gave offset %" PRId64 ", not %" PRId64 "\n", topic,
              id, offset, p->next);
      t->bad = 1;
    }
    p->next = offset + 1;
    p->count++;
  }
}

static int all_read(const struct tally* t) {
  int i;
  for (i = 0; i < t->n; i++) {
    if (t->parts[i].next < t->parts[i].end) return 0;
  }
  return 1;
}

static long total_of(const struct tally* t, const char* topic) {
  long total = 0;
  int i;
  for (i = 0; i < t->n; i++) {
    if (strcmp(t->parts[i].topic, topic) == 0) total += t->parts[i].count;
  }
  return total;
}

/* One poll, its records taken and destroyed. */
static int poll_once(streams_consumer_t c, struct tally* t) {
  streams_consumer_record_t* recs = NULL;
  uint32_t count = 0;
  uint32_t r;
  int32_t err = streams_consumer_poll(c, POLL_MS, &recs, &count);
  for (r = 0; r < count; r++) {
    take(t, recs[r]);
    streams_consumer_record_destroy(recs[r]);
  }
  if (err != 0) return fail("streams_consumer_poll", err);
  return t->bad;
}

/* Polls until every expected partition is read to its end. */
static int read_all(streams_consumer_t c, struct tally* t) {
  time_t deadline = time(NULL) + WAIT_SECONDS;
  while (!all_read(t)) {
    if (time(NULL) >= deadline) return complain("reading every message in time failed");
    if (poll_once(c, t) != 0) return 1;
  }
  return 0;
}

/* ---- Partitions of a topic ---- */

static int make_partitions(const char* topic, uint32_t n, streams_topic_partition_t* tps) {
  uint32_t i;
  for (i = 0; i < n; i++) {
    int32_t err = streams_topic_partition_create(topic, (int)i, &tps[i]);
    if (err != 0) return fail("streams_topic_partition_create", err);
  }
  return 0;
}

static void destroy_partitions(streams_topic_partition_t* tps, uint32_t n) {
  uint32_t i;
  for (i = 0; i < n; i++) streams_topic_partition_destroy(tps[i]);
}

struct setting {
  const char* name;
  const char* value;
};

/* A consumer made with `settings`, which end with a NULL name. */
static int make_consumer(const struct setting* settings, streams_consumer_t* c) {
  streams_config_t config = NULL;
  int32_t err = streams_config_create(&config);
  if (err != 0) return fail("streams_config_create", err);
  for (; settings->name != NULL; settings++) {
    if ((err = streams_config_set(config, settings->name, settings->value)) != 0)
      return fail("streams_config_set", err);
  }
  err = streams_consumer_create(config, c);
  streams_config_destroy(config);
  if (err != 0) return fail("streams_consumer_create", err);
  return 0;
}

/* The offset after the last message of each partition. */
static int find_ends(streams_topic_partition_t* tps, uint32_t n, int64_t* ends) {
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
  return 0;
}

static void on_assign(streams_topic_partition_t* tps, uint32_t count, void* ctx) {
  char* first = NULL;
  if (count > 0) streams_topic_partition_get_topic_name(tps[0], &first);
  printf("%s: assigned %u partition(s)%s%s\n", (const char*)ctx, (unsigned)count,
         first != NULL ? ", the first of " : "", first != NULL ? first : "");
}

/* ---- Assignment: pause, resume and seek ---- */

static const struct setting from_the_beginning[] = {{"auto.offset.reset", "earliest"},
                                                    {NULL, NULL}};

static int read_assigned(const char* topic, streams_topic_partition_t* tps, uint32_t n,
                         const int64_t* ends) {
  struct tally t;
  streams_consumer_t c = NULL;
  uint32_t i;
  uint32_t p = 0;
  int quiet;
  int64_t middle;
  int32_t err;

  for (i = 1; i < n; i++) {
    if (ends[i] > ends[p]) p = i;
  }
  if (ends[p] <= 1) return complain("the topic holds no message");
  middle = 1 + (ends[p] - 1) / 2;

  if (make_consumer(from_the_beginning, &c) != 0) return 1;
  if ((err = streams_consumer_assign_partitions(c, tps, n)) != 0)
    return fail("streams_consumer_assign_partitions", err);

  /* A partition paused before the seek stays paused after it. */
  if ((err = streams_consumer_pause(c, &tps[p], 1)) != 0)
    return fail("streams_consumer_pause", err);
  if ((err = streams_consumer_seek_to_beginning(c, tps, n)) != 0)
    return fail("streams_consumer_seek_to_beginning", err);
  memset(&t, 0, sizeof(t));
  for (i = 0; i < n; i++) {
    if (i != p) expect(&t, topic, (int)i, 1, ends[i]);
  }
  part_of(&t, topic, (int)p)->paused = 1;
  if (read_all(c, &t) != 0) return 1;
  for (quiet = 0; quiet < 5; quiet++) {
    if (poll_once(c, &t) != 0) return 1;
  }
  printf("assignment: partition %u paused; the others read from their beginning to their end\n",
         (unsigned)p);

  if ((err = streams_consumer_resume(c, &tps[p], 1)) != 0)
    return fail("streams_consumer_resume", err);
  expect(&t, topic, (int)p, 1, ends[p]);
  if (read_all(c, &t) != 0) return 1;
  printf("assignment: partition %u resumed, offsets 1 to %" PRId64 "\n", (unsigned)p, ends[p] - 1);

  if ((err = streams_consumer_seek(c, tps[p], middle)) != 0)
    return fail("streams_consumer_seek", err);
  expect(&t, topic, (int)p, middle, ends[p]);
  if (read_all(c, &t) != 0) return 1;
  for (i = 0; i < n; i++) {
    int64_t position = 0;
    if ((err = streams_consumer_position(c, tps[i], &position)) != 0)
      return fail("streams_consumer_position", err);
    if (position != ends[i]) return fail("reaching the end", (int32_t)position);
  }
  printf("assignment: partition %u sought to offset %" PRId64 ", read from there to %" PRId64 "\n",
         (unsigned)p, middle, ends[p] - 1);
  streams_consumer_destroy(c);
  return 0;
}

/* ---- A group and its commits ---- */

/* What the callback of an asynchronous commit reported. */
struct commit_wait {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int done;
  int32_t err;
  uint32_t count;
  int ids[MAX_PARTITIONS];
  int64_t offsets[MAX_PARTITIONS];
  streams_topic_partition_t first;
};

static void on_commit(int32_t err, streams_topic_partition_t* tps, int64_t* offsets, uint32_t count,
                      void* ctx) {
  struct commit_wait* w = ctx;
  uint32_t i;
  pthread_mutex_lock(&w->mu);
  w->err = err;
  w->count = count;
  w->first = count > 0 ? tps[0] : NULL;
  for (i = 0; i < count && i < MAX_PARTITIONS; i++) {
    streams_topic_partition_get_partition_id(tps[i], &w->ids[i]);
    w->offsets[i] = offsets[i];
  }
  w->done = 1;
  pthread_cond_signal(&w->cv);
  pthread_mutex_unlock(&w->mu);
}

static void commit_wait_init(struct commit_wait* w) {
  memset(w, 0, sizeof(*w));
  pthread_mutex_init(&w->mu, NULL);
  pthread_cond_init(&w->cv, NULL);
}

/* Waits for the callback; 1 when the commit failed. */
static int commit_wait_end(struct commit_wait* w) {
  struct timespec deadline;
  int done;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += WAIT_SECONDS;
  pthread_mutex_lock(&w->mu);
  while (!w->done) {
    if (pthread_cond_timedwait(&w->cv, &w->mu, &deadline) != 0) break;
  }
  done = w->done;
  pthread_mutex_unlock(&w->mu);
  if (!done) {
    /* The callback may still come and write to *w: end the program here. */
    complain("the commit callback did not come in time");
    exit(1);
  }
  pthread_cond_destroy(&w->cv);
  pthread_mutex_destroy(&w->mu);
  if (w->err != 0) return fail("the asynchronous commit", w->err);
  return 0;
}

/* Checks that the committed offset of `tp` is `want`. */
static int check_committed(streams_consumer_t c, streams_topic_partition_t tp, int64_t want) {
  int64_t committed = 0;
  int32_t err = streams_consumer_committed(c, tp, &committed);
  if (err != 0) return fail("streams_consumer_committed", err);
  if (committed != want) return fail("committing", (int32_t)committed);
  return 0;
}

/* Every partition in the background: the callback names each partition that
 * held messages, with its end. */
static int commit_all_async(streams_consumer_t c, const int64_t* ends, uint32_t n) {
  struct commit_wait w;
  uint32_t i;
  uint32_t with_messages = 0;
  int32_t err;
  commit_wait_init(&w);
  if ((err = streams_consumer_commit_all_async(c, on_commit, &w)) != 0)
    return fail("streams_consumer_commit_all_async", err);
  if (commit_wait_end(&w) != 0) return 1;
  for (i = 0; i < n; i++) with_messages += ends[i] > 1;
  if (w.count != with_messages) return fail("committing every partition", (int32_t)w.count);
  for (i = 0; i < w.count; i++) {
    if (w.ids[i] < 0 || (uint32_t)w.ids[i] >= n || w.offsets[i] != ends[w.ids[i]])
      return fail("committing a partition's end", w.ids[i]);
  }
  printf("group: committed %u partition(s) in the background; the callback named each\n",
         (unsigned)w.count);
  return 0;
}

/* One partition at once, and one in the background, each to `cursor`. */
static int commit_one_each_way(streams_consumer_t c, streams_topic_partition_t a,
                               streams_topic_partition_t b, int64_t cursor) {
  struct commit_wait w;
  int32_t err;
  if ((err = streams_consumer_commit_sync(c, &a, &cursor, 1)) != 0)
    return fail("streams_consumer_commit_sync", err);
  if (check_committed(c, a, cursor) != 0) return 1;
  commit_wait_init(&w);
  if ((err = streams_consumer_commit_async(c, &b, &cursor, 1, on_commit, &w)) != 0)
    return fail("streams_consumer_commit_async", err);
  if (commit_wait_end(&w) != 0) return 1;
  if (w.count != 1 || w.first != b || w.offsets[0] != cursor)
    return complain("the commit callback named other partitions");
  if (check_committed(c, b, cursor) != 0) return 1;
  printf("group: committed offset %" PRId64
         " of one partition at once, of another in the "
         "background\n",
         cursor);
  return 0;
}

/* A member of a group that starts at the beginning and commits itself. */
static const struct setting reader[] = {{"group.id", "demo-readers"},
                                        {"auto.offset.reset", "earliest"},
                                        {"enable.auto.commit", "false"},
                                        {NULL, NULL}};

static int read_in_group(const char* topic, streams_topic_partition_t* tps, uint32_t n,
                         const int64_t* ends) {
  struct tally t;
  streams_consumer_t c = NULL;
  uint32_t i;
  int32_t err;

  if (make_consumer(reader, &c) != 0) return 1;
  if ((err = streams_consumer_subscribe_topics(c, &topic, 1, on_assign, NULL, "group")) != 0)
    return fail("streams_consumer_subscribe_topics", err);

  memset(&t, 0, sizeof(t));
  for (i = 0; i < n; i++) expect(&t, topic, (int)i, 1, ends[i]);
  if (read_all(c, &t) != 0) return 1;
  if (total_of(&t, topic) == 0) return complain("finding messages failed");
  printf("group: read %ld message(s) of %s\n", total_of(&t, topic), topic);

  if (commit_all_async(c, ends, n) != 0) return 1;
  if (commit_one_each_way(c, tps[0], tps[n - 1], 1) != 0) return 1;
  if ((err = streams_consumer_commit_all_sync(c)) != 0)
    return fail("streams_consumer_commit_all_sync", err);
  for (i = 0; i < n; i++) {
    int64_t committed = 0;
    if ((err = streams_consumer_committed(c, tps[i], &committed)) != 0 &&
        !(err == 42 && ends[i] == 1)) /* 42: nothing to commit in an empty partition */
      return fail("streams_consumer_committed", err);
    if (err == 0 && committed != ends[i]) return fail("committing", (int32_t)committed);
    printf("partition %u: offsets 1 to %" PRId64 ", committed\n", (unsigned)i, ends[i] - 1);
  }
  streams_consumer_destroy(c);
  return 0;
}

/* ---- Patterns, and topics made after the subscription ---- */

struct sent {
  int partition;
  int64_t offset;
  int32_t err;
};

static void on_sent(int32_t err, streams_producer_record_t record, int partition, int64_t offset,
                    void* ctx) {
  struct sent* s = ctx;
  (void)record;
  s->err = err;
  s->partition = partition;
  s->offset = offset;
}

/* Sends keyed messages to `topic`, which the first of them makes, and notes
 * where each partition ends. */
static int send_to_new_topic(const char* topic, int64_t* ends, uint32_t* n) {
  static const char* const keys[KEYS] = {"north", "south", "east", "west"};
  char values[NEW_TOPIC_MESSAGES][32];
  streams_producer_record_t records[NEW_TOPIC_MESSAGES];
  struct sent sent[NEW_TOPIC_MESSAGES];
  streams_topic_partition_t tps[KEYS];
  streams_producer_t producer = NULL;
  int partitions = 0;
  int i;
  int32_t err;

  if ((err = streams_producer_create(NULL, &producer)) != 0)
    return fail("streams_producer_create", err);
  /* One handle per key, of partition -1: each record's partition is
   * picked anew from its key's hash, so a key's messages all go to one
   * partition. The handle itself keeps no partition. */
  for (i = 0; i < KEYS; i++) {
    if ((err = streams_topic_partition_create(topic, -1, &tps[i])) != 0)
      return fail("streams_topic_partition_create", err);
  }
  for (i = 0; i < NEW_TOPIC_MESSAGES; i++) {
    const char* key = keys[i % KEYS];
    snprintf(values[i], sizeof(values[i]), "message %d", i);
    err = streams_producer_record_create(tps[i % KEYS], key, (uint32_t)strlen(key), values[i],
                                         (uint32_t)strlen(values[i]), &records[i]);
    if (err != 0) return fail("streams_producer_record_create", err);
    if ((err = streams_producer_send(producer, records[i], on_sent, &sent[i])) != 0)
      return fail("streams_producer_send", err);
  }
  /* Every callback has run when the flush returns. */
  if ((err = streams_producer_flush(producer)) != 0) return fail("streams_producer_flush", err);
  if ((err = streams_producer_get_num_partitions(producer, topic, &partitions)) != 0)
    return fail("streams_producer_get_num_partitions", err);
  if (partitions < 1 || partitions > MAX_PARTITIONS)
    return fail("counting partitions", (int32_t)partitions);
  *n = (uint32_t)partitions;
  for (i = 0; i < partitions; i++) ends[i] = 1;
  for (i = 0; i < NEW_TOPIC_MESSAGES; i++) {
    if (sent[i].err != 0) return fail("sending", sent[i].err);
    if (sent[i].partition < 0 || sent[i].partition >= partitions) return fail("sending", 0);
    if (sent[i].offset + 1 > ends[sent[i].partition]) ends[sent[i].partition] = sent[i].offset + 1;
  }
  for (i = 0; i < NEW_TOPIC_MESSAGES; i++) streams_producer_record_destroy(records[i]);
  for (i = 0; i < KEYS; i++) streams_topic_partition_destroy(tps[i]);
  streams_producer_destroy(producer);
  printf("made %s by sending %d message(s) to it\n", topic, NEW_TOPIC_MESSAGES);
  return 0;
}

/* The consumer's subscription must be exactly `want` (in any order). */
static int check_subscription(streams_consumer_t c, const char* const* want, uint32_t wanted) {
  char** names = NULL;
  uint32_t count = 0;
  uint32_t i;
  uint32_t j;
  uint32_t found = 0;
  int32_t err = streams_consumer_get_subscription(c, &names, &count);
  if (err != 0) return fail("streams_consumer_get_subscription", err);
  for (i = 0; i < count; i++) {
    for (j = 0; j < wanted; j++) found += strcmp(names[i], want[j]) == 0;
    printf("  subscribed: %s\n", names[i]);
    free(names[i]);
  }
  free(names);
  if (count != wanted || found != wanted) return complain("the subscription holds other topics");
  return 0;
}

/* Looks at its patterns again every second, so that new topics show soon. */
static const struct setting follower[] = {
    {"auto.offset.reset", "earliest"}, {"metadata.max.age.ms", "1000"}, {NULL, NULL}};

/* Subscribes to `pattern`, reads `topic` through it, then makes `later`, a
 * topic the pattern matches, and reads that too. */
static int follow_pattern(const char* pattern, const char* topic, uint32_t n, const int64_t* ends,
                          const char* later) {
  struct tally t;
  streams_consumer_t c = NULL;
  int64_t later_ends[MAX_PARTITIONS];
  uint32_t later_n = 0;
  uint32_t i;
  const char* both[2];
  int32_t err;

  both[0] = topic;
  both[1] = later;
  if (make_consumer(follower, &c) != 0) return 1;
  if ((err = streams_consumer_subscribe_regex(c, pattern, on_assign, NULL, (void*)pattern)) != 0)
    return fail("streams_consumer_subscribe_regex", err);

  memset(&t, 0, sizeof(t));
  for (i = 0; i < n; i++) expect(&t, topic, (int)i, 1, ends[i]);
  if (read_all(c, &t) != 0) return 1;
  printf("%s: read %ld message(s) of %s\n", pattern, total_of(&t, topic), topic);
  if (check_subscription(c, both, 1) != 0) return 1;

  if (send_to_new_topic(later, later_ends, &later_n) != 0) return 1;
  for (i = 0; i < later_n; i++) expect(&t, later, (int)i, 1, later_ends[i]);
  if (read_all(c, &t) != 0) return 1;
  printf("%s: followed %s, made after the subscription: read %ld message(s)\n", pattern, later,
         total_of(&t, later));
  if (check_subscription(c, both, 2) != 0) return 1;
  streams_consumer_destroy(c);
  return 0;
}

/* "/s:orders" gives the stream "/s" and the topic "orders". */
static int split_name(const char* full, char* stream, char* topic) {
  const char* colon = strrchr(full, ':');
  if (full[0] != '/' || colon == NULL || strlen(full) >= MAX_NAME)
    return complain("the topic is no full name /<stream>:<topic>");
  memcpy(stream, full, (size_t)(colon - full));
  stream[colon - full] = '\0';
  strcpy(topic, colon + 1);
  return 0;
}

static int read_by_patterns(const char* full, uint32_t n, const int64_t* ends) {
  char stream[MAX_NAME];
  char topic[MAX_NAME];
  char pattern[2 * MAX_NAME + 16];
  char later[2 * MAX_NAME + 16];
  if (split_name(full, stream, topic) != 0) return 1;
  snprintf(pattern, sizeof(pattern), "%s:%s.*", stream, topic);
  snprintf(later, sizeof(later), "%s:%s.returns", stream, topic);
  if (follow_pattern(pattern, full, n, ends, later) != 0) return 1;
  snprintf(pattern, sizeof(pattern), "%s:%s|refunds", stream, topic);
  snprintf(later, sizeof(later), "%s:refunds", stream);
  return follow_pattern(pattern, full, n, ends, later);
}

int main(int argc, char** argv) {
  const char* topic = argc > 1 ? argv[1] : "/demo/s:orders";
  streams_topic_partition_t tps[MAX_PARTITIONS];
  int64_t ends[MAX_PARTITIONS];
  uint32_t n = 0;
  uint32_t i;
  long total = 0;
  streams_consumer_t consumer = NULL;
  int32_t err;

  if ((err = streams_consumer_create(NULL, &consumer)) != 0)
    return fail("streams_consumer_create", err);
  if ((err = streams_consumer_get_num_partitions(consumer, topic, &n)) != 0)
    return fail("streams_consumer_get_num_partitions", err);
  streams_consumer_destroy(consumer);
  if (n == 0 || n > MAX_PARTITIONS) return fail("counting partitions", (int32_t)n);
  if (make_partitions(topic, n, tps) != 0 || find_ends(tps, n, ends) != 0) return 1;

  if (read_assigned(topic, tps, n, ends) != 0 || read_in_group(topic, tps, n, ends) != 0 ||
      read_by_patterns(topic, n, ends) != 0)
    return 1;
  for (i = 0; i < n; i++) total += (long)(ends[i] - 1);
  destroy_partitions(tps, n);
  printf("read %ld message(s) of %s\n", total, topic);
  return 0;
}
