#include <dirent.h>
#include <sys/shm.h>

#include <atomic>
#include <string>

#include "fs/common/trace/control_segment.h"
#include "tests/common/trace_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint16_t kFile = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;

int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
  closedir(d);
  return n;
}

bool SegmentExists(int id) {
  shmid_ds ds;
  return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
}

using TraceSetupTest = TraceTest;

TEST_F(TraceSetupTest, InitGTMakesOneObjectAndKeepsIt) {
  ASSERT_EQ(GT, nullptr);
  ASSERT_EQ(InitGT(nullptr, log_.c_str(), 64), 0);
  GTrace* first = GT;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(SegmentExists(first->shmid));
  std::string other = dir_ + "/other.log";
  EXPECT_EQ(InitGT(nullptr, other.c_str(), 64), 0);
  EXPECT_EQ(GT, first);
  int id = first->shmid;
  ResetGTForTesting();
  EXPECT_FALSE(SegmentExists(id));
}

TEST_F(TraceSetupTest, InitGTAdoptsAGivenObjectAsItIs) {
  GTrace given;
  given.traceLevel[Module::Client] = TraceLevel::Debug;
  ASSERT_EQ(InitGT(&given, nullptr, 64), 0);
  EXPECT_EQ(GT, &given);
  EXPECT_EQ(GT->traceLevel[Module::Client], TraceLevel::Debug);
  EXPECT_EQ(GT->GetMyGT(), nullptr);  // no buffers were made for it
  GT = nullptr;
}

TEST_F(TraceSetupTest, FailedInitGTLeavesNothingBehind) {
  int threads = ThreadCount();
  std::string missing = dir_ + "/missing/trace.log";
  EXPECT_EQ(InitGT(nullptr, missing.c_str(), 64), EINVAL);
  EXPECT_EQ(GT, nullptr);
  EXPECT_EQ(ThreadCount(), threads);
  for (uint32_t bad : {0u, 12u, 512u}) EXPECT_EQ(InitGT(nullptr, log_.c_str(), bad), EINVAL);
  EXPECT_EQ(GT, nullptr);
  ASSERT_EQ(InitGT(nullptr, log_.c_str(), 504), 0);  // a retry starts over
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_EQ(GT->GetMyGT()->maxstrlen(), 504u);
  ResetGTForTesting();
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(TraceSetupTest, SetTraceLevelChecksModuleAndLevel) {
  Make();
  int answer = 1;
  auto cb = [](void* arg, int err) { *static_cast<int*>(arg) = err; };
  gt_->SetTraceLevel(78, 3, cb, &answer);
  EXPECT_EQ(answer, -EINVAL);
  gt_->SetTraceLevel(43, 5, cb, &answer);
  EXPECT_EQ(answer, -EINVAL);
  gt_->SetTraceLevel(43, 4, cb, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(GTrace::debugTraceEnabled());
  EXPECT_EQ(buf()->GetModuleLevel(43), TraceLevel::Debug);
  EXPECT_EQ(buf()->GetModuleLevel(78), 0);
}

class ControlSegmentTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    Make(DEFAULT, 8192, 64, true);
    shm_ = gt_->debugShm;
    ASSERT_NE(shm_, nullptr);
    gt_->WaitForFlusherRounds(1);
  }
  // Asks for the requests in setLevel, as a controlling tool does, and lets
  // one flusher round pass.
  void Request(int element, int32_t level) {
    std::atomic_ref<int32_t>(shm_->setLevel[element]).store(level);
    std::atomic_ref<bool>(shm_->isPut).store(true);
    std::atomic_ref<bool>(shm_->modifyDebug).store(true);
    NextRound();
  }
  void NextRound() {
    uint64_t rounds = gt_->flusherRounds();
    clock_.WaitForSleepers(1);
    clock_.AdvanceSeconds(60);
    gt_->WaitForFlusherRounds(rounds + 1);
  }
  int32_t Shown(int module) { return std::atomic_ref<int32_t>(shm_->traceLevel[module]).load(); }
  int32_t Pending(int element) { return std::atomic_ref<int32_t>(shm_->setLevel[element]).load(); }

  debuglevel_t* shm_ = nullptr;
};

TEST_F(ControlSegmentTest, ToolChangesLevelsWithinOneRound) {
  EXPECT_EQ(Shown(Module::Client), TraceLevel::Err);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "not yet");
  EXPECT_EQ(buf()->current(), 0u);

  Request(Module::Client, TraceLevel::Info);
  EXPECT_EQ(gt_->traceLevel[Module::Client], TraceLevel::Info);
  EXPECT_EQ(Shown(Module::Client), TraceLevel::Info);
  EXPECT_EQ(Pending(Module::Client), debuglevel_t::kNoRequest);
  EXPECT_FALSE(std::atomic_ref<bool>(shm_->modifyDebug).load());

  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "now visible");
  EXPECT_EQ(Log(), "");
  NextRound();  // each round also writes buffered entries out
  EXPECT_NE(Log().find("now visible\n"), std::string::npos);

  Request(Module::Client, debuglevel_t::kDefaultLevel);
  EXPECT_EQ(gt_->traceLevel[Module::Client], TraceLevel::Err);
}

TEST_F(ControlSegmentTest, AllModulesElementAndOutOfRangeValues) {
  Request(Module::Table, 7);
  EXPECT_EQ(Pending(Module::Table), 7);  // stays, changes nothing
  EXPECT_EQ(gt_->traceLevel[Module::Table], TraceLevel::Err);

  Request(debuglevel_t::kAllModules, TraceLevel::Debug);
  EXPECT_EQ(Pending(debuglevel_t::kAllModules), debuglevel_t::kNoRequest);
  for (int m = 0; m < Module::Total; m++) EXPECT_EQ(Shown(m), TraceLevel::Debug) << m;

  Request(debuglevel_t::kAllModules, debuglevel_t::kDefaultLevel);
  for (int m = 0; m < Module::Total; m++) EXPECT_EQ(Shown(m), ModuleInfo[m].defaultLevel) << m;
}

TEST_F(ControlSegmentTest, DestroyingTheObjectRemovesTheSegment) {
  int id = gt_->shmid;
  EXPECT_TRUE(SegmentExists(id));
  gt_.reset();
  EXPECT_FALSE(SegmentExists(id));
}

}  // namespace
}  // namespace tyrn::fs
