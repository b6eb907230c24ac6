/*
 * One user's side of the two-user fixture, through the public C APIs only,
 * run with that user's ticket file. The directory /owner (0700, the
 * owner's) and the stream /owner/s are made by the fixture.
 *
 *   two_users_probe owner     writes /owner/f, the table /owner/t (row r of
 *                             family f1) and a message to /owner/s:t whose
 *                             group g commits it; a commit to a topic that
 *                             does not exist fails with ENOENT
 *   two_users_probe stranger  tries to read, write and delete each of them,
 *                             to commit for the group and to look at the
 *                             file's attributes; prints one line
 *                             per attempt, "NAME refused CODE" or
 *                             "NAME allowed"
 *   two_users_probe check     reads everything back unchanged
 *   two_users_probe connect   only connects and looks at the root
 *
 * Every role traces at DEBUG to standard error. It exits 0 when all went
 * as its role says, else 1 after naming what did not.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tyrn/hbase.h>
#include <tyrn/hdfs.h>
#include <tyrn/streams.h>

#define FILE_PATH "/owner/f"
#define TABLE "/owner/t"
#define TOPIC "/owner/s:t"
#define GROUP "g"

static const char kData[] = "the owner's data";
static int failures = 0;

static void fail(const char* what, int code) {
  fprintf(stderr, "two_users_probe: %s: %s (%d)\n", what, strerror(code), code);
  failures++;
}

/* ---- Waiting for a callback ---- */

struct wait {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int done;
  int32_t err;
  hb_result_t result;
};

static void wait_init(struct wait* w) {
  memset(w, 0, sizeof *w);
  pthread_mutex_init(&w->mu, NULL);
  pthread_cond_init(&w->cv, NULL);
}

static void wait_post(struct wait* w, int32_t err, hb_result_t result) {
  pthread_mutex_lock(&w->mu);
  w->err = err;
  w->result = result;
  w->done = 1;
  pthread_cond_signal(&w->cv);
  pthread_mutex_unlock(&w->mu);
}

static int32_t wait_end(struct wait* w) {
  pthread_mutex_lock(&w->mu);
  while (!w->done) pthread_cond_wait(&w->cv, &w->mu);
  pthread_mutex_unlock(&w->mu);
  return w->err;
}

static void on_mutation(int32_t err, hb_client_t c, hb_mutation_t m, hb_result_t r, void* x) {
  (void)c;
  (void)m;
  if (r != NULL) hb_result_destroy(r);
  wait_post(x, err, NULL);
}

static void on_get(int32_t err, hb_client_t c, hb_get_t g, hb_result_t r, void* x) {
  (void)c;
  (void)g;
  wait_post(x, err, r);
}

static void on_flush(int32_t err, hb_client_t c, void* x) {
  (void)c;
  wait_post(x, err, NULL);
}

static void on_gone(int32_t err, hb_client_t c, void* x) {
  (void)c;
  wait_post(x, err, NULL);
}

static void on_sent(int32_t err, streams_producer_record_t r, int partition, int64_t offset,
                    void* x) {
  (void)r;
  (void)partition;
  (void)offset;
  *(int32_t*)x = err;
}

/* ---- Files ---- */

static int write_file(hdfsFS fs) {
  hdfsFile out = hdfsOpenFile(fs, FILE_PATH, O_WRONLY, 0, 0, 0);
  if (out == NULL) return errno;
  const tSize n = (tSize)(sizeof kData - 1);
  const int wrote = hdfsWrite(fs, out, kData, n) == n ? 0 : errno;
  const int closed = hdfsCloseFile(fs, out) == 0 ? 0 : errno;
  return wrote != 0 ? wrote : closed;
}

static int read_file(hdfsFS fs, char* buf, int size) {
  hdfsFile in = hdfsOpenFile(fs, FILE_PATH, O_RDONLY, 0, 0, 0);
  if (in == NULL) return errno;
  const tSize n = hdfsRead(fs, in, buf, size - 1);
  const int err = n < 0 ? errno : 0;
  buf[n > 0 ? n : 0] = '\0';
  hdfsCloseFile(fs, in);
  return err;
}

