/*
 * The C interface of Tyrn message streams.
 *
 * Every object is reached through an opaque handle made by a create
 * function and released by the matching destroy function; the caller owns
 * every handle a create function returned. Every function returns 0 on
 * success or a positive error code. A refused argument (a null pointer, a
 * handle of the wrong kind or one already destroyed, a bad name) writes one
 * line to standard error and returns 22 (EINVAL); nothing is changed then.
 *
 * A string returned through an out-parameter belongs to the handle it came
 * from and stays valid until that handle is destroyed; do not free or
 * change it.
 */
#ifndef TYRN_STREAMS_H_
#define TYRN_STREAMS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Settings a producer or consumer is made with. A creation copies them, so
 * the handle may be changed or destroyed right after and serve several
 * creations. Not to be changed while another thread reads it. */
typedef void* streams_config_t;

/* A topic of a stream, optionally one partition of it: the full name
 * "/<stream path>:<topic>" and a partition id, -1 for none chosen. May be
 * passed to calls of several threads at once. */
typedef void* streams_topic_partition_t;

typedef void* streams_producer_t;
typedef void* streams_producer_record_t;
typedef void* streams_consumer_t;
typedef void* streams_consumer_record_t;

/* ---- Configuration ---- */

/* Makes a configuration with the defaults into *config. */
int32_t streams_config_create(streams_config_t* config);
int32_t streams_config_destroy(streams_config_t config);
/* Sets one setting from text, as a configuration file would; 22 with a
 * line on standard error for an unknown name or a bad value, which leaves
 * the setting as it was. */
int32_t streams_config_set(streams_config_t config, const char* param_name, const char* value);
/* Writes every setting to standard output. */
int32_t streams_config_print(streams_config_t config);

/* ---- Topic partitions ---- */

/* Makes a handle of `topic_name` ("/<stream path>:<topic>"; the topic is 1
 * to 255 letters, digits, '-', '.' or '_', not "." or "..") and
 * `partition_id` (-1: the producer picks one) into *tp. The handle keeps
 * its own copy of the name. */
int32_t streams_topic_partition_create(const char* topic_name, int partition_id,
                                       streams_topic_partition_t* tp);
int32_t streams_topic_partition_destroy(streams_topic_partition_t tp);
/* The full name, NUL-terminated, owned by the handle. */
int32_t streams_topic_partition_get_topic_name(const streams_topic_partition_t tp,
                                               char** topic_name);
/* The partition id, -1 when none was chosen. */
int32_t streams_topic_partition_get_partition_id(const streams_topic_partition_t tp,
                                                 int* partition_id);

#ifdef __cplusplus
}
#endif

#endif /* TYRN_STREAMS_H_ */
