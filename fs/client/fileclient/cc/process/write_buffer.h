// A unit of background work for the process write queue (write_queue.h):
// a file's write-behind buffer, a table's put buffer, a stream's flush
// buffer or an asynchronous job. The queue knows nothing of its contents;
// a flusher thread calls FlushWrite once, then Free, and never touches the
// unit again.
#pragma once

#include "fs/common/jni/jvm_env.h"

namespace tyrn::fs {

class WriteBuffer {
 public:
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  // Does the work. 0 is success; any other value is traced by the flusher
  // and otherwise ignored: errors that callers must see are recorded by the
  // unit itself. `env` points at the flusher's Java environment slot, which
  // the unit may fill by attaching the thread to the Java machine.
  virtual int FlushWrite(JNIEnv** env) = 0;
  // Disposes of the unit after FlushWrite, as its kind decides.
  virtual void Free(JNIEnv* env) = 0;

  // The kind of unit; the queue never reads it.
  int wbtype_;

 protected:
  explicit WriteBuffer(int wbtype) : wbtype_(wbtype) {}
  // Units are disposed of by their Free, never through the base.
  ~WriteBuffer() = default;

 private:
  friend class WriteQueue;
  // The queue's link, under its mutex while the unit is queued.
  WriteBuffer* nextbuf_ = nullptr;
};

}  // namespace tyrn::fs
