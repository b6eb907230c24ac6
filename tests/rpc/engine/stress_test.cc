// Many blocking callers on one binding to a stand-in node while the node
// cuts connections and holds, drops and damages replies.
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/proto/proto_io.h"
#include "fs/rpc/rpc_thr.h"
#include "standin/cluster/cluster.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

constexpr uint32_t kStressProgram = 5101;
constexpr uint32_t kStressEcho = 1;
constexpr int kCallers = 16;
constexpr int kCallsEach = 40;

// What one caller saw.
struct Tally {
  int calls = 0;
  int ok = 0;
  int failed = 0;
  int wrongReply = 0;
  int timedOut = 0;
};

// The data sent with call `i` of caller `c`, which the node sends back.
std::string DataOf(int c, int i) {
  return std::string(static_cast<size_t>(i % 4 == 0 ? 0 : 64 + 37 * i), static_cast<char>('a' + c));
}

void RunCaller(RpcBinding* b, int c, Tally* t) {
  for (int i = 0; i < kCallsEach; i++) {
    const std::string tag = std::to_string(c) + "." + std::to_string(i);
    std::string data = DataOf(c, i);
    Key req = KeyOf(tag);
    Key resp;
    iovec in{data.data(), data.size()};
    std::string back(data.size(), '\0');
    iovec out{back.data(), back.size()};
    int err = RpcThr::SendRequest(b, kStressProgram, kStressEcho, &req, data.empty() ? 0 : 1,
                                  data.empty() ? nullptr : &in, &resp, data.empty() ? 0 : 1,
                                  data.empty() ? nullptr : &out);
    t->calls++;
    if (err != 0) {
      t->failed++;
      if (err == ETIMEDOUT) t->timedOut++;
    } else if (resp.key() != tag || back != data) {
      t->wrongReply++;
    } else {
      t->ok++;
    }
  }
}

// Faults by the node's count of echo calls: a pattern that mixes every kind
// and leaves most calls alone. Cuts come in the first half only, so that the
// dropped replies of the second half end by time-out.
void ScriptFaults(standin::FaultScript& f) {
  constexpr int kTotal = kCallers * kCallsEach;
  for (int n = 1; n <= kTotal; n++) {
    const bool firstHalf = n <= kTotal / 2;
    if (firstHalf && n % 29 == 3) {
      f.Add(kStressProgram, kStressEcho, n, Fault::Close());
    } else if (firstHalf && n % 37 == 2) {
      f.Add(kStressProgram, kStressEcho, n, Fault::Damage(Fault::Part::kHeader));
    } else if (firstHalf && n % 41 == 4) {
      f.Add(kStressProgram, kStressEcho, n, Fault::Damage(Fault::Part::kMessage));
    } else if (!firstHalf && n % 31 == 7) {
      f.Add(kStressProgram, kStressEcho, n, Fault::Drop());
    } else if (n % 7 == 5) {
      f.Add(kStressProgram, kStressEcho, n, Fault::Hold());
    }
  }
}

TEST(StressTest, EveryCallEndsOnceWithItsOwnReplyOrAnErrorUnderFaults) {
  Engine& e = Engine::Get();
  standin::ClusterOptions options;
  options.nodes = 1;
  options.clock = &e.clock();
  standin::Cluster cluster(options);
  std::string error;
  ASSERT_TRUE(cluster.Start(&error)) << error;
  standin::Node& node = cluster.node(0);
  node.Handle(kStressProgram, kStressEcho,
              [](const standin::Request& r, const std::shared_ptr<standin::Responder>& out) {
                out->ReplyBytes(r.message, r.data);
              });
  ScriptFaults(node.faults());
  ScopedTimeout timeout(1);
  const uint32_t ip = node.addressNumber();
  RpcBinding* b = RpcBinding::GetBindingTo(1, &ip, node.port(), static_cast<uint16_t>(e.port()), 0,
                                           false, nullptr, 1, false, false, 0);

  std::vector<Tally> tallies(kCallers);
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int c = 0; c < kCallers; c++) {
    callers.emplace_back([&, c] {
      RunCaller(b, c, &tallies[static_cast<size_t>(c)]);
      finished.fetch_add(1);
    });
  }
  // Held replies go out on the next round, out of order with the others;
  // dropped ones end when the clock has moved past their time-out.
  for (int round = 0; finished.load() < kCallers && round < 100'000; round++) {
    node.ReleaseHeld();
    e.AdvanceTicks(1);
  }
  ASSERT_EQ(finished.load(), kCallers) << "callers still waiting";
  for (std::thread& t : callers) t.join();

  Tally sum;
  for (const Tally& t : tallies) {
    EXPECT_EQ(t.calls, kCallsEach);
    sum.ok += t.ok;
    sum.failed += t.failed;
    sum.wrongReply += t.wrongReply;
    sum.timedOut += t.timedOut;
  }
  EXPECT_EQ(sum.wrongReply, 0);
  EXPECT_EQ(sum.ok + sum.failed, kCallers * kCallsEach);
  EXPECT_GT(sum.ok, 0);
  EXPECT_GT(sum.failed, sum.timedOut);  // cuts and damage
  EXPECT_GT(sum.timedOut, 0);           // drops

  // The binding serves again once the faults stop.
  node.faults().Clear();
  int err = -1;
  for (int round = 0; err != 0 && round < 1000; round++) {
    Key req = KeyOf("after");
    Key resp;
    err = RpcThr::SendRequest(b, kStressProgram, kStressEcho, &req, 0, nullptr, &resp, 0, nullptr);
    if (err != 0) e.AdvanceTicks(1);
  }
  EXPECT_EQ(err, 0);
  cluster.Stop();
}

}  // namespace
}  // namespace tyrn::fs::testing