/* ---- Tables ---- */

/* Sends a mutation of row r of the table, made without error so far (`err`
 * otherwise), unbuffered, waits for it and destroys it: its error. */
static int32_t send_to_row(hb_client_t client, hb_mutation_t m, int32_t err) {
  if (err == 0) err = hb_mutation_set_table(m, TABLE, strlen(TABLE));
  if (err == 0) err = hb_mutation_set_bufferable(m, 0);
  struct wait w;
  wait_init(&w);
  if (err == 0 && (err = hb_mutation_send(client, m, on_mutation, &w)) == 0) err = wait_end(&w);
  if (m != NULL) hb_mutation_destroy(m);
  return err;
}

static int32_t put_row(hb_client_t client, const char* value) {
  hb_put_t p = NULL;
  int32_t err = hb_put_create((const byte_t*)"r", 1, &p);
  if (err == 0) {
    err = hb_put_add_column(p, (const byte_t*)"f1", 2, (const byte_t*)"q", 1, (const byte_t*)value,
                            strlen(value));
  }
  return send_to_row(client, p, err);
}

static int32_t delete_row(hb_client_t client) {
  hb_delete_t d = NULL;
  const int32_t err = hb_delete_create((const byte_t*)"r", 1, &d);
  return send_to_row(client, d, err);
}

/* The value of row r's f1:q into buf ("" when the row has none). */
static int32_t get_row(hb_client_t client, char* buf, size_t size) {
  hb_get_t g = NULL;
  buf[0] = '\0';
  int32_t err = hb_get_create((const byte_t*)"r", 1, &g);
  if (err == 0) err = hb_get_set_table(g, TABLE, strlen(TABLE));
  struct wait w;
  wait_init(&w);
  if (err == 0 && (err = hb_get_send(client, g, on_get, &w)) == 0) err = wait_end(&w);
  if (err == 0 && w.result != NULL) {
    const hb_cell_t* cell = NULL;
    if (hb_result_get_cell(w.result, (const byte_t*)"f1", 2, (const byte_t*)"q", 1, &cell) == 0 &&
        cell != NULL) {
      const size_t n = cell->value_len < size - 1 ? cell->value_len : size - 1;
      memcpy(buf, cell->value, n);
      buf[n] = '\0';
    }
  }
  if (w.result != NULL) hb_result_destroy(w.result);
  if (g != NULL) hb_get_destroy(g);
  return err;
}

static void close_client(hb_client_t client) {
  struct wait w;
  wait_init(&w);
  if (hb_client_flush(client, on_flush, &w) == 0) wait_end(&w);
  wait_init(&w);
  if (hb_client_destroy(client, on_gone, &w) == 0) wait_end(&w);
}

/* ---- Streams ---- */

static streams_config_t stream_config(void) {
  streams_config_t cfg = NULL;
  streams_config_create(&cfg);
  streams_config_set(cfg, "fs.tyrn.hardmount", "false");
  return cfg;
}

static int32_t produce(const char* value) {
  streams_config_t cfg = stream_config();
  streams_producer_t producer = NULL;
  int32_t err = streams_producer_create(cfg, &producer);
  streams_topic_partition_t tp = NULL;
  if (err == 0) err = streams_topic_partition_create(TOPIC, 0, &tp);
  streams_producer_record_t rec = NULL;
  if (err == 0) err = streams_producer_record_create(tp, NULL, 0, value, strlen(value), &rec);
  int32_t sent = -1;
  if (err == 0) err = streams_producer_send(producer, rec, on_sent, &sent);
  if (err == 0) err = streams_producer_flush(producer);
  if (err == 0) err = sent;
  if (producer != NULL) streams_producer_destroy(producer);
  if (rec != NULL) streams_producer_record_destroy(rec);
  if (tp != NULL) streams_topic_partition_destroy(tp);
  streams_config_destroy(cfg);
  return err;
}

