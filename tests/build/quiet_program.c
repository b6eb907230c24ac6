/*
 * A program of a user's own that leaves standard output to itself: it
 * parses filters (a refused one too), puts, gets and scans table rows and
 * decodes their cells, has a topic made by its first use, sends messages
 * and reads them back. Its one line on standard output is its last, and
 * the topic must have the partitions its argument names.
 *
 *   quiet_program PARTITIONS    (under tyrn-standin --stream /quiet/s)
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tyrn/hbase.h>
#include <tyrn/streams.h>

#define TABLE "/quiet_table"
#define TOPIC "/quiet/s:orders"
#define ROWS 20
#define MESSAGES 10
#define WAIT_SECONDS 30

#define FAMILY "f"
#define QUALIFIER "q"

/* Callbacks come on the library's threads: each one posts once. */
struct callbacks {
  sem_t posted;
  int errors;
  size_t cells;
};

static void init_waiter(struct callbacks* w) {
  sem_init(&w->posted, 0, 0);
  w->errors = 0;
  w->cells = 0;
}

static void add_cells(struct callbacks* w, size_t cells) {
  __atomic_add_fetch(&w->cells, cells, __ATOMIC_SEQ_CST);
}

static void note(struct callbacks* w, int32_t err, size_t cells) {
  add_cells(w, cells);
  if (err != 0) __atomic_add_fetch(&w->errors, 1, __ATOMIC_SEQ_CST);
  sem_post(&w->posted);
}

/* 0 once `n` callbacks came without an error; 1 on an error or when they
 * did not come within WAIT_SECONDS. */
