/*
 * tables: makes a table of two families on the default cluster, puts 1000
 * rows asynchronously, flushes, reads rows back and checks them, scans the
 * rows of one prefix, deletes rows and sees them gone, then destroys
 * everything and the table, saying what it does on the way.
 *
 * Build it against the installed library:
 *   cc -std=c99 tables.c -o tables $(pkg-config --cflags --libs tyrn-client)
 * and run it where a cluster is known, for instance under the stand-in:
 *   tyrn-standin -- ./tables
 *
 * It exits with 0 when all went well, else with 1 after naming the step
 * that failed and the error. Every wait for a callback is bounded.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tyrn/hbase.h>

#define TABLE "/examples_table"
#define ROWS 1000
#define WAIT_SECONDS 30

static const char kFamily1[] = "info";
static const char kFamily2[] = "stats";
static const char kQualifier[] = "name";

/* Callbacks come on the library's threads: they count under a lock. */
struct waiter {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int done;
  int errors;
  int32_t last_err;
};

static struct waiter make_waiter(void) {
  struct waiter w;
  pthread_mutex_init(&w.mu, NULL);
  pthread_cond_init(&w.cv, NULL);
  w.done = 0;
  w.errors = 0;
  w.last_err = 0;
  return w;
}

static void note(struct waiter* w, int32_t err) {
  pthread_mutex_lock(&w->mu);
  w->done++;
  if (err != 0) {
    w->errors++;
    w->last_err = err;
  }
  pthread_cond_broadcast(&w->cv);
  pthread_mutex_unlock(&w->mu);
}

/* 0 once `n` callbacks came, ETIMEDOUT after WAIT_SECONDS. */
static int wait_for(struct waiter* w, int n) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += WAIT_SECONDS;
  int rc = 0;
  pthread_mutex_lock(&w->mu);
  while (w->done < n && rc == 0) rc = pthread_cond_timedwait(&w->cv, &w->mu, &until);
  pthread_mutex_unlock(&w->mu);
  return w->done >= n ? 0 : ETIMEDOUT;
}

static int fail(const char* step, int err) {
  fprintf(stderr, "tables: %s failed: %s (%d)\n", step, strerror(err < 0 ? -err : err), err);
  return 1;
}

static void on_mutation(int32_t err, hb_client_t client, hb_mutation_t mutation, hb_result_t result,
                        void* extra) {
  (void)client;
  if (result != NULL) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
  note(extra, err);
}

static void on_flush(int32_t err, hb_client_t client, void* extra) {
  (void)client;
  note(extra, err);
}

static void on_client_gone(int32_t err, hb_client_t client, void* extra) {
  (void)client;
  note(extra, err);
}

static void on_admin_gone(int32_t err, hb_admin_t admin, void* extra) {
  (void)admin;
  note(extra, err);
}

/* Keys and values live here until their callbacks have run. */
static char keys[ROWS][16];
static char values[ROWS][16];

static int make_table(hb_admin_t admin) {
  printf("Creating table %s with families %s and %s\n", TABLE, kFamily1, kFamily2);
  hb_columndesc families[2];
  int err = hb_coldesc_create((const byte_t*)kFamily1, strlen(kFamily1), &families[0]);
  if (err == 0) err = hb_coldesc_create((const byte_t*)kFamily2, strlen(kFamily2), &families[1]);
  if (err != 0) return fail("making the family descriptors", err);
  hb_coldesc_set_maxversions(families[0], 3);
  if (hb_admin_table_exists(admin, NULL, TABLE) == 0) hb_admin_table_delete(admin, NULL, TABLE);
  err = hb_admin_table_create(admin, NULL, TABLE, families, 2);
  hb_coldesc_destroy(families[0]);
  hb_coldesc_destroy(families[1]);
  if (err != 0) return fail("creating " TABLE, err);
  return 0;
}

