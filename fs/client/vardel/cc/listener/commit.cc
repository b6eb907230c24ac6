// Commits: positions kept in memory without a group, written to the
// stream's cursor rows with a group, fenced by the committer's assignment
// sequence; synchronous, asynchronous on the write queue, and automatic.
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_filters.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

// The outcome of a cursor whose condition failed: another member holds the
// partition under a newer assignment.
constexpr int kFenced = 1;

StringRef AsRef(const std::string& s) { return StringRef(s.data(), s.size()); }

StringRef InArena(const std::string& s, Arena* arena) {
  StringRef r;
  r.CopyMem(AsRef(s), arena);
  return r;
}

VardelTopicFeed* CopyOf(const VardelTopicFeed* f, VardelClient* client) {
  auto* c =
      new VardelTopicFeed(f->normalizedStreamName_, f->topicName_, f->topicFeedID_, true, false);
  c->Normalize(client);
  return c;
}

// An asynchronous commit that never ran: its callback goes uncalled.
void ReleaseUncalled(JNIEnv* env, ListenerCommitCallback* cb) {
  if (cb == nullptr) return;
  cb->CleanUp(env);
  delete cb;
}

struct AsyncCommit {
  ListenerImpl* listener;
  std::vector<FeedBuffer*> buffers;
  std::vector<int64_t> offsets;
  ListenerCommitCallback* callback;
  std::vector<VardelTopicFeed*> unopened;  // owned copies
  AsyncReqBuffer* handle = nullptr;
};

void DeleteAll(std::vector<VardelTopicFeed*>* feeds) {
  for (VardelTopicFeed* f : *feeds) delete f;
  feeds->clear();
}

}  // namespace

void ListenerCommitCallback::FreeOwnedArrays() {
  if (!ownsArrays_) return;
  for (uint32_t i = 0; i < numFeeds_; i++) delete feeds_[i];
  delete[] feeds_;
  delete[] offsets_;
  feeds_ = nullptr;
  offsets_ = nullptr;
  numFeeds_ = 0;
  ownsArrays_ = false;
}

void ListenerImpl::FinishCommitCallback(JNIEnv* env, ListenerCommitCallback* cb, int status,
                                        std::vector<VardelTopicFeed*>* copies,
                                        std::vector<int64_t>* offsets) {
  if (cb == nullptr) {
    if (copies != nullptr) {
      for (VardelTopicFeed* f : *copies) delete f;
    }
    return;
  }
  if (!cb->feedsSet_ && copies != nullptr) {
    const size_t n = copies->size();
    auto** feeds = new VardelTopicFeed*[n == 0 ? 1 : n];
    auto* offs = new int64_t[n == 0 ? 1 : n];
    for (size_t i = 0; i < n; i++) {
      feeds[i] = (*copies)[i];
      offs[i] = (*offsets)[i];
    }
    cb->feeds_ = feeds;
    cb->offsets_ = offs;
    cb->numFeeds_ = static_cast<uint32_t>(n);
    cb->feedsSet_ = true;
    cb->ownsArrays_ = true;
    copies->clear();
  } else if (copies != nullptr) {
    for (VardelTopicFeed* f : *copies) delete f;
    copies->clear();
  }
  cb->OnCommitCompletion(env, status);
  cb->CleanUp(env);
  delete cb;
}

