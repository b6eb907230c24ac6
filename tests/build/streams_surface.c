/* The C streams API as a program sees it: a pointer of the declared type to
 * every streams_ function, so that a missing or mistyped export fails the
 * build or the link. C99. */
#include <stdio.h>
#include <tyrn/streams.h>

static int32_t (*const f_streams_config_create)(streams_config_t* config) = streams_config_create;
static int32_t (*const f_streams_config_destroy)(streams_config_t config) = streams_config_destroy;
static int32_t (*const f_streams_config_set)(streams_config_t config, const char* param_name,
                                             const char* value) = streams_config_set;
static int32_t (*const f_streams_config_print)(streams_config_t config) = streams_config_print;
static int32_t (*const f_streams_topic_partition_create)(const char* topic_name, int partition_id,
                                                         streams_topic_partition_t* tp) =
    streams_topic_partition_create;
static int32_t (*const f_streams_topic_partition_destroy)(streams_topic_partition_t tp) =
    streams_topic_partition_destroy;
static int32_t (*const f_streams_topic_partition_get_topic_name)(
    const streams_topic_partition_t tp, char** topic_name) = streams_topic_partition_get_topic_name;
static int32_t (*const f_streams_topic_partition_get_partition_id)(
    const streams_topic_partition_t tp,
    int* partition_id) = streams_topic_partition_get_partition_id;
static int32_t (*const f_streams_producer_create)(
    const streams_config_t config, streams_producer_t* producer) = streams_producer_create;
static int32_t (*const f_streams_producer_destroy)(streams_producer_t producer) =
    streams_producer_destroy;
static int32_t (*const f_streams_producer_flush)(const streams_producer_t producer) =
    streams_producer_flush;
static int32_t (*const f_streams_producer_send)(const streams_producer_t producer,
                                                const streams_producer_record_t record,
                                                const streams_producer_cb cb,
                                                void* cb_ctx) = streams_producer_send;
static int32_t (*const f_streams_producer_get_num_partitions)(
    const streams_producer_t producer, const char* topic_name,
    int* num_partitions) = streams_producer_get_num_partitions;
static int32_t (*const f_streams_producer_record_create)(
    const streams_topic_partition_t tp, const void* key, uint32_t key_size, const void* value,
    uint32_t value_size, streams_producer_record_t* pr) = streams_producer_record_create;
static int32_t (*const f_streams_producer_record_destroy)(streams_producer_record_t pr) =
    streams_producer_record_destroy;
static int32_t (*const f_streams_producer_record_get_topic_partition)(
    const streams_producer_record_t pr,
    streams_topic_partition_t* tp) = streams_producer_record_get_topic_partition;
static int32_t (*const f_streams_producer_record_get_key)(const streams_producer_record_t pr,
                                                          const void** key, uint32_t* key_size) =
    streams_producer_record_get_key;
static int32_t (*const f_streams_producer_record_get_value)(
    const streams_producer_record_t pr, const void** value,
    uint32_t* value_size) = streams_producer_record_get_value;
static int32_t (*const f_streams_consumer_create)(
    const streams_config_t config, streams_consumer_t* consumer) = streams_consumer_create;
static int32_t (*const f_streams_consumer_destroy)(streams_consumer_t consumer) =
    streams_consumer_destroy;
static int32_t (*const f_streams_consumer_subscribe_topics)(
    const streams_consumer_t consumer, const char** topics, uint32_t topics_size,
    const streams_rebalance_cb assign_cb, const streams_rebalance_cb revoke_cb,
    void* cb_ctx) = streams_consumer_subscribe_topics;
static int32_t (*const f_streams_consumer_subscribe_regex)(
    const streams_consumer_t consumer, const char* regex, const streams_rebalance_cb assign_cb,
    const streams_rebalance_cb revoke_cb, void* cb_ctx) = streams_consumer_subscribe_regex;
static int32_t (*const f_streams_consumer_assign_partitions)(
    const streams_consumer_t consumer, const streams_topic_partition_t* tps,
    uint32_t tps_size) = streams_consumer_assign_partitions;
