/* Asynchronous table access for C programs.
 *
 * A program connects to a cluster (hb_connection_create), makes clients from
 * the connection for data and admins for table administration, and builds
 * operation handles: gets, mutations (puts, deletes, appends, increments) and
 * scanners. Sending an operation queues it on the library's worker pool; its
 * callback runs later on a pool thread, never on the caller's thread unless
 * the send itself fails there (then before the send returns).
 *
 * Return codes are positive errno values; 0 is success.
 *
 * Handles are checked before they are used: a handle already destroyed
 * (for a client, admin or scanner: once its destroy has been taken), one
 * of another kind, or a pointer that was never a handle is refused as a
 * null handle is (22) without being read. A destroyed handle's address is
 * held back: the handles made next do not take it, and it may name a new
 * handle again only once about a thousand more have been destroyed.
 *
 * Asynchronous functions (hb_get_send, hb_mutation_send, hb_scanner_next,
 * hb_client_flush, hb_client_destroy) return 22 (EINVAL) only for a null
 * callback. Every other failure, from a null handle to 105 (ENOBUFS) when
 * the pool queue is full, reaches the callback, and the function returns 0.
 * hb_scanner_destroy and hb_admin_destroy always return 0 and take a null
 * callback too: nothing is then called back.
 *
 * Caller memory: row keys, table and namespace names, family names,
 * qualifiers, values and filter texts given to an operation are referenced,
 * not copied. They must stay valid and unchanged until that operation's
 * callback has run (for a scanner, until its destroy callback). A result
 * handle holds its own copies of its table, namespace and key.
 *
 * Counted names: a table, namespace or family name given with a length may
 * count its terminating NUL (sizeof "/t" names /t): one trailing NUL ends
 * the name. A NUL with bytes after it would name something else, and is
 * refused with 22, as is a name that is only a NUL. Row keys, qualifiers
 * and values are bytes, read by their length alone.
 *
 * Threads: any thread may call any function. One handle is used by one
 * thread at a time, and an operation handle is not changed, sent again or
 * destroyed between its send and its callback.
 *
 * Compiles as C99 and as C++.
 */
#ifndef TYRN_HBASE_H
#define TYRN_HBASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char byte_t;

/* Opaque handles. A put, delete, append or increment is also a mutation. */
typedef void* hb_connection_t;
typedef void* hb_client_t;
typedef void* hb_admin_t;
typedef void* hb_columndesc;
typedef void* hb_get_t;
typedef void* hb_mutation_t;
typedef void* hb_put_t;
typedef void* hb_delete_t;
typedef void* hb_append_t;
typedef void* hb_increment_t;
typedef void* hb_scanner_t;
typedef void* hb_result_t;

/* The same handles under the implementation's names. */
typedef void* tydb_connection_t;
typedef void* tydb_client_t;
typedef void* tydb_admin_t;
typedef void* tydb_columndesc;
typedef void* tydb_get_t;
typedef void* tydb_mutation_t;
typedef void* tydb_put_t;
typedef void* tydb_delete_t;
typedef void* tydb_append_t;
typedef void* tydb_increment_t;
typedef void* tydb_scanner_t;
typedef void* tydb_result_t;

/* One cell, 88 bytes. Records handed out by a result point into the
 * result's memory and stay valid until the result is destroyed. */
typedef struct hb_cell_type {
  byte_t* row;
  size_t row_len;
  byte_t* family;
  size_t family_len;
  byte_t* qualifier;
  size_t qualifier_len;
  byte_t* value;
  size_t value_len;
  int64_t ts;     /* version; INT64_MAX for "now" in a put */
  int64_t flags_; /* 0 */
  void* private_; /* null */
} hb_cell_t;

typedef enum {
  DURABILITY_USE_DEFAULT = 0,
  DURABILITY_SKIP_WAL = 1,
  DURABILITY_ASYNC_WAL = 2,
  DURABILITY_SYNC_WAL = 3,
  DURABILITY_FSYNC_WAL = 4
} hb_durability_t;

