#include "fs/client/vardel/cc/producer/vardelflushbuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_FLUSHBUFFER_CC);

namespace tyrn::fs {

namespace {

// The busy back-off grows by this up to its ceiling, then stays at 1 s.
constexpr int64_t kBusyStepMicros = 100000;
constexpr int64_t kBusyGrowBelowMicros = 900000;
constexpr int64_t kBusyMaxMicros = 1000000;

void AttachToJvm(JNIEnv** env) {
  if (*env != nullptr || !jni::JvmLoaded()) return;
  int error = 0;
  *env = jni::AttachAsDaemon(&error);
  if (*env == nullptr) {
    std::fprintf(stderr, "Failed to attach to JVM, error %d\n", error);
    std::exit(1);
  }
}

}  // namespace

VardelFlushBuffer::VardelFlushBuffer(const StringRef& streamName, const FidMsg* streamFid,
                                     const StringRef& rowKey, VardelSendBuffer* sendBuffer,
                                     ProducerRecordBatch* head, ProducerRecordBatch* end,
                                     int numBatches, uint32_t size)
    : WriteBuffer(kWriteBufferType),
      streamName_(streamName),
      sendBuffer_(sendBuffer),
      head_(head),
      end_(end),
      numBatches_(numBatches),
      size_(size),
      firstSeq_(head->seqnum_),
      rowKey_(rowKey),
      err_(streamFid == nullptr ? ENOENT : 0) {
  if (streamFid != nullptr) streamFid_ = *streamFid;
}

VardelFlushBuffer::~VardelFlushBuffer() {
  TRACE(StreamsClient, Debug, "~VardelFlushBuffer() start");
  if (sinfo_ != nullptr) {
    if (VardelProducer* p = sendBuffer_->producer()) p->CloseStream(sinfo_, err_);
    sinfo_ = nullptr;
  }
  FreeRecordBatches();
  TRACE(StreamsClient, Debug, "~VardelFlushBuffer() end");
}

VardelStreamInfo* VardelFlushBuffer::TakeStream() {
  VardelStreamInfo* s = sinfo_;
  sinfo_ = nullptr;
  return s;
}

void VardelFlushBuffer::ReleaseClaims() {
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_) {
    if (!b->claim_.empty()) b->claim_.myPool_->ReleaseClaim(&b->claim_);
  }
}

int VardelFlushBuffer::FreeRecordBatches() {
  int n = 0;
  while (head_ != nullptr) {
    ProducerRecordBatch* b = head_;
    head_ = b->next_;
    if (!b->claim_.empty()) b->claim_.myPool_->ReleaseClaim(&b->claim_);
    delete b;
    n++;
  }
  end_ = nullptr;
  return n;
}

int VardelFlushBuffer::Init() {
  if (err_ != 0) return -err_;
  VardelProducer* producer = sendBuffer_->producer();
  if (int rc = producer->OpenStream(streamName_, true, &sinfo_); rc != 0) {
    sinfo_ = nullptr;
    err_ = rc;
    TRACE(StreamsClient, Err, "OpenStream in VardelFlushBuffer constructor failed: %d", rc);
    return -rc;
  }
  fenclient_ = sinfo_->fenclient_;
  if (int rc = fenclient_->AddCredentials(&creds_, nullptr, nullptr); rc != 0) {
    err_ = rc;
    TRACE(StreamsClient, Err, "Failed to get credentials for VardelFlushBuffer: %d", rc);
    return rc;
  }
  TableState* table = TableStateOf(sinfo_->inode_);
  tablet_ = std::make_unique<TabletEntry>();
  if (int rc = table->GetTabletEntry(fenclient_, rowKey_, tablet_.get(), false); rc != 0) {
    err_ = rc;
    TRACE(StreamsClient, Err, "GetTabletEntry in VardelFlushBuffer constructor failed: %d", rc);
    return rc;
  }
  const std::string& family = VardelDefaults()->cfmessages();
  if (int rc = table->GetFamilyId(fenclient_, family.data(), family.size(), &messageFamilyId_);
      rc != 0) {
    err_ = rc;
    TRACE(StreamsClient, Err, "GetFamilyId in VardelFlushBuffer constructor failed %d", rc);
    return rc;
  }
  TRACE(StreamsClient, Debug, "Init: VardelFlushBuffer ready");
  return 0;
}

