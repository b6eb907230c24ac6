#include "tests/vardel/stream_rows_fixture.h"

#include <cstdio>
#include <cstring>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"

namespace tyrn::fs::testing {

namespace {

StringRef Name(const char* s) { return StringRef(s, std::strlen(s)); }

}  // namespace

std::string MessageRow(int count) { return MessageRowOf(count); }

std::string MetaRow(int64_t uniq, bool deleted, const std::vector<int>& feeds) {
  Arena arena;
  return SerializedDoc([&](rowfmt::Document* doc) {
    doc->set(Name("v.topicUniq"), uniq);
    doc->set(Name("v.updateSeq"), static_cast<int64_t>(1));
    doc->set(Name("v.isDeleted"), deleted);
    std::vector<rowfmt::JsonValue*> ids;
    for (int f : feeds) {
      ids.push_back(rowfmt::JsonValueAlloc(&arena));
      ids.back()->SetInt64(f);
    }
    if (!ids.empty()) doc->setArray(Name("v.feedIds"), ids.data(), static_cast<int>(ids.size()));
  });
}

std::string SeqPrefix(int feed, const std::string& topic, uint32_t uniq) {
  char buf[320];
  std::snprintf(buf, sizeof(buf), "\x03p%03xt%s:%08x", feed, topic.c_str(), uniq);
  return buf;
}

std::string InfinityKey(int feed, const std::string& topic, uint32_t uniq) {
  return SeqPrefix(feed, topic, uniq) + "7fffffffffffffff";
}

std::string SeqKey(int feed, const std::string& topic, uint32_t uniq, int64_t seq) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(seq));
  return SeqPrefix(feed, topic, uniq) + buf;
}

void StreamRowsTest::MakeTopic(const std::string& topic, int64_t uniq, bool deleted,
                               const std::vector<int>& feeds) {
  PutResponse resp;
  ASSERT_EQ(Put({{"\x03T" + topic, {{kTopicMetaFamily, MetaRow(uniq, deleted, feeds)}}}}, &resp),
            0);
  ASSERT_EQ(resp.row_status_size(), 1);
  ASSERT_EQ(resp.row_status(0), 0);
}

void StreamRowsTest::PutMessages(const std::string& topic, uint32_t uniq,
                                 const std::vector<int>& feeds, int count) {
  std::vector<StreamRow> rows;
  for (int f : feeds)
    rows.push_back({InfinityKey(f, topic, uniq), {{kMessagesFamily, MessageRow(count)}}});
  PutResponse resp;
  ASSERT_EQ(Put(rows, &resp), 0);
  for (int s : resp.row_status()) ASSERT_EQ(s, 0);
}

}  // namespace tyrn::fs::testing