typedef enum {
  HBASE_LOG_LEVEL_INVALID = 0,
  HBASE_LOG_LEVEL_FATAL = 1,
  HBASE_LOG_LEVEL_ERROR = 2,
  HBASE_LOG_LEVEL_WARN = 3,
  HBASE_LOG_LEVEL_INFO = 4,
  HBASE_LOG_LEVEL_DEBUG = 5,
  HBASE_LOG_LEVEL_TRACE = 6
} HBaseLogLevel;

/* Callbacks: the first argument is the error code (0 for success), the last
 * the caller's pointer given with the request. */
typedef void (*hb_admin_disconnection_cb)(int32_t err, hb_admin_t admin, void* extra);
typedef void (*hb_client_disconnection_cb)(int32_t err, hb_client_t client, void* extra);
typedef void (*hb_client_flush_cb)(int32_t err, hb_client_t client, void* extra);
/* `result` is the caller's (destroy it with hb_result_destroy). A row that
 * does not exist gives a result of 0 cells. `result` is null with every
 * non-zero `err` (a send refused before it was queued, a failed read), and
 * with 0 only when the server's reply holds no row at all. */
typedef void (*hb_get_cb)(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                          void* extra);
/* `result` is set for appends and increments only, and is the caller's. */
typedef void (*hb_mutation_cb)(int32_t err, hb_client_t client, hb_mutation_t mutation,
                               hb_result_t result, void* extra);
/* `results` is valid during the call; each result in it is the caller's.
 * `num_results` 0 with err 0 ends the scan. */
typedef void (*hb_scanner_cb)(int32_t err, hb_scanner_t scanner, hb_result_t* results,
                              size_t num_results, void* extra);
typedef void (*hb_scanner_destroy_cb)(int32_t err, hb_scanner_t scanner, void* extra);

/* ---- Connections ----
 * hb_connection_create: `zk_quorum` is a host list ("host[:port],...") or a
 * cluster name of the clusters file; null names the default cluster.
 * `zk_root` is ignored. 22 for a null `connection_ptr`; 1 when the cluster
 * cannot be reached (*connection_ptr null); the worker pools' start error
 * with the handle stored all the same.
 * hb_connection_create_as_user: calls on behalf of `user`, decided as for
 * hdfsConnectAsUser (hdfs.h): the user's lookup error, with nothing stored,
 * for an unknown user.
 * hb_connection_destroy: closes the cached tables and returns at once; 22
 * for null. Destroy clients (waiting for their callbacks) and admins first.
 * Operations still in flight complete and run their callbacks; results
 * stay readable until destroyed. */
int32_t hb_connection_create(const char* zk_quorum, const char* zk_root,
                             hb_connection_t* connection_ptr);
int32_t hb_connection_create_as_user(const char* zk_quorum, const char* zk_root, const char* user,
                                     hb_connection_t* connection_ptr);
int32_t hb_connection_destroy(hb_connection_t connection);

/* ---- Clients ----
 * hb_client_create: 22 for a null connection or pointer.
 * hb_client_flush: `cb` runs with 0 once every mutation sent on this client
 * before the call has completed (its callback returned); at once, on the
 * calling thread, when none is pending. Flushes run in call order.
 * hb_client_destroy: `cb` runs with 0 once every operation of the client
 * has completed; the client is freed when `cb` returns. Nothing is
 * cancelled. Make no further call on the client.
 * Both: a null client gives cb(22, NULL, extra). */
int32_t hb_client_create(hb_connection_t connection, hb_client_t* client_ptr);
int32_t hb_client_flush(hb_client_t client, hb_client_flush_cb cb, void* extra);
int32_t hb_client_destroy(hb_client_t client, hb_client_disconnection_cb cb, void* extra);

/* ---- Administration: synchronous, on the calling thread ----
 * `name_space` is accepted and ignored. Table names are paths ("/...") or
 * names mapped by the table mapping rules; 22 for a null admin or a name
 * that cannot be mapped.
 * exists: 0 when the path exists (any kind of file), else the lookup error.
 * enabled: 0 when enabled, -10001 when disabled; the enable flag is this
 * process's own. create: a table with the given families (22 for a null
 * array with a count or a null descriptor); no rollback of a table whose
 * families fail. delete: removes the path (not recursive).
 * hb_admin_destroy: frees the admin on a pool thread, then cb(0, admin). */
