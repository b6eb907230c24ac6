/*
 * The C interface of Tyrn message streams.
 *
 * Every object is reached through an opaque handle made by a create
 * function and released by the matching destroy function; the caller owns
 * every handle a create function returned. Every function returns 0 on
 * success or a positive error code. A refused argument (a null pointer, a
 * handle of the wrong kind or one already destroyed, a bad name) writes one
 * line to standard error and returns 22 (EINVAL); nothing is changed then.
 * A destroyed handle's address is held back: the handles made next do not
 * take it, so a destroy repeated late is refused too, until about a
 * thousand more handles have been destroyed.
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

/* ---- Consumers ----
 *
 * A consumer reads topics by subscription (a list of topics or a pattern,
 * alone or in the group named by "group.id", whose members the stream
 * servers share the partitions among) or by an explicit assignment of
 * partitions. Subscribing by list or pattern excludes an assignment and the
 * other way round until streams_consumer_unsubscribe; a repeated call of the
 * same kind replaces the former one. A topic name without a leading '/'
 * names a topic of "streams.consumer.default.stream".
 *
 * Partition handles passed in stay the caller's; a consumer call normalises
 * them in place and keeps no reference after it returns (except an
 * asynchronous commit, below). Every consumer function may be called from
 * any thread; streams_consumer_wakeup may interrupt a poll of another. */

/* Called when partitions are assigned to the consumer or revoked from it
 * (after everything consumed was committed): `tps` holds `count` partition
 * handles that belong to the consumer and are valid during the call only.
 * Runs on the subscribing thread or on a library thread, with the
 * consumer's subscription lock held: it may poll, seek and commit, but not
 * subscribe, unsubscribe or destroy the consumer. */
typedef void (*streams_rebalance_cb)(streams_topic_partition_t* tps, uint32_t count, void* ctx);

/* Called once when an asynchronous commit has finished, on the thread that
 * finished it (a library thread, or the calling one for a consumer without
 * a group): err 0, 1 when another member of the group holds a partition
 * under a newer assignment (its cursor is left as it was), 22 for a closed
 * consumer, or the first error of writing a cursor or of a partition that
 * cannot be committed (below); then the committed
 * partitions and offsets and their count. For streams_consumer_commit_async
 * these are the caller's own arrays; for streams_consumer_commit_all_async
 * they belong to the library and are valid during the call only. */
typedef void (*streams_commit_cb)(int32_t err, streams_topic_partition_t* tps, int64_t* offsets,
                                  uint32_t count, void* ctx);

/* Makes a consumer into *consumer from a copy of `config` (the defaults when
 * config is NULL). */
int32_t streams_consumer_create(const streams_config_t config, streams_consumer_t* consumer);
/* Ends the consumer: its partitions are revoked (the rebalance callback
 * runs), a waiting poll returns 22, the handle is invalid at once and the
 * object is freed in the background once nothing uses it. Records of its
 * polls stay readable until destroyed. 0. */
int32_t streams_consumer_destroy(streams_consumer_t consumer);

/* Subscribes to `topics_size` full topic names. Either callback may be
 * NULL; `cb_ctx` is passed to both. A name that is not valid is skipped.
 * 0, or 22 when an assignment or a pattern subscription is in force or the
 * consumer is closed. */
int32_t streams_consumer_subscribe_topics(const streams_consumer_t consumer, const char** topics,
                                          uint32_t topics_size,
                                          const streams_rebalance_cb assign_cb,
                                          const streams_rebalance_cb revoke_cb, void* cb_ctx);
/* Subscribes to every topic of a stream whose name the regular expression
 * after the ':' matches as a whole ("/s:a.*", "/s:a|b"), also topics made
 * later. 22 for an invalid stream part, an assignment or a topic list in
 * force, or a closed consumer. */
int32_t streams_consumer_subscribe_regex(const streams_consumer_t consumer, const char* regex,
                                         const streams_rebalance_cb assign_cb,
                                         const streams_rebalance_cb revoke_cb, void* cb_ctx);
