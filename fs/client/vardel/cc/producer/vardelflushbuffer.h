// One run of record batches of one partition on its way to the stream's
// table: the producer's unit of work on the process write queue. FlushWrite
// turns each batch into one message row, writes the rows with table put
// requests, follows a moved or split tablet, waits out a busy server, and
// reports each record's outcome and offset through its callback; Free then
// tells the send buffer that the flush is over, which deletes it. The
// callbacks always run on a write-queue thread, even when the thread that
// waits for the flush wrote its rows itself.
//
// Each row is judged on its own: a written row is never sent again, a row
// the server was busy for or that belongs to another tablet now is sent
// again, and any other refusal is that row's outcome. The pool bytes of the
// run go back before the callbacks, so that a callback may send again.
//
// Stored format of a message row: the partition's infinity key, one value
// in the messages family: a document {"m": [{"k": key, "v": value}...],
// "c": record count (int8), "p": client id}, "k" only for a non-empty key.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/process/write_buffer.h"
#include "fs/common/arena.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

class FenClient;
class MessageRowWriter;
class ProducerRecordBatch;
class TabletEntry;
class VardelSendBuffer;
class VardelStreamInfo;

class VardelFlushBuffer final : public WriteBuffer {
 public:
  // The write queue's kind of a stream flush.
  static constexpr int kWriteBufferType = 4;

  // `streamFid` null for a topic found deleted: the flush then reports
  // ENOENT to every record without a request.
  VardelFlushBuffer(const StringRef& streamName, const FidMsg* streamFid, const StringRef& rowKey,
                    VardelSendBuffer* sendBuffer, ProducerRecordBatch* head,
                    ProducerRecordBatch* end, int numBatches, uint32_t size);
  VardelFlushBuffer(const VardelFlushBuffer&) = delete;
  VardelFlushBuffer& operator=(const VardelFlushBuffer&) = delete;

  // Writes the rows unless WriteRows did, then runs the records'
  // callbacks: on a write-queue thread.
  int FlushWrite(JNIEnv** env) override;
  void Free(JNIEnv* env) override;
  // Writes the rows, every one to its outcome, and runs no callback: a
  // thread that waits for the flush anyway may write it before queueing
  // it, and the write-queue thread that takes it then only calls back.
  void WriteRows();
  // Only the send buffer deletes a flush buffer.
  ~VardelFlushBuffer();

  // Gives each batch's pool bytes back; the batches stay for the callbacks.
  void ReleaseClaims();
  // Deletes the batches; their count.
  int FreeRecordBatches();
  // Takes the opened stream (null when none), for the send buffer to close.
  VardelStreamInfo* TakeStream();

  int err() const { return err_; }
  uint32_t size() const { return size_; }
  int64_t firstSeq() const { return firstSeq_; }
  int numBatches() const { return numBatches_; }

  // Whether the flush holds a reference on its send buffer.
  bool holdsSendBufferRef_ = false;
  // The in-flight list of the send buffer, under its mutex.
  VardelFlushBuffer* next_ = nullptr;
  VardelFlushBuffer* prev_ = nullptr;

 private:
  int Init();
  int PreparePut();
  // Encodes batch `i` as one row's value in the arena, through a document.
  int EncodeBatch(ProducerRecordBatch* batch, int i, StringRef* value);
  // Whether the stream's families let the rows be written straight, with
  // the messages family's client compression in *compression.
  bool WritesRowsStraight(uint32_t* compression);
  void AddBytes(const char* bytes, uint32_t len);
  // The list size of each batch's row, the batches walked side by side;
  // 0 each when the rows hold no list.
  void SizeListsSideBySide(const MessageRowWriter& writer, std::vector<uint64_t>* lists);
  // Puts the rows until each has its outcome: a row written, refused, or
  // failed with the error that ended the puts.
  void SendRows();
  // Notes the outcome of each row of a reply; the rows to send again stay
  // in sentRows_. False for a reply whose counts disagree with the rows.
  bool JudgeRows(bool* busy, bool* moved);
  // The request of the rows in sentRows_.
  void RebuildRequest();
  void SetOutcome(size_t row, int status, int64_t seq);
  void FailPending(int err);
  void DoCallbacks(int err, JNIEnv* env);

  StringRef streamName_;
  FidMsg streamFid_;
  FenClient* fenclient_ = nullptr;
  VardelSendBuffer* sendBuffer_;
  ProducerRecordBatch* head_;
  ProducerRecordBatch* end_;
  int32_t numBatches_;
  uint32_t size_;
  int64_t firstSeq_;
  StringRef rowKey_;
  VardelStreamInfo* sinfo_ = nullptr;
  int32_t err_;
  // The rows are written (WriteRows ran), with this outcome.
  bool written_ = false;
  int32_t writeErr_ = 0;
  PutRequest putReq_;
  PutResponse putResp_;
  // Each row's outcome: row_status and vardelseqnum by row, as the
  // callbacks read a reply.
  PutResponse outcome_;
  Arena jsonArena_;
  char* encoderBuffer_ = nullptr;
  uint32_t encoderMaxBufferSz_ = 0;
  char* currentEncoderOffset_ = nullptr;
  iovec* iovs_ = nullptr;
  int32_t iovCnt_ = 0;
  CredentialsMsg creds_;
  int32_t messageFamilyId_ = 0;
  std::unique_ptr<TabletEntry> tablet_;
  std::vector<bool> pending_;
  // The rows of the request in flight, by batch index, and their bytes.
  std::vector<size_t> sentRows_;
  std::vector<iovec> sentIovs_;
  // Every row's record, kept once some must go again.
  std::vector<CompressedRow> rows_;
};

}  // namespace tyrn::fs
