// Extended attributes and permission checks against the stand-in.
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "tests/client/attr/attr_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

TEST(XAttrName, FollowsThePrefixRule) {
  struct Case {
    const char* name;
    int len;
    bool valid;
  };
  const Case cases[] = {
      {"ace", 3, true},      {"ace", 0, true},         {"ace.x", 5, false},    {"acex", 4, false},
      {"user.a", 6, true},   {"user.", 5, false},      {"user.a", 5, false},   {"raw.a", 5, true},
      {"system.a", 8, true}, {"security.a", 10, true}, {"trusted.a", 9, true}, {"User.a", 6, false},
      {"users.a", 7, false}, {".a", 2, false},         {"user.a.b", 8, true},  {"ace", -1, false},
      {"user.a", -6, false}, {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FenClient::IsXAttrNameValid(c.name, c.len), c.valid)
        << (c.name ? c.name : "(null)") << " " << c.len;
  }
}

int Set(FenClient* c, const FidMsg& fid, const std::string& name, const std::string& value) {
  return c->SetXAttr(fid, name.c_str(), static_cast<int>(name.size()), value.data(),
                     static_cast<int>(value.size()), nullptr);
}

int Get(FenClient* c, const FidMsg& fid, const std::string& name, GetXAttrResponse* resp) {
  return c->GetXAttr(fid, name.c_str(), static_cast<int>(name.size()), resp);
}

class XAttrTest : public AttrTest {};

TEST_F(XAttrTest, AnAttributeIsSetReadListedAndRemoved) {
  ASSERT_EQ(Set(client_.get(), file_, "user.colour", std::string("bl\0ue", 5)), 0);
  GetXAttrResponse resp;
  ASSERT_EQ(Get(client_.get(), file_, "user.colour", &resp), 0);
  EXPECT_EQ(resp.value(), std::string("bl\0ue", 5));
  EXPECT_EQ(Get(client_.get(), file_, "user.colour", nullptr), 0);

  ListXAttrResponse list;
  ASSERT_EQ(client_->ListXAttr(file_, &list), 0);
  ASSERT_EQ(list.names_size(), 1);
  EXPECT_EQ(list.names(0), "user.colour");
  EXPECT_EQ(client_->ListXAttr(file_, nullptr), 0);

  ASSERT_EQ(client_->RemoveXAttr(file_, "user.colour", 11), 0);
  EXPECT_EQ(Get(client_.get(), file_, "user.colour", nullptr), ENODATA);
}

TEST_F(XAttrTest, AnInvalidNameIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(Set(client_.get(), file_, "colour", "x"), EINVAL);
  EXPECT_EQ(Get(client_.get(), file_, "user.", nullptr), EINVAL);
  EXPECT_EQ(client_->RemoveXAttr(file_, "user.a", 5), EINVAL);
  EXPECT_EQ(client_->SetXAttr(file_, "user.a", 6, nullptr, -1, nullptr), EINVAL);
  EXPECT_EQ(client_->GetXAttr(file_, "ace", -1, nullptr), EINVAL);
  EXPECT_EQ(client_->RemoveXAttr(file_, nullptr, 6), EINVAL);
  EXPECT_EQ(Calls(SetXAttrProc) + Calls(GetXAttrProc) + Calls(RemoveXAttrProc), 0);
}

TEST_F(XAttrTest, OnlyTheNameBytesWithinTheLengthTravel) {
  // "user.ab" cut to six bytes names "user.a".
  ASSERT_EQ(client_->SetXAttr(file_, "user.ab", 6, "v", 1, nullptr), 0);
  EXPECT_EQ(Get(client_.get(), file_, "user.a", nullptr), 0);
  EXPECT_EQ(Get(client_.get(), file_, "user.ab", nullptr), ENODATA);
}

TEST_F(XAttrTest, AccessIsGrantedOnlyForExactlyTheBitsAsked) {
  ScopedActingUser user(ActingUser{1000, {1000}});
  EXPECT_EQ(client_->hasAccess(file_, AccessRead), 0);
  EXPECT_EQ(client_->hasAccess(file_, AccessRead | AccessModify), EACCES);
  int granted = -1;
  ASSERT_EQ(client_->GetUserPermission(file_, AccessRead | AccessModify, &granted), 0);
  EXPECT_EQ(granted, AccessRead);

  OnAllNodes(PermissionProc, Fault::Status(ESTALE));
  granted = -1;
  EXPECT_EQ(client_->GetUserPermission(file_, AccessRead, &granted), ESTALE);
  EXPECT_EQ(granted, -1);
  EXPECT_EQ(client_->hasAccess(file_, AccessRead), ESTALE);
}

TEST_F(XAttrTest, AnotherUsersFileRefusesItsAttributes) {
  ASSERT_EQ(Set(client_.get(), file_, "user.k", "v"), 0);
  ScopedActingUser user(ActingUser{1000, {1000}});
  EXPECT_EQ(Set(client_.get(), file_, "user.k", "w"), EACCES);
  FenClntFileAttr a;
  a.mask = ModeBit;
  a.mode = 0777;
  EXPECT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), EPERM);
}

class SecureAttrTest : public AttrTest {
 protected:
  void SetUp() override { Start(true); }
};

TEST_F(SecureAttrTest, AttributesAndExtendedAttributesWorkOnASecureCluster) {
  FenClntFileAttr a;
  FidMsg f = file_;
  ASSERT_EQ(client_->GetAttr(&f, &a, nullptr), 0);
  EXPECT_EQ(a.fileSize, 100u);
  a.mask = TruncateBit;
  a.fileSize = 40;
  ASSERT_EQ(client_->SetAttr(file_, &a, true, nullptr, false), 0);
  EXPECT_EQ(ServerAttr(file_).size(), 40u);
  ASSERT_EQ(Set(client_.get(), file_, "trusted.t", "1"), 0);
  GetXAttrResponse resp;
  ASSERT_EQ(Get(client_.get(), file_, "trusted.t", &resp), 0);
  EXPECT_EQ(resp.value(), "1");
  EXPECT_EQ(client_->hasAccess(file_, AccessRead | AccessModify), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
