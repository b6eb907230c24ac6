#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "tests/tableapi/filter_bytes.h"
#include "tests/tableapi/filter_fixture.h"

namespace tyrn::fs {
namespace {

using FilterKindTest = FilterTest;

// What the table server receives for each leaf kind, and for the
// composites around them, byte for byte.
TEST_F(FilterKindTest, EachKindSerialisesToItsBytes) {
  for (const BytesCase& c : kFilterBytes) {
    SCOPED_TRACE(c.expression);
    FilterMsg* msg = Parse(c.expression);
    ASSERT_NE(msg, nullptr) << Log();
    EXPECT_EQ(Hex(msg->SerializeAsString()), c.hex);
  }
}

struct KindErrorCase {
  const char* expression;
  const char* trace;
};

TEST_F(FilterKindTest, UnusableArgumentsFailTheFilterWithTheirTrace) {
  const KindErrorCase cases[] = {
      {"RowFilter(=, 'abc')", "No separator found in comparator argument"},
      {"RowFilter(=, 'foo:abc')", "Invalid comparator format"},
      {"RowFilter(==, 'binary:a')", "Invalid compare op: =="},
      {"RowFilter(<==, 'binary:a')", "Invalid compare op: <=\n"},
      {"RowFilter(=)", "Filter 'RowFilter' num args 1 invalid, expected 2"},
      {"ValueFilter(=, 'binary:a', x)",
       "ERROR: Filter 'ValueFilter' num args 3 invalid, expected 2"},
      {"PageFilter(-1)", "Could not retrieve page size"},
      {"PageFilter(123456789012345678901)", "Could not retrieve page size"},
      {"ColumnCountGetFilter(12345678901)", "Could not retrieve limit"},
      {"ColumnPaginationFilter(1, 12345678901)", "Could not retrieve offset"},
      {"ColumnRangeFilter('a', xyz, 'c', true)", "Could not retrieve minInclusive"},
      {"ColumnRangeFilter('', xyz, 'c', yes)", "Could not retrieve maxInclusive"},
      {"KeyOnlyFilter('')", "Could not lenAsVal"},
      {"KeyOnlyFilter(true, true)", "Filter 'KeyOnlyFilter' num args 2 invalid, expected 1"},
      {"FuzzyRowFilter('abc', '101', 'x')", "num args 3 invalid, expected non-zero multiple of 2"},
      {"FuzzyRowFilter()", "num args 0 invalid, expected non-zero multiple of 2"},
      {"FuzzyRowFilter('abc', '102')", "Fuzzy info byte array incorrect"},
      {"FuzzyRowFilter('abc', '10')", "row-key(length: 3) and fuzzy info byte array(length: 2)"},
      {"FuzzyRowFilter('', '')", "Unable to read row-key(length: 0), fuzzy info(length: 0)"},
      {"TimestampsFilter(5, '')", "Could not retrieve timestamp"},
      {"DependentColumnFilter('cf')",
       "Filter 'DependentColumnFilter' num args 1 invalid, expected 2"},
      {"DependentColumnFilter('cf', 'q', maybe)", "Could not retrieve dropDependentColumn"},
      {"DependentColumnFilter('cf', 'q', true, =, '')", "No separator found"},
      {"SingleColumnValueFilter('cf', 'q', =, 'binary:v', yes, false)",
       "Could not retrieve filterIfMissing"},
      {"SingleColumnValueExcludeFilter('cf', 'q', =, 'binary:v', true, no)",
       "Could not retrieve latestVersionOnly"},
      {"RandomRowFilter(abc)", "Could not retrieve chance"},
      {"RandomRowFilter(0.000000000000000000001)", "Could not retrieve chance"},
      {"SKIP PageFilter(x)", "ERROR:Could not retrieve the inner filter message"},
  };
  for (const KindErrorCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::string before = Log();
    EXPECT_EQ(Parse(c.expression), nullptr);
    std::string traced = Log().substr(before.size());
    EXPECT_NE(traced.find(c.trace), std::string::npos) << traced;
    // The root failed, so the serializer holds it for its holder to dispose of.
    EXPECT_NE(ser_->topFilter, nullptr);
  }
}

TEST_F(FilterKindTest, SingleColumnCountLineGoesToTheTraceNotStandardOutput) {
  const std::string before = Log();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Parse("SingleColumnValueFilter('cf', 'q', =, 'binary:v', true)"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string traced = Log().substr(before.size());
  EXPECT_NE(traced.find(" ERROR LibHbaseApi "), std::string::npos) << traced;
  EXPECT_NE(
      traced.find(" ERROR: Filter 'SingleColumnValueFilter' num args 5 invalid, expected 4 or 6\n"),
      std::string::npos)
      << traced;
}

TEST_F(FilterKindTest, DependentColumnTracesWhatItSet) {
  ASSERT_NE(Parse("DependentColumnFilter('cf', '', false, >)"), nullptr);
  EXPECT_NE(Log().find(" cf=cf qual="), std::string::npos);
  EXPECT_NE(Log().find(" compOp=5"), std::string::npos);
}

TEST_F(FilterKindTest, DebugTracesShowTheValuesRead) {
  Raise(Module::LibHbaseApi, TraceLevel::Debug);
  ASSERT_NE(Parse("RandomRowFilter(0.25) AND PageFilter(7) AND RowFilter(<, 'bin:" +
                  std::string(100, 'k') + "')"),
            nullptr);
  std::string log = Log();
  EXPECT_NE(log.find("Chance: 0.250000"), std::string::npos);
  EXPECT_NE(log.find("Page Size: 7"), std::string::npos);
  EXPECT_NE(log.find("CompareOp: LESS"), std::string::npos);
  EXPECT_NE(log.find("FilterList: 3 filters"), std::string::npos);
  // Argument texts are shown by their first 64 bytes at most.
  EXPECT_NE(log.find("BinaryComparator: " + std::string(63, 'k')), std::string::npos);
  EXPECT_EQ(log.find(std::string(65, 'k')), std::string::npos);
}

TEST_F(FilterKindTest, ComparatorTypesAreChosenByAnyLeadingPart) {
  struct {
    const char* argument;
    const char* id;
    const char* value;
  } cases[] = {
      {"bin:abc", "05f39865", "abc"},
      {":abc", "05f39865", "abc"},
      {"b:", "05f39865", ""},
      {"binaryp:x", "df087157", "x"},
      {"binaryprefix:ab:c", "df087157", "ab:c"},
      {"r:a.*", "e2d7ba40", "a.*"},
      {"s:sub", "0f960e99", "sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ComparatorProto cmp;
    ASSERT_EQ(setComparatorProto(&cmp, c.argument, strlen(c.argument)), 0);
    EXPECT_EQ(cmp.name(), c.id);
    // Every comparator body holds its operand in field 1.
    BinaryPrefixComparatorProto body;
    ASSERT_TRUE(body.ParseFromString(cmp.serializedcomparator()));
    EXPECT_EQ(body.comparable(), c.value);
  }
  ComparatorProto cmp;
  EXPECT_EQ(setComparatorProto(&cmp, "binaryx:a", 9), EINVAL);
  EXPECT_EQ(getComparatorTypeValueSeparator("ab:c:d", 6), 2);
  EXPECT_EQ(getComparatorTypeValueSeparator("abc", 3), -1);
}

TEST_F(FilterKindTest, ArgumentReadersStayWithinTheirText) {
  // Each text is followed by digits that a reader running past it would take.
  auto withTail = [](const char* s) { return std::string(s) + "999"; };
  struct {
    const char* text;
    int rc;
    int32_t value;
  } ints[] = {{"12x", 0, 12},
              {"abc", 0, 0},
              {"-3", 0, -3},
              {" 7", 0, 7},
              {"9999999999", 0, 1410065407},
              {"12345678901", -1, 0},
              {"", 0, 0}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    std::string t = withTail(c.text);
    int32_t v = 0;
    EXPECT_EQ(getInt(t.data(), strlen(c.text), &v), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
  struct {
    const char* text;
    int rc;
    int64_t value;
  } longs[] = {{"", 0, 0},
               {"42", 0, 42},
               {"18446744073709551615", 0, -1},
               {"99999999999999999999", 0, 7766279631452241919},
               {"1a", -1, 0},
               {"+1", -1, 0},
               {"123456789012345678901", -1, 0}};
  for (const auto& c : longs) {
    SCOPED_TRACE(c.text);
    std::string t = withTail(c.text);
    int64_t v = 77;
    EXPECT_EQ(getLong(t.data(), strlen(c.text), &v), c.rc);
    if (c.rc == 0 || strlen(c.text) <= 20) {
      EXPECT_EQ(v, c.value);
    }
  }
  int64_t l = 0;
  EXPECT_EQ(getLong(nullptr, 0, &l), -1);
  bool b = false;
  EXPECT_EQ(getBool("TrUe", 4, &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(getBool("FALSE", 5, &b), 0);
  EXPECT_FALSE(b);
  EXPECT_EQ(getBool("truex", 4, &b), 0);  // only the argument's bytes count
  EXPECT_EQ(getBool("tru", 3, &b), -1);
  EXPECT_EQ(getBool(nullptr, 0, &b), -1);
  float f = 0;
  std::string chance = withTail("0.5");
  EXPECT_EQ(getFloat(chance.data(), 3, &f), 0);
  EXPECT_FLOAT_EQ(f, 0.5f);
  EXPECT_EQ(getFloat("1e", 1, &f), 0);
  EXPECT_FLOAT_EQ(f, 1.0f);
  EXPECT_EQ(getFloat("x", 1, &f), -1);
}

}  // namespace
}  // namespace tyrn::fs