int VardelFlushBuffer::FlushWrite(JNIEnv** env) {
  AttachToJvm(env);
  if (!written_) WriteRows();
  // Bytes go back first, so that a callback that sends again never waits
  // for its own flush's bytes.
  sendBuffer_->ReturnFlushBytes(this);
  TRACE(StreamsClient, Debug, "FlushWrite: making callbacks");
  DoCallbacks(writeErr_, *env);
  if (err_ == 0) err_ = writeErr_;
  return 0;
}

void VardelFlushBuffer::WriteRows() {
  // The rows go out as the producer's creator, whichever thread writes
  // them.
  std::optional<ScopedActingUser> as;
  if (const auto& creator = sendBuffer_->producer()->creator()) as.emplace(*creator);
  int err = Init();
  if (err == 0 && sinfo_ != nullptr && !SameFid(sinfo_->inode_->primaryFid(), streamFid_)) {
    // The stream was deleted and made again since the topic was read.
    sendBuffer_->NeedMetadataRefresh();
    err = ESTALE;
  }
  if (err == 0) {
    TRACE(StreamsClient, Debug, "FlushWrite: preparing put request");
    err = PreparePut();
    if (err != 0) {
      TRACE(StreamsClient, Err, "FlushWrite: PreparePut() failed with err %d, doing callback", err);
    }
  }
  if (err == 0) SendRows();
  writeErr_ = err;
  written_ = true;
}

void VardelFlushBuffer::DoCallbacks(int err, JNIEnv* env) {
  ProducerRecordCommon* first = head_->records_->record_;
  // Rows that were put carry their own outcomes; a flush that failed
  // before its put fails every record alike.
  first->DoCallbacks(err == 0 ? &outcome_ : nullptr, head_, numBatches_, sendBuffer_->feedindex(),
                     err, env);
}

void VardelFlushBuffer::Free(JNIEnv* env) {
  const int n = FreeRecordBatches();
  // Deletes this flush buffer.
  sendBuffer_->FlusherDone(this, n, env);
}

void VardelFlushBuffer::SetOutcome(size_t row, int status, int64_t seq) {
  outcome_.set_row_status(static_cast<int>(row), status);
  outcome_.set_vardelseqnum(static_cast<int>(row), seq);
  pending_[row] = false;
}

void VardelFlushBuffer::FailPending(int err) {
  for (size_t i = 0; i < pending_.size(); i++) {
    if (pending_[i]) SetOutcome(i, err, -1);
  }
}

