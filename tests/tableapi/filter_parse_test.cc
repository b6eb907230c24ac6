#include <string>
#include <thread>
#include <vector>

#include "tests/tableapi/filter_fixture.h"

namespace tyrn::fs {
namespace {

using FilterParseTest = FilterTest;

// A row filter whose shape is its value.
std::string Row(const std::string& v) { return "RowFilter(=, 'binary:" + v + "')"; }

// Replaces each standalone letter A to D by a row filter with its value in
// lower case, and drops the "~" that keeps a letter apart from a keyword.
std::string Expand(const std::string& text) {
  auto upper = [&](size_t i) { return i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; };
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    bool alone = (i == 0 || !upper(i - 1)) && !upper(i + 1);
    if (c >= 'A' && c <= 'D' && alone) {
      out += Row(std::string(1, static_cast<char>(c - 'A' + 'a')));
    } else if (c != '~') {
      out += c;
    }
  }
  return out;
}

struct TreeCase {
  const char* expression;  // A to D stand for row filters with values a to d
  const char* shape;
};

TEST_F(FilterParseTest, ExpressionsParseIntoTheirTrees) {
  const TreeCase cases[] = {
      {"A", "a"},
      {"A AND B AND C", "AND(a,b,c)"},
      {"A OR B OR C", "OR(a,b,c)"},
      {"A OR B AND C", "OR(a,AND(b,c))"},
      {"A AND B OR C", "OR(AND(a,b),c)"},
      {"A AND B OR C AND D", "OR(AND(a,b),AND(c,d))"},
      {"(A OR B) AND C", "AND(OR(a,b),c)"},
      {"(A)", "a"},
      {"((A AND B))", "AND(a,b)"},
      // A group closes by applying its operators down to its "(".
      {"(A) AND (B) OR C", "OR(AND(a,b),c)"},
      {"(A OR B AND C)", "OR(a,AND(b,c))"},
      {"(A AND B OR C)", "OR(AND(a,b),c)"},
      {"(A OR (B AND C)) AND D", "AND(OR(a,AND(b,c)),d)"},
      {"SKIP A AND B", "AND(SKIP(a),b)"},
      {"A AND SKIP B", "AND(a,SKIP(b))"},
      {"SKIP WHILE A", "SKIP(WHILE(a))"},
      {"WHILE(A) OR SKIP(B AND C)", "OR(WHILE(a),SKIP(AND(b,c)))"},
      {"(A", "a"},
      {"A AND (B", "AND(a,b)"},
      {"A~AND B", "AND(a,b)"},  // a ")" before a keyword is enough
      {"(A)OR(B)", "OR(a,b)"},
      {"\tA AND B\t", "AND(a,b)"},  // tabs are skipped between calls
  };
  for (const TreeCase& c : cases) {
    std::string expanded = Expand(c.expression);
    SCOPED_TRACE(expanded);
    FilterMsg* msg = Parse(expanded);
    ASSERT_NE(msg, nullptr) << Log();
    EXPECT_EQ(Shape(*msg), c.shape);
    EXPECT_EQ(ser_->topFilter->getFilterMsg(), msg);
  }
}

struct ErrorCase {
  std::string expression;
  const char* trace;  // "" when the failure traces nothing
};

TEST_F(FilterParseTest, MalformedExpressionsFailWithTheirTrace) {
  const std::string a = Row("a"), b = Row("b");
  const ErrorCase cases[] = {
      {"", ""},
      {a + " " + b, "Stack still has 1 - "},
      {a + " (" + b + ")", " 0: RowFilter"},
      {a + " and " + b, "Invalid filter name 'and'"},
      {a + " AND", "Invalid filter format"},
      {a + "\tAND " + b, "Error extracting filter "},
      {a + ")", ""},
      {"(" + a + "))", ""},
      {a + " OR " + b + ")", "Mismatched parenthesis"},
      {" OR " + a, "Incorrect input string - an OR needs two filters - last one"},
      {" AND " + a, "Incorrect input string - an AND needs two filters - last one"},
      {"SKIP  ", "Incorrect input string - a SKIP wraps a filter"},
      {"WHILE  ", "Incorrect input string - a WHILE wraps a filter"},
      {"SKIP (", "Incorrect Filter String"},
      {"rowfilter(=, 'binary:a')", "Invalid filter name 'rowfilter'"},
      {std::string(101, 'R') + "(=, 'binary:a')", "Invalid filter name 'RRRR"},
      {"SkipFilter(" + a + ")", "Error extracting filter 0"},
      {"WhileMatchFiter(x)", "Error extracting filter 0"},
      {"BinaryComparator(x)", "Error extracting filter 0"},
      {"RowFilter(=, 'binary:a'", "Invalid filter format"},
      {"RowFilter", "Invalid filter format"},
      {"RowFilter(x' ')abc", "Error extracting filter : Invalid argument(22)"},
      {a + " AND RowFilter(=)", "num args 1 invalid, expected 2"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::string before = Log();
    EXPECT_EQ(Parse(c.expression), nullptr);
    std::string traced = Log().substr(before.size());
    if (*c.trace == '\0') {
      EXPECT_EQ(traced, "");
    } else {
      EXPECT_NE(traced.find(c.trace), std::string::npos) << traced;
    }
  }
}

TEST_F(FilterParseTest, TreesDeeperThanAHundredLevelsFail) {
  std::string skips;
  for (int i = 1; i < kMaxFilterDepth; i++) skips += "SKIP ";
  ASSERT_NE(Parse(skips + Row("a")), nullptr);
  EXPECT_EQ(ser_->topFilter->depth(), kMaxFilterDepth);
  EXPECT_EQ(Parse("WHILE " + skips + Row("a")), nullptr);
  EXPECT_NE(Log().find("Filter nested deeper than 100 levels"), std::string::npos);

  // Groups nest lists the same way.
  std::string nested = Row("a");
  for (int i = 0; i < kMaxFilterDepth; i++) nested = Row("a") + " AND (" + nested + ")";
  EXPECT_EQ(Parse(nested), nullptr);
  // A long flat run is one list, however long.
  std::string run = Row("a");
  for (int i = 0; i < 5000; i++) run += " OR " + Row("b");
  FilterMsg* msg = Parse(run);
  ASSERT_NE(msg, nullptr);
  FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(msg->serializedstate()));
  EXPECT_EQ(list.filters_size(), 5001);
}

TEST_F(FilterParseTest, QuotedArgumentsKeepTheirBytes) {
  ASSERT_NE(Parse("FirstKeyValueMatchingQualifiersFilter('it''s', '', 'a)b', ' x ', b'c(d')"),
            nullptr);
  std::span<const StringRef> args = ser_->topFilter->args();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0].view(), "it's");
  EXPECT_EQ(args[1].data(), nullptr);
  EXPECT_EQ(args[1].size(), 0u);
  EXPECT_EQ(args[2].view(), "a)b");
  EXPECT_EQ(args[3].view(), " x ");
  EXPECT_EQ(args[4].view(), "b'c(d'");
}

TEST_F(FilterParseTest, ReleasedRootMessageIsBuiltAgainEqual) {
  FilterMsg* first = Parse("SKIP " + Row("a") + " AND PageFilter(3)");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ser_->getFilterMsg(), first);
  std::string bytes = first->SerializeAsString();
  ser_->releaseFilterMsg();
  FilterMsg* again = ser_->getFilterMsg();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->SerializeAsString(), bytes);
}

// The name tables are built once, whichever thread comes first.
TEST_F(FilterParseTest, ParsesOnManyThreadsAgree) {
  const std::string text = "(" + Row("a") + " OR PrefixFilter('p')) AND SKIP PageFilter(5)";
  std::vector<std::string> results(16);
  std::vector<std::thread> threads;
  for (std::string& r : results) {
    threads.emplace_back([&text, &r] {
      FilterSerializer ser(text.data(), static_cast<uint32_t>(text.size()));
      FilterMsg* msg = ser.parseFilter();
      r = msg != nullptr ? msg->SerializeAsString() : "failed";
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_NE(results[0], "failed");
}

}  // namespace
}  // namespace tyrn::fs