int32_t hb_admin_create(hb_connection_t connection, hb_admin_t* admin_ptr);
int32_t hb_admin_destroy(hb_admin_t admin, hb_admin_disconnection_cb cb, void* extra);
int32_t hb_admin_table_exists(const hb_admin_t admin, const char* name_space,
                              const char* table_name);
int32_t hb_admin_table_enabled(const hb_admin_t admin, const char* name_space,
                               const char* table_name);
int32_t hb_admin_table_enable(const hb_admin_t admin, const char* name_space,
                              const char* table_name);
int32_t hb_admin_table_disable(const hb_admin_t admin, const char* name_space,
                               const char* table_name);
int32_t hb_admin_table_create(const hb_admin_t admin, const char* name_space,
                              const char* table_name, const hb_columndesc* families,
                              const size_t num_families);
int32_t hb_admin_table_delete(const hb_admin_t admin, const char* name_space,
                              const char* table_name);
int32_t hb_admin_table_add_column_family(const hb_admin_t admin, const char* name_space,
                                         const char* table_name, const hb_columndesc family);
int32_t hb_admin_table_modify_column_family(const hb_admin_t admin, const char* name_space,
                                            const char* table_name, const hb_columndesc family);

/* ---- Column-family descriptors: the name is copied; ttl in seconds ---- */
int32_t hb_coldesc_create(const byte_t* family, const size_t family_len, hb_columndesc* col_desc);
int32_t hb_coldesc_destroy(hb_columndesc col_desc);
int32_t hb_coldesc_set_maxversions(hb_columndesc col_desc, int32_t max_versions);
int32_t hb_coldesc_set_minversions(hb_columndesc col_desc, int32_t min_versions);
int32_t hb_coldesc_set_ttl(hb_columndesc col_desc, int32_t ttl);
int32_t hb_coldesc_set_inmemory(hb_columndesc col_desc, int32_t inmemory);

/* ---- Gets ----
 * Setters return 22 for a null handle, a null pointer or a zero length;
 * times must not be negative. set_timestamp(ts) reads versions [ts, ts+1)
 * (INT64_MAX stays INT64_MAX); set_timerange is not checked for order.
 * add_column with a null qualifier asks for the whole family; the same
 * family and qualifier twice count once. set_filter: 22, and no filter,
 * for a null or unparsable text or a negative length.
 * hb_get_send: cb(err, client, get, result, extra) on a pool thread; 2 for
 * a family the table does not have; a table whose handle turned stale is
 * reopened and read once more. The get may be changed and sent again after
 * its callback. */
int32_t hb_get_create(const byte_t* rk, const size_t rk_len, hb_get_t* get_ptr);
int32_t hb_get_destroy(hb_get_t get);
int32_t hb_get_set_row(hb_get_t get, const byte_t* rk, const size_t rk_len);
int32_t hb_get_set_table(hb_get_t get, const char* table_name, const size_t table_name_len);
int32_t hb_get_set_namespace(hb_get_t get, const char* name_space, const size_t name_space_len);
int32_t hb_get_add_column(hb_get_t get, const byte_t* family, const size_t family_len,
                          const byte_t* qualifier, const size_t qualifier_len);
int32_t hb_get_set_filter(hb_get_t get, const byte_t* filter, const int32_t filterLen);
int32_t hb_get_set_num_versions(hb_get_t get, const int32_t num_versions);
int32_t hb_get_set_timestamp(hb_get_t get, const int64_t ts);
int32_t hb_get_set_timerange(hb_get_t get, const int64_t min_ts, const int64_t max_ts);
int32_t hb_get_send(hb_client_t client, hb_get_t get, hb_get_cb cb, void* extra);

/* ---- Mutations ----
 * Creators: 22 for a null key, a zero length or a null pointer. Each kind's
 * function refuses another kind's handle with 22 (put, delete and append
 * functions accept one another's). Puts without a version use the server's
 * time. Deletes: add_column removes versions up to a time, add_column_exact
 * one version; one delete cannot mix them (22).
 * hb_mutation_set_bufferable: puts and deletes only; false flushes at send.
 * hb_mutation_set_durability: always 95 (not supported), nothing changes.
 * hb_mutation_send: cb on a pool thread once the outcome is known: puts and
 * deletes when their buffer has been written (a high-priority pool thread),
 * appends and increments when answered, with their result. */