static int32_t (*const f_streams_consumer_unsubscribe)(const streams_consumer_t consumer) =
    streams_consumer_unsubscribe;
static int32_t (*const f_streams_consumer_get_subscription)(
    const streams_consumer_t consumer, char*** topic_names,
    uint32_t* topic_size) = streams_consumer_get_subscription;
static int32_t (*const f_streams_consumer_get_assignment)(
    const streams_consumer_t consumer, streams_topic_partition_t** tps,
    uint32_t* tps_size) = streams_consumer_get_assignment;
static int32_t (*const f_streams_consumer_list_topics)(
    const streams_consumer_t consumer, const char* stream_name, char*** topic_names,
    int32_t** num_partitions, uint32_t* num_topics) = streams_consumer_list_topics;
static int32_t (*const f_streams_consumer_get_num_partitions)(
    const streams_consumer_t consumer, const char* topic_name,
    uint32_t* num_partitions) = streams_consumer_get_num_partitions;
static int32_t (*const f_streams_consumer_poll)(const streams_consumer_t consumer, uint64_t timeout,
                                                streams_consumer_record_t** rec_array,
                                                uint32_t* records_size) = streams_consumer_poll;
static int32_t (*const f_streams_consumer_wakeup)(const streams_consumer_t consumer) =
    streams_consumer_wakeup;
static int32_t (*const f_streams_consumer_record_destroy)(streams_consumer_record_t cr) =
    streams_consumer_record_destroy;
static int32_t (*const f_streams_consumer_record_get_message_count)(
    const streams_consumer_record_t cr,
    uint32_t* num_msgs) = streams_consumer_record_get_message_count;
static int32_t (*const f_streams_consumer_record_get_topic_partition)(
    const streams_consumer_record_t cr,
    streams_topic_partition_t* tp) = streams_consumer_record_get_topic_partition;
static int32_t (*const f_streams_msg_get_key)(const streams_consumer_record_t cr,
                                              uint32_t msg_index, void** key,
                                              uint32_t* key_size) = streams_msg_get_key;
static int32_t (*const f_streams_msg_get_value)(const streams_consumer_record_t cr,
                                                uint32_t msg_index, void** value,
                                                uint32_t* value_size) = streams_msg_get_value;
static int32_t (*const f_streams_msg_get_offset)(const streams_consumer_record_t cr,
                                                 uint32_t msg_index,
                                                 int64_t* offset) = streams_msg_get_offset;
static int32_t (*const f_streams_msg_get_timestamp)(const streams_consumer_record_t cr,
                                                    uint32_t msg_index,
                                                    int64_t* timestamp) = streams_msg_get_timestamp;
static int32_t (*const f_streams_msg_get_producer)(const streams_consumer_record_t cr,
                                                   uint32_t msg_index,
                                                   char** producer) = streams_msg_get_producer;
static int32_t (*const f_streams_consumer_seek)(const streams_consumer_t consumer,
                                                const streams_topic_partition_t partition,
                                                int64_t offset) = streams_consumer_seek;
static int32_t (*const f_streams_consumer_seek_to_beginning)(
    const streams_consumer_t consumer, const streams_topic_partition_t* tp,
    uint32_t tp_size) = streams_consumer_seek_to_beginning;
static int32_t (*const f_streams_consumer_seek_to_end)(
    const streams_consumer_t consumer, const streams_topic_partition_t* tp,
    uint32_t tp_size) = streams_consumer_seek_to_end;
static int32_t (*const f_streams_consumer_position)(const streams_consumer_t consumer,
                                                    const streams_topic_partition_t tp,
                                                    int64_t* offset) = streams_consumer_position;
static int32_t (*const f_streams_consumer_committed)(const streams_consumer_t consumer,
                                                     const streams_topic_partition_t tp,
                                                     int64_t* offset) = streams_consumer_committed;
static int32_t (*const f_streams_consumer_pause)(const streams_consumer_t consumer,
                                                 const streams_topic_partition_t* tps,
                                                 uint32_t tps_size) = streams_consumer_pause;
