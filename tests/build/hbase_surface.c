/* The C table API as a program sees it: a pointer of the declared type to
 * every hb_ and tydb_ function, so that a missing or mistyped export fails
 * the build or the link, and the layout of hb_cell_t checked by the compiler.
 * C99. */
#include <stddef.h>
#include <stdio.h>
#include <tyrn/hbase.h>

#define LAYOUT(field, offset) \
  typedef char layout_##field[offsetof(hb_cell_t, field) == (offset) ? 1 : -1]
LAYOUT(row, 0);
LAYOUT(row_len, 8);
LAYOUT(family, 16);
LAYOUT(family_len, 24);
LAYOUT(qualifier, 32);
LAYOUT(qualifier_len, 40);
LAYOUT(value, 48);
LAYOUT(value_len, 56);
LAYOUT(ts, 64);
LAYOUT(flags_, 72);
LAYOUT(private_, 80);
typedef char layout_size[sizeof(hb_cell_t) == 88 ? 1 : -1];

static int32_t (*const f_hb_connection_create)(const char* zk_quorum, const char* zk_root,
                                               hb_connection_t* connection_ptr) =
    hb_connection_create;
static int32_t (*const f_hb_connection_create_as_user)(
    const char* zk_quorum, const char* zk_root, const char* user,
    hb_connection_t* connection_ptr) = hb_connection_create_as_user;
static int32_t (*const f_hb_connection_destroy)(hb_connection_t connection) = hb_connection_destroy;
static int32_t (*const f_hb_client_create)(hb_connection_t connection,
                                           hb_client_t* client_ptr) = hb_client_create;
static int32_t (*const f_hb_client_flush)(hb_client_t client, hb_client_flush_cb cb,
                                          void* extra) = hb_client_flush;
static int32_t (*const f_hb_client_destroy)(hb_client_t client, hb_client_disconnection_cb cb,
                                            void* extra) = hb_client_destroy;
static int32_t (*const f_hb_admin_create)(hb_connection_t connection,
                                          hb_admin_t* admin_ptr) = hb_admin_create;
static int32_t (*const f_hb_admin_destroy)(hb_admin_t admin, hb_admin_disconnection_cb cb,
                                           void* extra) = hb_admin_destroy;
static int32_t (*const f_hb_admin_table_exists)(const hb_admin_t admin, const char* name_space,
                                                const char* table_name) = hb_admin_table_exists;
static int32_t (*const f_hb_admin_table_enabled)(const hb_admin_t admin, const char* name_space,
                                                 const char* table_name) = hb_admin_table_enabled;
static int32_t (*const f_hb_admin_table_enable)(const hb_admin_t admin, const char* name_space,
                                                const char* table_name) = hb_admin_table_enable;
static int32_t (*const f_hb_admin_table_disable)(const hb_admin_t admin, const char* name_space,
                                                 const char* table_name) = hb_admin_table_disable;
static int32_t (*const f_hb_admin_table_create)(const hb_admin_t admin, const char* name_space,
                                                const char* table_name,
                                                const hb_columndesc* families,
                                                const size_t num_families) = hb_admin_table_create;
static int32_t (*const f_hb_admin_table_delete)(const hb_admin_t admin, const char* name_space,
                                                const char* table_name) = hb_admin_table_delete;
static int32_t (*const f_hb_admin_table_add_column_family)(
    const hb_admin_t admin, const char* name_space, const char* table_name,
    const hb_columndesc family) = hb_admin_table_add_column_family;
static int32_t (*const f_hb_admin_table_modify_column_family)(
    const hb_admin_t admin, const char* name_space, const char* table_name,
    const hb_columndesc family) = hb_admin_table_modify_column_family;
static int32_t (*const f_hb_coldesc_create)(const byte_t* family, const size_t family_len,
                                            hb_columndesc* col_desc) = hb_coldesc_create;
static int32_t (*const f_hb_coldesc_destroy)(hb_columndesc col_desc) = hb_coldesc_destroy;
static int32_t (*const f_hb_coldesc_set_maxversions)(hb_columndesc col_desc, int32_t max_versions) =
    hb_coldesc_set_maxversions;
static int32_t (*const f_hb_coldesc_set_minversions)(hb_columndesc col_desc, int32_t min_versions) =
    hb_coldesc_set_minversions;
static int32_t (*const f_hb_coldesc_set_ttl)(hb_columndesc col_desc,
                                             int32_t ttl) = hb_coldesc_set_ttl;
