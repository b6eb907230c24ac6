// The one-time start of a process for the C front ends, run under
// clientInitMutex by the first connect: the trace object, the site options,
// the file client's process start, the read-ahead workers, the clusters-file
// parser, the working directory "/user/<name>" and, when the site options
// ask for it, the stale-client cleaner. A failed start is tried again from
// the beginning by the next call. When another front end started the
// process first, the start only sets the working directory and makes the
// parser: its streams then run without read-ahead.
#pragma once

#include <thread>

namespace tyrn::fs {

struct RAList;

// The read-ahead workers of the process; never stopped or joined.
struct RARunner {
  static constexpr int kMaxThreads = 64;
  std::thread threads_[kMaxThreads];
  int numThreads_ = 0;
  // The process read-ahead list, or null when streams read without
  // read-ahead.
  RAList* raList_ = nullptr;
};
extern RARunner* const g_RARunner;

// What the read-ahead layer supplies, set before the first start: a new
// process list and the body of one worker. Without them no worker starts.
struct ReadAheadWorkers {
  RAList* (*makeList)() = nullptr;
  void (*runner)(RAList* list) = nullptr;
};
void SetReadAheadWorkers(const ReadAheadWorkers& workers);

// Workers for maxRAThreads: 0 means 10, more than 64 means 64.
int ReadAheadWorkerCount(int maxRAThreads);

// `user` is not used; `logFile` names the trace log (null: standard
// error); `maxstrlen` is the trace entries' string slot. 0, or the error of
// the failing step (ENOMEM for the parser, the errno of the working
// directory).
int init(const char* user, const char* logFile, int maxstrlen);

}  // namespace tyrn::fs
