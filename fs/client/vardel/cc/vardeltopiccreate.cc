// Conditional writes of topic meta rows, and topic creation on top of
// them. Writers on different clients meet only in the stored row: each
// change is conditioned on the row's absence or on its updateSeq, so of
// two racing writers one wins and the other reads again.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_filters.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr char kUpdateSeqPath[] = "v.updateSeq";
constexpr size_t kTracedNameLen = 256;
// Partition ids are three hex digits in a message key.
constexpr int kMaxPartitions = kVardelMaxFeedId + 1;

}  // namespace

int VardelClient::CheckAndPutTopicEntry(VardelStreamInfo* stream, const StringRef& topicKey,
                                        int topicMetaFamilyId, const VardelTopicMetaEntry* oldEntry,
                                        const VardelTopicMetaEntry* newEntry, bool* putExecuted) {
  *putExecuted = false;
  for (int id : newEntry->feedids()) {
    if (id < 0 || id > kVardelMaxFeedId) return EINVAL;
  }
  Arena arena;
  FilterMsg cond;
  if (oldEntry != nullptr) {
    BuildFilterForLongValueMatch(&cond, EQUAL, topicMetaFamilyId,
                                 StringRef(kUpdateSeqPath, sizeof(kUpdateSeqPath) - 1),
                                 oldEntry->updateseq(), &arena);
  } else {
    BuildFilterForDocExistence(&cond, false, topicMetaFamilyId);
  }
  JsonRecord* rec = TopicMetaEntryToJsonRec(topicKey, newEntry, &arena);
  FilterMsg* conds[] = {&cond};
  int32_t* errs = nullptr;
  bool* executed = nullptr;
  int err =
      jsonCheckAndPut(stream->inode_, &arena, stream->fenclient_, conds, &rec, 1, &errs, &executed);
  if (err == 0 && errs != nullptr) err = errs[0];
  if (err == 0) {
    *putExecuted = executed != nullptr && executed[0];
  } else {
    const std::string path(stream->streamName_.view());
    TRACE(StreamsClient, Err, "jsonCheckAndPut for stream %s failed with err %s (%lld)",
          path.c_str(), STRERROR(err), static_cast<long long>(err));
  }
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
  return err;
}

int VardelClient::CreateTopicInternal(const StringRef& streamName, const StringRef& topicName,
                                      int numPartitions, bool isAutoCreate,
                                      VardelTopicMetaEntry* out) {
  if (out != nullptr) out->Clear();
  char stream[kTracedNameLen];
  char topic[kTracedNameLen];
  DumpPrintableString(streamName, stream, sizeof(stream));
  DumpPrintableString(topicName, topic, sizeof(topic));
  VardelStreamInfo* s = nullptr;
  int familyId = 0;
  bool autoCreate = false;
  int defaultPartitions = 0;
  int err =
      GetStreamInodeAndDefaults(streamName, true, &s, &familyId, &autoCreate, &defaultPartitions);
  if (err != 0) {
    TRACE(StreamsClient, Err, "GetStreamInode for stream %s failed with err %d", stream, err);
    if (s != nullptr) CloseStream(s, err);
    return err;
  }
  if (!IsValidTopicName(topicName)) {
    TRACE(StreamsClient, Err, "Invalid topicName %s", topic);
    CloseStream(s, EINVAL);
    return EINVAL;
  }
  const int count = numPartitions != 0 ? numPartitions : defaultPartitions;
  if (count < 1 || count > kMaxPartitions) {
    TRACE(StreamsClient, Err, "Create topic %s, stream %s: %d partitions are out of range", topic,
          stream, count);
    CloseStream(s, EINVAL);
    return EINVAL;
  }
  StringRef key;
  keyFormat_->EncodeTopicMetaKey(topicName, &key);
  for (;;) {
    VardelTopicMetaEntry existing;
    err = LookupTopicMetaEntry(s, key, &topicName, false, &existing);
    if (err != 0 && err != ENOENT) break;
    VardelTopicMetaEntry next;
    const VardelTopicMetaEntry* old = nullptr;
    if (err == ENOENT) {
      next.set_topicuniq(1);
      next.set_updateseq(1);
    } else if (!existing.isdeleted()) {
      TRACE(StreamsClient, Info, "topic %s already exists in stream %s", topic, stream);
      if (out != nullptr) *out = existing;
      err = EEXIST;
      break;
    } else {
      next.set_topicuniq(existing.topicuniq() + 1);
      next.set_updateseq(existing.updateseq() + 1);
      old = &existing;
    }
    if (isAutoCreate && !autoCreate) {
      TRACE(StreamsClient, Info, "Cannot create topic %s, Stream %s not configured for autoCreate",
            topic, stream);
      err = EPERM;
      break;
    }
    next.set_isdeleted(false);
    for (int i = 0; i < count; i++) next.add_feedids(i);
    bool done = false;
    err = CheckAndPutTopicEntry(s, key, familyId, old, &next, &done);
    if (err != 0) {
      TRACE(StreamsClient, Info, "Create topic %s, stream %s, partition %d failed with error %d",
            topic, stream, count, err);
      break;
    }
    if (!done) {
      TRACE(StreamsClient, Info, "checkAndPut hit a race, retrying op");
      continue;
    }
    TRACE(StreamsClient, Info, "Created topic %s, stream %s, partition %d", topic, stream, count);
    if (out != nullptr) *out = next;
    break;
  }
  key.FreeCopy();
  CloseStream(s, err);
  return err;
}

}  // namespace tyrn::fs
