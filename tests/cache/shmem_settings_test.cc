#include "fs/client/fileclient/cc/cache/shmem_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tyrn::fs {
namespace {

struct SizingCase {
  const char* shmem;  // null: unset
  const char* raShare;
  int defSize;
  int pages;
  int raPages;
};

TEST(ShmemSettingsTest, SizesThePoolFromTheEnvironmentAndRefusesBadValues) {
  const SizingCase cases[] = {
      {nullptr, nullptr, 2560, 2560, 0}, {"2560", nullptr, 0, 2560, 0},
      {"2559", nullptr, 3000, 3000, 0},  {"4000", nullptr, 2560, 4000, 0},
      {"4000x", nullptr, 2560, 2560, 0}, {"", nullptr, 2560, 2560, 0},
      {nullptr, "50", 2560, 2560, 1280}, {nullptr, "100", 2560, 2560, 2560},
      {nullptr, "0", 2560, 2560, 0},     {nullptr, "101", 2560, 2560, 0},
      {nullptr, "-1", 2560, 2560, 0},    {nullptr, "ten", 2560, 2560, 0},
      {"9000", "10", 2560, 9000, 900},   {"99999999999", "25", 2560, 2560, 640},
      {nullptr, "33", 0, 0, 0},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.shmem ? c.shmem : "-") << " "
                                    << (c.raShare ? c.raShare : "-") << " " << c.defSize);
    c.shmem != nullptr ? setenv("TYRN_CLIENT_SHMEM", c.shmem, 1) : unsetenv("TYRN_CLIENT_SHMEM");
    c.raShare != nullptr ? setenv("TYRN_CLIENT_RASHARE", c.raShare, 1)
                         : unsetenv("TYRN_CLIENT_RASHARE");
    ShmemSize size = getEnvShMemVariables(c.defSize);
    EXPECT_EQ(size.numTotalPages, c.pages);
    EXPECT_EQ(size.numRAPages, c.raPages);
  }
  unsetenv("TYRN_CLIENT_SHMEM");
  unsetenv("TYRN_CLIENT_RASHARE");
}

}  // namespace
}  // namespace tyrn::fs