int32_t hb_put_create(const byte_t* rowkey, const size_t rowkey_len, hb_put_t* put_ptr);
int32_t hb_put_add_cell(hb_put_t put, const hb_cell_t* cell);
int32_t hb_put_add_column(hb_put_t put, const byte_t* family, const size_t family_len,
                          const byte_t* qualifier, const size_t qualifier_len, const byte_t* value,
                          const size_t value_len);
int32_t hb_put_add_ts_column(hb_put_t put, const byte_t* family, const size_t family_len,
                             const byte_t* qualifier, const size_t qualifier_len,
                             const byte_t* value, const size_t value_len, const int64_t timestamp);
int32_t hb_delete_create(const byte_t* rowkey, const size_t rowkey_len, hb_delete_t* delete_ptr);
int32_t hb_delete_add_column(hb_delete_t del, const byte_t* family, const size_t family_len,
                             const byte_t* qualifier, const size_t qualifier_len,
                             const int64_t timestamp);
int32_t hb_delete_add_column_exact(hb_delete_t del, const byte_t* family, const size_t family_len,
                                   const byte_t* qualifier, const size_t qualifier_len,
                                   const int64_t timestamp);
int32_t hb_delete_set_timestamp(hb_delete_t del, const int64_t timestamp);
int32_t hb_append_create(const byte_t* rowkey, const size_t rowkey_len, hb_append_t* append_ptr);
int32_t hb_append_add_column(hb_append_t append, const hb_cell_t* cell);
int32_t hb_increment_create(const byte_t* rowkey, const size_t rowkey_len,
                            hb_increment_t* increment_ptr);
int32_t hb_increment_add_column(hb_increment_t incr, const hb_cell_t* cell, const int64_t amount);
int32_t hb_mutation_set_table(hb_mutation_t mutation, const char* table, const size_t table_len);
int32_t hb_mutation_set_namespace(hb_mutation_t mutation, const char* name_space,
                                  const size_t name_space_len);
int32_t hb_mutation_set_row(hb_mutation_t mutation, const byte_t* rowkey, const size_t rowkey_len);
int32_t hb_mutation_set_durability(hb_mutation_t mutation, const hb_durability_t durability);
int32_t hb_mutation_set_bufferable(hb_mutation_t mutation, const bool bufferable);
int32_t hb_mutation_send(hb_client_t client, hb_mutation_t mutation, hb_mutation_cb cb,
                         void* extra);
int32_t hb_mutation_destroy(hb_mutation_t mutation);

/* ---- Scanners ----
 * Setters return 22 for a null handle or argument and once the first next
 * was sent. set_num_max_rows: rows a batch (100 by default; 0 refused);
 * the count is cut to 32 bits. set_num_versions widens its argument with
 * sign extension. set_timerange refuses an empty range.
 * hb_scanner_next: the next batch to cb; -10000 when the scan cannot start;
 * 22 while a request is pending. hb_scanner_destroy: closes the scan on a
 * pool thread, then cb(err, scanner); the scanner's caller memory may go
 * after that callback. Destroy a client's scanners before the client. */
int32_t hb_scanner_create(hb_client_t client, hb_scanner_t* scanner_ptr);
int32_t hb_scanner_set_table(hb_scanner_t scanner, const char* table, const size_t table_length);
int32_t hb_scanner_set_namespace(hb_scanner_t scanner, const char* name_space,
                                 const size_t name_space_length);
int32_t hb_scanner_set_start_row(hb_scanner_t scanner, const byte_t* start_row,
                                 const size_t start_row_length);
int32_t hb_scanner_set_end_row(hb_scanner_t scanner, const byte_t* end_row,
                               const size_t end_row_length);
int32_t hb_scanner_add_column(hb_scanner_t scanner, const byte_t* family, const size_t familyLen,
                              const byte_t* qualifier, const size_t qualLen);
