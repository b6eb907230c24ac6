// A started stand-in node with an echo procedure and a procedure whose
// handler keeps its calls until the test answers them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fs/common/mutex.h"
#include "standin/cluster/node.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin::testing {

inline constexpr uint32_t kTestProgram = 667;
inline constexpr uint32_t kEchoProc = 1;
inline constexpr uint32_t kKeepProc = 2;
inline constexpr auto kWait = std::chrono::seconds(10);

class NodeTest : public ::testing::Test {
 protected:
  void StartNode(NodeOptions options) {
    node_ = std::make_unique<Node>(std::move(options));
    node_->Handle(kTestProgram, kEchoProc, [this](const Request& req, auto responder) {
      {
        MutexLock l(&mu_);
        seen_.push_back(req);
      }
      responder->ReplyBytes(req.message, req.data);
    });
    node_->Handle(kTestProgram, kKeepProc, [this](const Request&, auto responder) {
      MutexLock l(&mu_);
      kept_.push_back(std::move(responder));
      keptChanged_.SignalAll();
    });
    std::string error;
    ASSERT_TRUE(node_->Start(&error)) << error;
  }
  void SetUp() override { StartNode(NodeOptions{}); }

  // Waits until the keep handler holds n calls.
  std::vector<std::shared_ptr<Responder>> Kept(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    MutexLock l(&mu_);
    while (kept_.size() < n && std::chrono::steady_clock::now() < deadline) {
      keptChanged_.WaitFor(&mu_, deadline - std::chrono::steady_clock::now());
    }
    return kept_;
  }
  std::vector<Request> Seen() {
    MutexLock l(&mu_);
    return seen_;
  }

  std::unique_ptr<Node> node_;
  Mutex mu_;
  CondVar keptChanged_;
  std::vector<std::shared_ptr<Responder>> kept_ GUARDED_BY(mu_);
  std::vector<Request> seen_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin::testing
