// Which topics a stream holds, with their partition counts, and how many
// partitions one topic has: reads of the topic-meta rows that take none of
// the consumer's locks.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

constexpr char kRowFilterId[] = "469dbd04";
constexpr char kRegexComparatorId[] = "e2d7ba40";

// The server returns only rows whose key matches `expression`.
void SetRegexFilter(Scanner* scanner, const StringRef& expression) {
  RegexStringComparatorProto regex;
  regex.set_pattern(expression.data_, expression.size_);
  regex.set_isutf8(true);
  RowFilterProto row;
  FilterComparatorProto* fc = row.mutable_filtercomparator();
  fc->set_compareop(EQUAL);
  fc->mutable_comparator()->set_name(kRegexComparatorId);
  fc->mutable_comparator()->set_serializedcomparator(regex.SerializeAsString());
  scanner->filter_.set_id(kRowFilterId);
  scanner->filter_.set_serializedstate(row.SerializeAsString());
}

// The row's record in the arena, or null when its cells do not decode.
rowfmt::JsonRecord* DecodeRow(Scanner* scanner, const ScannedRow& row, Arena* arena) {
  if (row.err != 0) return nullptr;
  std::vector<PerCFRowCol> parts(static_cast<size_t>(row.families));
  std::vector<PerCFRowCol*> ptrs;
  const char* at = row.data + row.keyLength;
  for (int i = 0; i < row.families; i++) {
    parts[static_cast<size_t>(i)] = {row.fIds[i],
                                     StringRef(at, static_cast<size_t>(row.fLengths[i]))};
    at += row.fLengths[i];
    ptrs.push_back(&parts[static_cast<size_t>(i)]);
  }
  auto* rec = new (arena->AllocateAligned(sizeof(rowfmt::JsonRecord)))
      rowfmt::JsonRecord(row.data, static_cast<uint32_t>(row.keyLength), arena, true, false, false);
  if (JsonCoDec::decode(arena, scanner->inode(), ptrs.data(), static_cast<int>(ptrs.size()), rec) !=
      0) {
    return nullptr;
  }
  return rec;
}

}  // namespace

int ListenerImpl::ScanTopicMetaRows(VardelStreamInfo* stream, const StringRef* keyRegex,
                                    TopicRowFn rowFn, void* ctx, bool decode, int* initErr) {
  StringRef start;
  StringRef stop;
  keyFormat()->EncodeTopicMetaBoundaries(&start, &stop);
  Scanner scanner;
  if (keyRegex != nullptr) SetRegexFilter(&scanner, *keyRegex);
  int err = scanner.Init(stream->fenclient_, stream->inode_, &start, &stop, RowConstraint(), false,
                         false);
  start.FreeCopy();
  stop.FreeCopy();
  *initErr = err;
  if (err != 0) return err;
  for (;;) {
    ScannedRow row;
    int got = 0;
    err = scanner.Next(1, &row, &got);
    if (err != 0) {
      TRACE(StreamsListener, Err, "Scanner failed to get a row with error %d", err);
      break;
    }
    if (got == 0) break;
    StringRef topic;
    if (!keyFormat()->DecodeTopicMetaKey(StringRef(row.data, row.keyLength), &topic)) continue;
    Arena arena;
    rowfmt::JsonRecord* rec = decode ? DecodeRow(&scanner, row, &arena) : nullptr;
    err = rowFn(ctx, topic, rec);
    if (err != 0) break;
  }
  (void)scanner.Close();
  return err;
}

namespace {

struct Listing {
  ListenerImpl* self;
  VardelStreamInfo* stream;
  std::string streamName;
  std::vector<std::string> names;
  std::vector<int32_t> counts;
};

template <class T>
T* MallocArray(size_t n) {
  return static_cast<T*>(calloc(n == 0 ? 1 : n, sizeof(T)));
}

}  // namespace