/* Reads partition 0 from the start as group g; *count the messages read.
 * With `commit`, commits what it read for the group. */
static int32_t consume(int commit, int* count) {
  streams_config_t cfg = stream_config();
  streams_config_set(cfg, "group.id", GROUP);
  streams_consumer_t consumer = NULL;
  int32_t err = streams_consumer_create(cfg, &consumer);
  streams_topic_partition_t tp = NULL;
  if (err == 0) err = streams_topic_partition_create(TOPIC, 0, &tp);
  if (err == 0) err = streams_consumer_assign_partitions(consumer, &tp, 1);
  *count = 0;
  for (int i = 0; err == 0 && i < 20 && *count == 0; i++) {
    streams_consumer_record_t* recs = NULL;
    uint32_t n = 0;
    err = streams_consumer_poll(consumer, 100, &recs, &n);
    for (uint32_t r = 0; r < n; r++) {
      uint32_t msgs = 0;
      streams_consumer_record_get_message_count(recs[r], &msgs);
      *count += (int)msgs;
      streams_consumer_record_destroy(recs[r]);
    }
  }
  if (err == 0 && commit) {
    int64_t next = 2;
    err = streams_consumer_commit_sync(consumer, &tp, &next, 1);
  }
  if (consumer != NULL) streams_consumer_destroy(consumer);
  if (tp != NULL) streams_topic_partition_destroy(tp);
  streams_config_destroy(cfg);
  return err;
}

static void on_committed(int32_t err, streams_topic_partition_t* tps, int64_t* offsets,
                         uint32_t count, void* x) {
  (void)tps;
  (void)offsets;
  (void)count;
  wait_post(x, err, NULL);
}

/* Commits offset 1 of partition 0 of `topic` for group g without reading
 * it, synchronously or in the background: the outcome. */
static int32_t commit_only(const char* topic, int async) {
  streams_config_t cfg = stream_config();
  streams_config_set(cfg, "group.id", GROUP);
  streams_consumer_t consumer = NULL;
  int32_t err = streams_consumer_create(cfg, &consumer);
  streams_topic_partition_t tp = NULL;
  if (err == 0) err = streams_topic_partition_create(topic, 0, &tp);
  if (err == 0) err = streams_consumer_assign_partitions(consumer, &tp, 1);
  int64_t next = 1;
  if (err == 0 && !async) err = streams_consumer_commit_sync(consumer, &tp, &next, 1);
  if (err == 0 && async) {
    struct wait w;
    wait_init(&w);
    err = streams_consumer_commit_async(consumer, &tp, &next, 1, on_committed, &w);
    if (err == 0) err = wait_end(&w);
  }
  if (consumer != NULL) streams_consumer_destroy(consumer);
  if (tp != NULL) streams_topic_partition_destroy(tp);
  streams_config_destroy(cfg);
  return err;
}

/* ---- Roles ---- */

static void refused(const char* name, int code) {
  if (code == 0) {
    printf("%s allowed\n", name);
    failures++;
  } else {
    printf("%s refused %d\n", name, code);
  }
}

static void owner(hdfsFS fs, hb_client_t client, hb_admin_t admin) {
  int err = write_file(fs);
  if (err != 0) fail("writing " FILE_PATH, err);
  hb_columndesc family = NULL;
  err = hb_coldesc_create((const byte_t*)"f1", 2, &family);
  if (err == 0) err = hb_admin_table_create(admin, NULL, TABLE, &family, 1);
  if (family != NULL) hb_coldesc_destroy(family);
  if (err != 0) fail("making " TABLE, err);
  err = put_row(client, kData);
  if (err != 0) fail("putting row r", err);
  err = produce(kData);
  if (err != 0) fail("producing to " TOPIC, err);
  int count = 0;
  err = consume(1, &count);
  if (err != 0 || count != 1) fail("consuming and committing as group " GROUP, err);
  err = commit_only("/owner/s:nosuch", 0);
  if (err != ENOENT) fail("committing to a topic that does not exist", err);
  err = commit_only("/owner/s:nosuch", 1);
  if (err != ENOENT) fail("committing to a topic that does not exist in the background", err);
}