static int put_rows(hb_client_t client) {
  printf("Putting %d rows asynchronously\n", ROWS);
  struct waiter puts = make_waiter();
  for (int i = 0; i < ROWS; i++) {
    snprintf(keys[i], sizeof keys[i], "row-%04d", i);
    snprintf(values[i], sizeof values[i], "value-%d", i);
    hb_put_t put = NULL;
    int err = hb_put_create((const byte_t*)keys[i], strlen(keys[i]), &put);
    if (err == 0) err = hb_mutation_set_table(put, TABLE, strlen(TABLE));
    if (err == 0) {
      err = hb_put_add_column(put, (const byte_t*)kFamily1, strlen(kFamily1),
                              (const byte_t*)kQualifier, strlen(kQualifier),
                              (const byte_t*)values[i], strlen(values[i]));
    }
    if (err == 0) err = hb_mutation_send(client, put, on_mutation, &puts);
    if (err != 0) return fail("sending a put", err);
  }
  printf("Flushing the client\n");
  struct waiter flush = make_waiter();
  hb_client_flush(client, on_flush, &flush);
  if (wait_for(&flush, 1) != 0) return fail("waiting for the flush", ETIMEDOUT);
  if (wait_for(&puts, ROWS) != 0) return fail("waiting for the puts", ETIMEDOUT);
  if (puts.errors != 0) return fail("a put", puts.last_err);
  return 0;
}

struct got_row {
  struct waiter w;
  char value[32];
  int found;
};

static void on_get(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result, void* extra) {
  (void)client;
  (void)get;
  struct got_row* row = extra;
  row->found = 0;
  size_t cells = 0;
  if (result != NULL) hb_result_get_cell_count(result, &cells);
  if (cells > 0) {
    const hb_cell_t* cell = NULL;
    if (hb_result_get_cell(result, (const byte_t*)kFamily1, strlen(kFamily1),
                           (const byte_t*)kQualifier, strlen(kQualifier), &cell) == 0) {
      size_t n = cell->value_len < sizeof row->value - 1 ? cell->value_len : sizeof row->value - 1;
      memcpy(row->value, cell->value, n);
      row->value[n] = '\0';
      row->found = 1;
    }
  }
  if (result != NULL) hb_result_destroy(result);
  note(&row->w, err);
}

/* 1 when the row has its value, 0 when it has none, -1 on an error. */
static int read_row(hb_client_t client, int i) {
  hb_get_t get = NULL;
  struct got_row row;
  row.w = make_waiter();
  int err = hb_get_create((const byte_t*)keys[i], strlen(keys[i]), &get);
  if (err == 0) err = hb_get_set_table(get, TABLE, strlen(TABLE));
  if (err == 0) err = hb_get_send(client, get, on_get, &row);
  if (err == 0 && wait_for(&row.w, 1) != 0) err = ETIMEDOUT;
  if (err == 0) err = row.w.last_err;
  if (get != NULL) hb_get_destroy(get);
  if (err != 0) {
    fail("reading a row", err);
    return -1;
  }
  if (!row.found) return 0;
  return strcmp(row.value, values[i]) == 0 ? 1 : -1;
}

static int check_rows(hb_client_t client) {
  printf("Reading every 100th row back and checking its value\n");
  for (int i = 0; i < ROWS; i += 100) {
    if (read_row(client, i) != 1) {
      fprintf(stderr, "tables: row %s is missing or wrong\n", keys[i]);
      return 1;
    }
  }
  return 0;
}

struct scan_run {
  struct waiter w;
  int rows;
  int32_t err;
};

static void on_batch(int32_t err, hb_scanner_t scanner, hb_result_t* results, size_t n,
                     void* extra) {
  struct scan_run* run = extra;
  for (size_t i = 0; i < n; i++) hb_result_destroy(results[i]);
  run->rows += (int)n;
  if (err != 0 || n == 0) {
    run->err = err;
    note(&run->w, err);
    return;
  }
  err = hb_scanner_next(scanner, on_batch, extra);
  if (err != 0) note(&run->w, err);
}

static void on_scanner_gone(int32_t err, hb_scanner_t scanner, void* extra) {
  (void)scanner;
  note(extra, err);
}

