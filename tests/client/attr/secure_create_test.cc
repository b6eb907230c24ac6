// Names made and opened on a secure cluster: the ticket's user owns them.
#include <unistd.h>

#include <cerrno>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/client/attr/attr_fixture.h"

namespace tyrn::fs::testing {
namespace {

class SecureCreateTest : public AttrTest {
 protected:
  void SetUp() override { Start(true); }
};

TEST_F(SecureCreateTest, PathsFilesAndDevicesAreMadeAndOpenedOnASecureCluster) {
  FidMsg dir;
  ASSERT_EQ(
      client_->TraverseAndCreateDirs("/s/t", "u", nullptr, 0, 0750, &dir, true, 0, true, nullptr),
      0);
  EXPECT_EQ(ServerAttr(dir).uid(), getuid());

  FenClntFileAttr want;
  want.mode = 0600;
  FenClntFileAttr got;
  int err = -1;
  Inode* made = client_->Create(&dir, "f", &want, "/s/t/u/f", &err, &got, nullptr);
  ASSERT_EQ(err, 0);
  InodeRef file = InodeRef::Adopt(&client_->itab(), made);
  EXPECT_EQ(ServerAttr(got.fid).uid(), getuid());
  want.filesubType = FSTDevPipe;
  EXPECT_EQ(client_->CreateDevice(&dir, "p", &want, nullptr, &err, nullptr), nullptr);
  EXPECT_EQ(err, 0);

  InodeRef opened =
      InodeRef::Adopt(&client_->itab(), client_->Open("/s/t/u/f", &err, true, nullptr));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.get(), file.get());
  ListXAttrResponse names;
  EXPECT_EQ(client_->ListXAttr(got.fid, &names), 0);
  EXPECT_EQ(names.names_size(), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
