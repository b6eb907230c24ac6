// The seam through which the write folder gives every client its idle
// flusher of write-behind buffers. The client makes one at construction,
// when a maker is registered, and waits for its thread at destruction.
#pragma once

#include <memory>

namespace tyrn::fs {

class FenClient;

class IdleFlusherList {
 public:
  virtual ~IdleFlusherList() = default;
  // Gives the list its client once; a second call keeps the first client.
  virtual void set_client(FenClient* client) = 0;
  // Waits for the flusher's thread when it was started. The thread ends
  // once its client's closeInProgress is set.
  virtual void JoinOnIdleFlusherThread() = 0;
  // After the thread has ended: hands off the client's open buffers, waits
  // until every buffer of the client is written and sends the pending
  // modification-time updates, so that nothing refers to the client's
  // inodes any more.
  virtual void HandOffAndWait() = 0;
};

// Makes a client's list and starts its thread (IdleFlusherList's
// StartIdleFlusherThread); the thread waits for its client.
using IdleFlusherMaker = std::unique_ptr<IdleFlusherList> (*)();
// Registered by the write folder before the first client.
void SetIdleFlusherMaker(IdleFlusherMaker maker);
IdleFlusherMaker GetIdleFlusherMaker();

}  // namespace tyrn::fs
