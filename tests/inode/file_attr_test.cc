#include "fs/client/fileclient/cc/inode/file_attr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tyrn::fs {
namespace {

void AttachVolAttr(FenClntFileAttr* a, const char* volName) {
  a->volAttr = new FenClntVolAttr();
  a->volAttr->volName = new char[strlen(volName) + 1];
  strcpy(a->volAttr->volName, volName);  // NOLINT
  a->volAttr->volLinkAttrType = VolLinkAttrTypeMirror;
  a->volAttr->cid = 7;
  a->volAttr->cinum = 8;
  a->volAttr->uniq = 9;
  a->volAttr->fattr = a;
}

TEST(FileAttrTest, ANewRecordAllowsCompressionAndHoldsZeroElsewhere) {
  FenClntFileAttr a;
  EXPECT_TRUE(a.canCompress);
  EXPECT_EQ(0, a.nlink + a.mask + a.replication + a.mode + a.keytype + a.uid + a.gid);
  EXPECT_EQ(0u, a.chunkSize + a.ctime + a.mtime + a.atime + a.fileSize + a.nblocks + a.offset);
  EXPECT_EQ(0, static_cast<int>(a.fileType));
  EXPECT_EQ(0, static_cast<int>(a.filesubType));
  EXPECT_EQ(0u, a.major + a.minor + a.compressorType + a.valid);
  EXPECT_FALSE(a.audit || a.hasAce || a.wireSecurityEnabled);
  EXPECT_STREQ("", a.name);
  EXPECT_EQ(nullptr, a.volAttr);
  EXPECT_EQ(0u, a.fid.cid() + a.fid.cinum() + a.fid.uniq() + a.parentFid.cid());
}

TEST(FileAttrTest, CopyCutsTheNameAt254Bytes) {
  FenClntFileAttr a;
  memset(a.name, 'x', 255);
  a.name[255] = '\0';
  a.fileSize = 42;
  FenClntFileAttr b(a);
  EXPECT_EQ(254u, strlen(b.name));
  EXPECT_EQ(42u, b.fileSize);
  FenClntFileAttr c;
  c = a;
  EXPECT_EQ(254u, strlen(c.name));
}

TEST(FileAttrTest, CopyOwnsAVolumeAttributeOfItsOwn) {
  auto* src = new FenClntFileAttr();
  AttachVolAttr(src, "vol.users");
  FenClntFileAttr dst;
  AttachVolAttr(&dst, "old");  // freed by the assignment
  dst = *src;
  delete src;
  ASSERT_NE(nullptr, dst.volAttr);
  EXPECT_EQ(&dst, dst.volAttr->fattr);
  EXPECT_STREQ("vol.users", dst.volAttr->volName);
  EXPECT_EQ(VolLinkAttrTypeMirror, dst.volAttr->volLinkAttrType);
  EXPECT_EQ(7u + 8u + 9u, dst.volAttr->cid + dst.volAttr->cinum + dst.volAttr->uniq);

  FenClntVolAttr* own = dst.volAttr;
  dst = dst;  // NOLINT: self-assignment keeps everything
  EXPECT_EQ(own, dst.volAttr);
  EXPECT_STREQ("vol.users", dst.volAttr->volName);
}

TEST(FileAttrTest, AVolumeAttributeOwnedElsewhereIsLeftAlone) {
  FenClntFileAttr owner;
  AttachVolAttr(&owner, "v");
  {
    FenClntFileAttr borrower;
    borrower.volAttr = owner.volAttr;
    borrower.FreeVolAttr();
    EXPECT_EQ(owner.volAttr, borrower.volAttr);
    borrower.volAttr = nullptr;
  }
  EXPECT_STREQ("v", owner.volAttr->volName);
}

TEST(FileAttrTest, ConversionTouchesOnlyWhatTheMessageCarries) {
  FenClntFileAttr a;
  a.mode = 0644;
  a.fileType = FTDirectory;
  strcpy(a.name, "keep");  // NOLINT
  a.mask = ModeBit;
  a.offset = 5;
  AttrMsg m;
  m.set_size(4096);
  GetAttrFromMsg(m, &a);
  EXPECT_EQ(4096u, a.fileSize);
  EXPECT_EQ(1, a.valid);
  EXPECT_EQ(0644, a.mode);
  EXPECT_EQ(FTDirectory, a.fileType);  // the message's default is not applied
  EXPECT_STREQ("keep", a.name);
  EXPECT_EQ(ModeBit, a.mask);
  EXPECT_EQ(5u, a.offset);
  EXPECT_TRUE(a.canCompress);
}

TEST(FileAttrTest, ConversionMapsEveryField) {
  AttrMsg m;
  m.set_type(FTKvstore);
  m.set_subtype(FSTKvTable);
  m.set_mode(0755);
  m.set_nlink(3);
  m.set_uid(1001);
  m.set_gid(1002);
  m.set_size(1 << 20);
  m.set_nblocks(256);
  m.set_cancompress(false);
  m.set_chunksize(1 << 28);
  m.mutable_atime()->set_sec(1);
  m.mutable_atime()->set_husec(10);
  m.mutable_mtime()->set_sec(10);
  m.mutable_mtime()->set_husec(12345);
  m.mutable_ctime()->set_sec(3);
  m.mutable_ctime()->set_husec(9999);
  m.set_keytype(VarKey);
  m.mutable_parent()->set_cid(2049);
  m.mutable_parent()->set_cinum(16);
  m.set_numreplicas(3);
  m.set_compressortype(2);
  m.set_devmajor(8);
  m.set_devminor(1);
  m.set_wiresecurityenabled(true);
  m.set_audit(true);
  m.set_hasace(true);
  FenClntFileAttr a;
  GetAttrFromMsg(m, &a);
  EXPECT_EQ(FTKvstore, a.fileType);
  EXPECT_EQ(FSTKvTable, a.filesubType);
  EXPECT_EQ(0755, a.mode);
  EXPECT_EQ(3, a.nlink);
  EXPECT_EQ(1001, a.uid);
  EXPECT_EQ(1002, a.gid);
  EXPECT_EQ(1u << 20, a.fileSize);
  EXPECT_EQ(256u, a.nblocks);
  EXPECT_FALSE(a.canCompress);
  EXPECT_EQ(1u << 28, a.chunkSize);
  EXPECT_EQ(1001u, a.atime);
  EXPECT_EQ(11234u, a.mtime);
  EXPECT_EQ(3999u, a.ctime);
  EXPECT_EQ(static_cast<int>(VarKey), a.keytype);
  EXPECT_EQ(2049u, a.parentFid.cid());
  EXPECT_EQ(16u, a.parentFid.cinum());
  EXPECT_EQ(3, a.replication);
  EXPECT_EQ(2, a.compressorType);
  EXPECT_EQ(8u, a.major);
  EXPECT_EQ(1u, a.minor);
  EXPECT_TRUE(a.wireSecurityEnabled);
  EXPECT_TRUE(a.audit);
  EXPECT_TRUE(a.hasAce);
}

TEST(FileAttrTest, MillisecondsRoundTripThroughAWireTime) {
  FileTimeMsg t;
  FileTimeFromMillis(11234, &t);
  EXPECT_EQ(11u, t.sec());
  EXPECT_EQ(2340u, t.husec());
  EXPECT_EQ(11234u, MillisFromFileTime(t));
}

}  // namespace
}  // namespace tyrn::fs
