// The conversions between the file client's attribute records and what a
// mount daemon sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/proto/fileserver.pb.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::fs {
namespace {

FenClntFileAttr WithFid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  FenClntFileAttr a;
  a.fid.set_cid(cid);
  a.fid.set_cinum(cinum);
  a.fid.set_uniq(uniq);
  return a;
}

TEST(FuseAttrTest, InodeNumberTakesTheLongFormOnlyForSmallContainersAndUniquifiers) {
  struct Case {
    uint32_t cid, cinum, uniq;
    uint64_t ino;
  } cases[] = {
      {2049, 38, 262656, 550024249382ULL},  // uniquifier too large
      {2049, 38, 5, 0x8040080000130005ULL},
      {0xFFFF, 1, 0x7FFF, 0x8000000000000000ULL | ((((0xFFFFULL << 28) + 1) << 15) + 0x7FFF)},
      {0xFFFF, 1, 0x8000, (0xFFFFULL << 28) + 1},
      {0x10000, 1, 1, (0x10000ULL << 28) + 1},
      {0x7FFFFFFF, 0x0FFFFFFF, 9, (0x7FFFFFFFULL << 28) + 0x0FFFFFFF},
  };
  for (const Case& c : cases) {
    FenClntFileAttr a = WithFid(c.cid, c.cinum, c.uniq);
    struct stat st {};
    ASSERT_EQ(0, fuseCreateStatFileInfo(&a, &st)) << c.cid << "." << c.cinum << "." << c.uniq;
    EXPECT_EQ(c.ino, st.st_ino) << c.cid << "." << c.cinum << "." << c.uniq;
  }
}

TEST(FuseAttrTest, AFidBeyondAnInodeNumberFailsAfterTheSizesAndTimes) {
  for (auto [cid, cinum] : {std::pair<uint32_t, uint32_t>{1, 0x10000000}, {0x80000000, 1}}) {
    FenClntFileAttr a = WithFid(cid, cinum, 1);
    a.fileSize = 1000;
    a.mtime = 1500;
    a.uid = 7;
    struct stat st {};
    st.st_ino = 99;
    st.st_mode = 0123;
    EXPECT_EQ(ENOENT, fuseCreateStatFileInfo(&a, &st));
    EXPECT_EQ(1000, st.st_size);
    EXPECT_EQ(1, st.st_mtim.tv_sec);
    EXPECT_EQ(7u, st.st_uid);
    EXPECT_EQ(99u, st.st_ino);
    EXPECT_EQ(0123u, st.st_mode);
  }
}

TEST(FuseAttrTest, SizesCountHalfKilobyteBlocksAndTimesKeepTheirMilliseconds) {
  for (auto [size, blocks] : {std::pair<uint64_t, int64_t>{0, 0}, {1, 1}, {512, 1}, {513, 2}}) {
    FenClntFileAttr a = WithFid(1, 2, 3);
    a.fileSize = size;
    struct stat st {};
    ASSERT_EQ(0, fuseCreateStatFileInfo(&a, &st));
    EXPECT_EQ(blocks, st.st_blocks) << size;
    EXPECT_EQ(512, st.st_blksize);
  }
  FenClntFileAttr a = WithFid(1, 2, 3);
  a.mtime = 1454911765123;
  a.atime = 999;
  a.ctime = 2000;
  a.nlink = 3;
  a.gid = 44;
  struct stat st {};
  ASSERT_EQ(0, fuseCreateStatFileInfo(&a, &st));
  EXPECT_EQ(1454911765, st.st_mtim.tv_sec);
  EXPECT_EQ(123000000, st.st_mtim.tv_nsec);
  EXPECT_EQ(0, st.st_atim.tv_sec);
  EXPECT_EQ(999000000, st.st_atim.tv_nsec);
  EXPECT_EQ(2, st.st_ctim.tv_sec);
  EXPECT_EQ(3u, st.st_nlink);
  EXPECT_EQ(44u, st.st_gid);
}