static int32_t (*const f_hb_coldesc_set_inmemory)(hb_columndesc col_desc,
                                                  int32_t inmemory) = hb_coldesc_set_inmemory;
static int32_t (*const f_hb_get_create)(const byte_t* rk, const size_t rk_len,
                                        hb_get_t* get_ptr) = hb_get_create;
static int32_t (*const f_hb_get_destroy)(hb_get_t get) = hb_get_destroy;
static int32_t (*const f_hb_get_set_row)(hb_get_t get, const byte_t* rk,
                                         const size_t rk_len) = hb_get_set_row;
static int32_t (*const f_hb_get_set_table)(hb_get_t get, const char* table_name,
                                           const size_t table_name_len) = hb_get_set_table;
static int32_t (*const f_hb_get_set_namespace)(hb_get_t get, const char* name_space,
                                               const size_t name_space_len) = hb_get_set_namespace;
static int32_t (*const f_hb_get_add_column)(hb_get_t get, const byte_t* family,
                                            const size_t family_len, const byte_t* qualifier,
                                            const size_t qualifier_len) = hb_get_add_column;
static int32_t (*const f_hb_get_set_filter)(hb_get_t get, const byte_t* filter,
                                            const int32_t filterLen) = hb_get_set_filter;
static int32_t (*const f_hb_get_set_num_versions)(hb_get_t get, const int32_t num_versions) =
    hb_get_set_num_versions;
static int32_t (*const f_hb_get_set_timestamp)(hb_get_t get,
                                               const int64_t ts) = hb_get_set_timestamp;
static int32_t (*const f_hb_get_set_timerange)(hb_get_t get, const int64_t min_ts,
                                               const int64_t max_ts) = hb_get_set_timerange;
static int32_t (*const f_hb_get_send)(hb_client_t client, hb_get_t get, hb_get_cb cb,
                                      void* extra) = hb_get_send;
static int32_t (*const f_hb_put_create)(const byte_t* rowkey, const size_t rowkey_len,
                                        hb_put_t* put_ptr) = hb_put_create;
static int32_t (*const f_hb_put_add_cell)(hb_put_t put, const hb_cell_t* cell) = hb_put_add_cell;
static int32_t (*const f_hb_put_add_column)(hb_put_t put, const byte_t* family,
                                            const size_t family_len, const byte_t* qualifier,
                                            const size_t qualifier_len, const byte_t* value,
                                            const size_t value_len) = hb_put_add_column;
static int32_t (*const f_hb_put_add_ts_column)(hb_put_t put, const byte_t* family,
                                               const size_t family_len, const byte_t* qualifier,
                                               const size_t qualifier_len, const byte_t* value,
                                               const size_t value_len,
                                               const int64_t timestamp) = hb_put_add_ts_column;
static int32_t (*const f_hb_delete_create)(const byte_t* rowkey, const size_t rowkey_len,
                                           hb_delete_t* delete_ptr) = hb_delete_create;
static int32_t (*const f_hb_delete_add_column)(hb_delete_t del, const byte_t* family,
                                               const size_t family_len, const byte_t* qualifier,
                                               const size_t qualifier_len,
                                               const int64_t timestamp) = hb_delete_add_column;
static int32_t (*const f_hb_delete_add_column_exact)(
    hb_delete_t del, const byte_t* family, const size_t family_len, const byte_t* qualifier,
    const size_t qualifier_len, const int64_t timestamp) = hb_delete_add_column_exact;
static int32_t (*const f_hb_delete_set_timestamp)(hb_delete_t del, const int64_t timestamp) =
    hb_delete_set_timestamp;
static int32_t (*const f_hb_append_create)(const byte_t* rowkey, const size_t rowkey_len,
                                           hb_append_t* append_ptr) = hb_append_create;
static int32_t (*const f_hb_append_add_column)(hb_append_t append,
                                               const hb_cell_t* cell) = hb_append_add_column;
static int32_t (*const f_hb_increment_create)(const byte_t* rowkey, const size_t rowkey_len,
                                              hb_increment_t* increment_ptr) = hb_increment_create;
static int32_t (*const f_hb_increment_add_column)(hb_increment_t incr, const hb_cell_t* cell,
                                                  const int64_t amount) = hb_increment_add_column;
static int32_t (*const f_hb_mutation_set_table)(hb_mutation_t mutation, const char* table,
                                                const size_t table_len) = hb_mutation_set_table;
static int32_t (*const f_hb_mutation_set_namespace)(hb_mutation_t mutation, const char* name_space,
                                                    const size_t name_space_len) =
    hb_mutation_set_namespace;
