// Log lines of programs: formatting, levels and where the lines go.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/libhbase/hbase_fixture.h"

namespace tyrn::fs::testing {
namespace {

TEST(HBaseLogTest, LevelsAreStoredAndAnOutOfRangeOneIsRefused) {
  EXPECT_EQ(hb_log_get_level(), HBASE_LOG_LEVEL_INFO);
  hb_log_set_level(HBASE_LOG_LEVEL_INVALID);
  EXPECT_EQ(hb_log_get_level(), HBASE_LOG_LEVEL_INVALID);
  hb_log_set_level(static_cast<HBaseLogLevel>(7));
  EXPECT_EQ(hb_log_get_level(), HBASE_LOG_LEVEL_INVALID);
  hb_log_set_level(HBASE_LOG_LEVEL_INFO);
}

TEST(HBaseLogTest, LongMessagesAreCutWithTheirSuffix) {
  struct Case {
    size_t length;
    std::string tail;  // empty: returned whole
  };
  for (const Case& c : {Case{4095, ""}, Case{4096, "...(00010)"}, Case{5000, "...(00914)"}}) {
    const std::string text(c.length, 'x');
    const std::string got = hb_format_log_message("%s", text.c_str());
    if (c.tail.empty()) {
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(got.size(), 4095u) << c.length;
      EXPECT_EQ(got.substr(4085), c.tail) << c.length;
    }
  }
}

TEST(HBaseLogTest, LinesGoToTheStreamWithLevelProcessAndPlace) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  hb_log_set_stream(out);
  hb_log_set_stream(nullptr);  // leaves the output where it was
  hb_log_message(HBASE_LOG_LEVEL_WARN, 12, "prog.c", "main", "hello");
  hb_log_message(static_cast<HBaseLogLevel>(9), 13, "prog.c", "main",
                 std::string(300, 'y').c_str());
  fflush(out);
  const std::string log(text, size);
  const std::string want = " WARN  " + std::to_string(getpid()) + "@prog.c(main#12): hello\n";
  EXPECT_NE(log.find(want), std::string::npos) << log;
  const size_t second = log.find(" ????? ");
  ASSERT_NE(second, std::string::npos) << log;
  // A line is cut at 255 characters.
  const size_t start = log.rfind('\n', second) + 1;
  EXPECT_EQ(log.find('\n', second) - start, 255u);
  hb_log_set_stream(stderr);
  fclose(out);
  free(text);
}

}  // namespace
}  // namespace tyrn::fs::testing
