#include <gtest/gtest.h>

#include "standin/cluster/node.h"
#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin {
namespace {

TEST(StandinNode, Builds) {
  Node node(NodeOptions{});
  std::string error;
  ASSERT_TRUE(node.Start(&error)) << error;
}

}  // namespace
}  // namespace tyrn::fs::standin
