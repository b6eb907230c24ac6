#include <gtest/gtest.h>

#include "fs/common/cluster/client_tracing.h"
#include "tests/common/trace_fixture.h"

namespace tyrn::fs {
namespace {

using ClientTracingTest = TraceTest;

TEST_F(ClientTracingTest, LevelNameSetsTheClientModulesAndWritesAtOnce) {
  Make(DEFAULT);
  GT = gt_.get();
  SetTracing("verbose");
  SetTracing(nullptr);
  EXPECT_EQ(gt_->traceLevel[Module::Client], TraceLevel::Err);
  EXPECT_EQ(buf()->mode(), DEFAULT);

  SetTracing("debug");
  EXPECT_EQ(buf()->mode(), CONTINUOUS);
  for (Module::Id m : {Module::Cidcache, Module::Client, Module::LibHdfsFCClusterconf,
                       Module::BulkLoadClient, Module::FuseIno, Module::StreamsListener}) {
    EXPECT_EQ(gt_->traceLevel[m], TraceLevel::Debug) << ModuleName(m);
  }
  EXPECT_EQ(gt_->traceLevel[Module::RPC], TraceLevel::Err);  // not a client module
  EXPECT_EQ(gt_->traceLevel[Module::Uidcache], TraceLevel::Err);

  SetTracing("Default");
  EXPECT_EQ(gt_->traceLevel[Module::Client], TraceLevel::Err);
  EXPECT_EQ(gt_->traceLevel[Module::BulkLoadClient], TraceLevel::Info);
  SetTracing("WARN");
  EXPECT_EQ(gt_->traceLevel[Module::Fuse], TraceLevel::Warn);
  GT = nullptr;
  SetTracing("debug");  // no process trace object: nothing to do
}

}  // namespace
}  // namespace tyrn::fs