static int32_t (*const f_hb_mutation_set_row)(hb_mutation_t mutation, const byte_t* rowkey,
                                              const size_t rowkey_len) = hb_mutation_set_row;
static int32_t (*const f_hb_mutation_set_durability)(
    hb_mutation_t mutation, const hb_durability_t durability) = hb_mutation_set_durability;
static int32_t (*const f_hb_mutation_set_bufferable)(
    hb_mutation_t mutation, const bool bufferable) = hb_mutation_set_bufferable;
static int32_t (*const f_hb_mutation_send)(hb_client_t client, hb_mutation_t mutation,
                                           hb_mutation_cb cb, void* extra) = hb_mutation_send;
static int32_t (*const f_hb_mutation_destroy)(hb_mutation_t mutation) = hb_mutation_destroy;
static int32_t (*const f_hb_scanner_create)(hb_client_t client,
                                            hb_scanner_t* scanner_ptr) = hb_scanner_create;
static int32_t (*const f_hb_scanner_set_table)(hb_scanner_t scanner, const char* table,
                                               const size_t table_length) = hb_scanner_set_table;
static int32_t (*const f_hb_scanner_set_namespace)(hb_scanner_t scanner, const char* name_space,
                                                   const size_t name_space_length) =
    hb_scanner_set_namespace;
static int32_t (*const f_hb_scanner_set_start_row)(hb_scanner_t scanner, const byte_t* start_row,
                                                   const size_t start_row_length) =
    hb_scanner_set_start_row;
static int32_t (*const f_hb_scanner_set_end_row)(hb_scanner_t scanner, const byte_t* end_row,
                                                 const size_t end_row_length) =
    hb_scanner_set_end_row;
static int32_t (*const f_hb_scanner_add_column)(hb_scanner_t scanner, const byte_t* family,
                                                const size_t familyLen, const byte_t* qualifier,
                                                const size_t qualLen) = hb_scanner_add_column;
static int32_t (*const f_hb_scanner_set_filter)(hb_scanner_t scanner, const byte_t* filter,
                                                const int32_t filterLen) = hb_scanner_set_filter;
static int32_t (*const f_hb_scanner_set_num_versions)(
    hb_scanner_t scanner, const int8_t num_versions) = hb_scanner_set_num_versions;
static int32_t (*const f_hb_scanner_set_num_max_rows)(
    hb_scanner_t scanner, const size_t cache_size) = hb_scanner_set_num_max_rows;
static int32_t (*const f_hb_scanner_set_timestamp)(hb_scanner_t scanner,
                                                   const int64_t ts) = hb_scanner_set_timestamp;
static int32_t (*const f_hb_scanner_set_timerange)(hb_scanner_t scanner, const int64_t min_ts,
                                                   const int64_t max_ts) = hb_scanner_set_timerange;
static int32_t (*const f_hb_scanner_next)(hb_scanner_t scanner, hb_scanner_cb cb,
                                          void* extra) = hb_scanner_next;
static int32_t (*const f_hb_scanner_destroy)(hb_scanner_t scanner, hb_scanner_destroy_cb cb,
                                             void* extra) = hb_scanner_destroy;
static int32_t (*const f_hb_result_get_key)(const hb_result_t result, const byte_t** key_ptr,
                                            size_t* key_length_ptr) = hb_result_get_key;
static int32_t (*const f_hb_result_get_table)(const hb_result_t result, const char** table_ptr,
                                              size_t* table_length_ptr) = hb_result_get_table;
static int32_t (*const f_hb_result_get_namespace)(
    const hb_result_t result, const char** namespace_ptr,
    size_t* namespace_length_ptr) = hb_result_get_namespace;
static int32_t (*const f_hb_result_get_cell_count)(
    const hb_result_t result, size_t* cell_count_ptr) = hb_result_get_cell_count;
static int32_t (*const f_hb_result_get_cells)(const hb_result_t result,
                                              const hb_cell_t*** cells_ptr,
                                              size_t* num_cells_ptr) = hb_result_get_cells;
static int32_t (*const f_hb_result_get_cell_at)(const hb_result_t result, const size_t index,
                                                const hb_cell_t** cell_ptr) = hb_result_get_cell_at;
static int32_t (*const f_hb_result_get_cell)(const hb_result_t result, const byte_t* family,
                                             const size_t family_len, const byte_t* qualifier,
                                             const size_t qualifier_len,
                                             const hb_cell_t** cell_ptr) = hb_result_get_cell;