int ListenerImpl::CommitAll(JNIEnv* env, bool sync, ListenerCommitCallback* callback) {
  Ref();
  std::vector<VardelTopicFeed*> copies;
  std::vector<int64_t> offsets;
  std::vector<FeedBuffer*> buffers;
  int status = 0;
  bool callNow = true;
  {
    MutexLock l(&listenerMtx_);
    if (closed_) {
      TRACE(StreamsListener, Debug, "Commit failed as ListenerImpl is marked for close");
      status = EINVAL;
    } else {
      const bool toServer = !config().groupId_.empty();
      for (TopicFeedToFeedBuffer::Iterator it(&subscrToFeedBufferMap_); it.IsValid(); it.Next()) {
        FeedBuffer* b = it.Value();
        if (b->lastReadOff_ == -1 || b->lastReadOff_ + 1 == b->commitOff_) continue;
        if (toServer && b->snapshotFeed_) continue;
        offsets.push_back(b->lastReadOff_ + 1);
        if (callback != nullptr) copies.push_back(CopyOf(b->feedInfo_, this));
        if (toServer) {
          b->Ref();
          buffers.push_back(b);
        } else {
          b->commitOff_ = b->lastReadOff_ + 1;
        }
      }
      if (toServer) {
        status = Commit(env, buffers.data(), offsets.data(), static_cast<uint32_t>(buffers.size()),
                        sync, callback);
        callNow = sync;
      }
    }
  }
  if (status == EINVAL && !sync) {
    ReleaseUncalled(env, callback);
  } else if (callNow) {
    FinishCommitCallback(env, callback, status, &copies, &offsets);
  }
  for (VardelTopicFeed* f : copies) delete f;
  Unref();
  return status;
}

int ListenerImpl::CommitFeeds(JNIEnv* env, VardelTopicFeed* const* feeds, const int64_t* offsets,
                              uint32_t n, bool sync, ListenerCommitCallback* callback) {
  Ref();
  int status = 0;
  bool callNow = true;
  // Named partitions that this consumer holds no buffer of.
  std::vector<VardelTopicFeed*> unopened;
  {
    MutexLock l(&listenerMtx_);
    if (closed_) {
      TRACE(StreamsListener, Debug, "Commit failed as ListenerImpl is marked for close");
      status = EINVAL;
    } else if (config().groupId_.empty()) {
      for (uint32_t i = 0; i < n; i++) {
        feeds[i]->Normalize(this);
        if (FeedBuffer* b = LookupFeedBuffer(feeds[i])) b->commitOff_ = offsets[i];
      }
    } else {
      std::vector<FeedBuffer*> buffers(n, nullptr);
      for (uint32_t i = 0; i < n; i++) {
        feeds[i]->Normalize(this);
        buffers[i] = LookupFeedBuffer(feeds[i]);
        if (buffers[i] != nullptr) {
          buffers[i]->Ref();
        } else {
          unopened.push_back(CopyOf(feeds[i], this));
        }
      }
      status = Commit(env, buffers.data(), offsets, n, sync, callback, &unopened);
      callNow = sync;
    }
  }
  if (status == 0 && sync) status = WhyUncommittable(unopened);
  DeleteAll(&unopened);
  if (status == EINVAL && !sync) {
    ReleaseUncalled(env, callback);
  } else if (callNow) {
    FinishCommitCallback(env, callback, status, nullptr, nullptr);
  }
  Unref();
  return status;
}

int ListenerImpl::Commit(JNIEnv* env, FeedBuffer** buffers, const int64_t* offsets, uint32_t n,
                         bool sync, ListenerCommitCallback* callback,
                         std::vector<VardelTopicFeed*>* unopened) {
  if (closed_) {
    for (uint32_t i = 0; i < n; i++) {
      if (buffers[i] != nullptr) buffers[i]->Unref();
    }
    return EINVAL;
  }
  if (!sync) {
    // The request keeps its own copies of both lists, and the consumer.
    auto* req = new AsyncCommit{this, std::vector<FeedBuffer*>(buffers, buffers + n),
                                std::vector<int64_t>(offsets, offsets + n), callback};
    if (unopened != nullptr) req->unopened.swap(*unopened);
    outstandingAsyncCommits_++;
    Ref();
    req->handle = g_WriteQueue.ScheduleAsyncRequest(ProcessAsyncCommit, req);
    return 0;
  }
  (void)env;
  return CommitToCursors(buffers, offsets, n);
}

