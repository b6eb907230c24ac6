// The read-ahead jobs of the process: a stream allocates the pages of a
// range ahead of its reader and queues one RAWorker on the process RAList;
// a worker thread (RAThread::runner) fills them through the stream. Jobs of
// all streams are served first in, first out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tyrn::fs {

class InodePlus;
struct Page;

struct RAWorker {
  int numPages_ = 0;
  std::vector<Page*> pages_;
  InodePlus* inode_ = nullptr;
  RAWorker* prev_ = nullptr;
  RAWorker* next_ = nullptr;
  uint64_t startOff_ = 0;
  uint64_t length_ = 0;
};

struct RAList {
  // Appends a job (null does nothing) and wakes one worker.
  void enq(RAWorker* rawork);
  // The oldest job; waits for one unless `exiting_` is set (then null).
  RAWorker* deq();

  RAWorker* head_ = nullptr;
  RAWorker* tail_ = nullptr;
  bool exiting_ = false;
  std::mutex listMtx_;
  std::condition_variable listCond_;
};

struct RAThread {
  // The body of one worker of `list`; runs until the process ends.
  static void runner(RAList* list);
};

}  // namespace tyrn::fs