static int32_t (*const f_hb_result_destroy)(hb_result_t result) = hb_result_destroy;
static void (*const f_hb_log_set_level)(HBaseLogLevel level) = hb_log_set_level;
static HBaseLogLevel (*const f_hb_log_get_level)(void) = hb_log_get_level;
static void (*const f_hb_log_set_stream)(FILE* stream) = hb_log_set_stream;
static void (*const f_hb_log_message)(HBaseLogLevel curLevel, int line, const char* fileName,
                                      const char* funcName, const char* message) = hb_log_message;
static const char* (*const f_hb_format_log_message)(const char* format,
                                                    ...) = hb_format_log_message;
static int32_t (*const f_tydb_connection_create)(const char* hosts, const char* dummy,
                                                 tydb_connection_t* conn_ptr,
                                                 const char* user) = tydb_connection_create;
static int32_t (*const f_tydb_connection_destroy)(tydb_connection_t conn) = tydb_connection_destroy;
static int32_t (*const f_tydb_client_create)(tydb_connection_t connection,
                                             tydb_client_t* client_ptr) = tydb_client_create;
static int32_t (*const f_tydb_client_flush)(tydb_client_t client, hb_client_flush_cb cb,
                                            void* userContext) = tydb_client_flush;
static int32_t (*const f_tydb_client_destroy)(tydb_client_t client, hb_client_disconnection_cb cb,
                                              void* userContext) = tydb_client_destroy;
static int32_t (*const f_tydb_admin_create)(tydb_connection_t connection,
                                            tydb_admin_t* admin_ptr) = tydb_admin_create;
static int32_t (*const f_tydb_admin_destroy)(tydb_admin_t admin, hb_admin_disconnection_cb cb,
                                             void* userContext) = tydb_admin_destroy;
static int32_t (*const f_tydb_admin_table_exists)(const tydb_admin_t admin, const char* nameSpace,
                                                  const char* tableName) = tydb_admin_table_exists;
static int32_t (*const f_tydb_admin_table_enabled)(const tydb_admin_t admin, const char* nameSpace,
                                                   const char* tableName) =
    tydb_admin_table_enabled;
static int32_t (*const f_tydb_admin_table_enable)(const tydb_admin_t admin, const char* nameSpace,
                                                  const char* tableName) = tydb_admin_table_enable;
static int32_t (*const f_tydb_admin_table_disable)(const tydb_admin_t admin, const char* nameSpace,
                                                   const char* tableName) =
    tydb_admin_table_disable;
static int32_t (*const f_tydb_admin_table_create)(
    const tydb_admin_t admin, const char* nameSpace, const char* tableName,
    const tydb_columndesc* families, const size_t numFamilies) = tydb_admin_table_create;
static int32_t (*const f_tydb_admin_table_delete)(const tydb_admin_t admin, const char* nameSpace,
                                                  const char* tableName) = tydb_admin_table_delete;
static int32_t (*const f_tydb_admin_table_add_column_family)(
    const tydb_admin_t admin, const char* nameSpace, const char* tableName,
    const tydb_columndesc family) = tydb_admin_table_add_column_family;
static int32_t (*const f_tydb_admin_table_modify_column_family)(
    const tydb_admin_t admin, const char* nameSpace, const char* tableName,
    const tydb_columndesc family) = tydb_admin_table_modify_column_family;
static int32_t (*const f_tydb_coldesc_create)(const byte_t* family, const size_t family_len,
                                              tydb_columndesc* col_desc) = tydb_coldesc_create;
static int32_t (*const f_tydb_coldesc_destroy)(tydb_columndesc c) = tydb_coldesc_destroy;
static int32_t (*const f_tydb_coldesc_set_maxversions)(tydb_columndesc c, int32_t max_versions) =
    tydb_coldesc_set_maxversions;
static int32_t (*const f_tydb_coldesc_set_minversions)(tydb_columndesc c, int32_t min_versions) =
    tydb_coldesc_set_minversions;
static int32_t (*const f_tydb_coldesc_set_ttl)(tydb_columndesc c,
                                               int32_t ttl) = tydb_coldesc_set_ttl;
static int32_t (*const f_tydb_coldesc_set_inmemory)(tydb_columndesc c,
                                                    int32_t in_memory) = tydb_coldesc_set_inmemory;
static int32_t (*const f_tydb_get_create)(const byte_t* rk, const size_t rk_len,
                                          tydb_get_t* get_ptr) = tydb_get_create;
