// Topic meta rows: their JSON form, and the conditions that the streams
// client's conditional writes carry.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_filters.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELCLIENT_CC);

namespace tyrn::fs {

using rowfmt::JsonRecord;

namespace {

constexpr char kRowFilterId[] = "469dbd04";
constexpr char kFilterListId[] = "a42ebf64";
constexpr char kConditionFilterId[] = "8cbdcd12";
constexpr char kNullComparatorId[] = "8543f5eb";
constexpr char kBinaryComparatorId[] = "45a94888";
// The one field of a comparable value.
constexpr char kComparableField[] = "X";
constexpr size_t kTracedNameLen = 64;

std::string Path(const std::string& family, const std::string& field) {
  return family + "." + field;
}

StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }

// A field path that lives as long as the document that names it.
StringRef InArena(const std::string& s, Arena* arena) {
  StringRef r;
  r.CopyMem(Ref(s), arena);
  return r;
}

void RowPrinter(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

}  // namespace

JsonRecord* VardelClient::TopicMetaEntryToJsonRec(const StringRef& topicKey,
                                                  const VardelTopicMetaEntry* entry, Arena* arena) {
  const VardelInternalDefaults* d = VardelDefaults();
  auto* rec = new (arena->AllocateAligned(sizeof(JsonRecord)))
      JsonRecord(topicKey.data(), static_cast<uint32_t>(topicKey.size()), arena, true, false, true);
  const std::string& cf = d->cftopicmeta();
  rec->set(InArena(Path(cf, d->ftopicuniq()), arena), static_cast<int64_t>(entry->topicuniq()));
  rec->set(InArena(Path(cf, d->ftopicupdateseq()), arena),
           static_cast<int64_t>(entry->updateseq()));
  rec->set(InArena(Path(cf, d->ftopicisdeleted()), arena), entry->isdeleted());
  const int n = entry->feedids_size();
  auto** values = reinterpret_cast<rowfmt::JsonValue**>(
      arena->AllocateAligned(sizeof(void*) * (n > 0 ? n : 1)));
  for (int i = 0; i < n; i++) {
    values[i] = rowfmt::JsonValueAlloc(arena);
    values[i]->SetInt64(entry->feedids(i));
  }
  rec->setArray(InArena(Path(cf, d->ftopicfeedids()), arena), values, n);
  return rec;
}

bool VardelClient::JsonRecToTopicMeta(VardelStreamInfo* stream, const StringRef* topicName,
                                      JsonRecord* rec, Arena* /*arena*/, VardelTopicMetaEntry* out,
                                      bool populateMaxSeqNum) {
  if (rec == nullptr) return false;
  const VardelInternalDefaults* d = defaults_.get();
  const std::string& cf = d->cftopicmeta();
  rowfmt::JsonValue* meta = rec->getValue(Ref(cf));
  if (meta == nullptr || meta->GetType() != rowfmt::FIELD_TYPE_DOCUMENT) return false;
  int64_t v = 0;
  if (rec->getLong(Ref(Path(cf, d->ftopicuniq())), v) == 0) {
    out->set_topicuniq(static_cast<int32_t>(v));
  }
  if (rec->getLong(Ref(Path(cf, d->ftopicupdateseq())), v) == 0) out->set_updateseq(v);
  bool deleted = false;
  if (rec->getBoolean(Ref(Path(cf, d->ftopicisdeleted())), deleted) == 0) {
    out->set_isdeleted(deleted);
  }
  int n = 0;
  rowfmt::JsonValue** ids = rec->getArrayAndSize(Ref(Path(cf, d->ftopicfeedids())), n);
  for (int i = 0; ids != nullptr && i < n; i++) {
    const auto id = static_cast<int32_t>(ids[i]->INT64Value());
    out->add_feedids(id);
    int64_t maxSeq = 0;
    if (populateMaxSeqNum && topicName != nullptr) {
      maxSeq = PartitionMaxSeq(stream, *topicName, id, out->topicuniq());
    }
    out->add_perfeedmaxseqnum(maxSeq);
  }
  return true;
}

int VardelClient::LookupTopicMetaEntries(VardelStreamInfo* stream, const StringRef* keys,
                                         const StringRef* names, int n, bool populateMaxSeqNum,
                                         VardelTopicMetaEntry* out, int* errs) {
  if (n <= 0) return 0;
  Arena arena;
  const std::string& cf = defaults_->cftopicmeta();
  const StringRef family = Ref(cf);
  std::vector<JsonRecord*> recs(static_cast<size_t>(n), nullptr);
  int32_t* keyErrs = nullptr;
  const int err = jsonGet(stream->inode_, &arena, stream->fenclient_, keys,
                          static_cast<uint32_t>(n), &family, 1, &keyErrs, recs.data());
  if (err != 0) {
    const std::string path(stream->streamName_.view());
    TRACE(StreamsClient, Err, "GET operation on stream %s failed with err %s (%lld)", path.c_str(),
          STRERROR(err), static_cast<long long>(err));
    for (int i = 0; i < n; i++) errs[i] = err;
  } else {
    for (int i = 0; i < n; i++) {
      char shown[kTracedNameLen];
      errs[i] = keyErrs != nullptr ? keyErrs[i] : 0;
      if (errs[i] != 0) {
        TRACE(StreamsClient, Err, "GET operation for topic %s failed with err %s (%lld)",
              DumpPrintableString(keys[i], shown, sizeof(shown)), STRERROR(errs[i]),
              static_cast<long long>(errs[i]));
      } else if (recs[static_cast<size_t>(i)] == nullptr) {
        errs[i] = ENOENT;
        TRACE(StreamsClient, Debug, "GET operation for topic %s returned empty rec",
              DumpPrintableString(keys[i], shown, sizeof(shown)));
      } else if (!JsonRecToTopicMeta(stream, names != nullptr ? &names[i] : nullptr,
                                     recs[static_cast<size_t>(i)], &arena, &out[i],
                                     populateMaxSeqNum)) {
        errs[i] = EIO;
        TRACE(StreamsClient, Err, "GET operation for topic %s returned an invalid record",
              DumpPrintableString(keys[i], shown, sizeof(shown)));
      }
    }
  }
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
  return err;
}

int VardelClient::LookupTopicMetaEntry(VardelStreamInfo* stream, const StringRef& key,
                                       const StringRef* name, bool populateMaxSeqNum,
                                       VardelTopicMetaEntry* out) {
  int keyErr = 0;
  const int err = LookupTopicMetaEntries(stream, &key, name, 1, populateMaxSeqNum, out, &keyErr);
  return err != 0 ? err : keyErr;
}

int64_t VardelClient::PartitionMaxSeq(VardelStreamInfo* stream, const StringRef& topic, int feedId,
                                      int topicUniq) {
  StringRef start;
  StringRef end;
  if (keyFormat_->EncodeMsgKey(topic, feedId, topicUniq, 0, &start) != 0) return 0;
  if (keyFormat_->EncodeMsgKey(topic, feedId, topicUniq, &end) != 0) {
    start.FreeCopy();
    return 0;
  }
  TopicFeedStatInfo info;
  const int err = stream->fenclient_->VardelTopicFeedStat(stream->inode_, start, end, &info);
  start.FreeCopy();
  end.FreeCopy();
  return err == 0 ? info.maxseq() : 0;
}

void VardelClient::BuildFilterForDocExistence(FilterMsg* filter, bool ifExists, int /*familyId*/) {
  RowFilterProto body;
  FilterComparatorProto* fc = body.mutable_filtercomparator();
  fc->set_compareop(ifExists ? NOT_EQUAL : EQUAL);
  ComparatorProto* cmp = fc->mutable_comparator();
  cmp->set_name(kNullComparatorId);
  cmp->set_serializedcomparator(NullComparatorProto().SerializeAsString());
  fc->set_comparatormode(CMP_VALUE);
  filter->set_id(kRowFilterId);
  filter->set_serializedstate(body.SerializeAsString());
}

void VardelClient::BuildFilterUnion(FilterMsg* out, const FilterMsg& a, const FilterMsg& b) {
  FilterListProto list;
  list.set_op(FilterListProto_OperatorProto_MUST_PASS_ONE);
  *list.add_filters() = a;
  *list.add_filters() = b;
  out->set_id(kFilterListId);
  out->set_serializedstate(list.SerializeAsString());
}

void VardelClient::BuildFilterForLongValueMatch(FilterMsg* filter, CompareOpProto op, int familyId,
                                                const StringRef& fieldPath, int64_t value,
                                                Arena* arena) {
  rowfmt::Document* doc = rowfmt::Document::Alloc(arena, true, false);
  doc->set(StringRef(kComparableField, sizeof(kComparableField) - 1), value);
  std::string comparable;
  rowfmt::RowColEncoder enc;
  enc.Init(RowPrinter, &comparable, 0, false, true, true, arena);
  enc.SetJsonDoc(doc);
  (void)enc.SerializeJsonDoc(static_cast<rowfmt::RowIndexInfo*>(nullptr));

  BinaryComparatorProto bin;
  bin.set_comparable(comparable);
  ConditionFilterProto body;
  body.set_familyid(familyId);
  body.set_fieldpath(fieldPath.data(), fieldPath.size());
  FilterComparatorProto* fc = body.mutable_filtercomparator();
  fc->set_compareop(op);
  ComparatorProto* cmp = fc->mutable_comparator();
  cmp->set_name(kBinaryComparatorId);
  cmp->set_serializedcomparator(bin.SerializeAsString());
  filter->set_id(kConditionFilterId);
  filter->set_serializedstate(body.SerializeAsString());
}

}  // namespace tyrn::fs
