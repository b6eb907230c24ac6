#include "standin/cluster/stream_rows.h"

#include <cerrno>
#include <optional>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kRowKeyType = 0x03;
constexpr size_t kFeedDigits = 3;
constexpr size_t kUniqDigits = 8;
constexpr size_t kSeqDigits = 16;
constexpr char kInfinity[] = "7fffffffffffffff";
constexpr int64_t kMaxMessagesPerRow = 64;
// A stored row time: milliseconds in six bytes.
constexpr size_t kRowTimeBytes = 6;

// The stand-in's own reading of a message key: 0x03 'p' %03x 't' topic ':'
// %08x and the sequence.
struct MessageKey {
  std::string prefix;  // through the topicUniq
  std::string topic;
  uint32_t topicUniq = 0;
  std::string seq;
};

bool Hex(std::string_view s, uint64_t* out) {
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

std::optional<MessageKey> ReadMessageKey(const std::string& key) {
  const size_t head = 2 + kFeedDigits;
  uint64_t v = 0;
  if (key.size() < head + 1 || key[0] != kRowKeyType || key[1] != 'p' ||
      !Hex(std::string_view(key).substr(2, kFeedDigits), &v) || key[head] != 't') {
    return std::nullopt;
  }
  const size_t colon = key.find(':', head + 1);
  if (colon == std::string::npos || colon == head + 1) return std::nullopt;
  const size_t seqAt = colon + 1 + kUniqDigits;
  if (key.size() != seqAt + kSeqDigits) return std::nullopt;
  MessageKey m;
  if (!Hex(std::string_view(key).substr(colon + 1, kUniqDigits), &v)) return std::nullopt;
  m.topicUniq = static_cast<uint32_t>(v);
  m.topic = key.substr(head + 1, colon - head - 1);
  m.prefix = key.substr(0, seqAt);
  m.seq = key.substr(seqAt);
  return m;
}

std::string SeqText(int64_t seq) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(kSeqDigits, '0');
  for (size_t i = 0; i < kSeqDigits; i++) {
    s[kSeqDigits - 1 - i] = kDigits[(static_cast<uint64_t>(seq) >> (4 * i)) & 0xF];
  }
  return s;
}

std::string TableText(const FidMsg& f) {
  return std::to_string(f.cid()) + "." + std::to_string(f.cinum()) + "." +
         std::to_string(f.uniq()) + "/";
}

int32_t FamilyId(TableStore* tables, const FidMsg& table, const std::string& name) {
  for (const ColumnFamilyAttr& f : tables->Families(table)) {
    if (f.schfamily().name() == name) return f.schfamily().id();
  }
  return -1;
}

// Whether the topic's meta row names incarnation `uniq`, not deleted.
bool TopicIsCurrent(TableStore* tables, const FidMsg& table, const MessageKey& k) {
  std::optional<TopicMeta> meta = ReadTopicMeta(tables, table, k.topic);
  return meta && !meta->deleted && static_cast<uint32_t>(meta->uniq) == k.topicUniq;
}

// The topic meta row at `key` as its `family` reads.
std::optional<TopicMeta> DecodeTopicMeta(TableStore* tables, const FidMsg& table,
                                         const std::string& key, int32_t family) {
  std::optional<MergedRow> row = tables->Row(table, key);
  if (!row) return std::nullopt;
  auto doc = row->documents.find(family);
  if (doc == row->documents.end()) return std::nullopt;
  Arena arena;
  rowfmt::Document* d = nullptr;
  if (rowfmt::RowColDecoder::DecodeJsonDocFromBuffer(&arena, doc->second.data(), doc->second.size(),
                                                     true, nullptr, &d) != 0) {
    return std::nullopt;
  }
  int64_t uniq = 0;
  if (d->getLong(StringRef("v.topicUniq", 11), uniq) != 0) return std::nullopt;
  TopicMeta meta;
  meta.uniq = static_cast<int32_t>(uniq);
  (void)d->getBoolean(StringRef("v.isDeleted", 11), meta.deleted);
  int n = 0;
  if (d->getArraySize(StringRef("v.feedIds", 9), n) != 0) n = 0;
  for (int i = 0; i < n; i++) {
    const std::string at = "v.feedIds[" + std::to_string(i) + "]";
    int64_t id = 0;
    if (d->getLong(StringRef(at.data(), at.size()), id) == 0) {
      meta.feeds.push_back(static_cast<int32_t>(id));
    }
  }
  return meta;
}

}  // namespace

std::optional<TopicMeta> ReadTopicMeta(TableStore* tables, const FidMsg& table,
                                       const std::string& topic) {
  const int32_t family = FamilyId(tables, table, "topicMeta");
  const std::string key = std::string(1, kRowKeyType) + "T" + topic;
  // Every put of a topic reads its meta row, which seldom changes: it is
  // decoded again only when the row has changed since the last reading.
  const std::optional<std::pair<uint64_t, size_t>> stamp = tables->RowStamp(table, key);
  if (!stamp) return std::nullopt;
  StreamOffsets& kept = tables->streamOffsets();
  const std::string at = TableText(table) + key;
  {
    MutexLock l(&kept.metaMu);
    auto it = kept.metas.find(at);
    if (it != kept.metas.end() && it->second.stamp == *stamp && it->second.family == family) {
      return it->second.meta;
    }
  }
  std::optional<TopicMeta> meta = DecodeTopicMeta(tables, table, key, family);
  MutexLock l(&kept.metaMu);
  kept.metas[at] = {*stamp, family, meta};
  return meta;
}

