#include "fs/common/cluster/cluster_conf_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyrn::fs {
namespace {

std::vector<std::string> Servers(const ClusterConfLine& line) {
  std::vector<std::string> out;
  for (const ClusterServer& s : line.servers) out.push_back(s.host + ":" + std::to_string(s.port));
  return out;
}

struct LineCase {
  const char* text;
  const char* name;  // null: the line holds no cluster
  std::vector<std::string> options;
  std::vector<std::string> servers;
  std::vector<std::string> bad;
};

TEST(ClusterConfLineTest, SplitsNameOptionsAndServers) {
  const LineCase cases[] = {
      {"", nullptr, {}, {}, {}},
      {"   \t ", nullptr, {}, {}, {}},
      {"# c1 q1:7222", nullptr, {}, {}, {}},
      {"  # indented comment", nullptr, {}, {}, {}},
      {"c1 q1", "c1", {}, {"q1:7222"}, {}},
      {"c1\tq1:5181  q2:7222\t\tq3", "c1", {}, {"q1:5181", "q2:7222", "q3:7222"}, {}},
      {"c1 secure=true q1 kerberosEnable=false",
       "c1",
       {"secure=true", "kerberosEnable=false"},
       {"q1:7222"},
       {}},
      {"c1 q1 # q2 is retired", "c1", {}, {"q1:7222"}, {}},
      {"c1 q1#q2", "c1", {}, {"q1:7222"}, {}},
      {"c1 q1:7222\r", "c1", {}, {"q1:7222"}, {}},
      {"c1 secure=true", "c1", {"secure=true"}, {}, {}},
      {"c1", "c1", {}, {}, {}},
      {"c1 q1: q2:0 q3:65536 q4:72x2 :7222 q5:-1 q6:+5 q7:65535",
       "c1",
       {},
       {"q7:65535"},
       {"q1:", "q2:0", "q3:65536", "q4:72x2", ":7222", "q5:-1", "q6:+5"}},
      {"c1 q1:99999999999999999999", "c1", {}, {}, {"q1:99999999999999999999"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ClusterConfLine> line = ParseClusterConfLine(c.text);
    if (c.name == nullptr) {
      EXPECT_FALSE(line.has_value());
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->name, c.name);
    EXPECT_EQ(line->options, c.options);
    EXPECT_EQ(Servers(*line), c.servers);
    EXPECT_EQ(line->badServers, c.bad);
  }
}

TEST(ClusterConfLineTest, LongLineKeepsEveryServer) {
  std::string text = "big";
  for (int i = 0; i < 5000; i++) text += " qarn" + std::to_string(i) + ".example.com:" + "7222";
  std::optional<ClusterConfLine> line = ParseClusterConfLine(text);
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->servers.size(), 5000u);
  EXPECT_EQ(line->servers[4999].host, "qarn4999.example.com");
}

}  // namespace
}  // namespace tyrn::fs