TEST(FuseAttrTest, TypesBecomeModeBits) {
  struct Case {
    FileType type;
    FileSubType sub;
    mode_t bits;
  } cases[] = {
      {FTRegular, FSTInval, S_IFREG},
      {FTDirectory, FSTInval, S_IFDIR},
      {FTSymlink, FSTInval, S_IFLNK},
      {FTVolLink, FSTInval, S_IFLNK},
      {FTKvstore, FSTKvTable, S_IFLNK},
      {FTKvstore, FSTKvTabletMap, 0},
      {FTDevice, FSTDevPipe, S_IFIFO},
      {FTDevice, FSTDevSocket, S_IFSOCK},
      {FTDevice, FSTDevBlock, S_IFBLK},
      {FTDevice, FSTDevChar, S_IFCHR},
      {FTDevice, static_cast<FileSubType>(9), 0},
      {FTFidmap, FSTInval, 0},
  };
  for (const Case& c : cases) {
    FenClntFileAttr a = WithFid(1, 2, 3);
    a.mode = 0755;
    a.fileType = c.type;
    a.filesubType = c.sub;
    struct stat st {};
    fusePopulateStatMode(&a, &st);
    EXPECT_EQ(c.bits | 0755, st.st_mode) << c.type << "/" << c.sub;
  }
}

TEST(FuseAttrTest, DeviceNumbersRoundTripAsTheCLibrarySplitsThem) {
  for (auto [maj, min] : {std::pair<unsigned, unsigned>{8, 1}, {0x12345, 0xABCDEF}, {0, 0}}) {
    FenClntFileAttr made;
    dev_t dev = makedev(maj, min);
    FillDeviceAttrs(&made, &dev, S_IFBLK | 0600);
    EXPECT_EQ(FTDevice, made.fileType);
    EXPECT_EQ(FSTDevBlock, made.filesubType);
    EXPECT_EQ(maj, made.major);
    EXPECT_EQ(min, made.minor);
    struct stat st {};
    fusePopulateStatMode(&made, &st);
    EXPECT_EQ(dev, st.st_rdev);
  }
}

TEST(FuseAttrTest, SpecialFilesGetTheirSubtypes) {
  dev_t dev = makedev(4, 5);
  FenClntFileAttr chr;
  chr.chunkSize = 65536;
  FillDeviceAttrs(&chr, &dev, S_IFCHR | 0644);
  EXPECT_EQ(FSTDevChar, chr.filesubType);
  EXPECT_EQ(4u, chr.major);
  EXPECT_EQ(0u, chr.chunkSize);

  FenClntFileAttr fifo;
  FillDeviceAttrs(&fifo, &dev, S_IFIFO | 0644);
  EXPECT_EQ(FSTDevPipe, fifo.filesubType);
  EXPECT_EQ(FTDevice, fifo.fileType);
  EXPECT_EQ(0u, fifo.major);

  // A socket's type bits hold the regular-file bit: its type is the
  // caller's.
  FenClntFileAttr sock;
  sock.fileType = FTRegular;
  sock.chunkSize = 65536;
  FillDeviceAttrs(&sock, &dev, S_IFSOCK | 0644);
  EXPECT_EQ(FSTDevSocket, sock.filesubType);
  EXPECT_EQ(FTRegular, sock.fileType);
  EXPECT_EQ(65536u, sock.chunkSize);
}