bool ReadStreamKey(const std::string& key, std::string* prefix, std::string* seq) {
  std::optional<MessageKey> k = ReadMessageKey(key);
  if (!k) return false;
  *prefix = k->prefix;
  *seq = k->seq;
  return true;
}

std::string OffsetsKey(const FidMsg& table, const std::string& prefix) {
  return TableText(table) + prefix;
}

int64_t SeqValue(std::string_view seq) {
  uint64_t v = 0;
  if (seq.size() != kSeqDigits || !Hex(seq, &v)) return -1;
  return static_cast<int64_t>(v);
}

void NumberStreamRows(TableStore* tables, StreamOffsets* offsets, const FidMsg& table,
                      std::vector<PutRowIn>* rows, StreamNumbers* numbers, bool* topicMetaOld) {
  const int32_t messages = FamilyId(tables, table, "default");
  const size_t n = rows->size();
  numbers->seqs.assign(n, 0);
  numbers->prefixes.assign(n, std::string());
  numbers->counts.assign(n, 0);
  std::map<std::string, int64_t> next;
  // Whether each topic incarnation of the put is current, read once.
  std::map<std::pair<std::string, uint32_t>, bool> current;
  for (size_t i = 0; i < n; i++) {
    PutRowIn& r = (*rows)[i];
    if (r.status != 0) continue;
    // Topic meta, cursor and assignment rows are stored as in any table.
    if (r.key.size() < 2 || r.key[0] != kRowKeyType || r.key[1] != 'p') continue;
    std::optional<MessageKey> k = ReadMessageKey(r.key);
    if (!k || k->seq != kInfinity || r.families.size() != 1 || r.families[0].id != messages) {
      r.status = EINVAL;
      continue;
    }
    // The count as the row's one reading found it.
    const int64_t count = r.messageCount;
    if (count < 1 || count > kMaxMessagesPerRow) {
      r.status = EINVAL;
      continue;
    }
    auto known = current.find({k->topic, k->topicUniq});
    if (known == current.end()) {
      known = current.emplace(std::pair(k->topic, k->topicUniq), TopicIsCurrent(tables, table, *k))
                  .first;
    }
    if (!known->second) {
      r.status = ENOENT;
      *topicMetaOld = true;
      continue;
    }
    const std::string at = OffsetsKey(table, k->prefix);
    auto it = next.find(at);
    if (it == next.end()) {
      auto stored = offsets->next.find(at);
      it = next.emplace(at, stored == offsets->next.end() ? 1 : stored->second).first;
    }
    numbers->seqs[i] = it->second;
    numbers->prefixes[i] = at;
    numbers->counts[i] = count;
    r.key = k->prefix + SeqText(it->second);
    it->second += count;
  }
}

void StampRowTime(std::string* doc, uint64_t millis, uint32_t uniq) {
  if (doc->empty()) return;
  const auto head = static_cast<uint8_t>((*doc)[0]);
  // A time, or a uniquifier without one, stays as the row has it; a time
  // past what six bytes hold is not stored.
  if (millis >> (8 * kRowTimeBytes) != 0 ||
      (head & (rowfmt::RootTimeDescriptor::TimeStampMask |
               rowfmt::RootTimeDescriptor::UniqSizeMask)) != 0) {
    return;
  }
  const uint8_t code = uniq == 0 ? 0 : (uniq <= 0xFF ? 1 : (uniq <= 0xFFFF ? 2 : 3));
  const uint32_t uniqBytes = rowfmt::TimeDescriptor::DecodeUniqSize(code);
  uint8_t time[kRowTimeBytes + 4];
  rowfmt::StoreLE(time, millis, kRowTimeBytes);
  rowfmt::StoreLE(time + kRowTimeBytes, uniq, uniqBytes);
  (*doc)[0] = static_cast<char>(head | rowfmt::RootTimeDescriptor::TimeStampMask |
                                (code << rowfmt::RootTimeDescriptor::UniqSizeShift));
  doc->insert(1, reinterpret_cast<const char*>(time), kRowTimeBytes + uniqBytes);
}

void CommitStreamRows(StreamOffsets* offsets, const std::vector<PutRowIn>& rows,
                      const StreamNumbers& numbers, PutResponse* out) {
  for (size_t i = 0; i < rows.size(); i++) {
    const bool stored = rows[i].status == 0 && numbers.seqs[i] != 0;
    out->add_vardelseqnum(stored ? numbers.seqs[i] : 0);
    if (!stored) continue;
    int64_t& next = offsets->next[numbers.prefixes[i]];
    next = std::max(next, numbers.seqs[i] + numbers.counts[i]);
  }
}

}  // namespace tyrn::fs::standin