/* Reads exactly these partitions, without a group's assignment and without
 * rebalance callbacks; replaces a former assignment. 22 for a partition id
 * below 0, a subscription in force or a closed consumer. */
int32_t streams_consumer_assign_partitions(const streams_consumer_t consumer,
                                           const streams_topic_partition_t* tps, uint32_t tps_size);
/* Drops every subscription and assignment; 0, or 22 when closed. */
int32_t streams_consumer_unsubscribe(const streams_consumer_t consumer);

/* The subscribed topics (for a pattern, the topics it matched): a new array
 * of *topic_size new NUL-terminated names, each and the array to be
 * released with free(). Returns 0; the list is empty (NULL, 0) without a
 * topic or pattern subscription or for a closed consumer. */
int32_t streams_consumer_get_subscription(const streams_consumer_t consumer, char*** topic_names,
                                          uint32_t* topic_size);
/* The assigned partitions: a new array (release with free()) of *tps_size
 * new partition handles (release each with streams_topic_partition_destroy).
 * Returns 0; the list is empty (NULL, 0) for a closed consumer. */
int32_t streams_consumer_get_assignment(const streams_consumer_t consumer,
                                        streams_topic_partition_t** tps, uint32_t* tps_size);
/* The topics of a stream (stream_name NULL: the default stream; a full name
 * "/s:expr" lists the topics the expression matches) with their partition
 * counts: two new arrays of *num_topics entries, the names NUL-terminated;
 * release each name and both arrays with free(). *num_topics is 0 first;
 * the stream's error otherwise. */
int32_t streams_consumer_list_topics(const streams_consumer_t consumer, const char* stream_name,
                                     char*** topic_names, int32_t** num_partitions,
                                     uint32_t* num_topics);
/* Sets *num_partitions to 0, then to the topic's partition count; 0, 2 for a
 * missing or deleted topic, 1 for a name that is no full topic name, or the
 * error of reading the topic. */
int32_t streams_consumer_get_num_partitions(const streams_consumer_t consumer,
                                            const char* topic_name, uint32_t* num_partitions);

/* ---- Polling and records ---- */

/* Waits up to `timeout` milliseconds (0: without limit, except that the
 * first poll after a subscription change returns at once) for messages and
 * hands them out as records, one per partition with messages or an error,
 * in an array of *records_size handles. The array and everything a record
 * leads to (its partition handle, keys, values, producer names) belong to
 * the poll's result and stay valid until the last record of that poll is
 * destroyed: destroy every record with streams_consumer_record_destroy, the
 * array itself not. Without records *rec_array is NULL and *records_size 0.
 * Returns 0 (also when nothing came), 4 when streams_consumer_wakeup ended
 * the wait, 22 for a consumer closed meanwhile. Messages are handed out
 * once, in offset order per partition; an end-of-partition record (with
 * "streams.zerooffset.record.on.eof") holds one message of offset 0 without
 * key, value or producer. */
int32_t streams_consumer_poll(const streams_consumer_t consumer, uint64_t timeout,
                              streams_consumer_record_t** rec_array, uint32_t* records_size);
/* Ends the wait of a poll running in another thread, which returns 4; a
 * wake-up with no poll waiting is lost. 0. */
int32_t streams_consumer_wakeup(const streams_consumer_t consumer);

/* Releases one record; the poll's result goes with the last of its records,
 * which may outlive the consumer. The records of one poll may be used from
 * several threads if their destroy calls do not run at once. */
int32_t streams_consumer_record_destroy(streams_consumer_record_t cr);
int32_t streams_consumer_record_get_message_count(const streams_consumer_record_t cr,
                                                  uint32_t* num_msgs);
/* The partition of the record's messages; belongs to the poll's result: do
 * not destroy it. */
int32_t streams_consumer_record_get_topic_partition(const streams_consumer_record_t cr,
                                                    streams_topic_partition_t* tp);
/* Messages are numbered 0 to count-1; a larger index is 22. An absent key
 * or value is NULL with size 0, an absent producer NULL. */
int32_t streams_msg_get_key(const streams_consumer_record_t cr, uint32_t msg_index, void** key,
                            uint32_t* key_size);