static int32_t (*const f_streams_consumer_resume)(const streams_consumer_t consumer,
                                                  const streams_topic_partition_t* tps,
                                                  uint32_t tps_size) = streams_consumer_resume;
static int32_t (*const f_streams_consumer_commit_sync)(
    const streams_consumer_t consumer, const streams_topic_partition_t* tps, const int64_t* cursors,
    uint32_t tps_size) = streams_consumer_commit_sync;
static int32_t (*const f_streams_consumer_commit_async)(
    const streams_consumer_t consumer, const streams_topic_partition_t* tp, const int64_t* cursors,
    uint32_t tp_size, const streams_commit_cb commit_cb,
    void* cb_ctx) = streams_consumer_commit_async;
static int32_t (*const f_streams_consumer_commit_all_sync)(const streams_consumer_t consumer) =
    streams_consumer_commit_all_sync;
static int32_t (*const f_streams_consumer_commit_all_async)(
    const streams_consumer_t consumer, const streams_commit_cb commit_cb,
    void* cb_ctx) = streams_consumer_commit_all_async;

int main(void) {
  int missing = 0;
  missing += f_streams_config_create == NULL;
  missing += f_streams_config_destroy == NULL;
  missing += f_streams_config_set == NULL;
  missing += f_streams_config_print == NULL;
  missing += f_streams_topic_partition_create == NULL;
  missing += f_streams_topic_partition_destroy == NULL;
  missing += f_streams_topic_partition_get_topic_name == NULL;
  missing += f_streams_topic_partition_get_partition_id == NULL;
  missing += f_streams_producer_create == NULL;
  missing += f_streams_producer_destroy == NULL;
  missing += f_streams_producer_flush == NULL;
  missing += f_streams_producer_send == NULL;
  missing += f_streams_producer_get_num_partitions == NULL;
  missing += f_streams_producer_record_create == NULL;
  missing += f_streams_producer_record_destroy == NULL;
  missing += f_streams_producer_record_get_topic_partition == NULL;
  missing += f_streams_producer_record_get_key == NULL;
  missing += f_streams_producer_record_get_value == NULL;
  missing += f_streams_consumer_create == NULL;
  missing += f_streams_consumer_destroy == NULL;
  missing += f_streams_consumer_subscribe_topics == NULL;
  missing += f_streams_consumer_subscribe_regex == NULL;
  missing += f_streams_consumer_assign_partitions == NULL;
  missing += f_streams_consumer_unsubscribe == NULL;
  missing += f_streams_consumer_get_subscription == NULL;
  missing += f_streams_consumer_get_assignment == NULL;
  missing += f_streams_consumer_list_topics == NULL;
  missing += f_streams_consumer_get_num_partitions == NULL;
  missing += f_streams_consumer_poll == NULL;
  missing += f_streams_consumer_wakeup == NULL;
  missing += f_streams_consumer_record_destroy == NULL;
  missing += f_streams_consumer_record_get_message_count == NULL;
  missing += f_streams_consumer_record_get_topic_partition == NULL;
  missing += f_streams_msg_get_key == NULL;
  missing += f_streams_msg_get_value == NULL;
  missing += f_streams_msg_get_offset == NULL;
  missing += f_streams_msg_get_timestamp == NULL;
  missing += f_streams_msg_get_producer == NULL;
  missing += f_streams_consumer_seek == NULL;
  missing += f_streams_consumer_seek_to_beginning == NULL;
  missing += f_streams_consumer_seek_to_end == NULL;
  missing += f_streams_consumer_position == NULL;
  missing += f_streams_consumer_committed == NULL;
  missing += f_streams_consumer_pause == NULL;
  missing += f_streams_consumer_resume == NULL;
  missing += f_streams_consumer_commit_sync == NULL;
  missing += f_streams_consumer_commit_async == NULL;
  missing += f_streams_consumer_commit_all_sync == NULL;
  missing += f_streams_consumer_commit_all_async == NULL;
  printf("%d functions, %d missing\n", 49, missing);
  return missing != 0;
}
