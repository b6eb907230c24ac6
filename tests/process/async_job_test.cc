#include <gtest/gtest.h>

#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "tests/process/queue_fixture.h"

namespace tyrn::fs {
namespace {

struct JobRecord {
  Gate ran;
  JNIEnv* env = reinterpret_cast<JNIEnv*>(1);
  int err = -1;
  int calls = 0;
};

void RecordJob(JNIEnv* env, void* arg, int err) {
  auto* r = static_cast<JobRecord*>(arg);
  r->env = env;
  r->err = err;
  r->calls++;
  r->ran.Open();
}

TEST(AsyncJobTest, JobRunsOnAFlusherAndItsCallerWaitsForIt) {
  WriteQueue q;
  q.Init(2, true);
  JobRecord r;
  AsyncReqBuffer* job = q.ScheduleAsyncRequest(RecordJob, &r);
  EXPECT_EQ(job->wbtype_, AsyncReqBuffer::kType);
  job->WaitOnCompletion();
  job->WaitOnCompletion();  // returns at once once done
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.env, nullptr);  // no Java machine in this process
  EXPECT_EQ(r.err, 0);
  job->Free(nullptr);
}

TEST(AsyncJobTest, JobWhoseCallerLetGoFirstStillRunsAndIsDeleted) {
  Gate release;
  TestUnit blocker([&] {
    release.WaitOpen();
    return 0;
  });
  JobRecord r;
  WriteQueue q;
  q.Init(1, true);
  q.Enq(&blocker);
  q.ScheduleAsyncRequest(RecordJob, &r)->Free(nullptr);
  release.Open();
  r.ran.WaitOpen();
  q.Stop();  // the flusher's Free deletes the job; the leak check sees it
  EXPECT_EQ(r.calls, 1);
}

// A job no flusher has started can be taken back: it never runs and its
// waiters return at once; one that started cannot.
TEST(AsyncJobTest, OnlyAJobNotYetStartedCanBeWithdrawn) {
  Gate release;
  TestUnit blocker([&] {
    release.WaitOpen();
    return 0;
  });
  WriteQueue q;
  q.Init(1, true);
  q.Enq(&blocker);  // the one flusher reaches the job only after this
  JobRecord withdrawn;
  AsyncReqBuffer* queued = q.ScheduleAsyncRequest(RecordJob, &withdrawn);
  EXPECT_TRUE(queued->Withdraw());
  EXPECT_FALSE(queued->Withdraw()) << "withdrawn once";
  queued->WaitOnCompletion();
  queued->Free(nullptr);  // before the flusher reaches it
  release.Open();
  JobRecord ran;
  AsyncReqBuffer* later = q.ScheduleAsyncRequest(RecordJob, &ran);
  ran.ran.WaitOpen();
  EXPECT_FALSE(later->Withdraw()) << "it has run";
  later->WaitOnCompletion();
  later->Free(nullptr);
  q.Stop();
  EXPECT_EQ(withdrawn.calls, 0);
  EXPECT_EQ(ran.calls, 1);
}

}  // namespace
}  // namespace tyrn::fs
