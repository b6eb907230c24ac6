#include "tests/streams/stream_fixture.h"

#include <fcntl.h>

#include <thread>

#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

std::vector<uint8_t> Pattern(uint64_t off, size_t len) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; i++) v[i] = PatternAt(off + i);
  return v;
}

void StreamCloser::operator()(InodePlus* s) const {
  if (s->inode_ != nullptr) s->closeFile(s->client_, true);
  delete s;
}

StreamPtr StreamTest::Open(const std::string& path, hdfsStreamType type) {
  int err = 0;
  InodeRef ref = open(client_, path.c_str(), &err, nullptr);
  if (ref.get() == nullptr) return nullptr;
  StreamPtr s(new InodePlus(ref.release()));
  s->io_type_ = type;
  const int pages = s->getCacheSize();
  s->client_ = client_;
  if (s->createRACache(client_, type, pages) != 0) return nullptr;
  return s;
}

StreamPtr StreamTest::Create(const std::string& path) {
  int err = 0;
  InodeRef ref =
      create(client_, path.c_str(), 0, 0644, true, 1, 0, &err, nullptr, nullptr, nullptr);
  EXPECT_NE(ref.get(), nullptr) << path << " " << err;
  if (ref.get() == nullptr) return nullptr;
  StreamPtr s(new InodePlus(ref.release()));
  s->io_type_ = OUTPUT_STREAM;
  EXPECT_EQ(s->createRACache(client_, OUTPUT_STREAM, s->getCacheSize()), 0);
  return s;
}

void StreamTest::WritePatternFile(const std::string& path, uint64_t size) {
  StreamPtr s = Create(path);
  ASSERT_NE(s, nullptr);
  const std::vector<uint8_t> data = Pattern(0, size);
  ASSERT_EQ(s->write(client_, false, data.data(), 0, size), static_cast<int>(size));
  EXPECT_EQ(s->closeFile(client_, true), 0);
}

void StreamTest::StorePatternFile(const std::string& path, uint64_t size) {
  const std::vector<uint8_t> data = Pattern(0, size);
  const FidMsg f = File(path);
  ASSERT_EQ(c_->PutFileBytes(f, 0, std::string(data.begin(), data.end())), 0);
}

int StreamTest::ReadCalls() {
  int n = 0;
  for (int i = 0; i < c_->size(); i++) {
    n += c_->node(i).log().CountOf(standin::kFileProgram, FileReadProc);
    n += c_->node(i).log().CountOf(standin::kFileProgram, FileReadMCProc);
  }
  return n;
}

void StreamTest::FailReads(standin::Fault fault) {
  OnAllNodes(FileReadProc, fault, 0);
  OnAllNodes(FileReadMCProc, fault, 0);
}

void StreamTest::WaitForReadAhead(InodePlus* s) {
  for (;;) {
    {
      SpinLockGuard g(&s->raLock_);
      if (s->numActiveRA_ == 0) return;
    }
    std::this_thread::yield();
  }
}

}  // namespace tyrn::fs::testing
