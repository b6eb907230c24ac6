// Rows of a stream as a producer and topic administration write them, and
// a test of one stream that puts them through the table server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/proto/table_rows.pb.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {

inline constexpr int kMessagesFamily = 1;
inline constexpr int kTopicMetaFamily = 2;
inline constexpr int kCursorsFamily = 3;

// A message row of `count` messages, the first keyed.
std::string MessageRow(int count);
// The topic meta family's part of a topic's row.
std::string MetaRow(int64_t uniq, bool deleted, const std::vector<int>& feeds = {});
std::string InfinityKey(int feed, const std::string& topic, uint32_t uniq);
std::string SeqKey(int feed, const std::string& topic, uint32_t uniq, int64_t seq);
// The partition's sequence prefix: its message keys without the sequence.
std::string SeqPrefix(int feed, const std::string& topic, uint32_t uniq);

class StreamRowsTest : public OpenStreamTest {
 protected:
  void MakeTopic(const std::string& topic, int64_t uniq, bool deleted = false,
                 const std::vector<int>& feeds = {});
  // Puts one row of `count` messages to each partition named, in one put.
  void PutMessages(const std::string& topic, uint32_t uniq, const std::vector<int>& feeds,
                   int count = 1);
  static std::vector<int> Statuses(const PutResponse& r) {
    return std::vector<int>(r.row_status().begin(), r.row_status().end());
  }
  static std::vector<int64_t> Seqs(const PutResponse& r) {
    return std::vector<int64_t>(r.vardelseqnum().begin(), r.vardelseqnum().end());
  }
};

}  // namespace tyrn::fs::testing