int32_t streams_msg_get_value(const streams_consumer_record_t cr, uint32_t msg_index, void** value,
                              uint32_t* value_size);
int32_t streams_msg_get_offset(const streams_consumer_record_t cr, uint32_t msg_index,
                               int64_t* offset);
/* The time the message was stored, in milliseconds since the epoch, as the
 * server set it; the messages of one batch share it, an end record's is 0. */
int32_t streams_msg_get_timestamp(const streams_consumer_record_t cr, uint32_t msg_index,
                                  int64_t* timestamp);
/* The producer's name, NUL-terminated. */
int32_t streams_msg_get_producer(const streams_consumer_record_t cr, uint32_t msg_index,
                                 char** producer);

/* ---- Positions ---- */

/* Makes `offset` the next offset to read of an assigned partition (0: from
 * the beginning); what was fetched and not polled is dropped. 0, 2 when the
 * partition is not assigned, or the error of reading the stream. */
int32_t streams_consumer_seek(const streams_consumer_t consumer,
                              const streams_topic_partition_t partition, int64_t offset);
/* The same for several partitions at once, to their beginning or to the
 * offset after their last message; nothing changes when one is not
 * assigned (2). */
int32_t streams_consumer_seek_to_beginning(const streams_consumer_t consumer,
                                           const streams_topic_partition_t* tp, uint32_t tp_size);
int32_t streams_consumer_seek_to_end(const streams_consumer_t consumer,
                                     const streams_topic_partition_t* tp, uint32_t tp_size);
/* The next offset poll hands out of an assigned partition; 2 when it is not
 * assigned. */
int32_t streams_consumer_position(const streams_consumer_t consumer,
                                  const streams_topic_partition_t tp, int64_t* offset);
/* The committed offset (the next to read): 0, 42 when none was committed, 2
 * for a missing topic or (without a group) a partition not assigned, or the
 * error of reading the cursor. */
int32_t streams_consumer_committed(const streams_consumer_t consumer,
                                   const streams_topic_partition_t tp, int64_t* offset);
/* Stops and restarts handing out messages of assigned partitions; others
 * are skipped. 0. */
int32_t streams_consumer_pause(const streams_consumer_t consumer,
                               const streams_topic_partition_t* tps, uint32_t tps_size);
int32_t streams_consumer_resume(const streams_consumer_t consumer,
                                const streams_topic_partition_t* tps, uint32_t tps_size);

/* ---- Commits ----
 *
 * A commit records the next offset to read of each partition: in memory for
 * a consumer without a group, else in the stream, where it is written only
 * while this consumer holds the partition. Partitions not assigned are
 * skipped. With a group, a named partition that this consumer could not
 * open fails the commit with the servers' refusal of its stream (EACCES,
 * 13, for one the caller may not use) or ENOENT (2) when its topic does not
 * exist; the other partitions are still written. */

/* Commits `cursors[i]` for `tps[i]`; 0, 1 when another member holds one of
 * the partitions, 22 when closed, or the first error of writing. */
int32_t streams_consumer_commit_sync(const streams_consumer_t consumer,
                                     const streams_topic_partition_t* tps, const int64_t* cursors,
                                     uint32_t tps_size);
/* The same in the background: 0 when queued, and `commit_cb` (required)
 * tells the outcome once. Both arrays must stay valid and unchanged until
 * the callback has returned. 22 for a closed consumer: the callback is then
 * never called. */
int32_t streams_consumer_commit_async(const streams_consumer_t consumer,
                                      const streams_topic_partition_t* tp, const int64_t* cursors,
                                      uint32_t tp_size, const streams_commit_cb commit_cb,
                                      void* cb_ctx);
/* Commits, for each assigned partition, the offset after the last message
 * that poll handed out. */
int32_t streams_consumer_commit_all_sync(const streams_consumer_t consumer);
/* The same in the background; `commit_cb` may be NULL. */
int32_t streams_consumer_commit_all_async(const streams_consumer_t consumer,
                                          const streams_commit_cb commit_cb, void* cb_ctx);

#ifdef __cplusplus
}
#endif

#endif /* TYRN_STREAMS_H_ */
