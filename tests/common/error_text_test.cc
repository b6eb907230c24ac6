#include "fs/common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

namespace tyrn::fs {
namespace {

TEST(ErrorTextTest, OwnCodesAndNegatedCodesHaveTheirTexts) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {ESTALE, "Stale File handle"},
      {-ESTALE, "Stale File handle"},
      {136, "Path has symlinks to another cluster"},
      {137, "Invalid region size, needs to be at least 256MB"},
      {20020, "No ticket to communicate with the server"},
      {-20021, "Invalid ticket used to communicate with the server"},
      {ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(STRERROR(c.err)), c.text) << c.err;
  EXPECT_NE(STRERROR(99999), nullptr);
  EXPECT_EQ(std::string(STRERROR(INT_MIN)), "Unknown error -2147483648");
}

}  // namespace
}  // namespace tyrn::fs