int32_t hb_scanner_set_filter(hb_scanner_t scanner, const byte_t* filter, const int32_t filterLen);
int32_t hb_scanner_set_num_versions(hb_scanner_t scanner, const int8_t num_versions);
int32_t hb_scanner_set_num_max_rows(hb_scanner_t scanner, const size_t cache_size);
int32_t hb_scanner_set_timestamp(hb_scanner_t scanner, const int64_t ts);
int32_t hb_scanner_set_timerange(hb_scanner_t scanner, const int64_t min_ts, const int64_t max_ts);
int32_t hb_scanner_next(hb_scanner_t scanner, hb_scanner_cb cb, void* extra);
int32_t hb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb cb, void* extra);

/* ---- Results: readable on any thread until destroyed, also after the
 * client and connection are gone. 22 for a null argument.
 * get_cell: the first cell of that family and qualifier; 2 when absent.
 * get_cell_at: 34 (ERANGE) past the last cell.
 * get_cells: a new array (free it with free()) of pointers to records that
 * belong to the result. */
int32_t hb_result_get_key(const hb_result_t result, const byte_t** key_ptr, size_t* key_length_ptr);
int32_t hb_result_get_table(const hb_result_t result, const char** table_ptr,
                            size_t* table_length_ptr);
int32_t hb_result_get_namespace(const hb_result_t result, const char** namespace_ptr,
                                size_t* namespace_length_ptr);
int32_t hb_result_get_cell_count(const hb_result_t result, size_t* cell_count_ptr);
int32_t hb_result_get_cells(const hb_result_t result, const hb_cell_t*** cells_ptr,
                            size_t* num_cells_ptr);
int32_t hb_result_get_cell_at(const hb_result_t result, const size_t index,
                              const hb_cell_t** cell_ptr);
int32_t hb_result_get_cell(const hb_result_t result, const byte_t* family, const size_t family_len,
                           const byte_t* qualifier, const size_t qualifier_len,
                           const hb_cell_t** cell_ptr);
int32_t hb_result_destroy(hb_result_t result);

/* ---- Logging ----
 * The stored level (INFO at start) filters nothing: callers compare with
 * hb_log_get_level before they log. An out-of-range level is refused with
 * an error line. hb_format_log_message returns a per-thread buffer valid
 * until the thread's next call; texts over 4095 characters are cut with a
 * "...(NNNNN)" suffix. hb_log_message writes one line
 * "date time,ms LEVEL pid@file(func#line): message" to the trace output
 * (standard error unless redirected), cut at 255 characters. From the first
 * log line on, all trace output is written at once. hb_log_set_stream with
 * null leaves the output where it was. */
void hb_log_set_level(HBaseLogLevel level);
HBaseLogLevel hb_log_get_level(void);
void hb_log_set_stream(FILE* stream);
void hb_log_message(HBaseLogLevel curLevel, int line, const char* fileName, const char* funcName,
                    const char* message);
const char* hb_format_log_message(const char* format, ...);

/* ---- The implementation functions ----
 * Each hb_ function above but the three log-level and formatting functions
 * hands its arguments to a tydb_ twin of the same name and returns its
 * result; they may be called directly. Differences from the twin:
 * - tydb_connection_create takes (hosts, dummy, conn_ptr, user): both
 *   hb_connection_create (user null) and hb_connection_create_as_user.
 * - tydb_get_add_column and tydb_put_add_column take the family as const
 *   char*; tydb_get_set_filter and tydb_scanner_set_filter take the same
 *   byte_t text.
 * - tydb_mutation_set_durability takes a bool (true for any durability but
 *   DURABILITY_USE_DEFAULT) and also returns 95.
 * - tydb_scanner_set_num_versions and tydb_scanner_set_num_max_rows take a
 *   uint32_t.
 * - tydb_log_message takes the formatted line only; tydb_log_set_stream is
 *   hb_log_set_stream.
 * Every other tydb_ function has its twin's arguments and contract. */
int32_t tydb_connection_create(const char* hosts, const char* dummy, tydb_connection_t* conn_ptr,
                               const char* user);
int32_t tydb_connection_destroy(tydb_connection_t conn);
int32_t tydb_client_create(tydb_connection_t connection, tydb_client_t* client_ptr);
int32_t tydb_client_flush(tydb_client_t client, hb_client_flush_cb cb, void* userContext);
int32_t tydb_client_destroy(tydb_client_t client, hb_client_disconnection_cb cb, void* userContext);
int32_t tydb_admin_create(tydb_connection_t connection, tydb_admin_t* admin_ptr);
int32_t tydb_admin_destroy(tydb_admin_t admin, hb_admin_disconnection_cb cb, void* userContext);
int32_t tydb_admin_table_exists(const tydb_admin_t admin, const char* nameSpace,
                                const char* tableName);
