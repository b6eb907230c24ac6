#include "fs/client/fileclient/cc/inode/inode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/inode/inode_fixture.h"

namespace tyrn::fs {
namespace {

class InodeTest : public InodeTabTest {
 protected:
  InodeRef OpenFile(uint64_t size, uint64_t chunkSize) {
    AttrMsg m = FileAttrs(size, chunkSize);
    return tab_.CreateOrUpdate(Fid(2049, 100), nullptr, &m, true, false, true);
  }
};

TEST_F(InodeTest, NumChunksCountsEachChunkTheRangeTouches) {
  struct Case {
    uint64_t size, chunkSize, start, len;
    bool usePrimaryFid;
    int64_t chunks;
  } cases[] = {
      {1000, 100, 90, 20, false, 2},
      {1000, 100, 0, 100, false, 1},
      {1000, 100, 0, 0, false, 1},
      {1000, 100, 950, 500, false, 1},   // cut at the end of the file
      {1000, 100, 0, ~0ull, false, 10},  // a length that would wrap
      {1000, 0, 0, 1000, false, 1},      // kept whole in the primary fid
      {0, 100, 0, 0, false, 1},          // empty file
      {1000, 100, 1000, 10, false, 0},   // starts beyond the end
      {131072, 256 << 20, 0, 131072, true, 2},
      {131072, 256 << 20, 0, 131072, false, 1},
      {131072, 256 << 20, 65536, 1, true, 1},
      {131072, 65536, 0, 131072, true, 2},  // chunks no larger than the primary part
  };
  for (const Case& c : cases) {
    InodeRef ino = OpenFile(c.size, c.chunkSize);
    EXPECT_EQ(c.chunks, ino->NumChunks(c.start, c.len, c.usePrimaryFid))
        << "size " << c.size << " chunk " << c.chunkSize << " start " << c.start << " len " << c.len
        << " primary " << c.usePrimaryFid;
  }
}

TEST_F(InodeTest, SizeRisesFromWritesAndFallsOnlyOnTruncation) {
  InodeRef ino = OpenFile(1000, 0);
  ino->set_filesize(500);
  EXPECT_EQ(1000u, ino->FileSize());
  ino->set_filesize(2000);
  EXPECT_EQ(2000u, ino->FileSize());
  ino->SetFileSizeOnTruncate(10);
  EXPECT_EQ(10u, ino->FileSize());
}

TEST_F(InodeTest, ServerAttributesDoNotLowerTheSizeWhileBuffersArePending) {
  InodeRef ino = OpenFile(1000, 0);
  ino->AddPendingBuffers(1);
  ino->set_filesize(5000);  // buffered data past the server's size
  ino->SetAttrsFromMsg(FileAttrs(1000), true);
  EXPECT_EQ(5000u, ino->FileSize());
  FenClntFileAttr rec;
  ino->CopyAttrs(&rec);
  rec.fileSize = 1;
  rec.mode = 0600;
  ino->SetAttrs(rec, true);
  FenClntFileAttr now;
  ino->CopyAttrs(&now);
  EXPECT_EQ(5000u, now.fileSize);
  EXPECT_EQ(0600, now.mode);  // the rest of the answer is taken
  ino->SetAttrsFromMsg(FileAttrs(7000), true);
  EXPECT_EQ(7000u, ino->FileSize());
  ino->SetFileSizeOnTruncate(100);
  EXPECT_EQ(100u, ino->FileSize());

  ino->AddPendingBuffers(-1);
  ino->SetAttrsFromMsg(FileAttrs(50), true);
  EXPECT_EQ(50u, ino->FileSize());
}

// An answer asked for before a buffer of the file was written may predate
// it and keeps the size; one asked for afterwards, or for a file whose
// buffers were all written before it was asked for, may lower it.
TEST_F(InodeTest, ServerAttributesAskedForBeforeAWriteLandedDoNotLowerTheSize) {
  InodeRef ino = OpenFile(1000, 0);
  ino->AddPendingBuffers(1);
  AttrFence before = tab_.FenceAttrs(&ino->primaryFid());
  ino->set_filesize(5000);
  ino->BufferWritten();
  AttrFence after = tab_.FenceAttrs(nullptr);
  AttrMsg stale = FileAttrs(1000);
  tab_.Cache(ino->primaryFid(), nullptr, &stale, true, &before);
  EXPECT_EQ(5000u, ino->FileSize());
  AttrMsg truncated = FileAttrs(300);
  tab_.Cache(ino->primaryFid(), nullptr, &truncated, true, &after);
  EXPECT_EQ(300u, ino->FileSize());
  ino->set_filesize(5000);
  tab_.Cache(ino->primaryFid(), nullptr, &truncated, true);
  EXPECT_EQ(300u, ino->FileSize());
}

TEST_F(InodeTest, ModificationTimeIsConvertedAndNeverLowered) {
  InodeRef ino = OpenFile(0, 0);
  AttrMsg m;
  m.mutable_mtime()->set_sec(10);
  m.mutable_mtime()->set_husec(19);
  ino->UpdateFattrMTime(m);
  FenClntFileAttr a;
  ino->CopyAttrs(&a);
  EXPECT_EQ(10001u, a.mtime);
  m.mutable_mtime()->set_sec(9);
  tab_.UpdateFattrMTime(ino->primaryFid(), m);
  ino->UpdateFattrMTime(AttrMsg());  // no time: nothing
  ino->CopyAttrs(&a);
  EXPECT_EQ(10001u, a.mtime);
  m.mutable_mtime()->set_sec(11);
  tab_.UpdateFattrMTime(ino->primaryFid(), m);
  ino->CopyAttrs(&a);
  EXPECT_EQ(11001u, a.mtime);
}

TEST_F(InodeTest, NameKeeps254Bytes) {
  InodeRef ino = OpenFile(0, 0);
  std::string longName(300, 'n');
  ino->set_name(longName.c_str());
  EXPECT_EQ(longName.substr(0, 254), ino->Name());
  ino->set_name("short");
  EXPECT_EQ("short", ino->Name());
}

TEST_F(InodeTest, TableFlagsAreFetchedOnceAndFalseWhenTheFetchFails) {
  InodeRef ino = OpenFile(0, 0);
  ops_.set_tableAttrOk(false);
  EXPECT_FALSE(ino->json(client_));
  EXPECT_EQ(1, ops_.tableAttrAsks());
  ops_.set_tableAttrOk(true);
  EXPECT_TRUE(ino->json(client_));
  EXPECT_TRUE(ino->clientCompression(client_));
  EXPECT_FALSE(ino->vardel(client_));
  EXPECT_EQ(2, ops_.tableAttrAsks());
}

TEST_F(InodeTest, VersionAndMinSeenRecordChanges) {
  InodeRef ino = OpenFile(1000, 0);
  uint64_t version, minSeen;
  ino->ReadVersion(&version, &minSeen);
  EXPECT_EQ(0u, version);
  EXPECT_EQ(~uint64_t{0}, minSeen);
  tab_.IncrementVersion(ino->primaryFid(), 5000);  // above the size: the size counts
  ino->ReadVersion(&version, &minSeen);
  EXPECT_EQ(1u, version);
  EXPECT_EQ(1000u, minSeen);
  EXPECT_EQ(0, tab_.FlushBuffers(client_, ino->primaryFid(), 300));
  ino->ReadVersion(&version, &minSeen);
  EXPECT_EQ(2u, version);
  EXPECT_EQ(300u, minSeen);
}

}  // namespace
}  // namespace tyrn::fs