int ListenerImpl::WhyUncommittable(const std::vector<VardelTopicFeed*>& feeds) {
  for (const VardelTopicFeed* f : feeds) {
    VardelStreamInfo* sinfo = nullptr;
    int tableErr = 0;
    int status = OpenStream(f->normalizedStreamName_, true, &sinfo, &tableErr);
    // The server's own refusal says more than that the stream did not open.
    if (status != 0 && tableErr != 0) status = tableErr;
    if (status == 0) {
      StringRef key;
      keyFormat()->EncodeTopicMetaKey(f->topicName_, &key);
      VardelTopicMetaEntry meta;
      status = LookupTopicMetaEntry(sinfo, key, &f->topicName_, false, &meta);
      key.FreeCopy();
      if (status == 0 && meta.isdeleted()) status = ENOENT;
      CloseStream(sinfo, status);
    }
    if (status < 0) status = -status;
    if (status != 0) {
      TRACE(StreamsListener, Err, "Commit of %s partition %d refused, err %d",
            f->normalizedTopicFullName_.data_, f->topicFeedID_, status);
      return status;
    }
  }
  return 0;
}

namespace {

// The rows of one stream's part of a commit.
struct CommitBatch {
  VardelStreamInfo* sinfo = nullptr;
  FeedBuffer* keepOpen = nullptr;
  int familyId = 0;
  int err = 0;
  std::vector<FeedBuffer*> buffers;
  std::vector<int64_t> offsets;
  std::vector<StringRef> keys;
  std::vector<FilterMsg*> conditions;
  std::vector<rowfmt::JsonRecord*> rows;
};

}  // namespace

int ListenerImpl::CommitToCursors(FeedBuffer** buffers, const int64_t* offsets, uint32_t n) {
  const VardelInternalDefaults* d = VardelDefaults();
  const std::string& cf = d->cfcursors();
  Arena arena;
  std::vector<CommitBatch> batches;
  for (uint32_t i = 0; i < n; i++) {
    FeedBuffer* b = buffers[i];
    if (b == nullptr) continue;
    if (b->snapshotFeed_) {
      b->Unref();
      continue;
    }
    CommitBatch* batch = nullptr;
    for (CommitBatch& c : batches) {
      if (c.sinfo == b->sinfo_) batch = &c;
    }
    if (batch == nullptr) {
      batches.emplace_back();
      batch = &batches.back();
      batch->sinfo = b->sinfo_;
      batch->keepOpen = b;
      b->Ref();
      batch->err = TableStateOf(b->inode_)->GetFamilyId(b->fenClnt_, cf.c_str(), &batch->familyId);
    }
    StringRef key;
    int err = keyFormat()->EncodeListenerCommitOffsetKey(
        b->feedInfo_->topicName_, b->parentTopic_->topicUniq_, b->feedInfo_->topicFeedID_,
        AsRef(config().groupId_), &key);
    if (err != 0 && batch->err == 0) batch->err = err;
    auto* cond = new FilterMsg();
    const int64_t assign = b->assignSeqNum();
    // Inside its family a field is named below the family's element.
    std::string fencePath = rowfmt::kdummyKeyName;
    fencePath += '.';
    fencePath += d->fassignseqnum();
    VardelClient::BuildFilterForLongValueMatch(cond, LESS_OR_EQUAL, batch->familyId,
                                               InArena(fencePath, &arena), assign, &arena);
    if (b->commitOff_ == -1) {
      FilterMsg absent;
      VardelClient::BuildFilterForDocExistence(&absent, false, batch->familyId);
      FilterMsg both;
      VardelClient::BuildFilterUnion(&both, absent, *cond);
      *cond = both;
    }
    auto* rec = new (arena.AllocateAligned(sizeof(rowfmt::JsonRecord)))
        rowfmt::JsonRecord(key.data_, static_cast<uint32_t>(key.size_), &arena, true, false, true);
    rec->set(InArena(cf + "." + d->fcursor(), &arena), offsets[i]);
    rec->set(InArena(cf + "." + d->ftimestamp(), &arena), b->lastReadOffTS_);
    rec->set(InArena(cf + "." + d->fassignseqnum(), &arena), assign);
    TRACE(StreamsListener, Info, "Committing offset for %s as %ld lastReadOff %ld commitOff %ld",
          b->feedInfo_->normalizedTopicFullName_.data_, static_cast<long>(offsets[i]),
          static_cast<long>(b->lastReadOff_), static_cast<long>(b->commitOff_));
    batch->buffers.push_back(b);
    batch->offsets.push_back(offsets[i]);
    batch->keys.push_back(key);
    batch->conditions.push_back(cond);
    batch->rows.push_back(rec);
  }
  int first = 0;
  for (CommitBatch& batch : batches) {
    const auto count = static_cast<uint32_t>(batch.rows.size());
    int32_t* errs = nullptr;
    bool* done = nullptr;
    int callErr = batch.err;
    if (callErr == 0 && count > 0) {
      listenerMtx_.Unlock();
      callErr = jsonCheckAndPut(batch.sinfo->inode_, &arena, batch.sinfo->fenclient_,
                                batch.conditions.data(), batch.rows.data(), count, &errs, &done);
      listenerMtx_.Lock();
      // Each row's own outcome decides; the call's result is the last row's.
      if (errs != nullptr) callErr = 0;
    }
    for (uint32_t i = 0; i < count; i++) {
      int status = callErr;
      if (status == 0) status = errs[i];
      if (status == 0 && !done[i]) {
        status = kFenced;
        const FidMsg& fid = batch.sinfo->inode_->primaryFid();
        TRACE(StreamsListener, Err,
              "Cursor updates failed due to checkAndPut condition for key %s on fid "
              "%llu.%llu.%llu assignSeq %ld prevCommitOffset %ld curCommitOff %ld",
              std::string(batch.keys[i].data_, batch.keys[i].size_).c_str(),
              static_cast<unsigned long long>(fid.cid()),
              static_cast<unsigned long long>(fid.cinum()),
              static_cast<unsigned long long>(fid.uniq()),
              static_cast<long>(batch.buffers[i]->assignSeqNum()),
              static_cast<long>(batch.buffers[i]->commitOff_), static_cast<long>(batch.offsets[i]));
      }
      if (status == 0) {
        batch.buffers[i]->commitOff_ = batch.offsets[i];
      } else if (first == 0) {
        first = status;
      }
      batch.keys[i].FreeCopy();
      delete batch.conditions[i];
      batch.buffers[i]->Unref();
    }
    if (first != 0 && first != kFenced) {
      TRACE(StreamsListener, Err, "Cursor updates failed with err %d", first);
    }
    batch.keepOpen->Unref();
  }
  // The writes chain the arenas of their replies to ours.
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
  return first;
}