static int wait_for(struct callbacks* w, int n) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += WAIT_SECONDS;
  for (int i = 0; i < n; i++) {
    int rc;
    while ((rc = sem_timedwait(&w->posted, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return 1;
  }
  return __atomic_load_n(&w->errors, __ATOMIC_SEQ_CST) != 0;
}

static int fail(const char* step, int err) {
  fprintf(stderr, "quiet_program: %s failed (%d)\n", step, err);
  return 1;
}

/* The cells of a result, each read through. */
static size_t decode(hb_result_t result) {
  size_t n = 0;
  if (result == NULL || hb_result_get_cell_count(result, &n) != 0) return 0;
  for (size_t i = 0; i < n; i++) {
    const hb_cell_t* cell = NULL;
    if (hb_result_get_cell_at(result, i, &cell) != 0 || cell->value_len == 0) return 0;
  }
  return n;
}

static void on_mutation(int32_t err, hb_client_t c, hb_mutation_t m, hb_result_t r, void* w) {
  (void)c;
  if (r != NULL) hb_result_destroy(r);
  hb_mutation_destroy(m);
  note(w, err, 0);
}

static void on_flush(int32_t err, hb_client_t c, void* w) {
  (void)c;
  note(w, err, 0);
}

static void on_get(int32_t err, hb_client_t c, hb_get_t g, hb_result_t r, void* w) {
  (void)c;
  (void)g;
  note(w, err, decode(r));
  if (r != NULL) hb_result_destroy(r);
}

static void on_batch(int32_t err, hb_scanner_t s, hb_result_t* results, size_t n, void* w) {
  size_t cells = 0;
  for (size_t i = 0; i < n; i++) {
    cells += decode(results[i]);
    hb_result_destroy(results[i]);
  }
  /* Counted before the next batch is asked for: its callback, on another
   * thread, may end the scan before this one returns. */
  add_cells(w, cells);
  if (err == 0 && n > 0) err = hb_scanner_next(s, on_batch, w);
  if (err != 0 || n == 0) note(w, err, 0);
}

static void on_scanner_gone(int32_t err, hb_scanner_t s, void* w) {
  (void)s;
  note(w, err, 0);
}

static void on_client_gone(int32_t err, hb_client_t c, void* w) {
  (void)c;
  note(w, err, 0);
}

static void on_admin_gone(int32_t err, hb_admin_t a, void* w) {
  (void)a;
  note(w, err, 0);
}

static char keys[ROWS][16];

static int put_rows(hb_client_t client) {
  struct callbacks puts, flush;
  init_waiter(&puts);
  init_waiter(&flush);
  for (int i = 0; i < ROWS; i++) {
    snprintf(keys[i], sizeof keys[i], "r-%02d", i);
    hb_put_t put = NULL;
    int err = hb_put_create((const byte_t*)keys[i], strlen(keys[i]), &put);
    if (err == 0) err = hb_mutation_set_table(put, TABLE, strlen(TABLE));
    if (err == 0)
      err = hb_put_add_column(put, (const byte_t*)FAMILY, 1, (const byte_t*)QUALIFIER, 1,
                              (const byte_t*)keys[i], strlen(keys[i]));
    if (err == 0) err = hb_mutation_send(client, put, on_mutation, &puts);
    if (err != 0) return fail("a put", err);
  }
  hb_client_flush(client, on_flush, &flush);
  return wait_for(&flush, 1) || wait_for(&puts, ROWS) ? fail("the puts", 0) : 0;
}

/* A filtered get of one row, and of a row that does not exist. */
static int get_rows(hb_client_t client) {
  static const char filter[] = "ValueFilter(=, 'binary:r-03')";
  struct callbacks w;
  init_waiter(&w);
  const char* rows[] = {keys[3], "absent"};
  hb_get_t gets[2] = {NULL, NULL};
  int err = 0;
  for (int i = 0; err == 0 && i < 2; i++) {
    err = hb_get_create((const byte_t*)rows[i], strlen(rows[i]), &gets[i]);
    if (err == 0) err = hb_get_set_table(gets[i], TABLE, strlen(TABLE));
    if (err == 0) err = hb_get_set_filter(gets[i], (const byte_t*)filter, (int32_t)strlen(filter));
    if (err == 0) err = hb_get_send(client, gets[i], on_get, &w);
  }
  if (err != 0) return fail("a get", err);
  int failed = wait_for(&w, 2) != 0 || w.cells != 1;
  for (int i = 0; i < 2; i++) hb_get_destroy(gets[i]);
  return failed ? fail("the gets", (int)w.cells) : 0;
}

static int scan_rows(hb_client_t client) {
  /* Five arguments: the parser refuses it. */
  static const char refused[] = "SingleColumnValueFilter('f', 'q', =, 'binary:v', true)";
  static const char filter[] = "PrefixFilter('r-1')";
  hb_scanner_t scanner = NULL;
  int err = hb_scanner_create(client, &scanner);
  if (err == 0) err = hb_scanner_set_table(scanner, TABLE, strlen(TABLE));
  if (err == 0 &&
      hb_scanner_set_filter(scanner, (const byte_t*)refused, (int32_t)strlen(refused)) == 0) {
    return fail("refusing a filter of five arguments", 0);
  }
  if (err == 0)
    err = hb_scanner_set_filter(scanner, (const byte_t*)filter, (int32_t)strlen(filter));
  if (err != 0) return fail("setting up the scanner", err);
  struct callbacks run, gone;
  init_waiter(&run);
  init_waiter(&gone);
  if (hb_scanner_next(scanner, on_batch, &run) != 0 || wait_for(&run, 1) != 0)
    return fail("the scan", 0);
  hb_scanner_destroy(scanner, on_scanner_gone, &gone);
  if (wait_for(&gone, 1) != 0 || __atomic_load_n(&run.cells, __ATOMIC_SEQ_CST) != 10)
    return fail("the scan's cells", (int)run.cells);
  return 0;
}

static int tables(void) {
  hb_connection_t conn = NULL;
  hb_admin_t admin = NULL;
  hb_client_t client = NULL;
  hb_columndesc family = NULL;
  int err = hb_connection_create(NULL, NULL, &conn);
  if (err == 0) err = hb_admin_create(conn, &admin);
  if (err == 0) err = hb_client_create(conn, &client);
  if (err == 0) err = hb_coldesc_create((const byte_t*)FAMILY, 1, &family);
  if (err == 0) err = hb_admin_table_create(admin, NULL, TABLE, &family, 1);
  if (family != NULL) hb_coldesc_destroy(family);
  if (err != 0) return fail("making the table", err);
  int failed = put_rows(client) || get_rows(client) || scan_rows(client);
  struct callbacks client_gone, admin_gone;
  init_waiter(&client_gone);
  init_waiter(&admin_gone);
  hb_client_destroy(client, on_client_gone, &client_gone);
  failed |= wait_for(&client_gone, 1);
  failed |= hb_admin_table_delete(admin, NULL, TABLE) != 0;
  hb_admin_destroy(admin, on_admin_gone, &admin_gone);
  failed |= wait_for(&admin_gone, 1);
  hb_connection_destroy(conn);
  return failed;
}

static void on_sent(int32_t err, streams_producer_record_t r, int p, int64_t o, void* w) {
  (void)r;
  (void)p;
  (void)o;
  note(w, err, 0);
}

static int produce(int partitions) {
  streams_config_t config = NULL;
  streams_producer_t producer = NULL;
  streams_topic_partition_t tp = NULL;
  streams_producer_record_t records[MESSAGES] = {NULL};
  static char values[MESSAGES][16];
  struct callbacks sent;
  init_waiter(&sent);
  int n = 0;
  int err = streams_config_create(&config);
  if (err == 0) err = streams_producer_create(config, &producer);
  if (err == 0) err = streams_producer_get_num_partitions(producer, TOPIC, &n);
  if (err != 0 || n != partitions) return fail("the topic's partitions", err != 0 ? err : n);
  err = streams_topic_partition_create(TOPIC, -1, &tp);
  for (int i = 0; err == 0 && i < MESSAGES; i++) {
    snprintf(values[i], sizeof values[i], "message %d", i);
    err =
        streams_producer_record_create(tp, values[i], 9, values[i], strlen(values[i]), &records[i]);
    if (err == 0) err = streams_producer_send(producer, records[i], on_sent, &sent);
  }
  if (err == 0) err = streams_producer_flush(producer);
  if (err != 0 || wait_for(&sent, MESSAGES) != 0) return fail("sending", err);
  for (int i = 0; i < MESSAGES; i++) streams_producer_record_destroy(records[i]);
  streams_topic_partition_destroy(tp);
  streams_producer_destroy(producer);
  streams_config_destroy(config);
  return 0;
}

static int consume(void) {
  streams_config_t config = NULL;
  streams_consumer_t consumer = NULL;
  const char* topics[] = {TOPIC};
  int err = streams_config_create(&config);
  if (err == 0) err = streams_config_set(config, "auto.offset.reset", "earliest");
  if (err == 0) err = streams_consumer_create(config, &consumer);
  if (err == 0) err = streams_consumer_subscribe_topics(consumer, topics, 1, NULL, NULL, NULL);
  if (err != 0) return fail("subscribing", err);
  uint32_t got = 0;
  time_t until = time(NULL) + WAIT_SECONDS;
  while (err == 0 && got < MESSAGES && time(NULL) < until) {
    streams_consumer_record_t* recs = NULL;
    uint32_t count = 0;
    err = streams_consumer_poll(consumer, 500, &recs, &count);
    for (uint32_t r = 0; r < count; r++) {
      uint32_t msgs = 0;
      streams_consumer_record_get_message_count(recs[r], &msgs);
      for (uint32_t m = 0; m < msgs; m++) {
        void* value = NULL;
        uint32_t size = 0;
        if (streams_msg_get_value(recs[r], m, &value, &size) == 0 && size > 8 &&
            memcmp(value, "message ", 8) == 0)
          got++;
      }
      streams_consumer_record_destroy(recs[r]);
    }
  }
  streams_consumer_destroy(consumer);
  streams_config_destroy(config);
  return got == MESSAGES ? 0 : fail("reading the messages back", (int)got);
}

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: quiet_program PARTITIONS", EINVAL);
  if (tables() || produce(atoi(argv[1])) || consume()) return 1;
  printf("quiet_program: tables and streams done\n");
  return 0;
}
