// Device numbers are split with the C library's major() and minor() macros;
// the attribute record's accessors must survive them being defined first.
#include <sys/sysmacros.h>
// The header above must come first.
#include <gtest/gtest.h>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {
namespace {

TEST(SysmacrosTest, DeviceNumbersFitAlongsideTheMacros) {
  const dev_t dev = makedev(8, 17);
  AttrMsg attr;
  attr.set_devmajor(static_cast<int32_t>(major(dev)));
  attr.set_devminor(static_cast<int32_t>(minor(dev)));
  EXPECT_EQ(attr.devmajor(), 8);
  EXPECT_EQ(attr.devminor(), 17);
}

}  // namespace
}  // namespace tyrn::fs
