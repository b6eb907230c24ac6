/* Returns from main while puts wait in their buffers and gets are in
 * flight, with the client and connection never destroyed: the process
 * must still exit with 0 and say nothing on standard error. The handles
 * stay reachable from here, and every result is destroyed, so that a leak
 * check at exit sees only what the library itself would lose. */
#include <stdio.h>
#include <string.h>
#include <tyrn/hbase.h>

#define TABLE "/exit_table"

static void on_mutation(int32_t err, hb_client_t c, hb_mutation_t m, hb_result_t r, void* x) {
  (void)err;
  (void)c;
  (void)m;
  (void)r;
  (void)x;
}

static void on_get(int32_t err, hb_client_t c, hb_get_t g, hb_result_t r, void* x) {
  (void)err;
  (void)c;
  (void)g;
  (void)x;
  if (r != NULL) hb_result_destroy(r);
}

#define ROWS 200
static char keys[ROWS][16];
static hb_put_t put_handles[ROWS];
static hb_get_t get_handles[ROWS];
static hb_connection_t conn;
static hb_admin_t admin;
static hb_client_t client;
static hb_columndesc family;

int main(void) {
  if (hb_connection_create(NULL, NULL, &conn) != 0 || hb_admin_create(conn, &admin) != 0 ||
      hb_client_create(conn, &client) != 0 ||
      hb_coldesc_create((const byte_t*)"f", 1, &family) != 0) {
    return 1;
  }
  if (hb_admin_table_create(admin, NULL, TABLE, &family, 1) != 0) return 1;
  for (int i = 0; i < ROWS; i++) {
    snprintf(keys[i], sizeof keys[i], "k%d", i);
    hb_put_create((const byte_t*)keys[i], strlen(keys[i]), &put_handles[i]);
    hb_mutation_set_table(put_handles[i], TABLE, strlen(TABLE));
    hb_put_add_column(put_handles[i], (const byte_t*)"f", 1, (const byte_t*)"q", 1,
                      (const byte_t*)"v", 1);
    hb_mutation_send(client, put_handles[i], on_mutation, NULL);
    hb_get_create((const byte_t*)keys[i], strlen(keys[i]), &get_handles[i]);
    hb_get_set_table(get_handles[i], TABLE, strlen(TABLE));
    hb_get_send(client, get_handles[i], on_get, NULL);
  }
  return 0;
}