static int32_t (*const f_tydb_get_destroy)(tydb_get_t get) = tydb_get_destroy;
static int32_t (*const f_tydb_get_set_row)(tydb_get_t get, const byte_t* rowKey,
                                           const size_t rowKeyLen) = tydb_get_set_row;
static int32_t (*const f_tydb_get_set_table)(tydb_get_t get, const char* tableName,
                                             const size_t tableLen) = tydb_get_set_table;
static int32_t (*const f_tydb_get_set_namespace)(
    tydb_get_t get, const char* nameSpace, const size_t nameSpaceLen) = tydb_get_set_namespace;
static int32_t (*const f_tydb_get_add_column)(tydb_get_t get, const char* family,
                                              const size_t familyLen, const byte_t* qualifier,
                                              const size_t qualLen) = tydb_get_add_column;
static int32_t (*const f_tydb_get_set_filter)(tydb_get_t get, const byte_t* filter,
                                              const int32_t filterLen) = tydb_get_set_filter;
static int32_t (*const f_tydb_get_set_num_versions)(tydb_get_t get, const int32_t numVersions) =
    tydb_get_set_num_versions;
static int32_t (*const f_tydb_get_set_timestamp)(tydb_get_t get,
                                                 const int64_t ts) = tydb_get_set_timestamp;
static int32_t (*const f_tydb_get_set_timerange)(tydb_get_t get, const int64_t min_ts,
                                                 const int64_t max_ts) = tydb_get_set_timerange;
static int32_t (*const f_tydb_get_send)(tydb_client_t client, tydb_get_t get, hb_get_cb cb,
                                        void* userContext) = tydb_get_send;
static int32_t (*const f_tydb_put_create)(const byte_t* rk, const size_t rkLen,
                                          tydb_put_t* put) = tydb_put_create;
static int32_t (*const f_tydb_put_add_cell)(tydb_put_t put,
                                            const hb_cell_t* cell) = tydb_put_add_cell;
static int32_t (*const f_tydb_put_add_column)(tydb_put_t put, const char* family,
                                              const size_t familyLen, const byte_t* qualifier,
                                              const size_t qualLen, const byte_t* value,
                                              const size_t valLen) = tydb_put_add_column;
static int32_t (*const f_tydb_put_add_ts_column)(tydb_put_t put, const byte_t* family,
                                                 const size_t familyLen, const byte_t* qualifier,
                                                 const size_t qualLen, const byte_t* value,
                                                 const size_t valLen,
                                                 const int64_t timestamp) = tydb_put_add_ts_column;
static int32_t (*const f_tydb_delete_create)(const byte_t* rk, const size_t rkLen,
                                             tydb_delete_t* del) = tydb_delete_create;
static int32_t (*const f_tydb_delete_add_column)(tydb_delete_t del, const byte_t* family,
                                                 const size_t familyLen, const byte_t* qualifier,
                                                 const size_t qualLen,
                                                 const int64_t timestamp) = tydb_delete_add_column;
static int32_t (*const f_tydb_delete_add_column_exact)(
    tydb_delete_t del, const byte_t* family, const size_t familyLen, const byte_t* qualifier,
    const size_t qualLen, const int64_t timestamp) = tydb_delete_add_column_exact;
static int32_t (*const f_tydb_delete_set_timestamp)(tydb_delete_t del, const int64_t timestamp) =
    tydb_delete_set_timestamp;
static int32_t (*const f_tydb_append_create)(const byte_t* rk, const size_t rkLen,
                                             tydb_append_t* append) = tydb_append_create;
static int32_t (*const f_tydb_append_add_column)(tydb_append_t append,
                                                 const hb_cell_t* cell) = tydb_append_add_column;
static int32_t (*const f_tydb_increment_create)(const byte_t* rk, const size_t rkLen,
                                                tydb_increment_t* inc) = tydb_increment_create;
static int32_t (*const f_tydb_increment_add_column)(tydb_increment_t inc, const hb_cell_t* cell,
                                                    const int64_t amt) = tydb_increment_add_column;
static int32_t (*const f_tydb_mutation_set_table)(tydb_mutation_t mutation, const char* table,
                                                  const size_t tLen) = tydb_mutation_set_table;
static int32_t (*const f_tydb_mutation_set_namespace)(
    tydb_mutation_t mutation, const char* ns, const size_t nsLen) = tydb_mutation_set_namespace;
static int32_t (*const f_tydb_mutation_set_row)(tydb_mutation_t mutation, const byte_t* rk,
                                                const size_t rkLen) = tydb_mutation_set_row;
