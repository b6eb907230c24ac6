#include "fs/client/fileclient/cc/table/page_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyrn::fs {
namespace {

// Pages of the given lengths over one string, so that their bytes read as
// one run.
struct Pages {
  std::string bytes;
  std::vector<iovec> iov;
  explicit Pages(const std::vector<size_t>& lens) {
    size_t total = 0;
    for (size_t n : lens) total += n;
    bytes.assign(total, '.');
    size_t at = 0;
    for (size_t n : lens) {
      iov.push_back({bytes.data() + at, n});
      at += n;
    }
  }
  size_t Flat(PageCursor c) const {
    size_t pos = c.offset;
    for (int i = 0; i < c.iov; ++i) pos += iov[i].iov_len;
    return pos;
  }
};

TEST(PageWriterTest, WritesWholeOrNothing) {
  struct Case {
    const char* name;
    std::vector<size_t> pages;
    PageCursor at;
    size_t len;
    bool ok;
    PageCursor after;
  } cases[] = {
      {"within the first page", {4, 4}, {0, 0}, 3, true, {0, 3}},
      {"filling a page stays at its end", {4, 4}, {0, 0}, 4, true, {0, 4}},
      {"across a page", {4, 4}, {0, 0}, 6, true, {1, 2}},
      {"filling every page", {4, 4}, {0, 0}, 8, true, {1, 4}},
      {"one byte past the room", {4, 4}, {0, 0}, 9, false, {0, 0}},
      {"from inside a page to the end", {4, 4}, {0, 3}, 5, true, {1, 4}},
      {"from inside a page, one over", {4, 4}, {0, 3}, 6, false, {0, 3}},
      {"from a page's end into the next", {4, 4}, {0, 4}, 1, true, {1, 1}},
      {"at the end of the last page", {4, 4}, {1, 4}, 1, false, {1, 4}},
      {"past the last page", {4, 4}, {2, 0}, 1, false, {2, 0}},
      {"offset past its page", {4, 4}, {0, 5}, 1, false, {0, 5}},
      {"negative page index", {4, 4}, {-1, 0}, 1, false, {-1, 0}},
      {"over an empty page", {2, 0, 2}, {0, 0}, 3, true, {2, 1}},
      {"no pages", {}, {0, 0}, 1, false, {0, 0}},
  };
  const std::string data = "abcdefghij";
  for (const Case& c : cases) {
    Pages p(c.pages);
    PageWriter w(p.iov.data(), static_cast<int>(p.iov.size()), c.at);
    EXPECT_EQ(w.HasRoom(c.len), c.ok) << c.name;
    EXPECT_EQ(w.Write(data.data(), c.len), c.ok) << c.name;
    EXPECT_EQ(w.cursor().iov, c.after.iov) << c.name;
    EXPECT_EQ(w.cursor().offset, c.after.offset) << c.name;
    std::string want(p.bytes.size(), '.');
    if (c.ok) want.replace(p.Flat(c.at), c.len, data, 0, c.len);
    EXPECT_EQ(p.bytes, want) << c.name;
    EXPECT_EQ(w.written(), c.ok ? c.len : 0) << c.name;
    EXPECT_EQ(w.failed(), !c.ok) << c.name;
  }
}

TEST(PageWriterTest, RefusesEverythingAfterARefusal) {
  char buf[4] = {'.', '.', '.', '.'};
  PageWriter w(buf, sizeof buf, 1);
  EXPECT_TRUE(w.Write("ab", 2));
  EXPECT_FALSE(w.Write("cd", 2));
  // One byte would fit, but the run of writes is already broken.
  EXPECT_FALSE(w.Write("c", 1));
  EXPECT_FALSE(w.Write("", 0));
  EXPECT_EQ(std::string(buf, 4), ".ab.");
  EXPECT_EQ(w.cursor().offset, 3u);
  EXPECT_EQ(w.written(), 2u);
}

TEST(PageWriterTest, ReportsEachPageStep) {
  Pages p({3, 3, 3});
  PageWriter w(p.iov.data(), 3, {0, 1});
  std::vector<std::string> steps;
  ASSERT_TRUE(w.Write("abcdef", 6, [&](size_t lenLeft, size_t left, int iov, size_t off) {
    steps.push_back(std::to_string(lenLeft) + "/" + std::to_string(left) + "@" +
                    std::to_string(iov) + "." + std::to_string(off));
  }));
  EXPECT_EQ(steps, (std::vector<std::string>{"6/2@0.1", "4/3@1.0", "1/3@2.0"}));
  EXPECT_EQ(p.bytes, ".abcdef..");
}

}  // namespace
}  // namespace tyrn::fs