int32_t tydb_admin_table_enabled(const tydb_admin_t admin, const char* nameSpace,
                                 const char* tableName);
int32_t tydb_admin_table_enable(const tydb_admin_t admin, const char* nameSpace,
                                const char* tableName);
int32_t tydb_admin_table_disable(const tydb_admin_t admin, const char* nameSpace,
                                 const char* tableName);
int32_t tydb_admin_table_create(const tydb_admin_t admin, const char* nameSpace,
                                const char* tableName, const tydb_columndesc* families,
                                const size_t numFamilies);
int32_t tydb_admin_table_delete(const tydb_admin_t admin, const char* nameSpace,
                                const char* tableName);
int32_t tydb_admin_table_add_column_family(const tydb_admin_t admin, const char* nameSpace,
                                           const char* tableName, const tydb_columndesc family);
int32_t tydb_admin_table_modify_column_family(const tydb_admin_t admin, const char* nameSpace,
                                              const char* tableName, const tydb_columndesc family);
int32_t tydb_coldesc_create(const byte_t* family, const size_t family_len,
                            tydb_columndesc* col_desc);
int32_t tydb_coldesc_destroy(tydb_columndesc c);
int32_t tydb_coldesc_set_maxversions(tydb_columndesc c, int32_t max_versions);
int32_t tydb_coldesc_set_minversions(tydb_columndesc c, int32_t min_versions);
int32_t tydb_coldesc_set_ttl(tydb_columndesc c, int32_t ttl);
int32_t tydb_coldesc_set_inmemory(tydb_columndesc c, int32_t in_memory);
int32_t tydb_get_create(const byte_t* rk, const size_t rk_len, tydb_get_t* get_ptr);
int32_t tydb_get_destroy(tydb_get_t get);
int32_t tydb_get_set_row(tydb_get_t get, const byte_t* rowKey, const size_t rowKeyLen);
int32_t tydb_get_set_table(tydb_get_t get, const char* tableName, const size_t tableLen);
int32_t tydb_get_set_namespace(tydb_get_t get, const char* nameSpace, const size_t nameSpaceLen);
int32_t tydb_get_add_column(tydb_get_t get, const char* family, const size_t familyLen,
                            const byte_t* qualifier, const size_t qualLen);
int32_t tydb_get_set_filter(tydb_get_t get, const byte_t* filter, const int32_t filterLen);
int32_t tydb_get_set_num_versions(tydb_get_t get, const int32_t numVersions);
int32_t tydb_get_set_timestamp(tydb_get_t get, const int64_t ts);
int32_t tydb_get_set_timerange(tydb_get_t get, const int64_t min_ts, const int64_t max_ts);
int32_t tydb_get_send(tydb_client_t client, tydb_get_t get, hb_get_cb cb, void* userContext);
int32_t tydb_put_create(const byte_t* rk, const size_t rkLen, tydb_put_t* put);
int32_t tydb_put_add_cell(tydb_put_t put, const hb_cell_t* cell);
int32_t tydb_put_add_column(tydb_put_t put, const char* family, const size_t familyLen,
                            const byte_t* qualifier, const size_t qualLen, const byte_t* value,
                            const size_t valLen);
int32_t tydb_put_add_ts_column(tydb_put_t put, const byte_t* family, const size_t familyLen,
                               const byte_t* qualifier, const size_t qualLen, const byte_t* value,
                               const size_t valLen, const int64_t timestamp);
int32_t tydb_delete_create(const byte_t* rk, const size_t rkLen, tydb_delete_t* del);
int32_t tydb_delete_add_column(tydb_delete_t del, const byte_t* family, const size_t familyLen,
                               const byte_t* qualifier, const size_t qualLen,
                               const int64_t timestamp);
int32_t tydb_delete_add_column_exact(tydb_delete_t del, const byte_t* family,
                                     const size_t familyLen, const byte_t* qualifier,
                                     const size_t qualLen, const int64_t timestamp);