static int scan_prefix(hb_client_t client) {
  static const char filter[] = "PrefixFilter('row-01')";
  printf("Scanning the rows that %s keeps\n", filter);
  hb_scanner_t scanner = NULL;
  int err = hb_scanner_create(client, &scanner);
  if (err == 0) err = hb_scanner_set_table(scanner, TABLE, strlen(TABLE));
  if (err == 0)
    err = hb_scanner_set_filter(scanner, (const byte_t*)filter, (int32_t)strlen(filter));
  if (err != 0) return fail("setting up the scanner", err);
  struct scan_run run;
  run.w = make_waiter();
  run.rows = 0;
  run.err = 0;
  hb_scanner_next(scanner, on_batch, &run);
  if (wait_for(&run.w, 1) != 0) return fail("waiting for the scan", ETIMEDOUT);
  struct waiter gone = make_waiter();
  hb_scanner_destroy(scanner, on_scanner_gone, &gone);
  if (wait_for(&gone, 1) != 0) return fail("waiting for the scanner's end", ETIMEDOUT);
  if (run.err != 0) return fail("scanning", run.err);
  printf("The scan found %d rows\n", run.rows);
  if (run.rows != 100) {
    fprintf(stderr, "tables: the scan found %d rows, not 100\n", run.rows);
    return 1;
  }
  return 0;
}

static int delete_rows(hb_client_t client) {
  printf("Deleting rows 0 to 9 and checking that they are gone\n");
  struct waiter dels = make_waiter();
  for (int i = 0; i < 10; i++) {
    hb_delete_t del = NULL;
    int err = hb_delete_create((const byte_t*)keys[i], strlen(keys[i]), &del);
    if (err == 0) err = hb_mutation_set_table(del, TABLE, strlen(TABLE));
    if (err == 0) err = hb_mutation_send(client, del, on_mutation, &dels);
    if (err != 0) return fail("sending a delete", err);
  }
  struct waiter flush = make_waiter();
  hb_client_flush(client, on_flush, &flush);
  if (wait_for(&flush, 1) != 0 || wait_for(&dels, 10) != 0) {
    return fail("waiting for the deletes", ETIMEDOUT);
  }
  if (dels.errors != 0) return fail("a delete", dels.last_err);
  for (int i = 0; i < 10; i++) {
    if (read_row(client, i) != 0) {
      fprintf(stderr, "tables: row %s is still there\n", keys[i]);
      return 1;
    }
  }
  return 0;
}

int main(void) {
  hb_connection_t conn = NULL;
  int err = hb_connection_create(NULL, NULL, &conn);
  if (err != 0) return fail("connecting to the default cluster", err);
  printf("Connected to the default cluster\n");
  hb_admin_t admin = NULL;
  hb_client_t client = NULL;
  err = hb_admin_create(conn, &admin);
  if (err == 0) err = hb_client_create(conn, &client);
  if (err != 0) return fail("making the admin and the client", err);

  int failed = make_table(admin);
  if (!failed) failed = put_rows(client);
  if (!failed) failed = check_rows(client);
  if (!failed) failed = scan_prefix(client);
  if (!failed) failed = delete_rows(client);

  printf("Destroying the client\n");
  struct waiter client_gone = make_waiter();
  hb_client_destroy(client, on_client_gone, &client_gone);
  if (wait_for(&client_gone, 1) != 0) failed = fail("waiting for the client's end", ETIMEDOUT);
  printf("Deleting table %s\n", TABLE);
  err = hb_admin_table_delete(admin, NULL, TABLE);
  if (err != 0 && !failed) failed = fail("deleting " TABLE, err);
  struct waiter admin_gone = make_waiter();
  hb_admin_destroy(admin, on_admin_gone, &admin_gone);
  if (wait_for(&admin_gone, 1) != 0) failed = fail("waiting for the admin's end", ETIMEDOUT);
  hb_connection_destroy(conn);
  if (!failed) printf("All done\n");
  return failed;
}
