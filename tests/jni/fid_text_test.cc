// Fid texts and fid names, and the names of file types.
#include "fs/client/fileclient/cc/jni/fid_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/jni/type_names.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs::testing {
namespace {

FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

int FromName(const std::string& name, FidMsg* f) {
  return getFidFromName(name.c_str(), name.size(), f);
}

TEST(FidTextTest, FidNamesGiveTheirFidAndEverythingElseIsAPath) {
  const FidMsg untouched = Fid(7, 7, 7);
  struct Case {
    std::string name;
    int result;
    FidMsg fid;
  } cases[] = {
      {"/.tyrn::fid::2049.16.2", 1, Fid(2049, 16, 2)},
      {"/.tyrn::fid::4294967295.4294967295.4294967295", 1,
       Fid(4294967295u, 4294967295u, 4294967295u)},
      {"/.tyrn::fid::", 0, untouched},
      {"/.tyrn::fid::abc", 0, untouched},
      {"/.tyrn::fid::1.2", 0, untouched},
      {"/.tyrn::fid::4294967296.1.1", 0, untouched},
      {"/.tyrn::fid::-1.2.3", 0, untouched},
      {"/a/.tyrn::fid::1.2.3", 0, untouched},
      {"/plain/path", 0, untouched},
  };
  for (const Case& c : cases) {
    FidMsg f = untouched;
    EXPECT_EQ(FromName(c.name, &f), c.result) << c.name;
    EXPECT_EQ(f.SerializeAsString(), c.fid.SerializeAsString()) << c.name;
  }
}

TEST(FidTextTest, ANameIsReadOnlyToItsLength) {
  const char name[] = "/.tyrn::fid::1.2.3junk";
  FidMsg f;
  ASSERT_EQ(getFidFromName(name, std::strlen("/.tyrn::fid::1.2"), &f), 0);
  ASSERT_EQ(getFidFromName(name, std::strlen("/.tyrn::fid::1.2.3"), &f), 1);
  EXPECT_EQ(f.uniq(), 3u);
}

TEST(FidTextTest, FidTextsParseAfterBlanksAndIgnoreTheRest) {
  FidMsg f;
  ASSERT_EQ(createFidFromStr("  12.34.56 and more", &f), 0);
  EXPECT_EQ(FidText(f), "12.34.56");
  FidMsg kept = Fid(1, 2, 3);
  for (const char* bad : {"", "12.34", "x.1.2", "1..2", "1.2.-3"}) {
    EXPECT_EQ(createFidFromStr(bad, &kept), EINVAL) << bad;
  }
  EXPECT_EQ(createFidFromStr(nullptr, &kept), EINVAL);
  EXPECT_EQ(FidText(kept), "1.2.3");
  EXPECT_EQ(FidText(FidMsg()), "0.0.0");
  EXPECT_EQ(FidText(Fid(4294967295u, 1234567890u, 4000000000u)),
            "4294967295.1234567890.4000000000");
}

TEST(TypeNamesTest, TypesAndSubtypesHaveTheirNames) {
  EXPECT_STREQ(FileTypeName(FTRegular), "FTRegular");
  EXPECT_STREQ(FileTypeName(FTSymlink), "FTSymLink");
  EXPECT_STREQ(FileTypeName(FTKvstore), "FTKvStore");
  EXPECT_STREQ(FileTypeName(FTDevice), "FTDevice");
  EXPECT_STREQ(FileTypeName(6), "FTInval");
  EXPECT_STREQ(FileTypeName(-1), "FTInval");
  struct Case {
    int type, sub;
    const char* name;
  } cases[] = {
      {FTKvstore, 8, "FSTKvXattr"},   {FTKvstore, 1, "FSTKvTable"}, {FTKvstore, 9, "FSTInval"},
      {FTRegular, 3, "FSTRegKeyMap"}, {FTRegular, 4, "FSTInval"},   {FTDevice, 4, "FSTDevChar"},
      {FTDirectory, 1, "FSTInval"},   {FTRegular, 0, "FSTInval"},   {FTKvstore, 0, "FSTInval"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FileSubTypeName(c.type, c.sub), c.name) << c.type << "/" << c.sub;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
