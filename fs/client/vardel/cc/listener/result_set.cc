#include "fs/client/vardel/cc/listener/result_set.h"

#include <cstdlib>
#include <cstring>

#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERRESULTSET_CC);

namespace tyrn::fs {

namespace {

// One poll collects at most this many bytes, except for a first message
// that is larger; the buffer grows in steps of the same size.
constexpr uint32_t kPollBytes = 131072;
constexpr size_t kReservedMsgs = 256;

}  // namespace

ListenerResultSetFeed::ListenerResultSetFeed(ListenerResultSet* parent, FeedBuffer* buffer,
                                             VardelTopicFeed* key)
    : VardelMagic(kVardelConsumerRecordMagic),
      parentResultSet_(parent),
      feedBuffer_(buffer),
      key_(key) {
  if (buffer != nullptr) buffer->Ref();
  msgList_.reserve(kReservedMsgs);
}

ListenerResultSetFeed::~ListenerResultSetFeed() {
  if (feedBuffer_ != nullptr) feedBuffer_->Unref();
}

void ListenerResultSetFeed::GetMsgKey(uint32_t i, void** data, uint32_t* size) const {
  const MessageInfo* m = msgList_[i];
  *size = m->keySz_;
  *data = m->keySz_ > 0 ? parentResultSet_->buf_ + m->keyOff_ : nullptr;
}

void ListenerResultSetFeed::GetMsgValue(uint32_t i, void** data, uint32_t* size) const {
  const MessageInfo* m = msgList_[i];
  *size = m->valueSz_;
  *data = m->valueSz_ > 0 ? parentResultSet_->buf_ + m->valueOff_ : nullptr;
}

uint32_t ListenerResultSetFeed::GetMsgProducer(uint32_t i, StringRef* out) const {
  const MessageInfo* m = msgList_[i];
  *out = m->producerSz_ > 0 ? StringRef(parentResultSet_->buf_ + m->producerOff_, m->producerSz_)
                            : StringRef();
  return m->producerSz_;
}

ListenerResultSet::ListenerResultSet(ListenerImpl* listener)
    : feedToMessages_(127, VardelTopicFeed::FeedHashFunction, VardelTopicFeed::Equals),
      fetchMinBytes_(static_cast<uint32_t>(listener->config().fetchMinBytes_)),
      fetchSize_(static_cast<uint32_t>(listener->config().fetchMsgMaxBytesPerPartition_)),
      listener_(listener) {
  listener_->Ref();
}

ListenerResultSet::~ListenerResultSet() {
  TRACE(StreamsListener, Debug, "--- ~ListenerResultSet called ---");
  free(buf_);
  {
    MutexLock l(listener_->listenerMtx());
    for (ListenerResultSetFeed* f : order_) delete f;
  }
  for (VardelTopicFeed* f : freedTopicsFeeds_) delete f;
  listener_->Unref();
}

ListenerResultSetFeed* ListenerResultSet::LookupOrCreateFeed(VardelTopicFeed* key,
                                                             FeedBuffer* buffer) {
  TRACE(StreamsListener, Debug,
        "ListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
        key->normalizedTopicFullName_.data_, key->topicFeedID_);
  ListenerResultSetFeed* f = feedToMessages_.Lookup(key);
  if (f != nullptr) return f;
  // Each record apart from the poll's arena: its memory is held back when
  // it goes, so that the next poll's records have other addresses.
  f = new ListenerResultSetFeed(this, buffer, key);
  feedToMessages_.Insert(key, f);
  order_.push_back(f);
  return f;
}

int ListenerResultSet::AddBytesToBuffer(const void* bytes, uint32_t n) {
  const int off = static_cast<int>(curBufOff_);
  if (n == 0) return 0;
  const uint64_t need = uint64_t{curBufOff_} + n;
  if (need > maxBufSz_) {
    const uint64_t size = (need + kPollBytes - 1) / kPollBytes * kPollBytes;
    buf_ = static_cast<char*>(realloc(buf_, size));
    maxBufSz_ = static_cast<uint32_t>(size);
  }
  memcpy(buf_ + curBufOff_, bytes, n);
  curBufOff_ += n;
  return off;
}

int ListenerResultSet::AddMessage(ListenerResultSetFeed* feed, const rowfmt::BinaryValue& key,
                                  const rowfmt::BinaryValue& value, const StringRef& producer,
                                  int64_t offset, int64_t timestamp, bool* exceeded) {
  const uint64_t bytes = uint64_t{key.len} + value.len;
  if (curBufOff_ > 0 && bytes + curBufOff_ > kPollBytes) {
    *exceeded = true;
    return ENOSPC;
  }
  if (bytes + static_cast<uint64_t>(feed->numMsgBytes_) > fetchSize_) {
    return feed->numMsgBytes_ == 0 ? E2BIG : ENOSPC;
  }
  auto* m = reinterpret_cast<MessageInfo*>(arena_.AllocateAligned(sizeof(MessageInfo)));
  *m = {};
  m->keySz_ = key.len;
  m->keyOff_ = key.len > 0 ? AddBytesToBuffer(key.data, key.len) : 0;
  m->valueSz_ = value.len;
  m->valueOff_ = value.len > 0 ? AddBytesToBuffer(value.data, value.len) : 0;
  if (producer.size_ > 0) {
    if (curProducerOffset_ == 0 || curProducer_.view() != producer.view()) {
      curProducerOffset_ = AddBytesToBuffer(producer.data_, static_cast<uint32_t>(producer.size_));
      const char nul = '\0';
      (void)AddBytesToBuffer(&nul, 1);
      curProducer_.CopyMem(producer, &arena_);
    }
    m->producerOff_ = curProducerOffset_;
    m->producerSz_ = static_cast<uint32_t>(producer.size_);
  }
  m->seq_ = offset;
  m->timestamp_ = timestamp;
  feed->msgList_.push_back(m);
  feed->numMsgBytes_ += static_cast<int>(bytes);
  return 0;
}

bool ListenerResultSet::ShouldWaitForMoreRows(bool maxWaitPassed) const {
  if (maxWaitPassed && curBufOff_ > 0) return false;
  return curBufOff_ < fetchMinBytes_;
}

std::vector<ListenerResultSetFeed*> ListenerResultSet::Qualifying() {
  std::vector<ListenerResultSetFeed*> out;
  for (FeedTable::Iterator it(&feedToMessages_); it.IsValid(); it.Next()) {
    ListenerResultSetFeed* f = it.Value();
    // A partition whose tablet went stale is looked up again and reported
    // by a later poll; messages taken before it went stale are handed out.
    if (f->error_ == ESTALE) {
      if (f->msgList_.empty()) continue;
      f->error_ = 0;
    }
    if (!f->msgList_.empty() || f->error_ != 0) out.push_back(f);
  }
  return out;
}

void ListenerResultSet::EncodeCResultSet(ListenerResultSetFeed*** out, uint32_t* count) {
  std::vector<ListenerResultSetFeed*> q = Qualifying();
  *out = nullptr;
  *count = 0;
  if (q.empty()) return;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
  const size_t bytes = sizeof(ListenerResultSetFeed*) * q.size();
  auto** arr = reinterpret_cast<ListenerResultSetFeed**>(arena_.AllocateAligned(bytes));
  for (size_t i = 0; i < q.size(); i++) arr[i] = q[i];
  refCount_ += static_cast<int>(q.size());
  *out = arr;
  *count = static_cast<uint32_t>(q.size());
}

void ListenerResultSet::UnrefRecord(ListenerResultSetFeed* record) {
  ListenerResultSet* rs = record->parentResultSet_;
  if (--rs->refCount_ == 0) delete rs;
}

void ListenerResultSet::EncodeJniResultSet(std::vector<int64_t>* numbers) {
  std::vector<ListenerResultSetFeed*> q = Qualifying();
  size_t n = 0;
  for (ListenerResultSetFeed* f : q) n += 7 + 8 * f->msgList_.size();
  TRACE(StreamsListener, Debug, "Allocating buffer of size %d", static_cast<int>(n));
  numbers->clear();
  numbers->reserve(n);
  for (ListenerResultSetFeed* f : q) {
    const StringRef& stream = f->key_->normalizedStreamName_;
    const StringRef& topic = f->key_->topicName_;
    const int so =
        stream.size_ > 0 ? AddBytesToBuffer(stream.data_, static_cast<uint32_t>(stream.size_)) : 0;
    const int to =
        topic.size_ > 0 ? AddBytesToBuffer(topic.data_, static_cast<uint32_t>(topic.size_)) : 0;
    numbers->insert(numbers->end(),
                    {static_cast<int64_t>(stream.size_), so, static_cast<int64_t>(topic.size_), to,
                     f->key_->topicFeedID_, f->error_, static_cast<int64_t>(f->msgList_.size())});
    for (const MessageInfo* m : f->msgList_) {
      numbers->insert(numbers->end(), {m->seq_, m->timestamp_, m->keySz_, m->keyOff_, m->valueSz_,
                                       m->valueOff_, m->producerSz_, m->producerOff_});
    }
  }
}

uint32_t ListenerResultSet::ByteSize(uint32_t* count) {
  uint32_t bytes = 0;
  uint32_t msgs = 0;
  for (ListenerResultSetFeed* f : order_) {
    if (f->error_ == ESTALE && f->msgList_.empty()) continue;
    bytes += static_cast<uint32_t>(f->numMsgBytes_);
    msgs += f->numMsgs();
  }
  if (count != nullptr) *count = msgs;
  return bytes;
}

}  // namespace tyrn::fs