TEST(FuseAttrTest, TheMaskNamesWhatIsCopiedBack) {
  FuseFileAttr in{};
  in.stbuf.st_mode = 0640;
  in.stbuf.st_uid = 11;
  in.stbuf.st_gid = 12;
  in.stbuf.st_size = 4096;
  in.stbuf.st_mtim = {100, 999999999};
  in.stbuf.st_atim = {200, 5};
  in.chunkSize = 1 << 20;
  in.canCompress = false;
  in.compressorType = 0x1203;

  FenClntFileAttr only;
  only.mask = 77;
  fuseConvertToFenClntAttrs(&in, SAModeBit | SATruncateBit, &only);
  EXPECT_EQ(0640, only.mode);
  EXPECT_EQ(4096u, only.fileSize);
  EXPECT_EQ(0, only.uid);
  EXPECT_EQ(0u, only.mtime);
  EXPECT_EQ(0u, only.chunkSize);
  EXPECT_TRUE(only.canCompress);
  EXPECT_EQ(77, only.mask);

  FenClntFileAttr all;
  fuseConvertToFenClntAttrs(&in,
                            SAUserBit | SAGroupBit | SAMtimeBit | SAAtimeBit | SAChunkSizeBit |
                                SACompressBit | SACompressorTypeBit,
                            &all);
  EXPECT_EQ(11, all.uid);
  EXPECT_EQ(12, all.gid);
  EXPECT_EQ(100000u, all.mtime);
  EXPECT_EQ(200000u, all.atime);
  EXPECT_EQ(1u << 20, all.chunkSize);
  EXPECT_FALSE(all.canCompress);
  EXPECT_EQ(3, all.compressorType);
  EXPECT_EQ(0, all.mode);
}

// The wire holds 32 unsigned bits of seconds: times outside are held at its
// ends, never wrapped.
TEST(FuseAttrTest, TimesOutsideWhatTheWireHoldsAreClamped) {
  struct Case {
    time_t sec;
    uint64_t ms;
  } cases[] = {
      {-1, 0},
      {INT64_MIN, 0},
      {4294967295, 4294967295000},
      {4294967296, 4294967295000},
      {INT64_MAX, 4294967295000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sec);
    FuseFileAttr in{};
    in.stbuf.st_mtim.tv_sec = c.sec;
    in.stbuf.st_atim.tv_sec = c.sec;
    FenClntFileAttr out;
    fuseConvertToFenClntAttrs(&in, SAMtimeBit | SAAtimeBit, &out);
    EXPECT_EQ(out.mtime, c.ms);
    EXPECT_EQ(out.atime, c.ms);
  }
  struct Wire {
    uint64_t ms;
    uint32_t sec, husec;
  } wires[] = {
      {4294967295999, 4294967295u, 9990},
      {4294967296000, 4294967295u, 0},
      {UINT64_MAX, 4294967295u, 0},
  };
  for (const Wire& w : wires) {
    FileTimeMsg t;
    FileTimeFromMillis(w.ms, &t);
    EXPECT_EQ(t.sec(), w.sec) << w.ms;
    EXPECT_EQ(t.husec(), w.husec) << w.ms;
  }
}

TEST(FuseAttrTest, TheFullConversionCarriesTheFileFlags) {
  FenClntFileAttr a = WithFid(1, 2, 3);
  a.hasAce = true;
  a.chunkSize = 268435456;
  a.compressorType = 3;
  a.canCompress = false;
  a.fileType = FTDirectory;
  a.mode = 0755;
  FuseFileAttr out{};
  ASSERT_EQ(0, fuseConvertToFuseFileAttrs(&a, &out));
  EXPECT_TRUE(out.hasAce);
  EXPECT_EQ(268435456, out.chunkSize);
  EXPECT_EQ(3u, out.compressorType);
  EXPECT_FALSE(out.canCompress);
  EXPECT_EQ(S_IFDIR | 0755u, out.stbuf.st_mode);
}

TEST(FuseAttrTest, OpenFlagsAndAccessMasksBecomeAccessBits) {
  EXPECT_EQ(AccessRead, fuseGetTyrnAccessBits(O_RDONLY));
  EXPECT_EQ(AccessModify, fuseGetTyrnAccessBits(O_WRONLY));
  EXPECT_EQ(AccessRead | AccessModify, fuseGetTyrnAccessBits(O_RDWR));
  EXPECT_EQ(36, fuseGetTyrnAccessBits(0x8021));
  EXPECT_EQ(AccessLookup, getTyrnAccessBitsFromMask(X_OK, true));
  EXPECT_EQ(AccessExecute, getTyrnAccessBitsFromMask(X_OK, false));
  EXPECT_EQ(AccessRead | AccessModify, getTyrnAccessBitsFromMask(R_OK | W_OK, true));
  EXPECT_EQ(0, getTyrnAccessBitsFromMask(F_OK, false));
}

}  // namespace
}  // namespace tyrn::fs