void VardelFlushBuffer::SendRows() {
  pending_.assign(static_cast<size_t>(numBatches_), true);
  for (int i = 0; i < numBatches_; i++) {
    outcome_.add_row_status(0);
    outcome_.add_vardelseqnum(-1);
  }
  int64_t backoff = kBusyStepMicros;
  TableState* table = TableStateOf(sinfo_->inode_);
  for (;;) {
    TRACE(StreamsClient, Debug, "FlushWrite: sending put request");
    putResp_.Clear();
    const int rc = fenclient_->DBPutRPC(sinfo_->inode_, tablet_->fid_, &putReq_, &putResp_,
                                        static_cast<int>(sentIovs_.size()), sentIovs_.data());
    if (rc == ESTALE) {
      TRACE(StreamsClient, Debug, "FlushWrite: put response ESTALE");
      const FidMsg old = tablet_->fid_;
      const int lookup = RelookupMovedTablet(table, fenclient_, rowKey_, ESTALE, tablet_.get());
      if (lookup != 0) {
        TRACE(StreamsClient, Err, "FlushWrite: DBPutRPC failed with error %d: calling callbacks",
              lookup);
        return FailPending(lookup);
      }
      TRACE(StreamsClient, Debug,
            "FlushWrite: Table %s, old tablet %llu.%llu.%llu, Retrying op again with updated "
            "tablet%llu.%llu.%llu",
            std::string(streamName_.view()).c_str(), static_cast<unsigned long long>(old.cid()),
            static_cast<unsigned long long>(old.cinum()),
            static_cast<unsigned long long>(old.uniq()),
            static_cast<unsigned long long>(tablet_->fid_.cid()),
            static_cast<unsigned long long>(tablet_->fid_.cinum()),
            static_cast<unsigned long long>(tablet_->fid_.uniq()));
      continue;
    }
    if (rc != 0) {
      if (rc == EOPNOTSUPP) {
        TRACE(StreamsClient, Err,
              "FlushWrite: Cannot perform put operation since the bulkload attribute is set on "
              "the stream %s, tablet %llu.%llu.%llu",
              std::string(streamName_.view()).c_str(),
              static_cast<unsigned long long>(tablet_->fid_.cid()),
              static_cast<unsigned long long>(tablet_->fid_.cinum()),
              static_cast<unsigned long long>(tablet_->fid_.uniq()));
      }
      TRACE(StreamsClient, Err, "FlushWrite: DBPutRPC failed with error %d: calling callbacks", rc);
      return FailPending(rc);
    }
    bool busy = false;
    bool moved = false;
    if (!JudgeRows(&busy, &moved)) return FailPending(EINVAL);
    if (putResp_.topicmetaold()) sendBuffer_->NeedMetadataRefresh();
    if (sentRows_.empty()) return;
    if (moved) {
      const FidMsg old = tablet_->fid_;
      if (int lookup = RelookupMovedTablet(table, fenclient_, rowKey_, ERANGE, tablet_.get())) {
        return FailPending(lookup);
      }
      // The same tablet again: the split or move is not visible yet.
      busy = busy || SameFid(old, tablet_->fid_);
    }
    if (busy) {
      if (!sendBuffer_->producer()->BusyBackoff(backoff)) return FailPending(EAGAIN);
      backoff = backoff < kBusyGrowBelowMicros ? backoff + kBusyStepMicros : kBusyMaxMicros;
    }
    RebuildRequest();
  }
}

bool VardelFlushBuffer::JudgeRows(bool* busy, bool* moved) {
  const int rows = static_cast<int>(sentRows_.size());
  const int acks = putResp_.row_status_size();
  const int seqs = putResp_.vardelseqnum_size();
  if (rows != acks || rows != seqs) {
    TRACE(StreamsClient, Err,
          "FlushWrite: Invalid response: should have rows (%d) == acks (%d) == numseqnums (%d)",
          rows, acks, seqs);
    return false;
  }
  TRACE(StreamsClient, Debug, "FlushWrite: received response to putRPC");
  std::vector<size_t> still;
  for (int k = 0; k < rows; k++) {
    const size_t row = sentRows_[static_cast<size_t>(k)];
    const int status = ServerStatus(putResp_.row_status(k));
    switch (status) {
      case 0:
        SetOutcome(row, 0, putResp_.vardelseqnum(k));
        break;
      case EAGAIN:
        *busy = true;
        still.push_back(row);
        break;
      case ERANGE:
        *moved = true;
        still.push_back(row);
        break;
      case ENOENT:
        // The topic is gone or another incarnation: reported as a
        // deleted topic is.
        TRACE(StreamsClient, Debug, "PutRPC received ENOENT");
        SetOutcome(row, -ENOENT, -1);
        break;
      case EACCES:
      case EINVAL:
        SetOutcome(row, status, -1);
        break;
      default:
        SetOutcome(row, EINVAL, -1);
        break;
    }
  }
  sentRows_ = std::move(still);
  return true;
}

}  // namespace tyrn::fs