int ListenerImpl::GetTopicsFromStream(JNIEnv* /*env*/, const char* name, char*** topics,
                                      int32_t** sizes, int32_t** numPartitions,
                                      uint32_t* numTopics) {
  *topics = nullptr;
  if (sizes != nullptr) *sizes = nullptr;
  *numPartitions = nullptr;
  *numTopics = 0;
  const std::string& defaultStream = config().consumerDefaultStreamName_;
  std::string resolved;
  if (name == nullptr) {
    if (defaultStream.empty()) {
      TRACE(StreamsListener, Err, "GetTopicsFromStream failed: stream name cannot be NULL");
      return EINVAL;
    }
    resolved = defaultStream;
  } else if (name[0] != '/') {
    if (defaultStream.empty()) {
      TRACE(StreamsListener, Err,
            "GetTopicsFromStream failed: default stream is not set but input was %s", name);
      return EINVAL;
    }
    resolved = defaultStream + ":" + name;
  } else {
    resolved = name;
  }
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  bool isRegex = false;
  std::string stream = resolved;
  StringRef keyRegex;
  if (CheckFullPathIsValid(resolved.c_str(), &streamSz, &topicSz, &isRegex) == 0) {
    stream = resolved.substr(0, streamSz);
    FormatRegexTopicName(StringRef(resolved.data() + streamSz + 1, topicSz), keyFormat(),
                         &keyRegex);
  }
  Listing listing{this, nullptr, stream, {}, {}};
  int err = OpenStream(StringRef(stream.data(), stream.size()), true, &listing.stream);
  if (err != 0) {
    TRACE(StreamsListener, Err, "Cannot get inode (err %d), cannot process for stream %s", err,
          stream.c_str());
    keyRegex.FreeCopy();
    return err;
  }
  int initErr = 0;
  err = ScanTopicMetaRows(
      listing.stream, keyRegex.size_ > 0 ? &keyRegex : nullptr,
      [](void* p, const StringRef& topic, rowfmt::JsonRecord* rec) -> int {
        auto* l = static_cast<Listing*>(p);
        if (rec == nullptr) {
          TRACE(StreamsListener, Err, "Scanner operation for stream %s failed while decoding",
                l->streamName.c_str());
          return EIO;
        }
        VardelTopicMetaEntry meta;
        Arena arena;
        if (!l->self->JsonRecToTopicMeta(l->stream, &topic, rec, &arena, &meta, false)) {
          TRACE(StreamsListener, Err, "Scanner operation for stream %s returned an invalid record",
                l->streamName.c_str());
          return EIO;
        }
        l->names.push_back(l->streamName + ":" + std::string(topic.view()));
        l->counts.push_back(meta.feedids_size());
        TRACE(StreamsListener, Debug, "For stream %s, found topic %s with %d partitions",
              l->streamName.c_str(), l->names.back().c_str(), meta.feedids_size());
        return 0;
      },
      &listing, true, &initErr);
  keyRegex.FreeCopy();
  if (initErr != 0) {
    TRACE(StreamsListener, Err,
          "Cannot initialize scanner (err %d), cannot process get topic lists for stream %s",
          initErr, stream.c_str());
  }
  if (err == 0) {
    const size_t n = listing.names.size();
    *topics = MallocArray<char*>(n);
    if (sizes != nullptr) *sizes = MallocArray<int32_t>(n);
    *numPartitions = MallocArray<int32_t>(n);
    for (size_t i = 0; i < n; i++) {
      (*topics)[i] = strdup(listing.names[i].c_str());
      if (sizes != nullptr) (*sizes)[i] = static_cast<int32_t>(listing.names[i].size());
      (*numPartitions)[i] = listing.counts[i];
    }
    *numTopics = static_cast<uint32_t>(n);
  }
  CloseStream(listing.stream, err);
  return err;
}

int ListenerImpl::FeedCount(const char* name) {
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  if (CheckFullPathIsValid(name, &streamSz, &topicSz, nullptr) != 0) return -1;
  VardelStreamInfo* stream = nullptr;
  int err = OpenStream(StringRef(name, streamSz), true, &stream);
  if (err != 0) return -err;
  StringRef topic(name + streamSz + 1, topicSz);
  StringRef key;
  keyFormat()->EncodeTopicMetaKey(topic, &key);
  VardelTopicMetaEntry meta;
  err = LookupTopicMetaEntry(stream, key, &topic, false, &meta);
  key.FreeCopy();
  CloseStream(stream, err);
  if (err != 0) return -(err < 0 ? -err : err);
  return meta.feedids_size();
}

}  // namespace tyrn::fs
