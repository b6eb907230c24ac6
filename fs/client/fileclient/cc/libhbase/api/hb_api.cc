// The hb_ names of the C table API: each hands its arguments to its tydb_
// twin and returns its result.
#include "fs/common/export.h"
#include "tyrn/hbase.h"

extern "C" TYRN_EXPORT int32_t hb_connection_create(const char* zk_quorum, const char* zk_root,
                                                    hb_connection_t* connection_ptr) {
  return tydb_connection_create(zk_quorum, zk_root, connection_ptr, nullptr);
}

extern "C" TYRN_EXPORT int32_t hb_connection_create_as_user(const char* zk_quorum,
                                                            const char* zk_root, const char* user,
                                                            hb_connection_t* connection_ptr) {
  return tydb_connection_create(zk_quorum, zk_root, connection_ptr, user);
}

extern "C" TYRN_EXPORT int32_t hb_connection_destroy(hb_connection_t connection) {
  return tydb_connection_destroy(connection);
}

extern "C" TYRN_EXPORT int32_t hb_client_create(hb_connection_t connection,
                                                hb_client_t* client_ptr) {
  return tydb_client_create(connection, client_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_client_flush(hb_client_t client, hb_client_flush_cb cb,
                                               void* extra) {
  return tydb_client_flush(client, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_client_destroy(hb_client_t client, hb_client_disconnection_cb cb,
                                                 void* extra) {
  return tydb_client_destroy(client, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_admin_create(hb_connection_t connection, hb_admin_t* admin_ptr) {
  return tydb_admin_create(connection, admin_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_admin_destroy(hb_admin_t admin, hb_admin_disconnection_cb cb,
                                                void* extra) {
  return tydb_admin_destroy(admin, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_exists(const hb_admin_t admin, const char* name_space,
                                                     const char* table_name) {
  return tydb_admin_table_exists(admin, name_space, table_name);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_enabled(const hb_admin_t admin,
                                                      const char* name_space,
                                                      const char* table_name) {
  return tydb_admin_table_enabled(admin, name_space, table_name);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_enable(const hb_admin_t admin, const char* name_space,
                                                     const char* table_name) {
  return tydb_admin_table_enable(admin, name_space, table_name);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_disable(const hb_admin_t admin,
                                                      const char* name_space,
                                                      const char* table_name) {
  return tydb_admin_table_disable(admin, name_space, table_name);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_create(const hb_admin_t admin, const char* name_space,
                                                     const char* table_name,
                                                     const hb_columndesc* families,
                                                     const size_t num_families) {
  return tydb_admin_table_create(admin, name_space, table_name, families, num_families);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_delete(const hb_admin_t admin, const char* name_space,
                                                     const char* table_name) {
  return tydb_admin_table_delete(admin, name_space, table_name);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_add_column_family(const hb_admin_t admin,
                                                                const char* name_space,
                                                                const char* table_name,
                                                                const hb_columndesc family) {
  return tydb_admin_table_add_column_family(admin, name_space, table_name, family);
}

extern "C" TYRN_EXPORT int32_t hb_admin_table_modify_column_family(const hb_admin_t admin,
                                                                   const char* name_space,
                                                                   const char* table_name,
                                                                   const hb_columndesc family) {
  return tydb_admin_table_modify_column_family(admin, name_space, table_name, family);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_create(const byte_t* family, const size_t family_len,
                                                 hb_columndesc* col_desc) {
  return tydb_coldesc_create(family, family_len, col_desc);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_destroy(hb_columndesc col_desc) {
  return tydb_coldesc_destroy(col_desc);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_set_maxversions(hb_columndesc col_desc,
                                                          int32_t max_versions) {
  return tydb_coldesc_set_maxversions(col_desc, max_versions);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_set_minversions(hb_columndesc col_desc,
                                                          int32_t min_versions) {
  return tydb_coldesc_set_minversions(col_desc, min_versions);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_set_ttl(hb_columndesc col_desc, int32_t ttl) {
  return tydb_coldesc_set_ttl(col_desc, ttl);
}

extern "C" TYRN_EXPORT int32_t hb_coldesc_set_inmemory(hb_columndesc col_desc, int32_t inmemory) {
  return tydb_coldesc_set_inmemory(col_desc, inmemory);
}

extern "C" TYRN_EXPORT int32_t hb_get_create(const byte_t* rk, const size_t rk_len,
                                             hb_get_t* get_ptr) {
  return tydb_get_create(rk, rk_len, get_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_get_destroy(hb_get_t get) { return tydb_get_destroy(get); }

extern "C" TYRN_EXPORT int32_t hb_get_set_row(hb_get_t get, const byte_t* rk, const size_t rk_len) {
  return tydb_get_set_row(get, rk, rk_len);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_table(hb_get_t get, const char* table_name,
                                                const size_t table_name_len) {
  return tydb_get_set_table(get, table_name, table_name_len);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_namespace(hb_get_t get, const char* name_space,
                                                    const size_t name_space_len) {
  return tydb_get_set_namespace(get, name_space, name_space_len);
}

extern "C" TYRN_EXPORT int32_t hb_get_add_column(hb_get_t get, const byte_t* family,
                                                 const size_t family_len, const byte_t* qualifier,
                                                 const size_t qualifier_len) {
  return tydb_get_add_column(get, reinterpret_cast<const char*>(family), family_len, qualifier,
                             qualifier_len);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_filter(hb_get_t get, const byte_t* filter,
                                                 const int32_t filterLen) {
  return tydb_get_set_filter(get, filter, filterLen);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_num_versions(hb_get_t get, const int32_t num_versions) {
  return tydb_get_set_num_versions(get, num_versions);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_timestamp(hb_get_t get, const int64_t ts) {
  return tydb_get_set_timestamp(get, ts);
}

extern "C" TYRN_EXPORT int32_t hb_get_set_timerange(hb_get_t get, const int64_t min_ts,
                                                    const int64_t max_ts) {
  return tydb_get_set_timerange(get, min_ts, max_ts);
}

extern "C" TYRN_EXPORT int32_t hb_get_send(hb_client_t client, hb_get_t get, hb_get_cb cb,
                                           void* extra) {
  return tydb_get_send(client, get, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_put_create(const byte_t* rowkey, const size_t rowkey_len,
                                             hb_put_t* put_ptr) {
  return tydb_put_create(rowkey, rowkey_len, put_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_put_add_cell(hb_put_t put, const hb_cell_t* cell) {
  return tydb_put_add_cell(put, cell);
}

extern "C" TYRN_EXPORT int32_t hb_put_add_column(hb_put_t put, const byte_t* family,
                                                 const size_t family_len, const byte_t* qualifier,
                                                 const size_t qualifier_len, const byte_t* value,
                                                 const size_t value_len) {
  return tydb_put_add_column(put, reinterpret_cast<const char*>(family), family_len, qualifier,
                             qualifier_len, value, value_len);
}

extern "C" TYRN_EXPORT int32_t hb_put_add_ts_column(hb_put_t put, const byte_t* family,
                                                    const size_t family_len,
                                                    const byte_t* qualifier,
                                                    const size_t qualifier_len, const byte_t* value,
                                                    const size_t value_len,
                                                    const int64_t timestamp) {
  return tydb_put_add_ts_column(put, family, family_len, qualifier, qualifier_len, value, value_len,
                                timestamp);
}

extern "C" TYRN_EXPORT int32_t hb_delete_create(const byte_t* rowkey, const size_t rowkey_len,
                                                hb_delete_t* delete_ptr) {
  return tydb_delete_create(rowkey, rowkey_len, delete_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_delete_add_column(hb_delete_t del, const byte_t* family,
                                                    const size_t family_len,
                                                    const byte_t* qualifier,
                                                    const size_t qualifier_len,
                                                    const int64_t timestamp) {
  return tydb_delete_add_column(del, family, family_len, qualifier, qualifier_len, timestamp);
}

extern "C" TYRN_EXPORT int32_t hb_delete_add_column_exact(hb_delete_t del, const byte_t* family,
                                                          const size_t family_len,
                                                          const byte_t* qualifier,
                                                          const size_t qualifier_len,
                                                          const int64_t timestamp) {
  return tydb_delete_add_column_exact(del, family, family_len, qualifier, qualifier_len, timestamp);
}

extern "C" TYRN_EXPORT int32_t hb_delete_set_timestamp(hb_delete_t del, const int64_t timestamp) {
  return tydb_delete_set_timestamp(del, timestamp);
}

extern "C" TYRN_EXPORT int32_t hb_append_create(const byte_t* rowkey, const size_t rowkey_len,
                                                hb_append_t* append_ptr) {
  return tydb_append_create(rowkey, rowkey_len, append_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_append_add_column(hb_append_t append, const hb_cell_t* cell) {
  return tydb_append_add_column(append, cell);
}

extern "C" TYRN_EXPORT int32_t hb_increment_create(const byte_t* rowkey, const size_t rowkey_len,
                                                   hb_increment_t* increment_ptr) {
  return tydb_increment_create(rowkey, rowkey_len, increment_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_increment_add_column(hb_increment_t incr, const hb_cell_t* cell,
                                                       const int64_t amount) {
  return tydb_increment_add_column(incr, cell, amount);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_set_table(hb_mutation_t mutation, const char* table,
                                                     const size_t table_len) {
  return tydb_mutation_set_table(mutation, table, table_len);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_set_namespace(hb_mutation_t mutation,
                                                         const char* name_space,
                                                         const size_t name_space_len) {
  return tydb_mutation_set_namespace(mutation, name_space, name_space_len);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_set_row(hb_mutation_t mutation, const byte_t* rowkey,
                                                   const size_t rowkey_len) {
  return tydb_mutation_set_row(mutation, rowkey, rowkey_len);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_set_durability(hb_mutation_t mutation,
                                                          const hb_durability_t durability) {
  return tydb_mutation_set_durability(mutation, durability != DURABILITY_USE_DEFAULT);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_set_bufferable(hb_mutation_t mutation,
                                                          const bool bufferable) {
  return tydb_mutation_set_bufferable(mutation, bufferable);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_send(hb_client_t client, hb_mutation_t mutation,
                                                hb_mutation_cb cb, void* extra) {
  return tydb_mutation_send(client, mutation, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_mutation_destroy(hb_mutation_t mutation) {
  return tydb_mutation_destroy(mutation);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_create(hb_client_t client, hb_scanner_t* scanner_ptr) {
  return tydb_scanner_create(client, scanner_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_table(hb_scanner_t scanner, const char* table,
                                                    const size_t table_length) {
  return tydb_scanner_set_table(scanner, table, table_length);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_namespace(hb_scanner_t scanner,
                                                        const char* name_space,
                                                        const size_t name_space_length) {
  return tydb_scanner_set_namespace(scanner, name_space, name_space_length);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_start_row(hb_scanner_t scanner,
                                                        const byte_t* start_row,
                                                        const size_t start_row_length) {
  return tydb_scanner_set_start_row(scanner, start_row, start_row_length);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_end_row(hb_scanner_t scanner, const byte_t* end_row,
                                                      const size_t end_row_length) {
  return tydb_scanner_set_end_row(scanner, end_row, end_row_length);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_add_column(hb_scanner_t scanner, const byte_t* family,
                                                     const size_t familyLen,
                                                     const byte_t* qualifier,
                                                     const size_t qualLen) {
  return tydb_scanner_add_column(scanner, family, familyLen, qualifier, qualLen);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_filter(hb_scanner_t scanner, const byte_t* filter,
                                                     const int32_t filterLen) {
  return tydb_scanner_set_filter(scanner, filter, filterLen);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_num_versions(hb_scanner_t scanner,
                                                           const int8_t num_versions) {
  // Sign extension: -1 arrives as 4294967295.
  return tydb_scanner_set_num_versions(scanner,
                                       static_cast<uint32_t>(static_cast<int32_t>(num_versions)));
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_num_max_rows(hb_scanner_t scanner,
                                                           const size_t cache_size) {
  return tydb_scanner_set_num_max_rows(scanner, static_cast<uint32_t>(cache_size));
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_timestamp(hb_scanner_t scanner, const int64_t ts) {
  return tydb_scanner_set_timestamp(scanner, ts);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_set_timerange(hb_scanner_t scanner, const int64_t min_ts,
                                                        const int64_t max_ts) {
  return tydb_scanner_set_timerange(scanner, min_ts, max_ts);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_next(hb_scanner_t scanner, hb_scanner_cb cb,
                                               void* extra) {
  return tydb_scanner_next(scanner, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb cb,
                                                  void* extra) {
  return tydb_scanner_destroy(scanner, cb, extra);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_key(const hb_result_t result, const byte_t** key_ptr,
                                                 size_t* key_length_ptr) {
  return tydb_result_get_key(result, key_ptr, key_length_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_table(const hb_result_t result, const char** table_ptr,
                                                   size_t* table_length_ptr) {
  return tydb_result_get_table(result, table_ptr, table_length_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_namespace(const hb_result_t result,
                                                       const char** namespace_ptr,
                                                       size_t* namespace_length_ptr) {
  return tydb_result_get_namespace(result, namespace_ptr, namespace_length_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_cell_count(const hb_result_t result,
                                                        size_t* cell_count_ptr) {
  return tydb_result_get_cell_count(result, cell_count_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_cells(const hb_result_t result,
                                                   const hb_cell_t*** cells_ptr,
                                                   size_t* num_cells_ptr) {
  return tydb_result_get_cells(result, cells_ptr, num_cells_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_cell_at(const hb_result_t result, const size_t index,
                                                     const hb_cell_t** cell_ptr) {
  return tydb_result_get_cell_at(result, index, cell_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_get_cell(const hb_result_t result, const byte_t* family,
                                                  const size_t family_len, const byte_t* qualifier,
                                                  const size_t qualifier_len,
                                                  const hb_cell_t** cell_ptr) {
  return tydb_result_get_cell(result, family, family_len, qualifier, qualifier_len, cell_ptr);
}

extern "C" TYRN_EXPORT int32_t hb_result_destroy(hb_result_t result) {
  return tydb_result_destroy(result);
}

extern "C" TYRN_EXPORT void hb_log_set_stream(FILE* stream) { tydb_log_set_stream(stream); }