static void stranger(hdfsFS fs, hb_client_t client, hb_admin_t admin) {
  char buf[64];
  refused("file-read", read_file(fs, buf, sizeof buf));
  refused("file-write", write_file(fs));
  refused("file-delete", hdfsDelete(fs, FILE_PATH, 0) == 0 ? 0 : errno);
  refused("row-read", get_row(client, buf, sizeof buf));
  refused("row-write", put_row(client, "the stranger's"));
  refused("row-delete", delete_row(client));
  hb_columndesc family = NULL;
  int32_t err = hb_coldesc_create((const byte_t*)"f2", 2, &family);
  if (err == 0) err = hb_admin_table_add_column_family(admin, NULL, TABLE, family);
  if (family != NULL) hb_coldesc_destroy(family);
  refused("family-add", err);
  refused("table-delete", hb_admin_table_delete(admin, NULL, TABLE));
  refused("topic-write", produce("the stranger's"));
  int count = 0;
  err = consume(1, &count);
  refused("topic-read-and-commit", err != 0 ? err : (count > 0 ? 0 : EACCES));
  refused("commit-sync", commit_only(TOPIC, 0));
  refused("commit-async", commit_only(TOPIC, 1));
  refused("commit-missing-topic", commit_only("/owner/s:nosuch", 0));
  errno = 0;
  hdfsFileInfo* info = hdfsGetPathInfo(fs, FILE_PATH);
  refused("path-info", info != NULL ? 0 : errno);
  if (info != NULL) hdfsFreeFileInfo(info, 1);
}

static void check(hdfsFS fs, hb_client_t client) {
  char buf[64];
  int err = read_file(fs, buf, sizeof buf);
  if (err != 0 || strcmp(buf, kData) != 0) fail("reading " FILE_PATH " back", err);
  err = get_row(client, buf, sizeof buf);
  if (err != 0 || strcmp(buf, kData) != 0) fail("reading row r back", err);
  int count = 0;
  err = consume(0, &count);
  if (err != 0 || count != 1) fail("reading " TOPIC " back", err);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: two_users_probe owner|stranger|check|connect\n", stderr);
    return 2;
  }
  /* Each line reaches the test at once: a set-user-id run under a leak
   * checker, which cannot inspect such a process, ends before exit would
   * flush a buffer. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  hb_log_set_level(HBASE_LOG_LEVEL_DEBUG);
  const char* role = argv[1];
  hdfsFS fs = hdfsConnect("default", 0);
  int listed = 0;
  hdfsFileInfo* root = fs != NULL ? hdfsListDirectory(fs, "/", &listed) : NULL;
  if (fs == NULL || (root == NULL && errno != 0)) {
    const int err = errno;
    printf("connect refused %d\n", err);
    fail("connecting", err);
    return 1;
  }
  if (root != NULL) hdfsFreeFileInfo(root, listed);
  if (strcmp(role, "connect") == 0) {
    hdfsDisconnect(fs);
    return 0;
  }
  hb_connection_t conn = NULL;
  hb_client_t client = NULL;
  hb_admin_t admin = NULL;
  int32_t err = hb_connection_create(NULL, NULL, &conn);
  if (err == 0) err = hb_client_create(conn, &client);
  if (err == 0) err = hb_admin_create(conn, &admin);
  if (err != 0) {
    fail("opening the table API", err);
    return 1;
  }
  if (strcmp(role, "owner") == 0) {
    owner(fs, client, admin);
  } else if (strcmp(role, "stranger") == 0) {
    stranger(fs, client, admin);
  } else {
    check(fs, client);
  }
  close_client(client);
  hb_admin_destroy(admin, NULL, NULL);
  hb_connection_destroy(conn);
  hdfsDisconnect(fs);
  return failures == 0 ? 0 : 1;
}
