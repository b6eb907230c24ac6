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

/* ---- Producers ---- */

/* Called once for every record a producer took: err 0 with the partition
 * (its position among the topic's partitions) and the record's offset in
 * it, or an error with offset -1 (partition -1 when the record was refused
 * before a partition was chosen). `record` is the handle that was sent and
 * `ctx` the context given with it.
 *
 * A record refused by streams_producer_send is called back on the sending
 * thread before that call returns; every other callback runs on a library
 * thread, concurrently with the caller's threads, with no lock of the
 * producer held. When it starts, the record is idle again: the callback may
 * destroy the record or send it again (and send other records), but must
 * not flush or destroy its producer, which wait for the callbacks. */
typedef void (*streams_producer_cb)(int32_t err, streams_producer_record_t record, int partition,
                                    int64_t offset, void* ctx);

/* Makes a producer into *producer from a copy of `config` (the defaults
 * when config is NULL). The first streams object of the process starts
 * the library and connects the default cluster. */
int32_t streams_producer_create(const streams_config_t config, streams_producer_t* producer);
/* Sends every pending record (their callbacks run), stops the producer's
 * threads and frees it; 0. No call on the producer may race with it or
 * follow it. */
int32_t streams_producer_destroy(streams_producer_t producer);
/* Returns once every record sent before the call has been written and its
 * callback has run: 0, or 22 while the producer is being destroyed. Not
 * from a callback. */
int32_t streams_producer_flush(const streams_producer_t producer);
/* Hands `record` to the producer; `cb` will be called once with `cb_ctx`.
 * 0 when the record was taken. Otherwise the error (for example 1 when the
 * topic does not exist and its stream does not create topics by first use,
 * 22 for a partition the topic does not have) after cb has already been
 * called with it. A record may be sent again once its callback started;
 * until then it is refused. May block while the producer's memory
 * (buffer.memory) is taken. */
int32_t streams_producer_send(const streams_producer_t producer,
                              const streams_producer_record_t record, const streams_producer_cb cb,
                              void* cb_ctx);
/* Sets *num_partitions to 0, then to the topic's partition count; 0, 2 for
 * a topic marked deleted, or the error of reading it. Asking for a topic
 * that does not exist creates it when its stream creates topics by first
 * use. */
int32_t streams_producer_get_num_partitions(const streams_producer_t producer,
                                            const char* topic_name, int* num_partitions);

/* ---- Producer records ---- */

/* Makes a record of topic partition `tp` (its partition, or -1 for the
 * producer's choice: by the key's hash, else runs of 64 records per
 * partition), an optional key (NULL with size 0 for none) and a value of at
 * least one byte into *pr. The record borrows tp, key and value: they must
 * stay valid and unchanged until the record is destroyed, and at least
 * until the callback of its last send has started, as they are read when
 * the record is written, not when it is sent. */
int32_t streams_producer_record_create(const streams_topic_partition_t tp, const void* key,
                                       uint32_t key_size, const void* value, uint32_t value_size,
                                       streams_producer_record_t* pr);
/* Refused while a send of the record has not called back yet. */
int32_t streams_producer_record_destroy(streams_producer_record_t pr);
/* The topic partition, key and value the record was made with. */
int32_t streams_producer_record_get_topic_partition(const streams_producer_record_t pr,
                                                    streams_topic_partition_t* tp);
int32_t streams_producer_record_get_key(const streams_producer_record_t pr, const void** key,
                                        uint32_t* key_size);
int32_t streams_producer_record_get_value(const streams_producer_record_t pr, const void** value,
                                          uint32_t* value_size);

#ifdef __cplusplus
}
#endif

#endif /* TYRN_STREAMS_H_ */