int32_t tydb_delete_set_timestamp(tydb_delete_t del, const int64_t timestamp);
int32_t tydb_append_create(const byte_t* rk, const size_t rkLen, tydb_append_t* append);
int32_t tydb_append_add_column(tydb_append_t append, const hb_cell_t* cell);
int32_t tydb_increment_create(const byte_t* rk, const size_t rkLen, tydb_increment_t* inc);
int32_t tydb_increment_add_column(tydb_increment_t inc, const hb_cell_t* cell, const int64_t amt);
int32_t tydb_mutation_set_table(tydb_mutation_t mutation, const char* table, const size_t tLen);
int32_t tydb_mutation_set_namespace(tydb_mutation_t mutation, const char* ns, const size_t nsLen);
int32_t tydb_mutation_set_row(tydb_mutation_t mutation, const byte_t* rk, const size_t rkLen);
int32_t tydb_mutation_set_durability(tydb_mutation_t mutation, const bool durability);
int32_t tydb_mutation_set_bufferable(tydb_mutation_t mutation, const bool bufferable);
int32_t tydb_mutation_send(tydb_client_t client, tydb_mutation_t mutation, hb_mutation_cb cb,
                           void* userContext);
int32_t tydb_mutation_destroy(tydb_mutation_t mutation);
int32_t tydb_scanner_create(tydb_client_t client, tydb_scanner_t* scanner_ptr);
int32_t tydb_scanner_set_table(tydb_scanner_t scanner, const char* table, const size_t tableLen);
int32_t tydb_scanner_set_namespace(tydb_scanner_t scanner, const char* nameSpace,
                                   const size_t nameSpaceLen);
int32_t tydb_scanner_set_start_row(tydb_scanner_t scanner, const byte_t* startRow,
                                   const size_t startRowLen);
int32_t tydb_scanner_set_end_row(tydb_scanner_t scanner, const byte_t* stopRow,
                                 const size_t stopRowLen);
int32_t tydb_scanner_add_column(tydb_scanner_t scanner, const byte_t* family,
                                const size_t familyLen, const byte_t* qualifier,
                                const size_t qualLen);
int32_t tydb_scanner_set_filter(tydb_scanner_t scanner, const byte_t* filter,
                                const int32_t filterLen);
int32_t tydb_scanner_set_num_versions(tydb_scanner_t scanner, const uint32_t numVersions);
int32_t tydb_scanner_set_num_max_rows(tydb_scanner_t scanner, const uint32_t maxRows);
int32_t tydb_scanner_set_timestamp(tydb_scanner_t scanner, const int64_t ts);
int32_t tydb_scanner_set_timerange(tydb_scanner_t scanner, const int64_t min_ts,
                                   const int64_t max_ts);
int32_t tydb_scanner_next(tydb_scanner_t scanner, hb_scanner_cb cb, void* userContext);
int32_t tydb_scanner_destroy(tydb_scanner_t scanner, hb_scanner_destroy_cb cb, void* userContext);
int32_t tydb_result_get_key(const tydb_result_t result, const byte_t** key_ptr,
                            size_t* key_length_ptr);
int32_t tydb_result_get_table(const tydb_result_t result, const char** table_ptr,
                              size_t* table_length_ptr);
int32_t tydb_result_get_namespace(const tydb_result_t result, const char** namespace_ptr,
                                  size_t* namespace_length_ptr);
int32_t tydb_result_get_cell_count(const tydb_result_t result, size_t* cell_count_ptr);
int32_t tydb_result_get_cells(const tydb_result_t result, const hb_cell_t*** cells_ptr,
                              size_t* num_cells_ptr);
int32_t tydb_result_get_cell_at(const tydb_result_t result, const size_t index,
                                const hb_cell_t** cell_ptr);
int32_t tydb_result_get_cell(const tydb_result_t result, const byte_t* family,
                             const size_t family_len, const byte_t* qualifier,
                             const size_t qualifier_len, const hb_cell_t** cell_ptr);
int32_t tydb_result_destroy(tydb_result_t result);
void tydb_log_message(const char* formattedMsg);
void tydb_log_set_stream(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif /* TYRN_HBASE_H */