void ListenerImpl::ProcessAsyncCommit(JNIEnv* env, void* arg, int) {
  auto* req = static_cast<AsyncCommit*>(arg);
  ListenerImpl* self = req->listener;
  int status = 0;
  std::vector<VardelTopicFeed*> copies;
  {
    MutexLock l(&self->listenerMtx_);
    if (req->callback != nullptr && !req->callback->feedsSet_) {
      for (FeedBuffer* b : req->buffers) {
        if (b != nullptr) copies.push_back(CopyOf(b->feedInfo_, self));
      }
    }
    // Taken before any close: Close waits for it, so it is written even
    // when the consumer was marked closed meanwhile.
    status = self->CommitToCursors(req->buffers.data(), req->offsets.data(),
                                   static_cast<uint32_t>(req->buffers.size()));
  }
  if (status == 0) status = self->WhyUncommittable(req->unopened);
  DeleteAll(&req->unopened);
  std::vector<int64_t> offsets;
  for (size_t i = 0; i < req->buffers.size(); i++) {
    if (req->buffers[i] != nullptr) offsets.push_back(req->offsets[i]);
  }
  // Outstanding until the callback has returned, so that Close waits for it.
  self->FinishCommitCallback(env, req->callback, status, &copies, &offsets);
  {
    MutexLock l(&self->listenerMtx_);
    if (--self->outstandingAsyncCommits_ == 0) self->commitCV_.SignalAll();
  }
  req->handle->Free(env);
  delete req;
  self->Unref();
}

}  // namespace tyrn::fs