static int32_t (*const f_tydb_mutation_set_durability)(
    tydb_mutation_t mutation, const bool durability) = tydb_mutation_set_durability;
static int32_t (*const f_tydb_mutation_set_bufferable)(
    tydb_mutation_t mutation, const bool bufferable) = tydb_mutation_set_bufferable;
static int32_t (*const f_tydb_mutation_send)(tydb_client_t client, tydb_mutation_t mutation,
                                             hb_mutation_cb cb,
                                             void* userContext) = tydb_mutation_send;
static int32_t (*const f_tydb_mutation_destroy)(tydb_mutation_t mutation) = tydb_mutation_destroy;
static int32_t (*const f_tydb_scanner_create)(tydb_client_t client,
                                              tydb_scanner_t* scanner_ptr) = tydb_scanner_create;
static int32_t (*const f_tydb_scanner_set_table)(tydb_scanner_t scanner, const char* table,
                                                 const size_t tableLen) = tydb_scanner_set_table;
static int32_t (*const f_tydb_scanner_set_namespace)(tydb_scanner_t scanner, const char* nameSpace,
                                                     const size_t nameSpaceLen) =
    tydb_scanner_set_namespace;
static int32_t (*const f_tydb_scanner_set_start_row)(tydb_scanner_t scanner, const byte_t* startRow,
                                                     const size_t startRowLen) =
    tydb_scanner_set_start_row;
static int32_t (*const f_tydb_scanner_set_end_row)(tydb_scanner_t scanner, const byte_t* stopRow,
                                                   const size_t stopRowLen) =
    tydb_scanner_set_end_row;
static int32_t (*const f_tydb_scanner_add_column)(tydb_scanner_t scanner, const byte_t* family,
                                                  const size_t familyLen, const byte_t* qualifier,
                                                  const size_t qualLen) = tydb_scanner_add_column;
static int32_t (*const f_tydb_scanner_set_filter)(tydb_scanner_t scanner, const byte_t* filter,
                                                  const int32_t filterLen) =
    tydb_scanner_set_filter;
static int32_t (*const f_tydb_scanner_set_num_versions)(
    tydb_scanner_t scanner, const uint32_t numVersions) = tydb_scanner_set_num_versions;
static int32_t (*const f_tydb_scanner_set_num_max_rows)(
    tydb_scanner_t scanner, const uint32_t maxRows) = tydb_scanner_set_num_max_rows;
static int32_t (*const f_tydb_scanner_set_timestamp)(tydb_scanner_t scanner,
                                                     const int64_t ts) = tydb_scanner_set_timestamp;
static int32_t (*const f_tydb_scanner_set_timerange)(tydb_scanner_t scanner, const int64_t min_ts,
                                                     const int64_t max_ts) =
    tydb_scanner_set_timerange;
static int32_t (*const f_tydb_scanner_next)(tydb_scanner_t scanner, hb_scanner_cb cb,
                                            void* userContext) = tydb_scanner_next;
static int32_t (*const f_tydb_scanner_destroy)(tydb_scanner_t scanner, hb_scanner_destroy_cb cb,
                                               void* userContext) = tydb_scanner_destroy;
static int32_t (*const f_tydb_result_get_key)(const tydb_result_t result, const byte_t** key_ptr,
                                              size_t* key_length_ptr) = tydb_result_get_key;
static int32_t (*const f_tydb_result_get_table)(const tydb_result_t result, const char** table_ptr,
                                                size_t* table_length_ptr) = tydb_result_get_table;
static int32_t (*const f_tydb_result_get_namespace)(
    const tydb_result_t result, const char** namespace_ptr,
    size_t* namespace_length_ptr) = tydb_result_get_namespace;
static int32_t (*const f_tydb_result_get_cell_count)(
    const tydb_result_t result, size_t* cell_count_ptr) = tydb_result_get_cell_count;
static int32_t (*const f_tydb_result_get_cells)(const tydb_result_t result,
                                                const hb_cell_t*** cells_ptr,
                                                size_t* num_cells_ptr) = tydb_result_get_cells;
static int32_t (*const f_tydb_result_get_cell_at)(const tydb_result_t result, const size_t index,
                                                  const hb_cell_t** cell_ptr) =
    tydb_result_get_cell_at;
static int32_t (*const f_tydb_result_get_cell)(const tydb_result_t result, const byte_t* family,
                                               const size_t family_len, const byte_t* qualifier,
                                               const size_t qualifier_len,
                                               const hb_cell_t** cell_ptr) = tydb_result_get_cell;
