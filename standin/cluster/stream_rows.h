// Message rows of puts on a stream (keys that begin 0x03 'p'; other rows
// are stored as in any table): the stream server numbers each row
// that a producer puts under its partition's infinity key with the
// partition's next offset (the first is 1), advances the offset by the
// row's message count, and stores the row under its real key. A row whose
// topic has no meta row, is deleted, or has another incarnation
// (topicUniq) is refused with ENOENT and the reply says that the
// producer's topic metadata is stale.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {
class PutResponse;
}

namespace tyrn::fs::standin {

class TableStore;
struct PutRowIn;

// A topic's meta row as the stream servers read it.
struct TopicMeta {
  int32_t uniq = 0;
  bool deleted = false;
  std::vector<int32_t> feeds;
};
// The meta row of `topic` in the stream `table`; nothing when it has none
// or it does not read.
std::optional<TopicMeta> ReadTopicMeta(TableStore* tables, const FidMsg& table,
                                       const std::string& topic);

// The next offset of every partition incarnation of the cluster's
// streams. One put at a time numbers rows and stores them.
class StreamOffsets {
 public:
  Mutex mu;
  // By table fid and the partition's sequence prefix.
  std::map<std::string, int64_t> next GUARDED_BY(mu);

  // Topic meta rows as last read, by table fid and row key, each with the
  // row's stamp (TableStore::RowStamp) and family id at that reading.
  struct KeptMeta {
    std::pair<uint64_t, size_t> stamp;
    int32_t family = 0;
    std::optional<TopicMeta> meta;
  };
  Mutex metaMu;
  std::map<std::string, KeptMeta> metas GUARDED_BY(metaMu);
};

// A message key's partition part (through the topicUniq) and sequence
// text; false for a key that is no message key.
bool ReadStreamKey(const std::string& key, std::string* prefix, std::string* seq);
// The offsets' map key of a partition of the stream `table`.
std::string OffsetsKey(const FidMsg& table, const std::string& prefix);
// The value of a sequence text; -1 when it is not 16 lower-case hex digits.
int64_t SeqValue(std::string_view seq);

// The numbers of a put's rows, made before the rows are stored.
struct StreamNumbers {
  std::vector<int64_t> seqs;          // per row; 0 for a row refused
  std::vector<std::string> prefixes;  // per row: its offsets' map key
  std::vector<int64_t> counts;        // per row: its message count
};

// Checks and numbers the rows still at 0 of a put on the stream `table`,
// rewriting their keys; refused rows get their status. Sets
// `*topicMetaOld` for a row of a stale topic.
void NumberStreamRows(TableStore* tables, StreamOffsets* offsets, const FidMsg& table,
                      std::vector<PutRowIn>* rows, StreamNumbers* numbers, bool* topicMetaOld)
    REQUIRES(offsets->mu);
// Gives a message row's document the row time (millis, uniq) of its stored
// version, which every field of the row refers to: a message's timestamp is
// the time its row was stored. A row that carries a time keeps it.
void StampRowTime(std::string* doc, uint64_t millis, uint32_t uniq);
// Advances the offsets past the rows that were stored and answers each
// row's number.
void CommitStreamRows(StreamOffsets* offsets, const std::vector<PutRowIn>& rows,
                      const StreamNumbers& numbers, PutResponse* out) REQUIRES(offsets->mu);

}  // namespace tyrn::fs::standin
