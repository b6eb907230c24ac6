#include <gtest/gtest.h>

#include <cstdio>

#include "fs/proto/proto_io.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {

namespace {
std::vector<EncodingCase>& Table() {
  static auto* t = new std::vector<EncodingCase>;
  return *t;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}
}  // namespace

bool RegisterEncodingCases(std::vector<EncodingCase> cases) {
  for (auto& c : cases) Table().push_back(std::move(c));
  return true;
}

const std::vector<EncodingCase>& AllEncodingCases() { return Table(); }

namespace {

TEST(WireEncodingTest, EveryCaseEncodesToItsExactBytesAndParsesBack) {
  ASSERT_FALSE(AllEncodingCases().empty());
  for (const auto& c : AllEncodingCases()) {
    SCOPED_TRACE(c.name);
    auto msg = c.build();
    std::string bytes;
    ASSERT_TRUE(SerializeMessage(*msg, &bytes));
    EXPECT_EQ(Hex(bytes), c.hex);

    auto back = c.build();
    back->Clear();
    ASSERT_TRUE(ParseMessage(back.get(), bytes));
    std::string again;
    ASSERT_TRUE(SerializeMessage(*back, &again));
    EXPECT_EQ(Hex(again), c.hex);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