static int32_t (*const f_tydb_result_destroy)(tydb_result_t result) = tydb_result_destroy;
static void (*const f_tydb_log_message)(const char* formattedMsg) = tydb_log_message;
static void (*const f_tydb_log_set_stream)(FILE* stream) = tydb_log_set_stream;

int main(void) {
  int missing = 0;
  missing += f_hb_connection_create == NULL;
  missing += f_hb_connection_create_as_user == NULL;
  missing += f_hb_connection_destroy == NULL;
  missing += f_hb_client_create == NULL;
  missing += f_hb_client_flush == NULL;
  missing += f_hb_client_destroy == NULL;
  missing += f_hb_admin_create == NULL;
  missing += f_hb_admin_destroy == NULL;
  missing += f_hb_admin_table_exists == NULL;
  missing += f_hb_admin_table_enabled == NULL;
  missing += f_hb_admin_table_enable == NULL;
  missing += f_hb_admin_table_disable == NULL;
  missing += f_hb_admin_table_create == NULL;
  missing += f_hb_admin_table_delete == NULL;
  missing += f_hb_admin_table_add_column_family == NULL;
  missing += f_hb_admin_table_modify_column_family == NULL;
  missing += f_hb_coldesc_create == NULL;
  missing += f_hb_coldesc_destroy == NULL;
  missing += f_hb_coldesc_set_maxversions == NULL;
  missing += f_hb_coldesc_set_minversions == NULL;
  missing += f_hb_coldesc_set_ttl == NULL;
  missing += f_hb_coldesc_set_inmemory == NULL;
  missing += f_hb_get_create == NULL;
  missing += f_hb_get_destroy == NULL;
  missing += f_hb_get_set_row == NULL;
  missing += f_hb_get_set_table == NULL;
  missing += f_hb_get_set_namespace == NULL;
  missing += f_hb_get_add_column == NULL;
  missing += f_hb_get_set_filter == NULL;
  missing += f_hb_get_set_num_versions == NULL;
  missing += f_hb_get_set_timestamp == NULL;
  missing += f_hb_get_set_timerange == NULL;
  missing += f_hb_get_send == NULL;
  missing += f_hb_put_create == NULL;
  missing += f_hb_put_add_cell == NULL;
  missing += f_hb_put_add_column == NULL;
  missing += f_hb_put_add_ts_column == NULL;
  missing += f_hb_delete_create == NULL;
  missing += f_hb_delete_add_column == NULL;
  missing += f_hb_delete_add_column_exact == NULL;
  missing += f_hb_delete_set_timestamp == NULL;
  missing += f_hb_append_create == NULL;
  missing += f_hb_append_add_column == NULL;
  missing += f_hb_increment_create == NULL;
  missing += f_hb_increment_add_column == NULL;
  missing += f_hb_mutation_set_table == NULL;
  missing += f_hb_mutation_set_namespace == NULL;
  missing += f_hb_mutation_set_row == NULL;
  missing += f_hb_mutation_set_durability == NULL;
  missing += f_hb_mutation_set_bufferable == NULL;
  missing += f_hb_mutation_send == NULL;
  missing += f_hb_mutation_destroy == NULL;
  missing += f_hb_scanner_create == NULL;
  missing += f_hb_scanner_set_table == NULL;
  missing += f_hb_scanner_set_namespace == NULL;
  missing += f_hb_scanner_set_start_row == NULL;
  missing += f_hb_scanner_set_end_row == NULL;
  missing += f_hb_scanner_add_column == NULL;
  missing += f_hb_scanner_set_filter == NULL;
  missing += f_hb_scanner_set_num_versions == NULL;
  missing += f_hb_scanner_set_num_max_rows == NULL;
  missing += f_hb_scanner_set_timestamp == NULL;
  missing += f_hb_scanner_set_timerange == NULL;
  missing += f_hb_scanner_next == NULL;
  missing += f_hb_scanner_destroy == NULL;
  missing += f_hb_result_get_key == NULL;
  missing += f_hb_result_get_table == NULL;
  missing += f_hb_result_get_namespace == NULL;
  missing += f_hb_result_get_cell_count == NULL;
  missing += f_hb_result_get_cells == NULL;
  missing += f_hb_result_get_cell_at == NULL;
  missing += f_hb_result_get_cell == NULL;
  missing += f_hb_result_destroy == NULL;
  missing += f_hb_log_set_level == NULL;
  missing += f_hb_log_get_level == NULL;
  missing += f_hb_log_set_stream == NULL;
  missing += f_hb_log_message == NULL;
  missing += f_hb_format_log_message == NULL;
  missing += f_tydb_connection_create == NULL;
  missing += f_tydb_connection_destroy == NULL;
  missing += f_tydb_client_create == NULL;
  missing += f_tydb_client_flush == NULL;
  missing += f_tydb_client_destroy == NULL;
  missing += f_tydb_admin_create == NULL;
  missing += f_tydb_admin_destroy == NULL;
  missing += f_tydb_admin_table_exists == NULL;
  missing += f_tydb_admin_table_enabled == NULL;
  missing += f_tydb_admin_table_enable == NULL;
  missing += f_tydb_admin_table_disable == NULL;
  missing += f_tydb_admin_table_create == NULL;
  missing += f_tydb_admin_table_delete == NULL;
  missing += f_tydb_admin_table_add_column_family == NULL;
  missing += f_tydb_admin_table_modify_column_family == NULL;
  missing += f_tydb_coldesc_create == NULL;
  missing += f_tydb_coldesc_destroy == NULL;
  missing += f_tydb_coldesc_set_maxversions == NULL;
  missing += f_tydb_coldesc_set_minversions == NULL;
  missing += f_tydb_coldesc_set_ttl == NULL;
  missing += f_tydb_coldesc_set_inmemory == NULL;
  missing += f_tydb_get_create == NULL;
  missing += f_tydb_get_destroy == NULL;
  missing += f_tydb_get_set_row == NULL;
  missing += f_tydb_get_set_table == NULL;
  missing += f_tydb_get_set_namespace == NULL;
  missing += f_tydb_get_add_column == NULL;
  missing += f_tydb_get_set_filter == NULL;
  missing += f_tydb_get_set_num_versions == NULL;
  missing += f_tydb_get_set_timestamp == NULL;
  missing += f_tydb_get_set_timerange == NULL;
  missing += f_tydb_get_send == NULL;
  missing += f_tydb_put_create == NULL;
  missing += f_tydb_put_add_cell == NULL;
  missing += f_tydb_put_add_column == NULL;
  missing += f_tydb_put_add_ts_column == NULL;
  missing += f_tydb_delete_create == NULL;
  missing += f_tydb_delete_add_column == NULL;
  missing += f_tydb_delete_add_column_exact == NULL;
  missing += f_tydb_delete_set_timestamp == NULL;
  missing += f_tydb_append_create == NULL;
  missing += f_tydb_append_add_column == NULL;
  missing += f_tydb_increment_create == NULL;
  missing += f_tydb_increment_add_column == NULL;
  missing += f_tydb_mutation_set_table == NULL;
  missing += f_tydb_mutation_set_namespace == NULL;
  missing += f_tydb_mutation_set_row == NULL;
  missing += f_tydb_mutation_set_durability == NULL;
  missing += f_tydb_mutation_set_bufferable == NULL;
  missing += f_tydb_mutation_send == NULL;
  missing += f_tydb_mutation_destroy == NULL;
  missing += f_tydb_scanner_create == NULL;
  missing += f_tydb_scanner_set_table == NULL;
  missing += f_tydb_scanner_set_namespace == NULL;
  missing += f_tydb_scanner_set_start_row == NULL;
  missing += f_tydb_scanner_set_end_row == NULL;
  missing += f_tydb_scanner_add_column == NULL;
  missing += f_tydb_scanner_set_filter == NULL;
  missing += f_tydb_scanner_set_num_versions == NULL;
  missing += f_tydb_scanner_set_num_max_rows == NULL;
  missing += f_tydb_scanner_set_timestamp == NULL;
  missing += f_tydb_scanner_set_timerange == NULL;
  missing += f_tydb_scanner_next == NULL;
  missing += f_tydb_scanner_destroy == NULL;
  missing += f_tydb_result_get_key == NULL;
  missing += f_tydb_result_get_table == NULL;
  missing += f_tydb_result_get_namespace == NULL;
  missing += f_tydb_result_get_cell_count == NULL;
  missing += f_tydb_result_get_cells == NULL;
  missing += f_tydb_result_get_cell_at == NULL;
  missing += f_tydb_result_get_cell == NULL;
  missing += f_tydb_result_destroy == NULL;
  missing += f_tydb_log_message == NULL;
  missing += f_tydb_log_set_stream == NULL;
  printf("%d functions, %d missing\n", 152, missing);
  return missing != 0;
}
