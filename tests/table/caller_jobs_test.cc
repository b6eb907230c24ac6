#include "fs/client/fileclient/cc/table/caller_jobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/process/write_queue.h"

namespace tyrn::fs {
namespace {

struct SeenUser : CallerJob {
  explicit SeenUser(int n) : id(n) {}
  int id;
  std::optional<ActingUser> seen;
};

void RecordUser(JNIEnv*, void* arg, int) {
  auto* job = static_cast<SeenUser*>(arg);
  CallerIdentity::Scope as(job->caller);
  job->seen = SaveThreadUser();
}

// The users jobs saw, in waiting order, for jobs scheduled by this thread.
std::vector<std::pair<int, std::optional<ActingUser>>> RunBatch(WriteQueue& q, int n) {
  std::vector<std::pair<int, std::optional<ActingUser>>> out;
  CallerJobBatch<SeenUser> batch;
  for (int i = 0; i < n; i++) batch.Schedule(q, &RecordUser, std::make_unique<SeenUser>(i));
  batch.Finish([&](const SeenUser& j) { out.emplace_back(j.id, j.seen); });
  return out;
}

TEST(CallerJobsTest, EveryJobRunsAsItsCallerAndIsWaitedForNewestFirst) {
  WriteQueue q;
  q.Init(4, true);
  const ActingUser alice{4321, {77, 78}, 79};
  {
    ScopedActingUser as(alice);
    auto seen = RunBatch(q, 12);
    ASSERT_EQ(seen.size(), 12u);
    for (size_t i = 0; i < seen.size(); i++) {
      EXPECT_EQ(seen[i].first, static_cast<int>(seen.size() - 1 - i));
      ASSERT_TRUE(seen[i].second.has_value());
      EXPECT_EQ(*seen[i].second, alice);
    }
  }
  // A caller without an acting user gets jobs without one: the flushers
  // kept nothing of the last caller.
  for (auto& [id, user] : RunBatch(q, 8)) EXPECT_FALSE(user.has_value()) << id;
}

TEST(CallerJobsTest, ABatchLeftUnfinishedIsWaitedForAndReleasedWhenItEnds) {
  WriteQueue q;
  q.Init(2, true);
  {
    CallerJobBatch<SeenUser> batch;
    for (int i = 0; i < 5; i++) batch.Schedule(q, &RecordUser, std::make_unique<SeenUser>(i));
    EXPECT_FALSE(batch.empty());
  }
  q.Stop();  // the leak check sees every job and record gone
  EXPECT_EQ(q.numQueued(), 0);
}

}  // namespace
}  // namespace tyrn::fs
